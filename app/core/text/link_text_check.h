// Whether the visible text of a link is itself a web address of another host than the one the
// link goes to ("www.bank.com" over a link to evil.example), a common shape of phishing mail.
// GTK-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmorin {

// The host `text` shows when it is a web address (with or without scheme: "bank.com",
// "www.bank.com/login", "https://bank.com") that belongs to neither the host of `href` nor a
// domain above or below it; none otherwise, and always none for a link that is not http(s).
// Letter case, a final dot, internationalised names and invisible characters in the text do
// not hide a match or a mismatch.
std::optional<std::string> linkTextClaimedHost(std::string_view text, std::string_view href);

}  // namespace velmorin
