// Regular expressions with ECMAScript semantics on PCRE2, over UTF-8 (`Regex`) or UTF-16
// (`Regex16`) subjects from one template.
//
// ECMAScript semantics on PCRE2 (UTF mode, no PCRE2_UCP):
// - `\d` and `\w` are ASCII in both.
// - `\s` differs (PCRE2 without UCP: ASCII only), so the compiler writes every `\s` and `\S`
//   of a pattern out with kEcmaSpaceClass: patterns use `\s` as in ECMAScript (`\S` only
//   outside character classes). `\v` is not usable: in PCRE2 it is a class holding U+0085.
// - `$` matches only at the very end (PCRE2_DOLLAR_ENDONLY).
// - Caseless matching: PCRE2 also folds U+017F (long s) to s and U+212A (Kelvin sign) to k,
//   ECMAScript's non-Unicode mode does not. Caseless patterns are rewritten so that ASCII s and
//   k outside character classes match only their two ASCII forms; every other letter, Cyrillic
//   included, folds the same way in both.
// Subjects may hold ill-formed UTF-8/UTF-16: such code units never match anything, and matching
// never fails (PCRE2_MATCH_INVALID_UTF). The list helpers below repair their subject first.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorin::text {

// ECMAScript white space (`\s`) as a character-class body; isEcmaSpace (unicode.h) tells the
// same characters one by one.
inline constexpr std::string_view kEcmaSpaceClass =
    "\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
    "\\x{3000}\\x{feff}";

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

  // `pattern` is UTF-8 in both widths. It is compiled on first use, so patterns can be
  // constants at namespace scope that cost nothing until a search needs them. A pattern that
  // does not compile aborts: patterns are constants of the code.
  explicit BasicRegex(std::string_view pattern, Options options = {});
  ~BasicRegex();
  BasicRegex(const BasicRegex&) = delete;
  BasicRegex& operator=(const BasicRegex&) = delete;

  // The first match at or after `from` (only one starting at `from` for an anchored pattern).
  // Look-behind sees the subject before `from`.
  std::optional<Match> search(View subject, std::size_t from = 0) const;
  bool contains(View subject) const { return search(subject).has_value(); }

 private:
  struct Impl;
  const Impl& compiled() const;
  std::string pattern_;
  Options options_;
  mutable std::once_flag compileOnce_;
  mutable std::unique_ptr<Impl> impl_;
};

using Regex = BasicRegex<char>;
using Regex16 = BasicRegex<char16_t>;

// Replaces every non-overlapping match of `regex` in `subject` by `replacement`.
std::string replaceAll(const Regex& regex, std::string_view subject, std::string_view replacement);

// The texts of every non-overlapping match, left to right, in `subject` made valid UTF-8
// (toValidUtf8); an empty match advances by one character.
std::vector<std::string> matchTexts(const Regex& regex, std::string_view subject);
// The parts of `subject` (made valid UTF-8) between the matches; empty matches separate nothing.
std::vector<std::string> split(const Regex& regex, std::string_view subject);

}  // namespace velmorin::text
