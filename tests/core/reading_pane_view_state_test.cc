// What the reading pane derives from a message: readable text, smart card, long links, listed
// attachments, size texts and link chip texts.
#include "features/mail/reading_pane_view_state.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text/mail_uri.h"

namespace velmorin {
namespace {

// Builds a message with a fixed id and sender, so the cases differ only in text body, HTML body
// and subject; the subject defaults to "Hello".
MailMessage message(std::string text, std::string html, std::string subject = "Hello") {
  MailMessage m;
  m.id = "m1";
  m.fromAddress = "Shop <shop@example.com>";
  m.subject = std::move(subject);
  m.bodyText = std::move(text);
  m.bodyHtml = std::move(html);
  return m;
}

// Each case checks two things: whether HTML counts as present, and the text shown. A non-blank
// text body wins with entities decoded, runs of blank lines collapsed to one and trailing spaces
// cut, so "Hi &amp; bye\r\n\r\n\r\nEnd  " gives "Hi & bye\n\nEnd". A blank text body falls back to
// the HTML, one line per paragraph, and "&amp;amp;" there ends as a plain "&". HTML of only white
// space gives hasHtml false and empty text.
TEST(ReadingPaneViewStateTest, ReadableTextComesFromTheTextBodyElseFromTheHtml) {
  struct Case {
    const char* name;
    const char* text;
    const char* html;
    bool hasHtml;
    const char* readable;
  };
  const Case cases[] = {
      {"text body wins", "Hi &amp; bye\r\n\r\n\r\nEnd  ", "<p>ignored</p>", true, "Hi & bye\n\nEnd"},
      {"html only", "  \n ", "<p>One</p><p>Two &amp;amp; three</p>", true, "One\nTwo & three"},
      {"blank html counts as none", "", " \n\t ", false, ""},
      {"white-space text, no html", " \n ", "", false, ""},
  };
  for (const auto& c : cases) {
    const auto content = readingContent(message(c.text, c.html));
    EXPECT_EQ(content.hasHtml, c.hasHtml) << c.name;
    EXPECT_EQ(content.readableText, c.readable) << c.name;
  }
}

// The card's first field is true for a code and false for an amount, the second is the text shown
// and the third is what gets copied. A code is copied without separators ("123-456" gives
// "123456", "482 913" gives "482913"), while an amount is copied exactly as shown.
TEST(ReadingPaneViewStateTest, SmartCardPrefersTheCodeAndCopiesItWithoutSeparators) {
  auto content = readingContent(message("Your code: 123-456. Total $ 20.00", ""));
  ASSERT_TRUE(content.code);
  EXPECT_FALSE(content.amount) << "no amount is looked for once a code was found";
  EXPECT_EQ(smartCardValue(content), (SmartCardValue{true, "123-456", "123456"}));

  content = readingContent(message("Код подтверждения: 482 913", "", "Вход"));
  EXPECT_EQ(smartCardValue(content), (SmartCardValue{true, "482 913", "482913"}));

  content = readingContent(message("Thanks for your order of 1 500,50 руб. today", ""));
  EXPECT_EQ(smartCardValue(content), (SmartCardValue{false, "1 500,50 руб.", "1 500,50 руб."}));

  // With neither a code nor an amount the card value is empty, which is tested through its
  // conversion to bool.
  EXPECT_FALSE(smartCardValue(readingContent(message("Nothing to see here", ""))));
}

// The 88-character tracking link counts as long and the 25-character short one does not, so the
// threshold lies between those lengths; links are found in the readable text, not in the href "x".
TEST(ReadingPaneViewStateTest, LongLinksAreCountedInTheReadableTextOfHtmlMail) {
  const std::string longLink = "https://track.example.com/c/" + std::string(60, 'a');  // 88 characters
  const auto content =
      readingContent(message("", "<p>Open <a href=\"x\">" + longLink + "</a> or https://example.com/short</p>"));
  EXPECT_EQ(content.longLinks, 1u);
}

// The attachment with a content id ("logo@cid") is left out and the others keep their order. The
// last field does not decide anything here, since a3 with false is still listed.
TEST(ReadingPaneViewStateTest, OnlyAttachmentsWithoutContentIdAreListed) {
  MailMessage m = message("text", "");
  m.attachments = {{"a1", "logo.png", "image/png", "logo@cid", 10, true},
                   {"a2", "report.pdf", "application/pdf", "", 20, true},
                   {"a3", "photo.jpg", "image/jpeg", "", 30, false}};
  const auto listed = readingContent(m).listedAttachments;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "a2");
  EXPECT_EQ(listed[1].id, "a3");
  // Keeping only the content-id attachment gives an empty list rather than a fallback to all
  // attachments.
  m.attachments.resize(1);
  EXPECT_TRUE(readingContent(m).listedAttachments.empty());
}

// Below 1024 sizes are whole bytes, and negatives show as "0 B". Kilobytes round to the nearest
// whole: 1535 is about 1.499 KB and gives "1 KB", 1536 is exactly 1.5 and gives "2 KB", and
// 1048575 still reads "1024 KB". From 1048576 on, megabytes carry one decimal and never turn into
// a larger unit, so 10485760000 reads "10000.0 MB".
TEST(ReadingPaneViewStateTest, AttachmentSizeTexts) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},          {-5, "0 B"},         {1023, "1023 B"},           {1024, "1 KB"},
      {1535, "1 KB"},      {1536, "2 KB"},      {1048575, "1024 KB"},       {1048576, "1.0 MB"},
      {1572864, "1.5 MB"}, {1101005, "1.1 MB"}, {10485760000, "10000.0 MB"}};
  for (const auto& [size, text] : cases) EXPECT_EQ(attachmentSizeText(size), text) << size;
}

