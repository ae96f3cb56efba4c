// Small Unicode and regular-expression tools shared by the pure mail functions.
//
// Texts are UTF-8. Invalid byte sequences never make these functions fail: conversions turn
// them into U+FFFD.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin::text {

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// `text` with every ill-formed sequence replaced by U+FFFD (unchanged when already valid).
std::string toValidUtf8(std::string_view text);

// `text` without white space at either end. White space: the Unicode White_Space characters
// and U+FEFF.
std::string trim(std::string_view text);
// Locale-independent full case mapping.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

// The first `count` user-perceived characters (grapheme clusters) of `text`, and the rest.
std::string leadingGraphemes(std::string_view text, std::size_t count);

// UTF-16 code units of `text`.
std::u16string toUtf16(std::string_view text);

// A compiled PCRE2 pattern (8-bit library, UTF mode; `$` matches only at the very end).
// Subjects are made valid UTF-8 before matching, so matching never fails.
class Regex {
 public:
  // A pattern that does not compile is a programming error: it aborts.
  explicit Regex(std::string_view pattern, bool caseless = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  struct Match {
    std::size_t start = 0;  // byte offsets into the (valid UTF-8) subject
    std::size_t end = 0;
    std::string text;  // the whole match
    // Captured groups 1..n; none for a group that did not take part.
    std::vector<std::optional<std::string>> groups;
  };

  // The first match at or after `from`, none when there is none.
  std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // Every non-overlapping match, left to right; an empty match advances by one character.
  std::vector<Match> findAll(std::string_view subject) const;
  // The parts between the matches (the matches themselves are dropped).
  std::vector<std::string> split(std::string_view subject) const;

 private:
  std::optional<Match> searchValid(std::string_view subject, std::size_t from) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ECMAScript white space as a character-class body, for writing `\s` and `\S` out explicitly.
inline constexpr std::string_view kEcmaSpaceClass =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";

}  // namespace velmorin::text
