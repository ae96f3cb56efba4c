// Unicode helpers for the pure text and mail functions: UTF-8/UTF-16 conversion, white space,
// trimming and case mapping.
//
// Texts are UTF-8. Ill-formed input never makes these functions fail: it turns into U+FFFD or
// counts as a character that is not white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmorin::text {

// ECMAScript white space (the `\s` class; see kEcmaSpaceClass in regex.h).
bool isEcmaSpace(char32_t c);
// The white space that trimming removes: the Unicode White_Space characters and U+FEFF (the
// ECMAScript white space and U+0085).
bool isTrimSpace(char32_t c);

// `text` without white space at both ends / at the end. The white space is that of isTrimSpace
// unless another class is given (isEcmaSpace where the text is then matched against patterns
// whose `\s` is meant to agree with the trimming).
using SpaceClass = bool (*)(char32_t);
std::string_view trim(std::string_view text, SpaceClass isSpace = isTrimSpace);
std::string_view trimRight(std::string_view text, SpaceClass isSpace = isTrimSpace);

// Decodes the code point at `pos` of UTF-8 `text`; `length` receives its byte count. An
// ill-formed sequence yields U+FFFD with length 1.
char32_t decodeUtf8At(std::string_view text, std::size_t pos, std::size_t& length);
void appendUtf8(std::string& out, char32_t c);

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// `text` with every maximal ill-formed subsequence replaced by one U+FFFD (unchanged when
// already valid).
std::string toValidUtf8(std::string_view text);

// Conversions; ill-formed input becomes U+FFFD, one per byte (as decodeUtf8At reads it).
std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);
// Length in UTF-16 code units.
std::size_t utf16Length(std::string_view text);
// Length in code points, and the byte length of the first `count` of them (all of `text` when
// it is shorter), each ill-formed byte counting as one (as decodeUtf8At reads it).
std::size_t codePointCount(std::string_view text);
std::size_t codePointPrefixBytes(std::string_view text, std::size_t count);

// Full, locale-independent (root) Unicode case mapping; for text in any script (names,
// subjects, addresses). Ill-formed input is repaired first, as by toValidUtf8.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
// ASCII-only lower-case mapping, for protocol tokens (tag and attribute names, schemes, URI
// parameter names) where other letters must stay as they are.
char toAsciiLower(char c);
std::string toAsciiLower(std::string_view text);

// The first `count` user-perceived characters (grapheme clusters) of `text`.
std::string leadingGraphemes(std::string_view text, std::size_t count);

}  // namespace velmorin::text