TEST(ReadingPaneViewStateTest, LinkChipLabelsAndTooltips) {
  const std::pair<const char*, const char*> labels[] = {
      {"https://example.com", "example.com"},
      {"https://example.com/", "example.com"},
      {"https://WWW.Example.com/a", "example.com/\u2026"},
      {"https://example.com/?q=1", "example.com/\u2026"},
      {"http://www2.example.com", "www2.example.com"},
      {"mailto:help@example.com", "help@example.com"},
  };
  for (const auto& [link, label] : labels) {
    auto uri = parseMailUri(link);
    ASSERT_TRUE(uri) << link;
    EXPECT_EQ(linkChipLabel(*uri), label) << link;
  }
  // The mailto scheme is recognised whatever its letter case.
  EXPECT_TRUE(isMailtoLink(*parseMailUri("MAILTO:a@b.c")));

  // The 20-character prefix plus 180 letters makes exactly 200 characters, which the tooltip keeps
  // whole; two more characters cut it back to those 200 plus an ellipsis.
  const std::string exact = "https://example.com/" + std::string(180, 'x');  // 200 characters
  EXPECT_EQ(linkChipTooltip(*parseMailUri(exact)), exact);
  const std::string longer = exact + "yz";
  EXPECT_EQ(linkChipTooltip(*parseMailUri(longer)), exact + "\u2026");
}

// What the text view is given: every paragraph of at most kMaxShownParagraph bytes, broken at a
// space where there is one, else between characters; nothing else of the text changes.
TEST(ReadingPaneViewStateTest, LongParagraphsAreBrokenForTheTextView) {
  // About 10000 bytes of words separated by single spaces and no line break, so spaces are the
  // only places to break.
  std::string words;
  for (int i = 0; words.size() < 10000; ++i) words += "word" + std::to_string(i) + " ";
  // Two-byte Cyrillic letters with no space between them force breaks between characters; a break
  // on a bad byte boundary would split a letter, which the UTF-8 check below catches.
  std::string cyrillic;
  while (cyrillic.size() < 10000) cyrillic += "абв";
  const std::string ordinary = "Short line.\nAnother one.";
  // The ordinary body, both alone and after the long paragraph, shows that short lines pass
  // through unchanged.
  for (const std::string& body : {words + "\n" + ordinary, cyrillic, ordinary}) {
    const PreparedBody prepared = prepareBody(message(body, ""));
    const std::string& text = prepared.content.readableText;
    std::string shown;
    // The view receives the text as segments; joined, they are exactly what is shown.
    for (const auto& segment : *prepared.segments) shown += segment.text;
    std::size_t start = 0;
    // Walks every line of the shown text, including the last one, which has no newline; the loop
    // ends once start passes the end.
    while (start <= shown.size()) {
      const std::size_t end = std::min(shown.find('\n', start), shown.size());
      EXPECT_LE(end - start, kMaxShownParagraph);
      EXPECT_TRUE(g_utf8_validate(shown.data() + start, static_cast<gssize>(end - start), nullptr));
      start = end + 1;
    }
    // The single Cyrillic paragraph gets exactly four inserted newlines, so removing every newline
    // must give the readable text back byte for byte.
    if (body == cyrillic) {
      EXPECT_EQ(shown.size(), text.size() + 4) << "four breaks between characters";
      std::erase(shown, '\n');
      EXPECT_EQ(shown, text);
    } else {
      // Breaks take the place of spaces.
      ASSERT_EQ(shown.size(), text.size());
      // With newlines made into spaces on both sides, equal strings show that each break took the
      // place of a space and nothing else moved.
      std::string original = text;
      std::replace(shown.begin(), shown.end(), '\n', ' ');
      std::replace(original.begin(), original.end(), '\n', ' ');
      EXPECT_EQ(shown, original);
    }
  }
  // A body whose paragraphs are already short comes out as one segment equal to the text.
  EXPECT_EQ((*prepareBody(message(ordinary, "")).segments)[0].text, ordinary) << "short paragraphs stay";
}

}  // namespace
}  // namespace velmorin
