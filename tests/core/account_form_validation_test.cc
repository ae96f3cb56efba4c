/*
 * Checks the account form rules as pure functions: port text, integer text, and the error list
 * that validateAccountForm builds for each field. The cases cover trimming, signs, range ends,
 * overflow and which fields a named or custom provider requires.
 */
#include "core/account_form_validation.h"

#include <gtest/gtest.h>

namespace velmorin {
namespace {

// Surrounding whitespace and a leading '+' are accepted, and 1 and 65535 are the range ends. Hex,
// fractions, inner spaces and numbers too long for 64 bits are refused.
TEST(IsValidPort, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true},    {"65535", true},  {" 993 ", true}, {"\t587\n", true}, {"+25", true},
      {"0", false},   {"65536", false}, {"", false},     {"  ", false},     {"-1", false},
      {"99x", false}, {"9 9", false},   {"0x10", false}, {"1.5", false},    {"99999999999999999999999", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidPort(text), valid) << '"' << text << '"';
}

TEST(ReadInteger, Cases) {
  EXPECT_EQ(readInteger(" 42 "), 42);
  EXPECT_EQ(readInteger("-7"), -7);
  // The most negative 64-bit value reads exactly, but one more than INT64_MAX fails, so overflow
  // gives no value instead of wrapping.
  EXPECT_EQ(readInteger("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(readInteger("9223372036854775808").has_value());
  // A lone sign is not a number.
  EXPECT_FALSE(readInteger("+").has_value());
  EXPECT_FALSE(readInteger("").has_value());
}

TEST(ValidateAccountForm, CustomProviderRequiresServersInOrder) {
  // Arguments go email, IMAP host, IMAP port, password, provider, SMTP host, SMTP port. The
  // expected list is in form order instead: email, password, then the IMAP and SMTP pairs.
  const FieldErrors errors = validateAccountForm(" ", "", "0", "", "custom", "  ", "65536");
  const FieldErrors expected = {
      {"email", "Enter a valid email address"},       {"password", "Password is required"},
      {"imapHost", "Required for a custom provider"}, {"imapPort", "Enter a valid port"},
      {"smtpHost", "Required for a custom provider"}, {"smtpPort", "Enter a valid port"},
  };
  EXPECT_EQ(errors, expected);
}

TEST(ValidateAccountForm, CustomProviderWithPresetHostsPasses) {
  EXPECT_TRUE(
      validateAccountForm("me@yahoo.com", "imap.mail.yahoo.com", "993", "pw", "custom", "smtp.mail.yahoo.com", "465")
          .empty());
  // An empty port is not a port for a custom provider.
  const auto errors = validateAccountForm("me@x.org", "imap.x.org", "", "pw", "custom", "smtp.x.org", " 587 ");
  EXPECT_EQ(errors, (FieldErrors{{"imapPort", "Enter a valid port"}}));
}

TEST(ValidateAccountForm, NamedProviderChecksOnlyTypedPorts) {
  // With a named provider, empty hosts and ports raise no error; only ports that were typed are
  // checked.
  EXPECT_TRUE(validateAccountForm("me@gmail.com", "", "", "pw", "gmail", "", "").empty());
  const auto errors = validateAccountForm("me@gmail.com", "", "abc", "pw", "gmail", "", "70000");
  EXPECT_EQ(errors, (FieldErrors{{"imapPort", "Enter a valid port"}, {"smtpPort", "Enter a valid port"}}));
  EXPECT_EQ(fieldError(errors, "smtpPort"), "Enter a valid port");
  EXPECT_FALSE(fieldError(errors, "email").has_value());
}

TEST(ValidateAccountForm, EmailAndPasswordRules) {
  // A password of blanks passes; it is not trimmed.
  EXPECT_FALSE(fieldError(validateAccountForm("me@x.org", "", "", "   ", "gmail", "", ""), "password"));
  EXPECT_TRUE(fieldError(validateAccountForm("me.x.org", "", "", "pw", "gmail", "", ""), "email"));
  EXPECT_TRUE(fieldError(validateAccountForm("", "", "", "pw", "gmail", "", ""), "email"));
  // Only presence of "@" is checked here; the flow itself rejects a trailing "@".
  EXPECT_FALSE(fieldError(validateAccountForm(" me@ ", "", "", "pw", "gmail", "", ""), "email"));
}

}  // namespace
}  // namespace velmorin
