/*
 * Checks how thrown failures are sorted into kinds and worded for screens. classifyFailure turns
 * an exception_ptr into a Failure that carries its kind, a text form and the details screens
 * branch on: retry delay, base URL and status code. failureText turns the same exception into a
 * ScreenText, which becomes words only when it is resolved in a language. The cases cover service
 * errors, unreadable answers, local errors and a thrown value that is not an exception.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api_exceptions.h"
#include "core/models/mail_models.h"
#include "core/screen_text.h"
#include "core/storage/saved_files.h"

namespace velmorin {
namespace {

// Parsing an unclosed object throws nlohmann's own parse error, so one badAnswer case comes from
// the JSON library rather than from the program's decode exceptions; the null return is reached
// only if the parse succeeds.
std::exception_ptr jsonError() {
  try {
    const nlohmann::json broken = nlohmann::json::parse("{");
    static_cast<void>(broken);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Every failure a screen can meet, with its kind, its text form and what a screen with no words
// of its own shows for it, in English and in Russian.
TEST(FailureText, EveryFailureIsClassifiedAndWorded) {
  struct Case {
    std::exception_ptr error;
    FailureKind kind;
    std::string textForm;
    std::string english;
    std::string russian;
  };
  // All three badAnswer cases expect this fixed sentence in place of their own message.
  const std::string unreadable = "The server sent an answer that could not be read.";
  const std::string unreadableRu = "Сервер прислал ответ, который не удалось прочитать.";
  // Service, rate-limit and unreachable messages appear unchanged in both languages. Only the
  // other kind gets a translated "Something went wrong" prefix. An empty runtime_error message and
  // a thrown int both fall back to "unknown error".
  const std::vector<Case> cases = {
      {std::make_exception_ptr(ServerUnreachableException("https://api.example.test")), FailureKind::unreachable,
       "Cannot reach the Velmorin server at https://api.example.test",
       "Cannot reach the Velmorin server at https://api.example.test",
       "Cannot reach the Velmorin server at https://api.example.test"},
      {std::make_exception_ptr(RateLimitedException("slow down", 120)), FailureKind::rateLimited, "slow down",
       "slow down", "slow down"},
      {std::make_exception_ptr(ApiException(409, "mailbox already connected")), FailureKind::service,
       "mailbox already connected", "mailbox already connected", "mailbox already connected"},
      {std::make_exception_ptr(ApiDecodeException("not JSON")), FailureKind::badAnswer, "not JSON", unreadable,
       unreadableRu},
      {std::make_exception_ptr(MailDecodeException("MailAccount", "id", "missing")), FailureKind::badAnswer,
       MailDecodeException("MailAccount", "id", "missing").what(), unreadable, unreadableRu},
      {jsonError(), FailureKind::badAnswer, "", unreadable, unreadableRu},
      {std::make_exception_ptr(SaveFileError("disk full")), FailureKind::other, "disk full",
       "Something went wrong: disk full", "Что-то пошло не так: disk full"},
      {std::make_exception_ptr(std::runtime_error("")), FailureKind::other, "unknown error",
       "Something went wrong: unknown error", "Что-то пошло не так: unknown error"},
      {std::make_exception_ptr(42), FailureKind::other, "unknown error", "Something went wrong: unknown error",
       "Что-то пошло не так: unknown error"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Failure failure = classifyFailure(c.error);
    EXPECT_EQ(failure.kind, c.kind) << "case " << i;
    // An empty expected text form, as in the JSON library case, skips the exact comparison, but
    // the next check still requires some text.
    if (!c.textForm.empty()) {
      EXPECT_EQ(failure.textForm(), c.textForm) << "case " << i;
    }
    EXPECT_FALSE(failure.textForm().empty()) << "case " << i;
    EXPECT_EQ(failureText(c.error).resolve("en"), c.english) << "case " << i;
    EXPECT_EQ(failureText(c.error).resolve("ru"), c.russian) << "case " << i;
  }
}

TEST(FailureText, CarriesWhatScreensTellApart) {
  // retryAfter keeps the seconds given to RateLimitedException; further down, {} is passed for
  // that argument.
  const Failure limited = classifyFailure(std::make_exception_ptr(RateLimitedException("wait", 61)));
  EXPECT_EQ(limited.retryAfter, 61);
  const Failure unreachable = classifyFailure(std::make_exception_ptr(ServerUnreachableException("https://a.test")));
  EXPECT_EQ(unreachable.baseUrl, "https://a.test");
  // The result is a literal with the base URL inside it, so it equals ScreenText::literal of the
  // same words.
  EXPECT_EQ(cannotReachServerText(unreachable), ScreenText::literal("Can't reach the server (https://a.test)."));

  // Only a 401 with this message counts as a required authenticator code, and it must not also
  // read as an invalid one.
  const Failure totp = classifyFailure(std::make_exception_ptr(ApiException(401, "authenticator code required")));
  EXPECT_EQ(totp.statusCode, 401);
  EXPECT_TRUE(totp.isTotpRequired());
  EXPECT_FALSE(totp.isInvalidTotp());
  EXPECT_TRUE(
      classifyFailure(std::make_exception_ptr(ApiException(400, "invalid authenticator code"))).isInvalidTotp());
  EXPECT_TRUE(classifyFailure(std::make_exception_ptr(ApiException(400, "invalid or expired login code")))
                  .isInvalidOrExpiredCode());
  // The service's words only count as such from the service.
  EXPECT_FALSE(classifyFailure(std::make_exception_ptr(RateLimitedException("authenticator code required", {})))
                   .isTotpRequired());
  EXPECT_FALSE(classifyFailure(std::make_exception_ptr(std::runtime_error("invalid or expired login code")))
                   .isInvalidOrExpiredCode());
}

TEST(ScreenText, KeysFollowTheLanguageAndLiteralsStay) {
  // The literals ": " and "disk full" sit next to each other and merge, so the sum has three
  // parts: key, literal, key.
  const ScreenText text = ScreenText::key("downloadFailed") + ScreenText::literal(": ") +
                          ScreenText::literal("disk full") + ScreenText::key("mailboxAdded", {{"email", "a@b.c"}});
  EXPECT_EQ(text.parts().size(), 3u) << "neighbouring literals join";
  EXPECT_EQ(text.resolve("en"), "Download failed: disk full" + appText("en", "mailboxAdded", {{"email", "a@b.c"}}));
  EXPECT_EQ(text.resolve("ru"),
            appText("ru", "downloadFailed") + ": disk full" + appText("ru", "mailboxAdded", {{"email", "a@b.c"}}));
  EXPECT_EQ(ScreenText::literal("a") + ScreenText::literal("b"), ScreenText::literal("ab"));
  // Equality compares parts, so a key differs from a literal holding its English words.
  EXPECT_NE(ScreenText::key("badAnswer"), ScreenText::literal(appText("en", "badAnswer")))
      << "a key is not its English words";
  EXPECT_EQ(ScreenText::key("badCode").keyName(), "badCode");
  EXPECT_EQ(text.keyName(), "");
  EXPECT_TRUE(ScreenText().empty());
  EXPECT_EQ(ScreenText().resolve("en"), "");
}

}  // namespace
}  // namespace velmorin
