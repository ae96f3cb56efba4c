#include "core/text/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace velmorin::text {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Decodes one code point at `i` (advancing it); a negative result for an ill-formed sequence.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto index = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, index, length, c);
  i = static_cast<std::size_t>(index);
  return c;
}

icu::UnicodeString toIcu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromIcu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Full, locale-independent case mapping straight on UTF-8 (ill-formed input repaired first).
std::string mapCase(std::string_view input, CaseMapping mapping) {
  const std::string valid = toValidUtf8(input);
  thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> caseMap = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* created = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) created = nullptr;
    return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(created, &ucasemap_close);
  }();
  if (!caseMap) return valid;
  std::string out(valid.size() + valid.size() / 2 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = mapping(caseMap.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                           static_cast<int32_t>(valid.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    length = mapping(caseMap.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                     static_cast<int32_t>(valid.size()), &status);
  }
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(length));
  return out;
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
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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
    if (nextCodePoint(text, i) < 0) return false;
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
    if (nextCodePoint(text, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string toLower(std::string_view text) {
  // Root-locale full lower-casing equals the simple per-character mapping except for U+0130
  // (two characters) and capital sigma (final form depends on context); those, and ill-formed
  // input, take the full mapping.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      ++i;
      continue;
    }
    const std::size_t start = i;
    const UChar32 c = nextCodePoint(text, i);
    if (c < 0 || c == 0x130 || c == 0x3A3) return mapCase(text, ucasemap_utf8ToLower);
    const UChar32 lower = u_tolower(c);
    if (lower == c) {
      out.append(text.substr(start, i - start));
    } else {
      uint8_t encoded[U8_MAX_LENGTH];
      int32_t length = 0;
      U8_APPEND_UNSAFE(encoded, length, lower);
      out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    }
  }
  return out;
}

std::string toUpper(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return mapCase(text, ucasemap_utf8ToUpper);
}

std::string leadingGraphemes(std::string_view text, std::size_t count) {
  if (text.empty() || count == 0) return {};
  const icu::UnicodeString unicode = toIcu(text);
  thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  int32_t end = 0;
  if (breaker) {
    breaker->setText(unicode);
    for (std::size_t n = 0; n < count; ++n) {
      const int32_t next = breaker->next();
      if (next == icu::BreakIterator::DONE) break;
      end = next;
    }
    // The iterator keeps a pointer to the text; let go of it before `unicode` goes away.
    breaker->setText(icu::UnicodeString());
  } else {
    // Without break rules, fall back to code points.
    end = unicode.moveIndex32(0, static_cast<int32_t>(count));
  }
  return fromIcu(unicode.tempSubString(0, end));
}

}  // namespace velmorin::text
