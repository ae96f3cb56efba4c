// The reading pane and its reply draft panel as a user meets them: states, header, smart card,
// link chips, the text/HTML toggle, attachments, the compact form and the reply hand-over; then
// the seeded messages of the stand-in service in the real workspace.
#include "features/mail/reading_pane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/locale_store.h"
#include "core/mail_display.h"
#include "core/settings_store.h"
#include "core/ui/app_root.h"
#include "core/ui/appearance.h"
#include "features/mail/compose_dialog.h"
#include "features/mail/mail_shell.h"
#include "support/data_folder.h"
#include "support/dev_service_fixture.h"
#include "support/memory_secure_store.h"
#include "support/recording_channel.h"
#include "support/sample_mail.h"
#include "support/signed_in_app.h"
#include "support/test_http_server.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
namespace fs = std::filesystem;

// Builds a message with a fixed sender that has a display name and an address, two recipients, a
// sign-in-code subject and a fixed send time. Only the id and the two bodies vary; tests that need
// another shape change fields on the returned copy.
MailMessage message(std::string id, std::string text, std::string html = "") {
  MailMessage m;
  m.id = std::move(id);
  m.fromAddress = "Northwind Bank <security@northwind.example>";
  m.toAddresses = {"alex@example.com", "team@example.com"};
  m.subject = "Your sign-in code";
  m.bodyText = std::move(text);
  m.bodyHtml = std::move(html);
  m.sentAt = Timestamp(std::chrono::seconds(1760000000));
  return m;
}

// Gives each test a fresh data folder and an AppScope with an in-memory secure store and a
// recording URL opener. The reading pane is the navigator's root in a 900×900 window. The pane's
// callbacks feed the downloads, toggles and replies fields, which tests read back.
class ReadingPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = freshDataHome("reading-pane");
    opener = std::make_shared<RecordingChannel>();
    PlatformChannels channels;
    channels.secureStorage = std::make_shared<MemorySecureStore>();
    // Every URL the pane asks to open is recorded as a string in opener->calls instead of reaching
    // the desktop.
    channels.urlOpener = opener;
    scope = createAppScope(
        channels, AppScopeOptions{(dir / "prefs.json").string(), "http://127.0.0.1:9", (dir / "saved-mail").string()});
    // Waits until both the settings and the locale store have loaded before building the
    // appearance controller and the pane. runUntil returns false on timeout, which stops SetUp.
    ASSERT_TRUE(runUntil([&] { return scope->settings->loaded() && scope->localeStore->loaded(); }));
    appearance = std::make_unique<AppearanceController>(scope);
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(900, 900);
    window->add(navigator.widget());
    // The pane gets the same navigator that tests query, so its notices show up in
    // navigator.currentNotice() and its dialogs in hasDialog().
    pane = Gtk::make_managed<ReadingPane>(AppContext{scope, &navigator});
    navigator.setRoot(pane);
    window->show_all();
    settle();
  }
  // Clears the navigator's root first, then destroys the window, the appearance controller and the
  // scope, and deletes the data folder last.
  void TearDown() override {
    navigator.setRoot(nullptr);
    window.reset();
    appearance.reset();
    scope.reset();
    fs::remove_all(dir);
  }

  // Each input is wired to record what the user does. Downloads record the attachment id, toggles
  // bump a counter, and replies record the message id with the draft text, then wait on
  // replyAnswer.
  ReadingPaneInput input(std::optional<MailMessage> m) {
    ReadingPaneInput in;
    in.message = std::move(m);
    in.onDownload = [this](const MailAttachment& attachment) { downloads.push_back(attachment.id); };
    in.onToggleHtml = [this] { ++toggles; };
    in.onReply = [this](MailMessage replied, std::string draft) -> Task<bool> {
      replies.emplace_back(replied.id, draft);
      // The reply stays pending until the test completes replyAnswer. The tests use true for sent
      // and false for a cancelled dialog.
      co_return co_await replyAnswer.wait();
    };
    return in;
  }
  // The short settle after update lets the pane lay out the new input before a test inspects it.
  void show(std::optional<MailMessage> m, bool html = false) {
    auto in = input(std::move(m));
    in.showOriginalHtml = html;
    pane->update(std::move(in));
    settle(std::chrono::milliseconds(100));
  }
  // Finds a button by its name anywhere in the window. It returns nullptr when none is shown,
  // which tests use to check that a button is hidden.
  Gtk::Button* button(const std::string& name) { return findByName<Gtk::Button>(*window, name); }
  // Clicks the button of that name; a missing one fails the test instead of crashing it.
  void press(const std::string& name) {
    Gtk::Button* found = button(name);
    ASSERT_NE(found, nullptr) << name;
    click(*found);
  }
  Glib::RefPtr<Gtk::TextBuffer> draft() { return pane->replyPanel()->field().get_buffer(); }
  // The caret is the insert mark's offset in characters, not bytes, so an emoji counts as one.
  int caret() { return draft()->get_insert()->get_iter().get_offset(); }
  // Requesting clipboard text is asynchronous. This waits up to five seconds and returns
  // "<nothing>" if no text arrives, so a failure shows up in the comparison instead of hanging the
  // test.
  std::string clipboardText() {
    std::optional<std::string> text;
    Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->request_text([&](const Glib::ustring& value) { text = value; });
    runUntil([&] { return text.has_value(); }, std::chrono::seconds(5));
    return text.value_or("<nothing>");
  }

  fs::path dir;
  std::shared_ptr<RecordingChannel> opener;
  std::shared_ptr<AppScope> scope;
  std::unique_ptr<AppearanceController> appearance;
  Navigator navigator;
  std::unique_ptr<Gtk::Window> window;
  ReadingPane* pane = nullptr;
  std::vector<std::string> downloads;
  int toggles = 0;
  std::vector<std::pair<std::string, std::string>> replies;
  // Completed once per reply. Tests assign a fresh Completer before each later click that needs
  // its own answer.
  Completer<bool> replyAnswer;
};

