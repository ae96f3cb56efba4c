// Checks of the add-mailbox form before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmorin {

// Message per field key ("email", "password", "imapHost", "imapPort", "smtpHost",
// "smtpPort"), in the order the checks ran.
using FieldErrors = std::vector<std::pair<std::string, std::string>>;

// The message of `key`, none when that field passed.
std::optional<std::string> fieldError(const FieldErrors& errors, std::string_view key);

// The form's problems; empty when it may be sent. For provider "custom" the servers are
// required; for a named provider only port texts that were typed in are checked.
FieldErrors validateAccountForm(std::string_view email, std::string_view imapHost, std::string_view imapPort,
                                std::string_view password, std::string_view provider, std::string_view smtpHost,
                                std::string_view smtpPort);

// The trimmed text as a decimal integer (optional sign), none when it is not one or does not
// fit in 64 bits.
std::optional<std::int64_t> readInteger(std::string_view text);

// A port number: an integer from 1 to 65535 (blanks around it allowed).
bool isValidPort(std::string_view text);

}  // namespace velmorin
