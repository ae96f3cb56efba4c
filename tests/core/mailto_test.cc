// mailto: links read into the fields of a new message.
#include "core/text/mailto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/mail/compose_dialog_state.h"

namespace velmorin {
namespace {

struct MailtoCase {
  std::string uri;
  MailtoDraft expected;
};

TEST(Mailto, ReadsTheFieldsOfALink) {
  const std::vector<MailtoCase> cases = {
      {"mailto:chris@example.com", {{"chris@example.com"}, {}, {}, "", ""}},
      {"MailTo:chris@example.com", {{"chris@example.com"}, {}, {}, "", ""}},
      {"mailto:", {}},
      // Recipients before "?" and in every "to" field, in order; commas separate, blanks go.
      {"mailto:a@example.com,%20b@example.com?to=c@example.com&To=d@example.com,,",
       {{"a@example.com", "b@example.com", "c@example.com", "d@example.com"}, {}, {}, "", ""}},
      {"mailto:?to=a@example.com&cc=b@example.com&cc=c@example.com&bcc=d@example.com",
       {{"a@example.com"}, {"b@example.com", "c@example.com"}, {"d@example.com"}, "", ""}},
      // Percent-decoding as UTF-8; "+" is a plus, not a space; the first subject and body count.
      {"mailto:a@example.com?subject=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+1%20%26%202&subject=second",
       {{"a@example.com"}, {}, {}, "Привет+1 & 2", ""}},
      {"mailto:a@example.com?body=line%201%0D%0Aline%202%0Aline%203&body=second",
       {{"a@example.com"}, {}, {}, "", "line 1\nline 2\nline 3"}},
      // A subject stays one line; control characters go.
      {"mailto:?subject=one%0D%0Atwo%00%07", {{}, {}, {}, "one two", ""}},
      // Files are never attached; unknown fields and fields without "=" are ignored.
      {"mailto:a@example.com?attach=/etc/passwd&Attachment=%2Fhome&in-reply-to=x&keywords=y&junk",
       {{"a@example.com"}, {}, {}, "", ""}},
      // Broken escapes stay as written; invalid UTF-8 becomes U+FFFD.
      {"mailto:a@example.com?subject=100%&body=%zz%4", {{"a@example.com"}, {}, {}, "100%", "%zz%4"}},
      {"mailto:?subject=%FF%C3", {{}, {}, {}, "\xEF\xBF\xBD\xEF\xBF\xBD", ""}},
      // A fragment is no part of the message; an encoded "#" is.
      {"mailto:a@example.com?subject=x%23y#fragment", {{"a@example.com"}, {}, {}, "x#y", ""}},
      // Malformed addresses are kept for the dialog to show as typed.
      {"mailto:not an address?to=@@", {{"not an address", "@@"}, {}, {}, "", ""}},
  };
  for (const MailtoCase& c : cases) {
    const auto draft = parseMailto(c.uri);
    ASSERT_TRUE(draft.has_value()) << c.uri;
    EXPECT_EQ(draft->to, c.expected.to) << c.uri;
    EXPECT_EQ(draft->cc, c.expected.cc) << c.uri;
    EXPECT_EQ(draft->bcc, c.expected.bcc) << c.uri;
    EXPECT_EQ(draft->subject, c.expected.subject) << c.uri;
    EXPECT_EQ(draft->body, c.expected.body) << c.uri;
  }
}

TEST(Mailto, OtherTextIsNoLink) {
  for (const std::string text :
       {"", "mailto", "mail:a@example.com", "https://example.com/?mailto:a", "--help", "a@example.com"}) {
    EXPECT_FALSE(parseMailto(text).has_value()) << text;
  }
}

TEST(Mailto, AVeryLongLinkIsReadUpToTheBound) {
  const std::string body(4 * kMaxMailtoLength, 'x');
  const auto draft = parseMailto("mailto:a@example.com?body=" + body + "&subject=lost");
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->to, std::vector<std::string>{"a@example.com"});
  EXPECT_LT(draft->body.size(), kMaxMailtoLength);
  EXPECT_GT(draft->body.size(), kMaxMailtoLength / 2);
  EXPECT_EQ(draft->subject, "") << "fields past the bound are not read";
}

TEST(Mailto, TheFirstLinkAmongTheArgumentsCounts) {
  EXPECT_FALSE(mailtoFromArguments({}).has_value());
  EXPECT_FALSE(mailtoFromArguments({"--verbose", "file.txt"}).has_value());
  const auto draft = mailtoFromArguments({"--verbose", "mailto:first@example.com", "mailto:second@example.com"});
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->to, std::vector<std::string>{"first@example.com"});
}

TEST(Mailto, FillsANewMessageWithCopiesInToAndBlindCopiesNamedInANote) {
  auto state = ComposeDialogState::create(nullptr, {}, std::nullopt, "", nullptr);
  fillFromMailto(*state, *parseMailto("mailto:a@example.com?cc=b@example.com&bcc=c@example.com,d@example.com"
                                      "&subject=Plans&body=Hello"));
  EXPECT_EQ(state->to, "a@example.com, b@example.com");
  EXPECT_EQ(state->subject, "Plans");
  EXPECT_EQ(state->body, "Hello");
  ASSERT_TRUE(state->note.has_value());
  EXPECT_EQ(state->note->resolve("en"),
            "Blind copies cannot be sent from here; left out: c@example.com, d@example.com");

  auto plain = ComposeDialogState::create(nullptr, {}, std::nullopt, "", nullptr);
  fillFromMailto(*plain, *parseMailto("mailto:a@example.com"));
  EXPECT_FALSE(plain->note.has_value());
}

}  // namespace
}  // namespace velmorin