// Moving on to the next message keeps the one shown until the next arrives, without a spinner
// in between; only a load that takes long shows the spinner.
TEST_F(ReadingPaneTest, TheShownMessageStaysWhileTheNextLoads) {
  auto titled = [](std::string id, std::string subject) {
    MailMessage m = message(std::move(id), "Hello");
    m.subject = std::move(subject);
    return m;
  };
  show(titled("m1", "The first message"));
  // A loading input without a message, as sent while the next message is fetched.
  ReadingPaneInput loading = input(std::nullopt);
  loading.loading = true;
  pane->update(std::move(loading));
  settle();
  EXPECT_TRUE(showsText(*window, "The first message"));
  // Right after a loading update, the previous message stays shown and no spinner has appeared
  // yet.
  EXPECT_EQ(onScreen<Gtk::Spinner>(*window, "Loading"), nullptr);
  show(titled("m2", "The second message"));
  EXPECT_TRUE(showsText(*window, "The second message"));
  EXPECT_FALSE(showsText(*window, "The first message"));

  // This time no message follows the loading state. Within two seconds the spinner replaces the
  // message that was shown.
  loading = input(std::nullopt);
  loading.loading = true;
  pane->update(std::move(loading));
  EXPECT_TRUE(runUntil([&] { return onScreen<Gtk::Spinner>(*window, "Loading") != nullptr; }, std::chrono::seconds(2)))
      << "a slow load shows the spinner after all";
  EXPECT_FALSE(showsText(*window, "The second message"));
}

TEST_F(ReadingPaneTest, LoadingErrorAndEmptyStates) {
  EXPECT_TRUE(showsText(*window, "Select a message to read it"));
  auto in = input(message("m1", "Hello"));
  in.loading = true;
  in.error = "Could not load the message";
  pane->update(std::move(in));
  settle();
  // With loading, an error and a message all set at once, only the spinner shows.
  EXPECT_NE(findByName<Gtk::Spinner>(*window, "Loading"), nullptr) << "loading wins over everything";
  EXPECT_FALSE(showsText(*window, "Could not load"));
  in = input(message("m1", "Hello"));
  in.error = "Could not load the message";
  pane->update(std::move(in));
  settle();
  EXPECT_TRUE(showsText(*window, "Could not load the message"));
  EXPECT_FALSE(showsText(*window, "Your sign-in code"));
  show(std::nullopt);
  EXPECT_TRUE(showsText(*window, "Select a message to read it"));
}

TEST_F(ReadingPaneTest, HeaderShowsSubjectSenderRecipientsAndTime) {
  show(message("m1", "Hello"));
  EXPECT_TRUE(showsText(*window, "Your sign-in code"));
  EXPECT_TRUE(showsText(*window, "Inbox"));
  EXPECT_TRUE(showsText(*window, "Northwind Bank"));
  EXPECT_TRUE(showsText(*window, "security@northwind.example"));
  EXPECT_TRUE(showsText(*window, "To: alex@example.com, team@example.com"));

  MailMessage bare = message("m2", "Hello");
  bare.subject = "";
  // The display name and the address are the same text, so the header must not show it twice.
  bare.fromAddress = "plain@example.com <plain@example.com>";  // the name is the address
  bare.toAddresses.clear();
  show(bare);
  EXPECT_TRUE(showsText(*window, "(no subject)"));
  int shownAddress = 0;
  // Counts every visible text that contains the address; the expected count is exactly one.
  for (const auto& text : visibleTexts(*window)) shownAddress += text.find("plain@example.com") != std::string::npos;
  // Confirms the shape the check relies on: the helpers derive the same name and address from this
  // sender.
  ASSERT_EQ(senderName(bare.fromAddress), senderEmail(bare.fromAddress));
  EXPECT_EQ(shownAddress, 1) << "the address is shown once";
  EXPECT_FALSE(showsText(*window, "To: "));

  // The next message's header has its own address and recipients again.
  show(message("m3", "Hello"));
  EXPECT_TRUE(showsText(*window, "security@northwind.example"));
  EXPECT_TRUE(showsText(*window, "To: alex@example.com, team@example.com"));
  EXPECT_FALSE(showsText(*window, "(no subject)"));
}

