// What the reading pane offers at a glance: a one-time verification code, a money amount and
// the links of a message's readable text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/mail_uri.h"

namespace velmorin {

// A verification code near the first context word ("code", "код", "otp", "pin", ...) of the
// subject and body, or else in their first 600 characters; exactly as written (it may hold one
// hyphen or space). None without a context word.
std::optional<std::string> extractVerificationCode(std::string_view subject, std::string_view body);

// The first money amount of the subject and body (a currency sign or code before or after the
// number), its white space runs as single spaces.
std::optional<std::string> extractAmount(std::string_view subject, std::string_view body);

// The distinct http and https links of `text`, in order of first appearance, without trailing
// sentence punctuation.
std::vector<MailUri> extractLinks(std::string_view text);

// How many links of extractLinks(text) are longer than 80 characters as written back.
std::size_t countLongLinks(std::string_view text);

}  // namespace velmorin
