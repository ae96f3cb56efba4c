// The two parsers behind prepareMailHtml, each on its own: for comparing them in tests, fuzzing
// and benchmarks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmorin::html5 {

// prepareMailHtml with the general parser (gumbo) in every round.
std::string prepareMailHtmlWithGumbo(std::string_view html);

// prepareMailHtml with the fast parser in every round; none when it declines the input of any
// round. When it gives a value, that value equals prepareMailHtmlWithGumbo(html).
std::optional<std::string> prepareMailHtmlFastOnly(std::string_view html);

}  // namespace velmorin::html5