TEST_F(ReadingPaneTest, BodyVariantsAndTheHtmlToggle) {
  struct Case {
    const char* name;
    const char* text;
    const char* html;
    const char* shown;
    const char* toggle;  // the toggle's text, or none
  };
  // For each body variant: the text that must appear, and the label of the HTML toggle, or nullptr
  // when no toggle may be offered. Only a message with HTML gets the "Original view" button.
  const Case cases[] = {
      {"text only", "Plain words here", "", "Plain words here", nullptr},
      {"HTML only shows its text", "", "<p>Derived <b>from</b> HTML</p>", "Derived from HTML", "Original view"},
      {"neither body", "", "", "(no content)", nullptr},
      {"white-space text, empty HTML", "  \n\t ", "", "(no content)", nullptr},
  };
  // Every case gets its own id, so each one is shown as a new message rather than a redraw.
  int id = 0;
  for (const auto& c : cases) {
    show(message("v" + std::to_string(++id), c.text, c.html));
    const std::string body = pane->textBody() != nullptr ? pane->textBody()->plainText() : "";
    // The expected text may be in the text body or anywhere else in the window, for example the
    // "(no content)" placeholder.
    EXPECT_TRUE(body == c.shown || showsText(*window, c.shown)) << c.name << ": " << body;
    EXPECT_EQ(button("Original view") != nullptr, c.toggle != nullptr) << c.name;
    EXPECT_EQ(button("Readable text"), nullptr) << c.name;
  }
  show(message("html", "", "<p>Derived</p>"));
  press("Original view");
  EXPECT_EQ(toggles, 1);
  // The HTML view; long links are still counted in the readable text.
  const std::string tracking = "https://click.example.com/t/" + std::string(70, 'q');
  // The second argument sets showOriginalHtml. The HTML body replaces the text body, and "Readable
  // text" replaces "Original view".
  show(message("html", "", "<p>Derived</p><p>" + tracking + "</p>"), true);
  EXPECT_NE(button("Readable text"), nullptr) << "the HTML view offers the way back";
  EXPECT_NE(pane->htmlBody(), nullptr);
  EXPECT_EQ(pane->textBody(), nullptr);
  EXPECT_TRUE(showsText(*window, "1 long tracking link shortened"));
  show(message("html", "", "<p>Derived</p><p>" + tracking + "</p>"), false);
  EXPECT_EQ(pane->htmlBody(), nullptr);
  ASSERT_NE(pane->textBody(), nullptr);
  EXPECT_NE(button("Original view"), nullptr);
}

TEST_F(ReadingPaneTest, SmartCardCopiesTheCodeWithoutItsHyphen) {
  show(message("m1", "Your verification code is 123-456. Amount due: $ 1 500.50"));
  EXPECT_TRUE(showsText(*window, "Verification code"));
  EXPECT_TRUE(showsText(*window, "123-456"));
  EXPECT_FALSE(showsText(*window, "Amount")) << "a code hides the amount";
  press("Copy");
  // The code shown as 123-456 goes to the clipboard as 123456.
  EXPECT_EQ(clipboardText(), "123456");
  EXPECT_EQ(navigator.currentNotice(), "Copied");

  show(message("m2", "Thanks for your payment of $ 1 500.50 today."));
  EXPECT_TRUE(showsText(*window, "Amount"));
  press("Copy");
  // An amount is copied exactly as written, spaces and all.
  EXPECT_EQ(clipboardText(), "$ 1 500.50");
  // Waits 2.3 seconds, past the notice's two-second lifetime, so the "Copied" notice has cleared.
  settle(std::chrono::milliseconds(2300));
  EXPECT_EQ(navigator.currentNotice(), "") << "the copied notice stays two seconds";
}

TEST_F(ReadingPaneTest, LinksBecomeChipsThatOpenOutside) {
  const std::string tracking = "https://click.example.com/t/" + std::string(70, 'q');
  show(message("m1",
               "Read <https://www.example.com/news?id=7>, the site (https://example.com) or write to "
               "mailto:help@example.com.\nTracking: " +
                   tracking + "\nhttp:/// stays text."));
  ASSERT_NE(pane->textBody(), nullptr);
  std::vector<std::string> labels;
  for (LinkChip* chip : pane->textBody()->chips()) labels.push_back(chip->labelText());
  // A host with a path is shortened to the host plus an ellipsis. A bare host shows as itself, and
  // a mailto link shows only its address.
  EXPECT_EQ(labels, (std::vector<std::string>{"example.com/\u2026", "example.com", "help@example.com",
                                              "click.example.com/\u2026"}));
  const std::string text = pane->textBody()->plainText();
  // Link text is cut out of the running text. Angle brackets go with the link, while parentheses
  // and the trailing full stop stay.
  EXPECT_NE(text.find("Read , the site () or write to ."), std::string::npos) << text;
  EXPECT_NE(text.find("http:/// stays text."), std::string::npos) << "a link without a host stays text";
  EXPECT_TRUE(showsText(*window, "1 long tracking link shortened"));

  LinkChip* chip = pane->textBody()->chips()[0];
  // The tooltip keeps the full address that the shortened label hides.
  EXPECT_EQ(chip->get_tooltip_text(), "https://www.example.com/news?id=7");
  EXPECT_EQ(pane->textBody()->chips()[3]->get_tooltip_text(), tracking);
  click(*chip);
  settle();
  ASSERT_EQ(opener->calls.size(), 1u);
  // A click on a chip opens its full URL through the opener channel, exactly once.
  EXPECT_EQ(opener->calls[0], "openUrl https://www.example.com/news?id=7");

  // The next message has the text view to itself: its own text and chips, none of the last
  // one's, under its smart card.
  show(message("m2", "Your verification code is 482913. Start at https://other.example.org/start"));
  ASSERT_NE(pane->textBody(), nullptr);
  labels.clear();
  for (LinkChip* next : pane->textBody()->chips()) labels.push_back(next->labelText());
  EXPECT_EQ(labels, (std::vector<std::string>{"other.example.org/\u2026"}));
  EXPECT_EQ(pane->textBody()->plainText().find("Read"), std::string::npos) << pane->textBody()->plainText();
  EXPECT_FALSE(showsText(*window, "1 long tracking link shortened"));
  Gtk::Button* copy = button("Copy");
  ASSERT_NE(copy, nullptr);
  int copyX = 0;
  int copyY = 0;
  int textX = 0;
  int textY = 0;
  // Compares the top of the Copy button with the top of the text body, both measured in window
  // coordinates.
  ASSERT_TRUE(copy->translate_coordinates(*window, 0, 0, copyX, copyY));
  ASSERT_TRUE(pane->textBody()->translate_coordinates(*window, 0, 0, textX, textY));
  EXPECT_LT(copyY, textY) << "the smart card comes before the text";
}

