/*
 * Parses a URI reference into the parts of MailUri, percent-encoding every byte the URI grammar
 * does not allow in each part, and toString joins the parts back with their delimiters.
 * parseMailUri works left to right: a scheme when a colon comes before any "/", "?" or "#", then
 * an authority after "//", then fragment and query cut from the end, and what remains becomes the
 * path. A separate function drops attachment fields from the query of mailto URLs, comparing field
 * names after percent-decoding and lower-casing.
 */
#include "core/text/mail_uri.h"

#include <algorithm>

#include "core/text/unicode.h"

namespace velmorin {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

enum class Part { userInfo, host, path, query, fragment };

// Unreserved characters and sub-delimiters pass in every part; the extra characters follow the RFC
// 3986 grammar, and a host gets none, so ':' or '@' in a host is escaped.
bool allowedIn(Part part, char c) {
  if (isUnreserved(c) || isSubDelim(c)) return true;
  switch (part) {
    case Part::userInfo:
      return c == ':';
    case Part::host:
      return false;
    case Part::path:
      return c == ':' || c == '@' || c == '/';
    case Part::query:
    case Part::fragment:
      return c == ':' || c == '@' || c == '/' || c == '?';
  }
  // Reached only for a value outside the enumeration.
  return false;
}

std::string encodePart(std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A '%' followed by two hex digits stays as an escape; any other '%' is written as "%25".
      if (i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
        out.append(text.substr(i, 3));
        i += 2;
      } else {
        out += "%25";
      }
    } else if (allowedIn(part, c)) {
      // Host letters are lower-cased; other parts keep their case.
      out += part == Part::host && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      // Every other byte, each byte of a multi-byte character included, becomes %XX: "é" (C3 A9)
      // turns into "%C3%A9".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

bool validIpLiteral(std::string_view literal) {
  if (literal.empty()) return false;
  // An IPvFuture literal: "v", at least one hex digit, a dot, then at least one unreserved,
  // sub-delimiter or ':' character.
  if (literal[0] == 'v' || literal[0] == 'V') {
    const std::size_t dot = literal.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == literal.size()) return false;
    for (std::size_t i = 1; i < dot; ++i) {
      if (!isHex(literal[i])) return false;
    }
    for (std::size_t i = dot + 1; i < literal.size(); ++i) {
      if (!isUnreserved(literal[i]) && !isSubDelim(literal[i]) && literal[i] != ':') return false;
    }
    return true;
  }
  // Otherwise only the character set is checked: a colon must be present and only hex digits, ':'
  // and '.' may appear, so "::1" passes and "example.com" does not.
  if (literal.find(':') == std::string_view::npos) return false;
  for (const char c : literal) {
    if (!isHex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string MailUri::toString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority) {
    out += "//";
    // userInfo is optional, so user info that is present but empty still writes "@".
    if (userInfo) out += *userInfo + "@";
    // The brackets removed during parsing are put back around an IP literal.
    out += ipLiteral ? "[" + host + "]" : host;
    if (!port.empty()) out += ":" + port;
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<MailUri> parseMailUri(std::string_view text) {
  MailUri uri;
  const std::size_t colon = text.find(':');
  const std::size_t delimiter = text.find_first_of("/?#");
  std::string_view rest = text;
  // A colon ends a scheme only before any "/", "?" or "#", so "a/b:c" stays a path without scheme;
  // the scheme is lower-cased, "HTTP:" giving "http".
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
    const std::string_view scheme = text.substr(0, colon);
    if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
    for (const char c : scheme) {
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
      uri.scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    rest = text.substr(colon + 1);
  }

  if (rest.starts_with("//")) {
    uri.hasAuthority = true;
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' ends the user info: "a@b@host" gives user info "a%40b" and host "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      uri.userInfo = encodePart(authority.substr(0, at), Part::userInfo);
      authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view literal = authority.substr(1, close - 1);
      if (!validIpLiteral(literal)) return std::nullopt;
      uri.ipLiteral = true;
      // The literal is encoded with the user-info rules so its colons survive, then lower-cased.
      uri.host = encodePart(literal, Part::userInfo);
      for (char& c : uri.host) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port = after.substr(1);
      }
    } else {
      // The first colon starts the port, which may be empty as in "host:"; toString then leaves it
      // out.
      const std::size_t portColon = authority.find(':');
      const std::string_view host = authority.substr(0, portColon);
      if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
      uri.host = encodePart(host, Part::host);
      if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
    }
    for (const char c : port) {
      if (!isDigit(c)) return std::nullopt;
    }
    uri.port = std::string(port);
  }

  // The fragment is cut first, so a '?' after '#' stays in the fragment.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    uri.fragment = encodePart(rest.substr(hash + 1), Part::fragment);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    uri.query = encodePart(rest.substr(question + 1), Part::query);
    rest = rest.substr(0, question);
  }
  uri.path = encodePart(rest, Part::path);
  return uri;
}

}  // namespace velmorin

namespace velmorin {

namespace {

// Callers check isHex first; 'f' and 'F' both give 15.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// Decodes %XX escapes and turns '+' into a space, as form-encoded queries do, then passes each
// byte through text::toAsciiLower, so "%61ttach" reads as "attach".
std::string percentDecodedLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    out += text::toAsciiLower(c);
  }
  return out;
}

// Only the name before '=' is compared; a field without '=' is all name.
bool namesAttachment(std::string_view field) {
  std::string name = percentDecodedLower(field.substr(0, field.find('=')));
  // Mail programs read the name loosely: surrounding blanks do not save it.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
  while (!name.empty() && blank(name.back())) name.pop_back();
  std::size_t start = 0;
  while (start < name.size() && blank(name[start])) ++start;
  name.erase(0, start);
  return name == "attach" || name == "attachment";
}

}  // namespace

std::string withoutMailtoAttachments(std::string_view url) {
  // Bytes up to 0x20 before the scheme are skipped only for this check; the output keeps them.
  std::size_t lead = 0;
  while (lead < url.size() && static_cast<unsigned char>(url[lead]) <= 0x20) ++lead;
  const std::string_view rest = url.substr(lead);
  std::string scheme(rest.substr(0, 7));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "mailto:") return std::string(url);
  // Searching the whole URL finds the same '?', since the skipped bytes hold none.
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  const std::size_t hash = url.find('#', question);
  const std::string_view query =
      url.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
  std::string kept;
  std::size_t start = 0;
  // The loop runs once past the last '&' so the final field is read even when empty; empty fields
  // are dropped, "a&&b" becoming "a&b".
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view field = query.substr(start, end - start);
    if (!field.empty() && !namesAttachment(field)) {
      if (!kept.empty()) kept += '&';
      kept += field;
    }
    start = end + 1;
  }
  std::string out(url.substr(0, question));
  // When every field was removed the '?' goes too: "mailto:x@y?attach=a.txt#f" becomes
  // "mailto:x@y#f".
  if (!kept.empty()) out += "?" + kept;
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

}  // namespace velmorin
