// The plural forms of counted texts, for the lookup in app_text.cc.
#pragma once

#include <optional>
#include <string_view>

#include "core/app_text.h"

namespace velmorin {

// The form of `key` for the number given as its count placeholder among `values` (a plain
// decimal number), when the language of `locale` has a form of its own for that number;
// nullopt when the table's text applies.
std::optional<std::string_view> countedForm(std::string_view locale, std::string_view key, const TextValues& values);

}  // namespace velmorin