TEST_F(ReadingPaneTest, AttachmentCardsListOnlyNonInlinePartsWithTheirSizes) {
  MailMessage m = message("m1", "See attached.");
  // Each size with the text its card must show. 1023 bytes stays in bytes; 1536 bytes is 1.5 KB
  // and shows as "2 KB" with no decimal. Megabyte sizes keep one decimal: 1572864 bytes shows as
  // "1.5 MB".
  const std::pair<std::int64_t, const char*> sizes[] = {
      {1023, "1023 B"}, {1024, "1 KB"}, {1536, "2 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
  int n = 0;
  for (const auto& [bytes, text] : sizes) {
    ++n;
    // The last field is true for every attachment except the fifth; test 714 shows that the fifth
    // gets no button.
    m.attachments.push_back(
        {"a" + std::to_string(n), "file" + std::to_string(n) + ".pdf", "application/pdf", "", bytes, n != 5});
  }
  // This part carries a content id and is expected neither to count toward nor appear among the
  // attachment cards.
  m.attachments.push_back({"inline", "logo.png", "image/png", "logo@cid", 99, true});
  show(m);
  EXPECT_TRUE(showsText(*window, "5 Attachments"));
  EXPECT_FALSE(showsText(*window, "logo.png"));
  n = 0;
  for (const auto& [bytes, text] : sizes) {
    ++n;
    const std::string name = "file" + std::to_string(n) + ".pdf, " + text;
    // Each card is named after its file name and size text, for example "file2.pdf, 1 KB".
    EXPECT_NE(findByName<Gtk::Widget>(*window, name), nullptr) << name;
  }
  press("file2.pdf, 1 KB");
  EXPECT_EQ(downloads, (std::vector<std::string>{"a2"}));
  EXPECT_EQ(button("file5.pdf, 1.5 MB"), nullptr) << "not downloadable: no tap";

  // With only the inline part left, the whole attachments section goes away.
  m.attachments = {{"inline", "logo.png", "image/png", "logo@cid", 99, true}};
  m.id = "m2";
  show(m);
  EXPECT_FALSE(showsText(*window, "Attachments"));
}

TEST_F(ReadingPaneTest, DraftButtonsApplyTheDraftRulesToTheField) {
  // The rules themselves are the draft state's (a table in its own test); here each button
  // reaches them with the field's text and selection, and the result comes back to the field.
  show(message("m1", "Hello"));
  // Formatting buttons exist only outside the compact layout, so the test waits for it.
  ASSERT_TRUE(runUntil([&] { return !pane->compact(); }));
  settle();
  auto& field = pane->replyPanel()->field();
  field.grab_focus();
  draft()->insert_at_cursor("make it bold now");
  // Offsets 8 to 12 select "bold" in "make it bold now".
  draft()->select_range(draft()->get_iter_at_offset(8), draft()->get_iter_at_offset(12));
  press("Bold");
  EXPECT_EQ(draft()->get_text().raw(), "make it **bold** now");
  // The caret lands after the closing markers: 8 + 2 + 4 + 2 = 16, and the selection is gone.
  EXPECT_EQ(caret(), 16);
  EXPECT_FALSE(draft()->get_has_selection());
  press("Italic");
  press("Numbered list");
  press("Emoji");
  EXPECT_EQ(draft()->get_text().raw(), "make it **bold****1. \U0001F642 now");
  // From 16, the inserted "**", "1. " and the emoji add 2 + 3 + 1 characters, giving 22.
  EXPECT_EQ(caret(), 22);
  draft()->place_cursor(draft()->begin());
  press("Expand");
  // The draft is 26 characters long (22 plus " now"), so Expand moved the caret from the start to
  // the end.
  EXPECT_EQ(caret(), 26);
  draft()->select_range(draft()->get_iter_at_offset(0), draft()->get_iter_at_offset(8));
  // The quick reply replaces the selected first eight characters, "make it ".
  press("Sounds good");
  EXPECT_EQ(draft()->get_text().raw(), "Sounds good**bold****1. \U0001F642 now");

  // The same message redrawn keeps the draft; another message starts empty, and a quick reply
  // there goes to the end.
  show(message("m1", "Hello"));
  EXPECT_EQ(draft()->get_text().raw(), "Sounds good**bold****1. \U0001F642 now");
  show(message("m2", "Hello again"));
  EXPECT_EQ(draft()->get_text().raw(), "");
  press("Can we schedule a call?");
  press("Thanks, I\u2019ll review it");
  // With no selection, quick replies are appended one after another at the end.
  EXPECT_EQ(draft()->get_text().raw(), "Can we schedule a call?Thanks, I\u2019ll review it");

  press("AI chat");
  // This action only posts a notice through the navigator.
  EXPECT_EQ(navigator.currentNotice(), "Local AI is not available in this build yet.");
}

TEST_F(ReadingPaneTest, ReviewAndSendHandsOverOnceAndClearsTheDraftOnlyWhenSent) {
  show(message("m1", "Hello"));
  pane->replyPanel()->field().grab_focus();
  draft()->insert_at_cursor("Thanks! ");
  Gtk::Button* send = button("Review and send");
  ASSERT_NE(send, nullptr);
  click(*send);
  // One click hands over exactly once, with the message id and the draft text as they were.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (std::pair<std::string, std::string>{"m1", "Thanks! "}));
  EXPECT_FALSE(send->get_sensitive()) << "no second press while the dialog is open";

  // A false answer keeps the draft and enables the button again.
  replyAnswer.complete(false);  // the dialog was cancelled
  settle();
  EXPECT_EQ(draft()->get_text().raw(), "Thanks! ");
  EXPECT_TRUE(send->get_sensitive());

  // A new Completer for the next reply; the first one is already completed.
  replyAnswer = Completer<bool>();
  click(*send);
  replyAnswer.complete(true);
  settle();
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_EQ(draft()->get_text().raw(), "");

  // Another message starts an empty draft that replies to it, even while the reply to the one
  // before is still in its dialog; that reply's answer leaves the new draft alone.
  draft()->insert_at_cursor("For m1");
  replyAnswer = Completer<bool>();
  click(*send);
  ASSERT_EQ(replies.size(), 3u);
  auto loading = input(std::nullopt);
  loading.loading = true;
  pane->update(std::move(loading));
  settle();
  show(message("m2", "Other"));
  EXPECT_EQ(draft()->get_text().raw(), "");
  Gtk::Button* sendNow = button("Review and send");
  ASSERT_NE(sendNow, nullptr);
  EXPECT_TRUE(sendNow->get_sensitive());
  draft()->insert_at_cursor("For m2");
  // The late answer to m1's reply is true, yet m2's draft must stay as typed.
  replyAnswer.complete(true);
  settle();
  EXPECT_EQ(draft()->get_text().raw(), "For m2");
  replyAnswer = Completer<bool>();
  click(*sendNow);
  ASSERT_EQ(replies.size(), 4u);
  // m2's reply goes out with m2's id and only its own text.
  EXPECT_EQ(replies[3], (std::pair<std::string, std::string>{"m2", "For m2"}));
}

TEST_F(ReadingPaneTest, CompactBelow760HidesQuickRepliesAndToolbar) {
  show(message("m1", "Hello"));
  ASSERT_TRUE(runUntil([&] { return !pane->compact(); }));
  settle();
  EXPECT_NE(button("Sounds good"), nullptr);
  EXPECT_NE(button("Bold"), nullptr);
  int width = 0;
  int height = 0;
  pane->replyPanel()->get_size_request(width, height);
  // The full reply panel asks for a height of 415; compact asks for 220, with its bottom margin
  // cut from 40 to 8.
  EXPECT_EQ(height, 415);

  // A window 700 tall switches both the pane and its reply panel to compact. Quick replies and
  // formatting buttons are hidden, while send and Expand remain.
  window->resize(900, 700);
  ASSERT_TRUE(runUntil([&] { return pane->compact() && pane->replyPanel()->compact(); }));
  settle();
  EXPECT_EQ(button("Sounds good"), nullptr);
  EXPECT_EQ(button("Bold"), nullptr);
  EXPECT_NE(button("Review and send"), nullptr);
  EXPECT_NE(button("Expand"), nullptr);
  pane->replyPanel()->get_size_request(width, height);
  EXPECT_EQ(height, 220);
  EXPECT_EQ(pane->replyPanel()->get_margin_bottom(), 8);

  window->resize(900, 900);
  ASSERT_TRUE(runUntil([&] { return !pane->replyPanel()->compact(); }));
  settle();
  EXPECT_NE(button("Sounds good"), nullptr);
  EXPECT_EQ(pane->replyPanel()->get_margin_bottom(), 40);
}

TEST_F(ReadingPaneTest, BodyStartsAtTheTopForEachMessageAndTextsFollowTheLanguage) {
  std::string longText;
  for (int i = 0; i < 120; ++i) longText += "Line " + std::to_string(i) + " of a long message.\n";
  show(message("long1", longText));
  auto adjustment = pane->bodyScroller()->get_vadjustment();
  // Waits until the body can scroll more than 300 past one page. Otherwise the adjustment would
  // clamp set_value(300) to a lower value.
  ASSERT_TRUE(runUntil([&] { return adjustment->get_upper() > adjustment->get_page_size() + 300; }));
  adjustment->set_value(300);
  show(message("long1", longText));
  // Redrawing the same id keeps the scroll position; a new id scrolls back to the top.
  EXPECT_EQ(pane->bodyScroller()->get_vadjustment()->get_value(), 300);
  show(message("long2", longText));
  EXPECT_EQ(pane->bodyScroller()->get_vadjustment()->get_value(), 0);

  // Switching the locale to Arabic changes the pane's texts and turns the window right-to-left,
  // while the formatting buttons keep their English names.
  spawn(scope->localeStore->setLocale(std::string("ar")));
  ASSERT_TRUE(runUntil([&] { return scope->localeStore->effectiveLanguage() == "ar"; }));
  settle(std::chrono::milliseconds(200));
  EXPECT_TRUE(showsText(*window, appText("ar", "replyAction")));
  EXPECT_NE(button(appText("ar", "mailReviewSend")), nullptr);
  EXPECT_NE(button("Bold"), nullptr) << "formatting tooltips stay English";
  EXPECT_EQ(window->get_direction(), Gtk::TEXT_DIR_RTL);
  screenshot(*window, "reading-arabic");
}

TEST_F(ReadingPaneTest, RemoteImagesBarShowsThisMessagesImagesOnRequest) {
  TestHttpServer server;
  // Every request to the local server is answered with a GIF. server.received() counts the
  // requests, so tests can tell whether images were fetched.
  server.setReply(TestHttpServer::Reply(200, "GIF89a", "image/gif"));
  const std::string base = server.baseUrl();
  // Turns remote images off and waits for the setting to be applied.
  auto off = scope->settings->setLoadRemoteImages(false);
  ASSERT_TRUE(runUntil([&] { return off.done(); }));
  const std::string remote = "<p>News of the week</p><img src=\"" + base + "/one.gif\" width=\"1\" height=\"1\">";
  show(message("m1", "", remote), true);
  ASSERT_NE(pane->htmlBody(), nullptr);
  ASSERT_TRUE(runUntil([&] { return pane->remoteImagesBar()->get_visible(); }));
  EXPECT_TRUE(showsText(*window, "Remote images are hidden"));
  // While the bar shows, nothing has been fetched from the server.
  EXPECT_TRUE(server.received().empty());
  screenshot(*window, "reading-remote-images-hidden");
  Gtk::Button* showImages = button("Show images");
  ASSERT_NE(showImages, nullptr);
  EXPECT_TRUE(showImages->get_can_focus()) << "reachable from the keyboard";
  click(*showImages);
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 1; }));
  EXPECT_FALSE(pane->remoteImagesBar()->get_visible());
  // Showing the images fetches them for this message only; the saved preference stays off.
  EXPECT_FALSE(scope->settings->loadRemoteImages()) << "the choice is for this message, not saved";

  // Readable text and back: still this message, still its images.
  show(message("m1", "", remote), false);
  // Going to readable text and back to HTML for the same id keeps the permission. The image is
  // fetched again without the bar.
  show(message("m1", "", remote), true);
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 2; }));
  settle(std::chrono::milliseconds(300));
  EXPECT_FALSE(pane->remoteImagesBar()->get_visible());

  // The next message asks again; one with nothing remote has no bar at all.
  show(message("m2", "", remote), true);
  ASSERT_TRUE(runUntil([&] { return pane->remoteImagesBar()->get_visible(); }));
  EXPECT_EQ(server.received().size(), 2u);
  show(message("m3", "", "<p>Only words here.</p>"), true);
  // Waits until the HTML body has real height, so its content has been laid out before the bar is
  // checked.
  ASSERT_TRUE(runUntil([&] { return pane->htmlBody() != nullptr && pane->htmlBody()->get_allocated_height() > 20; }));
  settle(std::chrono::milliseconds(500));
  EXPECT_FALSE(pane->remoteImagesBar()->get_visible());

  // With the preference on (the default), remote images load and no bar shows.
  auto on = scope->settings->setLoadRemoteImages(true);
  ASSERT_TRUE(runUntil([&] { return on.done(); }));
  // With the preference on, the image loads at once and the bar stays hidden.
  show(message("m4", "", "<img src=\"" + base + "/four.gif\">"), true);
  ASSERT_TRUE(runUntil([&] { return server.received().size() == 3; }));
  settle(std::chrono::milliseconds(300));
  EXPECT_FALSE(pane->remoteImagesBar()->get_visible());
}

