// mailto: links (RFC 6068) read into the fields of a new message. Links come from other
// programs and web pages: any text is read in bounded time, and a malformed link gives what
// could be read of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// Longer links are read up to this many bytes.
inline constexpr std::size_t kMaxMailtoLength = std::size_t{128} * 1024;

struct MailtoDraft {
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;  // one line
  std::string body;     // lines end in "\n"
  bool operator==(const MailtoDraft&) const = default;
};

// The fields of a mailto: link (scheme in any letter case), percent-decoded as UTF-8 (invalid
// sequences become U+FFFD). The addresses before "?" and every "to" field are the recipients,
// in order; "cc" and "bcc" likewise; the first "subject" and "body" count. "attach",
// "attachment" and every other field are ignored. None when `uri` is no mailto: link.
std::optional<MailtoDraft> parseMailto(std::string_view uri);

// The first command-line argument that is a mailto: link, read.
std::optional<MailtoDraft> mailtoFromArguments(const std::vector<std::string>& arguments);

}  // namespace velmorin
