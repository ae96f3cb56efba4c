#include "core/text/link_text_check.h"

#include <glib.h>

#include <vector>

#include "core/text/mail_uri.h"

namespace velmorin {

namespace {

// Longer texts are prose, not an address; the check stays cheap for any link text.
constexpr std::size_t kMaxAddressText = 2048;

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool invisible(gunichar c) {
  return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         c == 0xFEFF;
}

// The text as it reads: invisible characters gone, blanks around it trimmed; none when it is
// not valid UTF-8 or still holds a blank inside (then it is words, not one address).
std::optional<std::string> visibleText(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::string out;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (invisible(c)) continue;
    if (g_unichar_isspace(c) || c == 0x00A0) {
      out += ' ';
      continue;
    }
    char buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (out.find(' ') != std::string::npos) return std::nullopt;
  // Brackets and quotes around an address, and a sentence's full stop after it.
  for (bool changed = true; changed;) {
    changed = false;
    while (!out.empty() && (out.back() == '.' || out.back() == ',' || out.back() == ';' || out.back() == '!' ||
                            out.back() == '?' || out.back() == ':')) {
      out.pop_back();
      changed = true;
    }
    if (out.size() >= 2 && ((out.front() == '<' && out.back() == '>') || (out.front() == '(' && out.back() == ')') ||
                            (out.front() == '[' && out.back() == ']') || (out.front() == '"' && out.back() == '"'))) {
      out = out.substr(1, out.size() - 2);
      changed = true;
    }
  }
  return out;
}

// Lower-case ASCII form of a host name (internationalised names in their "xn--" form), without
// a final dot; none when it cannot be a host name.
std::optional<std::string> normalHost(std::string_view host) {
  std::string text(host);
  // Ideographic and full-width full stops separate labels as the dot does.
  for (const char* stop : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
    for (std::size_t at = text.find(stop); at != std::string::npos; at = text.find(stop, at)) text.replace(at, 3, ".");
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return std::nullopt;
  gchar* ascii = g_hostname_to_ascii(text.c_str());
  if (ascii == nullptr) return std::nullopt;
  std::string out = lowerAscii(ascii);
  g_free(ascii);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

bool isIpv4(std::string_view host) {
  int labels = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 3) return false;
    for (char c : label) {
      if (c < '0' || c > '9') return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels == 4;
}

// A name a reader takes for a web host: dotted labels of letters, digits and hyphens, the last
// one not all digits; or an IPv4 address.
bool looksLikeHost(std::string_view host) {
  if (isIpv4(host)) return true;
  if (host.find('.') == std::string_view::npos || host.size() > 253) return false;
  std::size_t start = 0;
  std::string_view last;
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    last = label;
    start = dot + 1;
  }
  for (char c : last) {
    if (c < '0' || c > '9') return true;
  }
  return false;
}

// "host[:port]" as a normal host name, if it reads as one.
std::optional<std::string> hostOf(std::string host) {
  if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
    for (std::size_t i = colon + 1; i < host.size(); ++i) {
      if (host[i] < '0' || host[i] > '9') return std::nullopt;
    }
    host.resize(colon);
  }
  std::optional<std::string> normal = normalHost(host);
  if (!normal || !looksLikeHost(*normal)) return std::nullopt;
  return normal;
}

// The hosts the text shows: none when it is not a web address.
std::vector<std::string> shownHosts(const std::string& text) {
  std::vector<std::string> hosts;
  std::string rest = text;
  const std::string lower = lowerAscii(text.substr(0, 8));
  const bool withScheme = lower.starts_with("http://") || lower.starts_with("https://");
  if (withScheme) rest = text.substr(text.find(':') + 3);
  const std::string authority = rest.substr(0, rest.find_first_of("/?#\\"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    if (!withScheme) return hosts;  // an e-mail address, not a web address
    // "https://bank.com@evil.example" reads as bank.com to most people.
    const std::string userInfo = authority.substr(0, at);
    if (auto claimed = hostOf(userInfo.substr(0, userInfo.find(':')))) hosts.push_back(*claimed);
  }
  if (auto host = hostOf(at == std::string::npos ? authority : authority.substr(at + 1))) {
    hosts.insert(hosts.begin(), *host);
  }
  return hosts;
}

// The same site: the same host, or one a domain under the other ("www.bank.com" and "bank.com",
// "bank.com" and "login.bank.com"). Without a list of public suffixes this is the sensible
// approximation: a mismatch still asks, a shared suffix such as "co.uk" alone never matches
// because the text must hold a dotted name of at least two labels.
bool sameSite(const std::string& shown, const std::string& real) {
  if (shown == real) return true;
  if (isIpv4(shown) || isIpv4(real)) return false;
  const auto under = [](const std::string& sub, const std::string& domain) {
    return domain.find('.') != std::string::npos && sub.size() > domain.size() + 1 && sub.ends_with("." + domain);
  };
  return under(shown, real) || under(real, shown);
}

}  // namespace

std::optional<std::string> linkTextClaimedHost(std::string_view text, std::string_view href) {
  if (text.size() > kMaxAddressText) return std::nullopt;
  const std::optional<MailUri> target = parseMailUri(href);
  if (!target || (target->scheme != "http" && target->scheme != "https") || target->host.empty()) return std::nullopt;
  const std::optional<std::string> real = normalHost(target->host);
  const std::optional<std::string> visible = visibleText(text);
  if (!visible || visible->empty()) return std::nullopt;
  for (const std::string& shown : shownHosts(*visible)) {
    if (!real || !sameSite(shown, *real)) return shown;
  }
  return std::nullopt;
}

}  // namespace velmorin