TEST_F(ReadingPaneTest, HoveredLinkAddressShowsAtTheBottomOnTheStartSide) {
  show(message("m1", "", "<p><a href=\"https://example.org/offer\">Offer</a></p>"), true);
  ASSERT_NE(pane->htmlBody(), nullptr);
  ASSERT_NE(pane->linkTarget(), nullptr);
  EXPECT_FALSE(pane->linkTarget()->get_visible());
  // Where the label stands inside the body area: its gaps to the start and bottom edges.
  struct Gaps {
    int left;
    int right;
    int bottom;
  };
  const auto hover = [&] {
    // Emits the body's hover signal directly, with the link's address; an empty address means no
    // link is hovered.
    pane->htmlBody()->signalLinkHovered().emit("https://example.org/offer");
    settle(std::chrono::milliseconds(100));
    Gtk::Label* label = pane->linkTarget();
    Gtk::ScrolledWindow* area = pane->bodyScroller();
    int x = 0;
    int y = 0;
    label->translate_coordinates(*area, 0, 0, x, y);
    // Gaps between the label and the left, right and bottom edges of the scrolled body area, in
    // that area's coordinates.
    return Gaps{x, area->get_allocated_width() - (x + label->get_allocated_width()),
                area->get_allocated_height() - (y + label->get_allocated_height())};
  };
  Gaps gaps = hover();
  EXPECT_TRUE(pane->linkTarget()->get_visible());
  EXPECT_EQ(pane->linkTarget()->get_text(), "https://example.org/offer");
  EXPECT_LT(gaps.bottom, 12) << "at the bottom of the visible body";
  EXPECT_LT(gaps.left, 12) << "at the left in a left-to-right interface";
  pane->htmlBody()->signalLinkHovered().emit("");
  settle(std::chrono::milliseconds(50));
  EXPECT_FALSE(pane->linkTarget()->get_visible());

  spawn(scope->localeStore->setLocale(std::string("ar")));
  ASSERT_TRUE(runUntil([&] { return window->get_direction() == Gtk::TEXT_DIR_RTL; }));
  show(message("m2", "", "<p><a href=\"https://example.org/offer\">Offer</a></p>"), true);
  gaps = hover();
  EXPECT_LT(gaps.bottom, 12);
  // In right-to-left, the label moves to the right edge, far from the left one.
  EXPECT_LT(gaps.right, 12) << "at the right in a right-to-left interface";
  EXPECT_GT(gaps.left, 100);
}

