// URI references as links in mail are read (RFC 3986 syntax, lenient like a browser's address
// bar about characters that need escaping: they are percent-encoded, not refused).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

struct MailUri {
  std::string scheme;  // lower-case; empty for a relative reference
  bool hasAuthority = false;
  std::optional<std::string> userInfo;
  std::string host;  // lower-case; an IP literal without its brackets
  bool ipLiteral = false;
  std::string port;  // digits as written; empty when absent
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The normalised text: scheme and host lower-cased, characters that may not stand in their
  // part percent-encoded (UTF-8), malformed percent escapes written as %25.
  std::string toString() const;
  bool operator==(const MailUri&) const = default;
};

// None when `text` is no URI reference: an empty or malformed scheme (text before the first
// colon that is not a scheme, when no slash, question mark or hash comes earlier), a
// malformed IP literal, a square bracket in a host name, or a port that is not all digits.
std::optional<MailUri> parseMailUri(std::string_view text);

// `url` without the "attach" and "attachment" fields of a mailto link's query (any letter case,
// percent-encoded names too): desktop mail programs would attach the named local files to the
// new message. Anything that is not a mailto link comes back unchanged.
std::string withoutMailtoAttachments(std::string_view url);

}  // namespace velmorin
