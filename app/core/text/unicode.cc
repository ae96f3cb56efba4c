#include "core/text/unicode.h"

#include <cstdint>

namespace velmorin::text {
namespace {

// The property tables, generated from the build machine's ICU by
// tools/unicode_tables/generate_unicode_tables.cc: kLowerRanges/kLowerFull and
// kUpperRanges/kUpperFull (root-locale full case mappings), kCaseClasses (cased and
// case-ignorable, for the final sigma) and kGraphemeClasses (the classes of the grapheme
// cluster rules).
#include "unicode_tables.inc"

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Decodes one code point at `i` (advancing it), or kIllFormed for an ill-formed sequence, after
// which `i` is past its maximal subpart: the lead byte and the trail bytes that could still
// have continued it (so "\xE2\x82(" skips two bytes, an overlong "\xC0" or a stray
// continuation byte one).
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  std::size_t trail;
  char32_t c;
  // The range of the first trail byte, narrower after some leads: E0 and F0 exclude overlongs,
  // ED surrogates, F4 code points past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kIllFormed;
  }
  for (std::size_t n = 0; n < trail; ++n, low = 0x80, high = 0xBF) {
    if (i >= text.size()) return kIllFormed;
    const unsigned char b = byte(i);
    if (b < low || b > high) return kIllFormed;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

// The code point that ends at `end` of well-formed `text` (moving `end` to its start).
char32_t previousCodePoint(std::string_view text, std::size_t& end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  const char32_t c = nextCodePoint(text, i);
  end = start;
  return c;
}

// The last entry of sorted `table` whose key (`keyOf`) is at most `c`, or nullptr.
template <typename Entry, std::size_t N, typename KeyOf>
const Entry* lastAtMost(const Entry (&table)[N], char32_t c, KeyOf keyOf) {
  std::size_t low = 0;
  std::size_t high = N;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (keyOf(table[middle]) <= c) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low == 0 ? nullptr : &table[low - 1];
}

// The value of property table `table` (entries `first << 8 | value`, sorted) at `c`.
template <std::size_t N>
std::uint8_t propertyOf(const std::uint32_t (&table)[N], char32_t c) {
  const std::uint32_t* entry = lastAtMost(table, c, [](std::uint32_t e) { return static_cast<char32_t>(e >> 8); });
  return entry == nullptr ? 0 : static_cast<std::uint8_t>(*entry & 0xFF);
}

// Appends the case mapping of `c` by `ranges` and `full`.
template <std::size_t R, std::size_t F>
void appendMapped(std::string& out, char32_t c, const CaseRange (&ranges)[R], const FullCaseMapping (&full)[F]) {
  const FullCaseMapping* multiple = lastAtMost(full, c, [](const FullCaseMapping& m) { return m.from; });
  if (multiple != nullptr && multiple->from == c) {
    for (const char32_t to : multiple->to) {
      if (to != 0) appendUtf8(out, to);
    }
    return;
  }
  const CaseRange* range = lastAtMost(ranges, c, [](const CaseRange& r) { return r.first; });
  if (range != nullptr && c <= range->last && (c - range->first) % range->stride == 0) {
    c = static_cast<char32_t>(static_cast<std::int32_t>(c) + range->delta);
  }
  appendUtf8(out, c);
}

// Whether the capital sigma that spans [start, end) of well-formed `text` is final: a cased
// letter before it and none after it, case-ignorable characters skipped on either side.
bool isFinalSigma(std::string_view text, std::size_t start, std::size_t end) {
  const auto casedOnSide = [&](bool forward) {
    std::size_t i = forward ? end : start;
    while (forward ? i < text.size() : i > 0) {
      const char32_t c = forward ? nextCodePoint(text, i) : previousCodePoint(text, i);
      const std::uint8_t type = propertyOf(kCaseClasses, c);
      if (type != kCaseIgnorable) return type == kCased;
    }
    return false;
  };
  return casedOnSide(false) && !casedOnSide(true);
}

// Full, root-locale case mapping of `text` to lower or upper case; ASCII takes a fast path.
std::string mapCase(std::string_view text, bool lower) {
  if (!isValidUtf8(text)) return mapCase(toValidUtf8(text), lower);
  const char first = lower ? 'A' : 'a';
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= first && byte <= first + 25 ? byte ^ 0x20 : byte);
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = nextCodePoint(text, i);
    if (!lower) {
      appendMapped(out, c, kUpperRanges, kUpperFull);
    } else if (c == 0x3A3) {
      // Capital sigma is the one character whose lower case depends on its neighbours.
      appendUtf8(out, isFinalSigma(text, start, i) ? 0x3C2 : 0x3C3);
    } else {
      appendMapped(out, c, kLowerRanges, kLowerFull);
    }
  }
  return out;
}

