// Text for a screen, kept as what to say rather than as words: parts that are text keys with
// their values (drawn in the interface language when shown, so they follow a language change)
// or literal texts (the service's own words and the fixed English prefixes). States hold these;
// views turn them into words with resolve().
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_text.h"

namespace velmorin {

class ScreenText {
 public:
  struct Part {
    std::string key;  // empty for a literal part
    TextValues values;
    std::string literal;
    bool operator==(const Part&) const = default;
  };

  ScreenText() = default;
  static ScreenText key(std::string key, TextValues values = {});
  static ScreenText literal(std::string text);

  // The words in `language`: every part in order, keys through appText.
  std::string resolve(std::string_view language) const;

  // This text followed by `next` (a fixed prefix and a failure's text, a key and a detail).
  ScreenText operator+(const ScreenText& next) const;

  // The key when the text is a single key; empty otherwise.
  std::string_view keyName() const;
  const std::vector<Part>& parts() const { return parts_; }
  bool empty() const { return parts_.empty(); }
  bool operator==(const ScreenText&) const = default;

 private:
  std::vector<Part> parts_;
};

// For test failures and diagnostics: `key{name=value} + "literal"`.
std::ostream& operator<<(std::ostream& out, const ScreenText& text);

}  // namespace velmorin
