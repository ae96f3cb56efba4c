/*
 * Builds ScreenText values from key parts and literal parts, joins them, resolves them to words in
 * a language and prints them for diagnostics. A part counts as literal exactly when its key is
 * empty, and resolve, operator+, keyName and operator<< all rely on that.
 */
#include "core/screen_text.h"

#include <ostream>

namespace velmorin {

ScreenText ScreenText::key(std::string key, TextValues values) {
  ScreenText text;
  text.parts_.push_back(Part{std::move(key), std::move(values), {}});
  return text;
}

ScreenText ScreenText::literal(std::string words) {
  ScreenText text;
  // Even literal("") adds a part, so the result is not empty().
  text.parts_.push_back(Part{{}, {}, std::move(words)});
  return text;
}

std::string ScreenText::resolve(std::string_view language) const {
  std::string words;
  // Parts are resolved one by one in the given language, so a language change shows on the next
  // call.
  for (const Part& part : parts_) words += part.key.empty() ? part.literal : appText(language, part.key, part.values);
  return words;
}

ScreenText ScreenText::operator+(const ScreenText& next) const {
  // Works on a copy, so neither operand changes.
  ScreenText joined = *this;
  for (const Part& part : next.parts_) {
    // Neighbouring literals are one literal, so equal words compare equal however they were put together.
    if (part.key.empty() && !joined.parts_.empty() && joined.parts_.back().key.empty()) {
      joined.parts_.back().literal += part.literal;
    } else {
      joined.parts_.push_back(part);
    }
  }
  return joined;
}

std::string_view ScreenText::keyName() const {
  // A single literal part also gives an empty key, and so does key("a") + literal("b"), which has
  // two parts.
  if (parts_.size() != 1) return {};
  return parts_.front().key;
}

// A key "x" with value n=3 followed by the literal "!" prints as x{n=3} + "!".
std::ostream& operator<<(std::ostream& out, const ScreenText& text) {
  const char* separator = "";
  for (const ScreenText::Part& part : text.parts()) {
    out << separator;
    separator = " + ";
    if (part.key.empty()) {
      out << '"' << part.literal << '"';
      continue;
    }
    out << part.key << '{';
    const char* comma = "";
    for (const auto& [name, value] : part.values) {
      out << comma << name << '=' << value;
      comma = ", ";
    }
    out << '}';
  }
  return out;
}

}  // namespace velmorin