// Where the grapheme cluster that starts at `start` of well-formed, non-empty `text` ends.
std::size_t graphemeEnd(std::string_view text, std::size_t start) {
  std::size_t i = start;
  std::uint8_t previous = propertyOf(kGraphemeClasses, nextCodePoint(text, i));
  // What the rules that look further back than one character have seen so far:
  // ExtPict Extend* (1) and then ZWJ (2);
  int emoji = (previous & kExtendedPictographic) != 0 ? 1 : 0;
  // a linking consonant with ExtCccZwj* after it, before and after a virama;
  bool conjunctBeforeVirama = (previous & kLinkingConsonant) != 0;
  bool conjunctAfterVirama = false;
  // regional indicators in a row.
  std::size_t regionalIndicators = (previous & kGcbMask) == kGcbRegionalIndicator ? 1 : 0;
  while (i < text.size()) {
    std::size_t next = i;
    const std::uint8_t current = propertyOf(kGraphemeClasses, nextCodePoint(text, next));
    const int a = previous & kGcbMask;
    const int b = current & kGcbMask;
    bool joined;
    if (a == kGcbCR && b == kGcbLF) {
      joined = true;
    } else if (a == kGcbCR || a == kGcbLF || a == kGcbControl || b == kGcbCR || b == kGcbLF || b == kGcbControl) {
      joined = false;
    } else {
      joined = (a == kGcbL && (b == kGcbL || b == kGcbV || b == kGcbLV || b == kGcbLVT)) ||
               ((a == kGcbLV || a == kGcbV) && (b == kGcbV || b == kGcbT)) ||
               ((a == kGcbLVT || a == kGcbT) && b == kGcbT) || b == kGcbExtend || b == kGcbZWJ ||
               b == kGcbSpacingMark || a == kGcbPrepend ||
               (conjunctAfterVirama && (current & kLinkingConsonant) != 0) ||
               (emoji == 2 && (current & kExtendedPictographic) != 0) ||
               (a == kGcbRegionalIndicator && b == kGcbRegionalIndicator && regionalIndicators % 2 == 1);
    }
    if (!joined) break;
    const bool extCccZwj = (current & kExtCccZwj) != 0;
    conjunctAfterVirama = (conjunctAfterVirama && extCccZwj) || (conjunctBeforeVirama && (current & kVirama) != 0);
    conjunctBeforeVirama = (current & kLinkingConsonant) != 0 || (conjunctBeforeVirama && extCccZwj);
    if ((current & kExtendedPictographic) != 0 || (emoji == 1 && b == kGcbExtend)) {
      emoji = 1;
    } else {
      emoji = emoji == 1 && b == kGcbZWJ ? 2 : 0;
    }
    regionalIndicators = b == kGcbRegionalIndicator ? regionalIndicators + 1 : 0;
    previous = current;
    i = next;
  }
  return i;
}

}  // namespace

bool isEcmaSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isTrimSpace(char32_t c) { return c == 0x85 || isEcmaSpace(c); }

char32_t decodeUtf8At(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t count;
  char32_t c;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= count; ++i) {
    if (pos + i >= text.size()) return 0xFFFD;
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = count + 1;
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  char bytes[4];
  std::size_t length;
  if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    length = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    length = 4;
  }
  for (std::size_t i = 1; i < length; ++i) {
    bytes[i] = static_cast<char>(0x80 | ((c >> (6 * (length - 1 - i))) & 0x3F));
  }
  out.append(bytes, length);
}

std::string_view trim(std::string_view text, SpaceClass isSpace) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length;
    if (!isSpace(decodeUtf8At(text, start, length))) break;
    start += length;
  }
  return trimRight(text.substr(start), isSpace);
}

std::string_view trimRight(std::string_view text, SpaceClass isSpace) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point (at most four bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length;
    const char32_t c = decodeUtf8At(text, start, length);
    if (start + length != end) break;  // ill-formed tail: not white space
    if (!isSpace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length;
    const char32_t c = decodeUtf8At(text, pos, length);
    pos += length;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length;
    units += decodeUtf8At(text, pos, length) >= 0x10000 ? 2 : 1;
    pos += length;
  }
  return units;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    std::size_t length = 1;
    decodeUtf8At(text, pos, length);
    pos += length;
  }
  return count;
}

std::size_t codePointPrefixBytes(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
    std::size_t length = 1;
    decodeUtf8At(text, pos, length);
    pos += length;
  }
  return pos;
}

char toAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string toAsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toAsciiLower(c);
  return out;
}

bool isValidUtf8(std::string_view text) {
  if (isAscii(text)) return true;
  std::size_t i = 0;
  while (i < text.size()) {
    if (nextCodePoint(text, i) == kIllFormed) return false;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (nextCodePoint(text, i) == kIllFormed) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string toLower(std::string_view text) { return mapCase(text, true); }

std::string toUpper(std::string_view text) { return mapCase(text, false); }

std::string leadingGraphemes(std::string_view text, std::size_t count) {
  if (text.empty() || count == 0) return {};
  if (!isValidUtf8(text)) return leadingGraphemes(toValidUtf8(text), count);
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) end = graphemeEnd(text, end);
  return std::string(text.substr(0, end));
}

}  // namespace velmorin::text
