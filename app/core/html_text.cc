#include "core/html_text.h"

#include <array>
#include <cstdint>
#include <utility>

#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace velmorin {
namespace {

using text::Regex;

const Regex kNumericEntityRe("&#(x[0-9a-fA-F]+|[0-9]+);");

// scriptStyleRe is "<(script|style)[^>]*>[\s\S]*?</\1>", caseless: an opening tag, then the
// shortest run up to the closing tag of the same name in any letter case. It is matched in two
// parts: scriptStyleOpenRe for the opening tag, then a plain search for the closing tag (the
// lazy run needs a backtracking frame per character in PCRE2, and its caseless back-reference
// would fold U+017F to s, which ECMAScript does not).
const Regex kScriptStyleOpenRe("<(script|style)[^>]*>", {.caseless = true, .anchored = true});
const Regex kBrRe("<br\\s*/?>", {.caseless = true});
const Regex kBlockCloseRe("</(p|div|tr|table|h[1-6]|li)>", {.caseless = true});
const Regex kTagRe("<[^>]+>");
const Regex kBlankLinesRe("\\n{3,}");

// The value of a numeric reference's captured part, or none outside 1..0x10FFFF or in the
// surrogate range.
std::optional<char32_t> referenceValue(std::string_view digits) {
  const bool hex = digits.front() == 'x';
  if (hex) digits.remove_prefix(1);
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) return std::nullopt;  // also keeps the arithmetic from overflowing
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::string replaceText(std::string_view text, std::string_view from, std::string_view to) {
  std::size_t found = text.find(from);
  if (found == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  while (found != std::string_view::npos) {
    out.append(text.substr(done, found - done));
    out.append(to);
    done = found + from.size();
    found = text.find(from, done);
  }
  out.append(text.substr(done));
  return out;
}

bool asciiNameAt(std::string_view text, std::size_t pos, std::string_view name) {
  if (pos + name.size() > text.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// The first "</name>" (ASCII letters in any case) at or after `from`.
std::size_t findClosingTag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t pos = html.find("</", from); pos != std::string_view::npos; pos = html.find("</", pos + 2)) {
    if (asciiNameAt(html, pos + 2, name) && pos + 2 + name.size() < html.size() && html[pos + 2 + name.size()] == '>') {
      return pos;
    }
  }
  return std::string_view::npos;
}

// Step 1 of stripHtmlToText: every match of scriptStyleRe removed, left to right. Once an
// element name has no closing tag after some opening, no later opening of that name has one
// either, so that name is not tried again: linear time where a plain global replace would scan
// to the end of the text from every unclosed opening tag.
std::string removeScriptAndStyle(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t done = 0;
  bool scriptOpen = true;
  bool styleOpen = true;
  std::size_t pos = html.find('<');
  while (pos != std::string_view::npos && (scriptOpen || styleOpen)) {
    const bool script = scriptOpen && asciiNameAt(html, pos + 1, "script");
    const bool style = !script && styleOpen && asciiNameAt(html, pos + 1, "style");
    if (script || style) {
      const auto opening = kScriptStyleOpenRe.search(html, pos);
      if (!opening) break;  // no ">" after this point: nothing further can match
      const std::string_view name = script ? "script" : "style";
      const std::size_t closing = findClosingTag(html, opening->end(), name);
      if (closing != std::string_view::npos) {
        out.append(html.substr(done, pos - done));
        done = closing + 3 + name.size();
        pos = html.find('<', done);
        continue;
      }
      (script ? scriptOpen : styleOpen) = false;
    }
    pos = html.find('<', pos + 1);
  }
  if (done == 0) return std::string(html);
  out.append(html.substr(done));
  return out;
}

// The last steps of both texts: runs of blank lines collapsed to one, white space at both ends
// trimmed.
std::string collapseBlankLinesAndTrim(std::string_view text) {
  return std::string(text::trim(text::replaceAll(kBlankLinesRe, text, "\n\n")));
}

}  // namespace

std::string decodeMailEntities(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  std::size_t done = 0;
  std::size_t from = text.find("&#");
  while (from != std::string_view::npos) {
    const auto match = kNumericEntityRe.search(text, from);
    if (!match) break;
    if (const auto value = referenceValue(match->group(text, 1))) {
      decoded.append(text.substr(done, match->start() - done));
      text::appendUtf8(decoded, *value);
      done = match->end();
    }
    from = match->end();
  }
  decoded.append(text.substr(done));

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNamedEntities{{
      {"&nbsp;", " "},
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
  }};
  for (const auto& [entity, replacement] : kNamedEntities) decoded = replaceText(decoded, entity, replacement);
  return decoded;
}

std::string stripHtmlToText(std::string_view html) {
  std::string text = removeScriptAndStyle(html);
  text = text::replaceAll(kBrRe, text, "\n");
  text = text::replaceAll(kBlockCloseRe, text, "\n");
  text = text::replaceAll(kTagRe, text, "");
  text = decodeMailEntities(text);
  return collapseBlankLinesAndTrim(text);
}

std::string tidyMailText(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A CR before the line feed belongs to the line end; a lone CR stays (and is trailing
    // white space only at a line's end, where trimming takes it anyway).
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.append(text::trimRight(line));
    if (end == std::string_view::npos) break;
    lines += '\n';
    pos = end + 1;
  }
  return collapseBlankLinesAndTrim(lines);
}

}  // namespace velmorin
