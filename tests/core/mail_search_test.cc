#include "core/mail_search.h"

#include <gtest/gtest.h>

namespace velmorin {
namespace {

MessageListItem item() {
  MessageListItem message;
  message.id = "m1";
  message.fromAddress = "Anna Smith <Anna.Smith@Example.com>";
  message.subject = "Quarterly Report";
  message.snippet = "Numbers for Q3 are attached";
  message.isRead = false;
  message.accountEmail = "me@work.org";
  message.hasAttachments = true;
  return message;
}

struct Case {
  const char* query;
  bool matches;
};

TEST(MatchesMailSearch, QueryTable) {
  const Case cases[] = {
      {"", true},
      {"   \t ", true},
      {"from:\"anna smith\"", true},
      {"from:\"anna jones\"", false},
      {"from:anna", true},
      {"FROM:ANNA", true},             // tokens are lower-cased before the prefix is read
      {"From:\"Anna Smith\"", true},   // splits at the space: "from:anna" and "smith"
      {"From:\"Anna Report\"", true},  // "report" is a plain term found in the subject
      {"From:\"Anna Nobody\"", false},
      {"subject:quarterly", true},
      {"subject:numbers", false},
      {"subject:\"quarterly report\"", true},
      {"account:work.org", true},
      {"account:home", false},
      {"is:unread", true},
      {"is:read", false},
      {"is:starred", false},  // searched as plain text "is:starred"
      {"has:attachment", true},
      {"has:attachments", true},
      {"has:link", false},
      {"to:someone", false},  // unknown prefix: plain text including the prefix
      {"from:", true},        // bare prefix constrains nothing
      {"\"\"", true},         // only quotes constrains nothing
      {":anna", false},       // a leading colon is plain text
      {"quarterly numbers", true},
      {"quarterly missing", false},
      {"q3 attached", true},
      {"REPORT", true},
      {"report me@work", true},      // the mailbox address is part of the combined text
      {"\"report numbers\"", true},  // joined with a single space across fields
      {"\"quarterly  report\"", false},
  };
  const MessageListItem message = item();
  for (const auto& c : cases) EXPECT_EQ(matchesMailSearch(message, c.query), c.matches) << c.query;
}

TEST(MatchesMailSearch, PrefixesWithUnusualText) {
  MessageListItem message = item();
  message.accountEmail.reset();
  message.isRead = true;
  message.hasAttachments = false;
  EXPECT_FALSE(matchesMailSearch(message, "account:me"));
  EXPECT_TRUE(matchesMailSearch(message, "is:read"));
  EXPECT_FALSE(matchesMailSearch(message, "is:unread"));
  EXPECT_FALSE(matchesMailSearch(message, "has:attachment"));
  // A token that begins with a colon after quotes were removed.
  EXPECT_FALSE(matchesMailSearch(message, "\":x\""));
  // Text is compared lower-cased on both sides, Cyrillic included.
  message.subject = "Счёт за ДЕКАБРЬ";
  EXPECT_TRUE(matchesMailSearch(message, "subject:декабрь"));
  EXPECT_TRUE(matchesMailSearch(message, "СЧЁТ"));
  // Non-breaking spaces separate tokens like ordinary ones.
  EXPECT_TRUE(matchesMailSearch(message,
                                "счёт\xC2\xA0"
                                "декабрь"));
}

TEST(MatchesMailSearch, IllFormedTextNeverFails) {
  MessageListItem message = item();
  message.subject = "bad \xFF\xFE bytes";
  EXPECT_TRUE(matchesMailSearch(message, "bytes"));
  // Ill-formed bytes on either side read as U+FFFD.
  EXPECT_TRUE(matchesMailSearch(message, "\xC3"));
  EXPECT_FALSE(matchesMailSearch(message, "\xC3\x28 from:"));
  EXPECT_TRUE(matchesMailSearch(message, "\xE2\x82 from:"));
}

}  // namespace
}  // namespace velmorin