TEST_F(ReadingPaneTest, BodyBeyondItsBudgetShowsItsTextWithANote) {
  // overBudgetHtml makes a body over the size the HTML view accepts; the pane falls back to
  // showing its text with a note.
  const std::string html = overBudgetHtml(1000);
  show(message("big", "", html), true);
  ASSERT_NE(pane->htmlBody(), nullptr);
  const std::string note = "This message is too large to show formatted, so its text is shown.";
  ASSERT_TRUE(runUntil([&] { return showsText(*window, note); }, std::chrono::seconds(60)));
  show(message("small", "", "<p>Small</p>"), true);
  settle(std::chrono::milliseconds(300));
  // The next message is within budget, so the note goes away.
  EXPECT_FALSE(showsText(*window, note));
}

TEST_F(ReadingPaneTest, LargeTextBodiesArePreparedAwayAndFillInWithEveryLine) {
  // 2 MB of lines, each with a link: derived on a worker, then filled in over several turns.
  std::string text;
  // Appends numbered lines, each with a link, until the text is at least 2u << 20 = 2097152 bytes.
  for (int i = 0; text.size() < (2u << 20); ++i) {
    text += "Line " + std::to_string(i) + " see https://example.org/r/" + std::to_string(i) + " now.\n";
  }
  text += "The very last line.";
  show(message("large", text));
  // Right after the update there is no text body yet; it appears only once its preparation is
  // done.
  EXPECT_EQ(pane->textBody(), nullptr) << "derived on the main loop";
  // Another message chosen meanwhile wins over the late preparation of the first.
  show(message("next", "A short note."));
  ASSERT_NE(pane->textBody(), nullptr);
  // Waits two seconds so the large message's preparation can finish; it must not replace the short
  // note.
  settle(std::chrono::milliseconds(2000));
  ASSERT_NE(pane->textBody(), nullptr);
  EXPECT_EQ(pane->textBody()->plainText(), "A short note.");

  show(message("large-again", text));
  ASSERT_TRUE(runUntil([&] { return pane->textBody() != nullptr; }, std::chrono::seconds(60)));
  // The body first appears only partly filled; the remaining lines arrive over later main-loop
  // turns.
  EXPECT_FALSE(pane->textBody()->filled()) << "filled in one turn";
  ASSERT_TRUE(runUntil([&] { return pane->textBody()->filled(); }, std::chrono::seconds(120)));
  // Chips stop at kMaxLinkChips. Link 0 became a chip and left the text, while link kMaxLinkChips
  // stays in the text as its address.
  EXPECT_EQ(pane->textBody()->chips().size(), kMaxLinkChips);
  const std::string shown = pane->textBody()->plainText();
  EXPECT_TRUE(shown.ends_with("The very last line."));
  // Links past the chips read as their address.
  EXPECT_NE(shown.find("see https://example.org/r/" + std::to_string(kMaxLinkChips) + " now."), std::string::npos);
  EXPECT_EQ(shown.find("see https://example.org/r/0 now."), std::string::npos);
}

