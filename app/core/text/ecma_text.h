// Text tools for the pure mail-text functions: PCRE2 patterns that behave like ECMAScript
// regular expressions, Unicode white space, UTF-8/UTF-16 conversion and case mapping.
//
// ECMAScript semantics on PCRE2 (UTF mode, no PCRE2_UCP):
// - `\d` and `\w` are ASCII in both.
// - `\s` differs (PCRE2 without UCP: ASCII only), so patterns write ECMAScript white space out
//   with kEcmaSpaceClass. (`\v` is not usable there: in PCRE2 it is a class holding U+0085.)
// - `$` matches only at the very end (PCRE2_DOLLAR_ENDONLY).
// - Caseless matching: PCRE2 also folds U+017F (long s) to s and U+212A (Kelvin sign) to k,
//   ECMAScript's non-Unicode mode does not. Caseless patterns are rewritten so that ASCII s and
//   k outside character classes match only their two ASCII forms; every other letter, Cyrillic
//   included, folds the same way in both.
// Subjects may hold ill-formed UTF-8/UTF-16: such code units never match anything, and matching
// never fails (PCRE2_MATCH_INVALID_UTF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorin::ecma {

// ECMAScript white space (`\s`) as a character-class body.
inline constexpr std::string_view kEcmaSpaceClass =
    "\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
    "\\x{3000}\\x{feff}";

// ECMAScript white space (the members of kEcmaSpaceClass).
bool isEcmaSpace(char32_t c);
// Unicode White_Space characters and U+FEFF: the white space that trimming removes.
bool isTrimSpace(char32_t c);

// `text` without trim white space at both ends / at the end.
std::string_view trimSpace(std::string_view text);
std::string_view trimRightSpace(std::string_view text);

// Decodes the code point at `pos` of UTF-8 `text`; `length` receives its byte count. An
// ill-formed sequence yields U+FFFD with length 1.
char32_t decodeUtf8At(std::string_view text, std::size_t pos, std::size_t& length);
void appendUtf8(std::string& out, char32_t c);

// Conversions; ill-formed input becomes U+FFFD.
std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);
// Length in UTF-16 code units.
std::size_t utf16Length(std::string_view text);
// Full, locale-independent lower-case mapping.
std::string toLowerCase(std::string_view text);
// ASCII-only lower-case mapping.
std::string toAsciiLower(std::string_view text);

template <typename CharT>
class BasicRegex {
 public:
  using View = std::basic_string_view<CharT>;

  struct Options {
    bool caseless = false;
    // Matches only at the start offset. Compiled in, so the JIT code serves anchored matching
    // (asking for it per match would fall back to the interpreter).
    bool anchored = false;
  };

  struct Match {
    // Code-unit offsets [first, second) of the whole match (index 0) and of each group; an
    // unset group holds npos in both.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t start() const { return groups[0].first; }
    std::size_t end() const { return groups[0].second; }
    bool has(std::size_t group) const { return group < groups.size() && groups[group].first != View::npos; }
    View group(View subject, std::size_t index) const {
      if (!has(index)) return {};
      return subject.substr(groups[index].first, groups[index].second - groups[index].first);
    }
  };

  // `pattern` is UTF-8 in both widths. A pattern that does not compile aborts: patterns are
  // constants of the code.
  explicit BasicRegex(std::string_view pattern, Options options = {});
  ~BasicRegex();
  BasicRegex(const BasicRegex&) = delete;
  BasicRegex& operator=(const BasicRegex&) = delete;

  // The first match at or after `from` (only one starting at `from` for an anchored pattern).
  // Look-behind sees the subject before `from`.
  std::optional<Match> search(View subject, std::size_t from = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using Regex = BasicRegex<char>;
using Regex16 = BasicRegex<char16_t>;

// Replaces every non-overlapping match of `regex` in `subject` by `replacement`.
std::string replaceAll(const Regex& regex, std::string_view subject, std::string_view replacement);

}  // namespace velmorin::ecma
