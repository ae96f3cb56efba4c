/*
 * Checks the add-mailbox form: validateAccountForm runs one check per field in a fixed order and
 * collects (field key, message) pairs, and fieldError looks a key up in that list. Both port
 * checks go through isValidPort. It relies on readInteger to trim the text, accept one leading
 * sign and digits only, and reject values that do not fit in 64 bits before the range test.
 */
#include "core/account_form_validation.h"

#include <charconv>

#include "core/text/unicode.h"

namespace velmorin {

// A linear scan that returns the first message stored under key; validateAccountForm adds each key
// at most once.
std::optional<std::string> fieldError(const FieldErrors& errors, std::string_view key) {
  for (const auto& [field, message] : errors) {
    if (field == key) return message;
  }
  return std::nullopt;
}

FieldErrors validateAccountForm(std::string_view email, std::string_view imapHost, std::string_view imapPort,
                                std::string_view password, std::string_view provider, std::string_view smtpHost,
                                std::string_view smtpPort) {
  FieldErrors errors;
  // Only blankness and the presence of an '@' anywhere are checked, so "a@" passes and "  a@b"
  // passes untrimmed.
  if (text::trim(email).empty() || email.find('@') == std::string_view::npos) {
    errors.emplace_back("email", "Enter a valid email address");
  }
  if (password.empty()) errors.emplace_back("password", "Password is required");
  if (provider == "custom") {
    if (text::trim(imapHost).empty()) errors.emplace_back("imapHost", "Required for a custom provider");
    if (!isValidPort(imapPort)) errors.emplace_back("imapPort", "Enter a valid port");
    if (text::trim(smtpHost).empty()) errors.emplace_back("smtpHost", "Required for a custom provider");
    if (!isValidPort(smtpPort)) errors.emplace_back("smtpPort", "Enter a valid port");
  } else {
    // Only a truly empty text is skipped: "  " is not empty, trims to nothing in readInteger and
    // is reported.
    if (!imapPort.empty() && !isValidPort(imapPort)) errors.emplace_back("imapPort", "Enter a valid port");
    if (!smtpPort.empty() && !isValidPort(smtpPort)) errors.emplace_back("smtpPort", "Enter a valid port");
  }
  return errors;
}

std::optional<std::int64_t> readInteger(std::string_view input) {
  const std::string_view trimmed = text::trim(input);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign such as "-" or "+" ends here with none.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign attached so the most negative value still fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  // from_chars reports result_out_of_range for "9223372036854775808", giving none, while
  // "-9223372036854775808" fits thanks to the attached sign.
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

bool isValidPort(std::string_view text) {
  const auto value = readInteger(text);
  // " 443 " and "+80" pass; "0", "-1", "65536" and "8o" fail.
  return value && *value >= 1 && *value <= 65535;
}

}  // namespace velmorin
