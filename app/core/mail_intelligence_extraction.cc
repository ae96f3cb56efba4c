#include "core/mail_intelligence_extraction.h"

#include <algorithm>
#include <unordered_set>

#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace velmorin {
namespace {

// Positions in the verification-code search are UTF-16 code units.
const text::Regex16 kCodeContext("(code|код|otp|pin|verification|подтвержд|одноразов|парол|passcode|security)",
                                 {.caseless = true});
const text::Regex16 kCodeCandidate("(?<![\\w/.-])(\\d{3}[- ]?\\d{3}|\\d{4,8})(?![\\w/-]|\\.\\d)");
const text::Regex kYearPattern("^(19|20)\\d\\d$");
const text::Regex kAmountPattern(
    "((?:[$€£]|US\\$)\\s?\\d[\\d\\s ]*(?:[.,]\\d{1,2})?|"
    "\\d[\\d\\s ]*(?:[.,]\\d{1,2})?\\s?(?:₽|руб\\.?|RUB|USD|EUR|€|\\$|£))",
    {.caseless = true, .anchored = true});

const text::Regex kLinkPattern("https?://[^\\s<>\"\\)\\]]+", {.caseless = true});

// The first code candidate in `area` that is not a year.
std::optional<std::u16string> codeIn(std::u16string_view area) {
  std::size_t from = 0;
  while (const auto match = kCodeCandidate.search(area, from)) {
    from = match->end();
    const std::u16string_view captured = match->group(area, 1);
    std::string compact;  // without "[- ]": ASCII digits only
    for (const char16_t c : captured) {
      if (c != u'-' && c != u' ') compact += static_cast<char>(c);
    }
    if (compact.size() == 4 && kYearPattern.search(compact)) continue;
    return std::u16string(captured);
  }
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits and white space that starts at `pos`.
std::size_t numberRunEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t length;
    const char32_t c = text::decodeUtf8At(text, pos, length);
    if (!(c >= '0' && c <= '9') && !text::isEcmaSpace(c)) break;
    pos += length;
  }
  return pos;
}

// The leftmost match of amountPattern. A plain search costs quadratic time on a long run of
// digits and spaces without a currency (it retries from every digit to the run's end). Every
// digit start inside a run whose first digit failed fails too (it can only match a part of the
// same run followed by the same suffix), so the pattern is tried, anchored, only at currency
// signs, at "US$" and at the first failing digit of each run (the pattern is compiled
// anchored).
std::optional<std::string> firstAmount(std::string_view text) {
  std::size_t skipUntil = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    const bool digit = isDigit(c);
    if (digit && pos < skipUntil) continue;
    if (!digit && c != '$' && c != '\xE2' && c != '\xC2' &&
        !((c == 'U' || c == 'u') && pos + 2 < text.size() && (text[pos + 1] == 'S' || text[pos + 1] == 's') &&
          text[pos + 2] == '$')) {
      continue;
    }
    if (const auto match = kAmountPattern.search(text, pos)) return std::string(match->group(text, 1));
    if (digit) skipUntil = numberRunEnd(text, pos);
  }
  return std::nullopt;
}

// White space runs as single spaces, then trimmed.
std::string normaliseSpace(std::string_view text) {
  std::string out;
  bool inSpace = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length;
    const char32_t c = text::decodeUtf8At(text, pos, length);
    if (text::isEcmaSpace(c)) {
      if (!inSpace) out += ' ';
      inSpace = true;
    } else {
      out.append(text.substr(pos, length));
      inSpace = false;
    }
    pos += length;
  }
  return std::string(text::trim(out));
}

}  // namespace

std::optional<std::string> extractVerificationCode(std::string_view subject, std::string_view body) {
  std::string joined(subject);
  joined += '\n';
  joined.append(body);
  const std::u16string text = text::toUtf16(joined);
  const std::u16string_view view(text);
  const auto context = kCodeContext.search(view);
  if (!context) return std::nullopt;
  const std::size_t nearStart = context->start() > 80 ? context->start() - 80 : 0;
  const std::size_t nearEnd = std::min(text.size(), context->end() + 160);
  auto code = codeIn(view.substr(nearStart, nearEnd - nearStart));
  if (!code) code = codeIn(view.substr(0, std::min<std::size_t>(text.size(), 600)));
  if (!code) return std::nullopt;
  return text::toUtf8(*code);
}

std::optional<std::string> extractAmount(std::string_view subject, std::string_view body) {
  std::string text(subject);
  text += '\n';
  text.append(body);
  const auto amount = firstAmount(text);
  if (!amount) return std::nullopt;
  return normaliseSpace(*amount);
}

std::vector<MailUri> extractLinks(std::string_view text) {
  std::vector<MailUri> links;
  std::unordered_set<std::string> seen;
  std::size_t from = 0;
  while (const auto match = kLinkPattern.search(text, from)) {
    from = match->end();
    std::string_view link = text.substr(match->start(), match->end() - match->start());
    // Trailing "[.,;:!?]+$".
    while (!link.empty() && std::string_view(".,;:!?").find(link.back()) != std::string_view::npos) {
      link.remove_suffix(1);
    }
    if (!seen.emplace(link).second) continue;
    if (auto uri = parseMailUri(link)) links.push_back(std::move(*uri));
  }
  return links;
}

std::size_t countLongLinks(std::string_view text) {
  const auto links = extractLinks(text);
  return static_cast<std::size_t>(std::count_if(
      links.begin(), links.end(), [](const MailUri& uri) { return text::utf16Length(uri.toString()) > 80; }));
}

}  // namespace velmorin
