// Named character references of HTML.
#pragma once

#include <optional>
#include <string_view>

namespace velmorin::html5 {

// The text that a named character reference stands for; `name` is the part after "&", with its
// ";" when it has one ("amp;", "amp"). None for a name that is not in the table.
std::optional<std::string_view> namedCharacterReference(std::string_view name);

}  // namespace velmorin::html5