// The text view is as tall as its text at every width: the last line is never cut off.
TEST_F(ReadingPaneTest, TextBodyHeightFollowsItsTextAtEveryWidth) {
  const std::vector<std::string> bodies = {
      "Вход в личный кабинет Госуслуг.\n\nкод: 734921\n\nНикому не сообщайте код.",
      "Hi Alex,\n\nYour security code is: 604218\n\nEnter it on the sign-in page to finish signing in. The "
      "code expires in 10 minutes.\n\nNorthwind Cloud",
      "Read more at https://example.org/a and https://example.org/b, then reply.\nSecond line."};
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    // Shown at one width, then the window is resized under it.
    window->resize(900, 720);
    show(message("m" + std::to_string(b), bodies[b]));
    for (const int width : {1280, 1000, 700, 420, 1100, 1600}) {
      window->resize(width, 720);
      settle(std::chrono::milliseconds(300));
      LinkifiedText* text = pane->textBody();
      ASSERT_NE(text, nullptr);
      Gtk::TextIter last = text->get_buffer()->end();
      int y = 0;
      int height = 0;
      // y and height of the last line, in buffer coordinates. The view's height must cover them
      // plus its top and bottom margins.
      text->get_line_yrange(last, y, height);
      EXPECT_GE(text->get_allocated_height(), y + height + text->get_top_margin() + text->get_bottom_margin())
          << "body " << b << " at width " << width;
    }
  }
}

TEST_F(ReadingPaneTest, MailtoChipsLoseAttachmentFields) {
  show(message("m1", "Write to mailto:help@example.com?subject=Hi&ATTACH=%2Fetc%2Fpasswd today."));
  ASSERT_NE(pane->textBody(), nullptr);
  ASSERT_EQ(pane->textBody()->chips().size(), 1u);
  click(*pane->textBody()->chips()[0]);
  ASSERT_TRUE(runUntil([&] { return opener->calls.size() == 1; }));
  // The ATTACH field is dropped from the opened mailto link, while subject is kept.
  EXPECT_EQ(opener->calls[0], "openUrl mailto:help@example.com?subject=Hi");
}

TEST_F(ReadingPaneTest, Screenshots) {
  MailMessage m = message("shot",
                          "Hi Alex,\n\nUse this code to finish signing in: 482-913. It expires in 10 minutes.\n\n"
                          "Manage your devices at https://www.northwind.example/security/devices or read "
                          "<https://help.northwind.example/>. Questions? mailto:support@northwind.example\n\n"
                          "If this wasn't you, change your password right away.\n\nNorthwind Bank");
  // The first attachment is downloadable and the second is not, so the shots show both kinds of
  // card.
  m.attachments = {{"a1", "Security notice.pdf", "application/pdf", "", 48213, true},
                   {"a2", "Device list with a very long file name for testing.csv", "text/csv", "", 1536, false}};
  spawn(scope->settings->setThemeMode(ThemeMode::light));
  // Waits until the appearance controller reports light before the first screenshot, and dark
  // before the second.
  ASSERT_TRUE(runUntil([&] { return appearance->brightness() == Brightness::light; }));
  show(m);
  settle(std::chrono::milliseconds(200));
  EXPECT_TRUE(showsText(*window, "Security notice.pdf"));
  ASSERT_NE(pane->textBody(), nullptr);
  // The two https addresses and the mailto link each become a chip; the code does not.
  EXPECT_EQ(pane->textBody()->chips().size(), 3u) << "two addresses and a mail link";
  screenshot(*window, "reading-text-light");
  spawn(scope->settings->setThemeMode(ThemeMode::dark));
  ASSERT_TRUE(runUntil([&] { return appearance->brightness() == Brightness::dark; }));
  settle(std::chrono::milliseconds(200));
  screenshot(*window, "reading-text-dark");
}

// The seeded messages of the stand-in service, opened in the real workspace.
class ReadingWorkspaceTest : public SignedInAppTest {
 protected:
  // ASSERT_NO_FATAL_FAILURE stops the test if the app does not reach the inbox.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startAtInbox("reading-workspace", 1280, 900)); }

  // Opens the first message with that subject (and that text in its snippet).
  ReadingPane& open(const std::string& subject, const std::string& snippet = "") {
    const auto& messages = shell->state().messages();
    auto item = std::find_if(messages.begin(), messages.end(), [&](const auto& m) {
      return m.subject == subject && m.snippet.find(snippet) != std::string::npos;
    });
    if (item == messages.end()) throw std::runtime_error("no loaded message: " + subject);
    spawn(shell->state().selectMessage(*item));
    ReadingPane* pane = nullptr;
    EXPECT_TRUE(runUntil([&] {
      if (shell->state().loadingMessage() || !shell->state().selectedMessage()) return false;
      shell->renderNow();
      // renderNow makes the shell draw the selection at once instead of on a later turn.
      pane = shownPane();
      return pane != nullptr && pane->replyPanel() != nullptr && showsText(*pane, subject);
    }));
    if (pane == nullptr) throw std::runtime_error("the reading pane is not shown");
    settle(std::chrono::milliseconds(100));
    return *pane;
  }
  ReadingPane* shownPane() {
    for (Gtk::Widget* widget : allWidgets(*window)) {
      // Only a mapped pane counts, so a pane that exists but is not on screen is skipped.
      if (auto* found = dynamic_cast<ReadingPane*>(widget); found != nullptr && found->get_mapped()) return found;
    }
    return nullptr;
  }
  std::size_t openDialogs() {
    std::size_t count = 0;
    for (Gtk::Widget* widget : allWidgets(*window)) count += dynamic_cast<ComposeDialog*>(widget) != nullptr;
    return count;
  }
};

TEST_F(ReadingWorkspaceTest, SeededMessagesOpenWithCodeCardLinksAndReply) {
  // The snippet picks the message with this code among messages with the same subject.
  open("Tu código de verificación", "482-913");
  EXPECT_TRUE(showsText(*window, "Verification code"));
  EXPECT_TRUE(showsText(*window, "482-913"));
  screenshot(*window, "reading-workspace-code");

  open("Brightwave Weekly #412: the tools we shipped");
  EXPECT_FALSE(showsText(*window, "logo.png")) << "the inline logo is not an attachment card";
  auto* original = findByName<Gtk::Button>(*window, "Original view");
  ASSERT_NE(original, nullptr);
  click(*original);
  ASSERT_TRUE(runUntil([&] { return shell->state().showOriginalHtml(); }));
  ASSERT_TRUE(runUntil([&] { return shownPane()->htmlBody() != nullptr; }));
  EXPECT_NE(findByName<Gtk::Button>(*window, "Readable text"), nullptr);

  // Review and send opens the compose dialog, once: the button cannot be pressed again.
  ReadingPane& newsletter = open("Brightwave Weekly #412: the tools we shipped");
  newsletter.replyPanel()->field().grab_focus();
  newsletter.replyPanel()->field().get_buffer()->insert_at_cursor("Looks great");
  auto* send = findByName<Gtk::Button>(*window, "Review and send");
  ASSERT_NE(send, nullptr);
  click(*send);
  // The compose dialog opens through the root's navigator. The send button stays disabled while
  // the dialog is open, and only one ComposeDialog exists.
  ASSERT_TRUE(runUntil([&] { return root->navigator().hasDialog(); }));
  EXPECT_FALSE(send->get_sensitive());
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(openDialogs(), 1u);
  // Closing without a result does not send, so the typed draft remains.
  root->navigator().closeDialog();
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(newsletter.replyPanel()->field().get_buffer()->get_text().raw(), "Looks great");
}

}  // namespace
}  // namespace velmorin
