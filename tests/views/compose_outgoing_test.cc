// The compose dialog and the outgoing page as a user meets them, against the stand-in service.
#include <gspell/gspell.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "core/auth_store.h"
#include "core/held_sends.h"
#include "core/mail_display.h"
#include "core/mail_repository.h"
#include "core/settings_store.h"
#include "core/ui/appearance.h"
#include "features/mail/compose_dialog.h"
#include "features/mail/outgoing_screen.h"
#include "features/mail/reply_draft_panel.h"
#include "features/mail/spell_checking.h"
#include "support/await_task.h"
#include "support/recording_channel.h"
#include "support/signed_in_app.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
namespace fs = std::filesystem;

// A fixture for the compose dialog and outgoing page: a fresh data folder, a scope whose secure
// storage is signed in and whose file chooser records calls and returns a set answer, the light
// theme, and a 1280×720 window holding a navigator with a placeholder root. Tests open screens
// through context() and drive them by widget names; TearDown empties the navigator before the
// window and appearance controller go, then hands over to the base teardown.
class ComposeOutgoingTest : public AppScopeTest {
 protected:
  void SetUp() override {
    // Comes ahead of createScope, so the scope is made after the folder is chosen.
    useFreshDataFolder("compose-view");
    // Kept as a member: tests set its answer before clicking "Attach files" and read its calls
    // afterwards.
    chooser = std::make_shared<RecordingChannel>();
    PlatformChannels channels;
    channels.secureStorage = signedInStore();
    channels.fileChooser = chooser;
    createScope(channels);
    // Both stores must have loaded before the theme is set or accounts are read; a fatal failure
    // here ends the test before its body runs.
    ASSERT_TRUE(runUntil([&] { return scope->auth->loaded() && scope->settings->loaded(); }));
    // The scope may not make its repository yet; the screens only need one over its client.
    if (!scope->mailRepository) scope->mailRepository = std::make_shared<MailRepository>(*scope->api);
    // Every test and screenshot starts from the light theme; the dark ones switch on their own.
    awaitTask(scope->settings->setThemeMode(ThemeMode::light));
    accounts = awaitTask(scope->mailRepository->listAccounts());
    // Later steps take accounts.front() as the expected sender, so an empty list would make them
    // meaningless.
    ASSERT_FALSE(accounts.empty());
    // Sends go out right away unless a test holds them longer.
    scope->heldSends = HeldSends::create(std::chrono::milliseconds(1));

    // Made after the scope it is given, and reset before the base TearDown tears the scope down.
    appearance = std::make_unique<AppearanceController>(scope);
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1280, 720);
    window->add(navigator.widget());
    navigator.setRoot(Gtk::make_managed<Gtk::Label>("workspace"));
    // Connected with after = false so the navigator sees Escape, Ctrl+Z and Alt+Left before the
    // window's default key handling.
    window->signal_key_press_event().connect([this](GdkEventKey* event) { return navigator.handleKey(event); }, false);
    window->show_all();
    // Lets the window map and lay out before any test looks for widgets in it.
    settle();
  }
  void TearDown() override {
    while (navigator.hasDialog()) navigator.closeDialog();
    // The loop body is empty: pop() itself does the work and returns false once there is nothing
    // left to pop.
    while (navigator.pop()) {
    }
    // Gives whatever the closes and pops set going 300 ms to run out while the window and scope
    // still exist.
    settle(std::chrono::milliseconds(300));
    window.reset();
    appearance.reset();
    AppScopeTest::TearDown();
  }

  // Hands out the navigator's address, so what is opened with this context must be gone before the
  // fixture is, which TearDown sees to.
  AppContext context() { return AppContext{scope, &navigator}; }

  std::string file(const std::string& name, std::size_t size) {
    const fs::path path = dir / name;
    // Opening with binary mode implies out, which truncates, so a name used twice holds only the
    // latest size. For example file("beach.jpg", 1536) writes 1536 bytes of 'v', which the dialog
    // shows as "1.5 KB" (1536 / 1024).
    std::ofstream(path, std::ios::binary) << std::string(size, 'v');
    return path.string();
  }

  // A click on the dimmed area around the dialog, delivered as the pointer would.
  void clickOutsideDialog() {
    Gtk::Widget* scrim = nullptr;
    // Walks every widget and keeps the last visible one carrying the dialog-scrim class that the
    // walk meets.
    for (Gtk::Widget* widget : allWidgets(*window)) {
      if (widget->get_style_context()->has_class("dialog-scrim") && widget->is_visible()) scrim = widget;
    }
    // An ASSERT in a helper returns only from the helper; the calling test goes on, with the
    // failure recorded.
    ASSERT_NE(scrim, nullptr);
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    // The window is referenced because gdk_event_free drops a reference to it along with the
    // event.
    event->button.window = GDK_WINDOW(g_object_ref(scrim->get_window()->gobj()));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = 1;
    // Coordinates are in the scrim's GDK window, 5 px from its corner, away from the dialog in its
    // middle.
    event->button.x = 5;
    event->button.y = 5;
    // The press is given the default seat's pointer as its device, as a real press would carry.
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    // Dispatches the synthetic press through GTK's normal event path, so it reaches the same
    // handlers a real click would.
    gtk_main_do_event(event);
    gdk_event_free(event);
    settle();
  }

  Gtk::Button* button(const std::string& name) { return findByName<Gtk::Button>(*window, name); }

  void setBody(const std::string& text) {
    // The body is found by its name, which is the hint text it shows when empty.
    auto* body = findByName<Gtk::TextView>(*window, "Write your reply…");
    ASSERT_NE(body, nullptr);
    // Replaces the whole buffer rather than typing, so no key handlers run.
    body->get_buffer()->set_text(text);
    settle();
  }

  std::shared_ptr<ComposeDialogState> shownComposeState() {
    for (Gtk::Widget* widget : allWidgets(*window)) {
      // Takes the first compose dialog in the widget walk.
      if (auto* dialog = dynamic_cast<ComposeDialog*>(widget)) return dialog->state();
    }
    ADD_FAILURE() << "no compose dialog";
    // With no dialog, a failure is recorded and a fresh empty state is returned, so a caller's
    // ->sendKey() still has an object to act on.
    return ComposeDialogState::create(nullptr, {}, std::nullopt, "", nullptr);
  }

  std::vector<OutgoingMessage> outgoingWithBody(const std::string& body) {
    std::vector<OutgoingMessage> found;
    // Reads only the first page of outgoing mail (no cursor) and keeps exact body matches; each
    // test uses its own body text, so the count is how often that message went out.
    for (const auto& message : awaitTask(scope->mailRepository->listOutgoing(std::nullopt)).data) {
      if (message.bodyText == body) found.push_back(message);
    }
    return found;
  }

  std::shared_ptr<RecordingChannel> chooser;
  std::vector<MailAccount> accounts;
  std::unique_ptr<AppearanceController> appearance;
  // Held by value; context() passes its address to every screen the tests open.
  Navigator navigator;
};

TEST_F(ComposeOutgoingTest, NewMessageWithAttachmentsIsSentAndAnnounced) {
  auto result = openComposeDialog(context(), accounts, std::nullopt, "");
  settle();
  EXPECT_TRUE(showsText(*window, "Compose"));
  EXPECT_TRUE(showsText(*window, "Up to 10 files, 10 MiB in total."));
  auto* from = findByName<Gtk::ComboBoxText>(*window, "From");
  ASSERT_NE(from, nullptr);
  EXPECT_TRUE(from->get_sensitive());
  // With no message to reply to, From is enabled and starts on the first account.
  EXPECT_EQ(from->get_active_text(), accounts.front().emailAddress);
  ASSERT_NE(findByName<Gtk::Entry>(*window, "To"), nullptr);

  // typeInto replaces the field's text; here two recipients are separated by a semicolon.
  typeInto(*findByName<Gtk::Entry>(*window, "To"), "friend@example.test; other@example.test");
  typeInto(*findByName<Gtk::Entry>(*window, "Subject"), "Holiday photos");
  setBody("Here they are.");
  EXPECT_FALSE(showsText(*window, "Write your reply…")) << "the hint goes away with text";

  // The answer must be set before the click, since the chooser returns it when asked; the call
  // list then shows exactly one pick.
  chooser->answer = {file("beach.jpg", 1536), file("notes.txt", 512)};
  click(*button("Attach files"));
  ASSERT_TRUE(runUntil([&] { return showsText(*window, "notes.txt"); }));
  EXPECT_EQ(chooser->calls, std::vector<std::string>{"pickFiles"});
  EXPECT_TRUE(showsText(*window, "beach.jpg"));
  EXPECT_TRUE(showsText(*window, "1.5 KB"));
  // 512 bytes is shown as 0.5 KB, the same 1024-byte kilobyte as 1536 bytes giving 1.5 KB.
  EXPECT_TRUE(showsText(*window, "0.5 KB"));
  screenshot(*window, "compose-new-light");

  // Remove the second attachment.
  std::vector<Gtk::Button*> removers;
  // Remove buttons are told apart only by their accessible name, and collected in widget-walk
  // order.
  for (Gtk::Widget* widget : allWidgets(*window)) {
    auto* remove = dynamic_cast<Gtk::Button*>(widget);
    if (remove != nullptr && remove->is_visible() && accessibleName(*remove) == "Remove attachment") {
      removers.push_back(remove);
    }
  }
  ASSERT_EQ(removers.size(), 2u);
  // Clicking the second remover takes away notes.txt and keeps beach.jpg, so the walk meets the
  // rows in the order the files were attached.
  click(*removers[1]);
  settle();
  EXPECT_FALSE(showsText(*window, "notes.txt"));
  EXPECT_TRUE(showsText(*window, "beach.jpg"));

  clickOutsideDialog();
  EXPECT_FALSE(result.done()) << "a click outside does not close the dialog";

  // SetUp holds sends for only 1 ms, so this one goes out almost at once and the result completes.
  click(*button("Send"));
  ASSERT_TRUE(runUntil([&] { return result.done(); }));
  EXPECT_TRUE(result.result());
  EXPECT_FALSE(navigator.hasDialog());
  EXPECT_EQ(navigator.currentNotice(), "Accepted by mail server");
}

TEST_F(ComposeOutgoingTest, SendClosesAtOnceAndUndoOpensEverythingAgain) {
  // An hour's hold keeps the message waiting until Undo takes it back or sendAllNow releases it.
  scope->heldSends = HeldSends::create(std::chrono::hours(1));
  auto result = openComposeDialog(context(), accounts, std::nullopt, "");
  settle();
  typeInto(*findByName<Gtk::Entry>(*window, "To"), "friend@example.test");
  typeInto(*findByName<Gtk::Entry>(*window, "Subject"), "Minutes");
  setBody("Taken back twice, then sent.");
  chooser->answer = {file("minutes.txt", 700)};
  click(*button("Attach files"));
  ASSERT_TRUE(runUntil([&] { return showsText(*window, "minutes.txt"); }));

  click(*button("Send"));
  settle();
  // The dialog is gone while the result stays pending: the result only completes once the held
  // message has gone out.
  EXPECT_FALSE(navigator.hasDialog()) << "the dialog closes at once";
  EXPECT_FALSE(result.done());
  EXPECT_EQ(navigator.currentNotice(), "Sending…");
  EXPECT_EQ(navigator.currentNoticeAction(), "Undo");
  screenshot(*window, "compose-undo-notice-light");
  auto* undo = button("Undo");
  ASSERT_NE(undo, nullptr);
  EXPECT_TRUE(undo->is_visible());
  click(*undo);
  settle();
  ASSERT_TRUE(navigator.hasDialog()) << "Undo opens the dialog again";
  EXPECT_EQ(navigator.currentNotice(), "");
  EXPECT_EQ(findByName<Gtk::Entry>(*window, "To")->get_text(), "friend@example.test");
  EXPECT_EQ(findByName<Gtk::Entry>(*window, "Subject")->get_text(), "Minutes");
  EXPECT_TRUE(showsText(*window, "minutes.txt"));
  auto* body = findByName<Gtk::TextView>(*window, "Write your reply…");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->get_buffer()->get_text(), "Taken back twice, then sent.");
  const std::string key = shownComposeState()->sendKey();
  // The send key is 24 characters long.
  EXPECT_EQ(key.size(), 24u);

  // Ctrl+Z takes it back as the button does.
  click(*button("Send"));
  settle();
  EXPECT_FALSE(navigator.hasDialog());
  // Ctrl+Z reaches the navigator through the key handler SetUp connected ahead of the window's
  // own.
  pressKey(*window, GDK_KEY_z, GDK_CONTROL_MASK);
  settle();
  ASSERT_TRUE(navigator.hasDialog());
  // The message opened again keeps its key across the undo.
  EXPECT_EQ(shownComposeState()->sendKey(), key) << "the same message keeps its idempotency key";
  EXPECT_TRUE(outgoingWithBody("Taken back twice, then sent.").empty()) << "undone mail never reaches the service";

  // Kept this time: it goes out once.
  click(*button("Send"));
  settle();
  // Releases the held message now instead of after the hour.
  scope->heldSends->sendAllNow();
  ASSERT_TRUE(runUntil([&] { return result.done(); }));
  EXPECT_TRUE(result.result());
  EXPECT_EQ(navigator.currentNotice(), "Accepted by mail server");
  const auto sent = outgoingWithBody("Taken back twice, then sent.");
  ASSERT_EQ(sent.size(), 1u);
  // One send after two undos: the single message carries its one attachment.
  EXPECT_EQ(sent[0].attachments.size(), 1u);
}

TEST_F(ComposeOutgoingTest, ReplyStartsFilledAndShowsErrorsInside) {
  const MessagePage inbox = awaitTask(scope->mailRepository->listInbox(std::nullopt));
  ASSERT_FALSE(inbox.data.empty());
  MailMessage message = awaitTask(scope->mailRepository->getMessage(inbox.data.front().id));
  // Opening with a message and a draft text makes it a reply, filled from that message.
  auto result = openComposeDialog(context(), accounts, message, "Sounds good.");
  settle();
  EXPECT_TRUE(showsText(*window, "Reply"));
  // A reply's sender is fixed, so From is disabled.
  EXPECT_FALSE(findByName<Gtk::ComboBoxText>(*window, "From")->get_sensitive());
  auto* to = findByName<Gtk::Entry>(*window, "To");
  EXPECT_EQ(to->get_text(), senderEmail(message.fromAddress));
  EXPECT_EQ(findByName<Gtk::Entry>(*window, "Subject")->get_text(), replySubject(message.subject));
  EXPECT_FALSE(showsText(*window, "Write your reply…")) << "no hint over the draft the reply starts with";

  // Only separators are left in To, which counts as no recipient, so Send shows the validation
  // message and the dialog stays.
  typeInto(*to, " , ");
  click(*button("Send"));
  EXPECT_TRUE(showsText(*window, "Select a mailbox, recipient and message text."));
  EXPECT_TRUE(navigator.hasDialog());

  // The next send answers 502 with this error; the dialog shows it inside instead of the
  // validation message, and keeps what was typed.
  service->injectFault({{"path", "/v1/dashboard/mail/send"}, {"status", 502}, {"error", "Relay said no"}});
  typeInto(*to, senderEmail(message.fromAddress));
  click(*button("Send"));
  ASSERT_TRUE(runUntil([&] { return showsText(*window, "Relay said no"); }));
  EXPECT_FALSE(showsText(*window, "Select a mailbox"));
  EXPECT_EQ(findByName<Gtk::Entry>(*window, "To")->get_text(), senderEmail(message.fromAddress));
  screenshot(*window, "compose-reply-error-light");

  // The retry goes through, so the injected fault covered only the one request.
  click(*button("Send"));
  ASSERT_TRUE(runUntil([&] { return result.done(); }));
  EXPECT_TRUE(result.result()) << "the reading pane clears its draft on true";
  EXPECT_EQ(navigator.currentNotice(), "Accepted by mail server");
}

TEST_F(ComposeOutgoingTest, CancelEscapeAndNoMailbox) {
  // With no accounts there is no mailbox to send from, so Send is disabled.
  auto cancelled = openComposeDialog(context(), {}, std::nullopt, "");
  settle();
  EXPECT_FALSE(button("Send")->get_sensitive()) << "no mailbox: nothing to send from";
  clickOutsideDialog();
  EXPECT_FALSE(cancelled.done());
  click(*button("Cancel"));
  ASSERT_TRUE(cancelled.done());
  EXPECT_FALSE(cancelled.result());

  // Escape closes the dialog with a false result even though a draft text was given.
  auto escaped = openComposeDialog(context(), accounts, std::nullopt, "Unsent words");
  settle();
  pressKey(*window, GDK_KEY_Escape);
  ASSERT_TRUE(escaped.done());
  EXPECT_FALSE(escaped.result());
  EXPECT_FALSE(navigator.hasDialog());
}

TEST_F(ComposeOutgoingTest, OutgoingPageListsStatesAndUnfoldsRows) {
  // Two messages of our own, one of them to an address the stand-in rejects.
  for (const auto& [to, subject] :
       {std::pair{"bounce@example.test", "Bounced note"}, std::pair{"friend@example.test", "Plain note"}}) {
    // Sent straight through the compose state, with no dialog; the 1 ms hold from SetUp lets each
    // send complete.
    auto compose = ComposeDialogState::create(scope->mailRepository, accounts, std::nullopt,
                                              std::string("Body of ") + subject, nullptr);
    compose->to = to;
    compose->subject = subject;
    ASSERT_TRUE(awaitTask(compose->send()));
  }

  auto page = openOutgoingScreen(context());
  settle();
  OutgoingScreen* screen = nullptr;
  for (Gtk::Widget* widget : allWidgets(*window)) {
    if (auto* found = dynamic_cast<OutgoingScreen*>(widget)) screen = found;
  }
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(showsText(*window, "Sent"));
  // The page loads in the background; its rows are only checked once loading has stopped without
  // an error.
  ASSERT_TRUE(runUntil([&] { return !screen->state()->loading(); }));
  EXPECT_FALSE(screen->state()->error().has_value());
  ASSERT_TRUE(runUntil([&] { return showsText(*window, "Plain note"); }));
  EXPECT_TRUE(showsText(*window, "friend@example.test · "));
  EXPECT_NE(button("Refresh"), nullptr);
  // The "Load more" button is there exactly when the state has a next cursor.
  EXPECT_EQ(button("Load more messages") != nullptr, screen->state()->nextCursor().has_value());

  EXPECT_FALSE(showsText(*window, "Body of Plain note"));
  // Each row is a button named by its subject; clicking it unfolds the row to show the body.
  click(*button("Plain note"));
  settle(std::chrono::milliseconds(400));
  EXPECT_TRUE(showsText(*window, "Body of Plain note"));
  std::string plainId;
  // The row's id is looked up by subject, so the state can be asked whether that row is expanded.
  for (const auto& item : screen->state()->items()) {
    if (item.subject == "Plain note") plainId = item.id;
  }
  EXPECT_TRUE(screen->state()->isExpanded(plainId));
  screenshot(*window, "outgoing-light");

  awaitTask(scope->settings->setThemeMode(ThemeMode::dark));
  settle();
  screenshot(*window, "outgoing-dark");

  // The delivery states move on; a refresh shows the failure.
  ASSERT_TRUE(runUntil(
      [&] {
        spawn(screen->state()->load(true));
        settle(std::chrono::milliseconds(300));
        return showsText(*window, "bounce@example.test · Submission failed");
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(showsText(*window, "Body of Plain note")) << "an unfolded row stays open across a refresh";

  // Alt+Left leaves the page, which completes the result the page was opened with.
  pressKey(*window, GDK_KEY_Left, GDK_MOD1_MASK);
  ASSERT_TRUE(page.done());
}

TEST_F(ComposeOutgoingTest, DarkComposeDialog) {
  // Switched before the dialog opens, so it is drawn in the dark theme from the start.
  awaitTask(scope->settings->setThemeMode(ThemeMode::dark));
  auto result = openComposeDialog(context(), accounts, std::nullopt, "");
  settle();
  typeInto(*findByName<Gtk::Entry>(*window, "To"), "friend@example.test");
  chooser->answer = {file("agenda.pdf", 4096)};
  click(*button("Attach files"));
  ASSERT_TRUE(runUntil([&] { return showsText(*window, "agenda.pdf"); }));
  screenshot(*window, "compose-new-dark");
  click(*button("Cancel"));
  ASSERT_TRUE(result.done());
}

// Closing the window while a message waits out its undo delay sends it first.
class ClosingWithHeldMailTest : public SignedInAppTest {};

TEST_F(ClosingWithHeldMailTest, TheWindowHidesSendsTheMessageThenCloses) {
  ASSERT_NO_FATAL_FAILURE(startSignedIn("close-held", 1280, 800));
  // Set after start, so this compose's send is held for an hour.
  scope->heldSends = HeldSends::create(std::chrono::hours(1));
  const auto accounts = awaitTask(scope->mailRepository->listAccounts());
  auto state = newComposeState(root->context(), accounts, std::nullopt, "Sent on the way out");
  state->to = "friend@example.test";
  auto result = runComposeDialog(root->context(), state);
  settle();
  click(*findByName<Gtk::Button>(*window, "Send"));
  settle();
  ASSERT_FALSE(root->navigator().hasDialog());
  // Send closed the dialog but the held-sends queue is still busy: the message is waiting out its
  // hold.
  ASSERT_FALSE(scope->heldSends->idle());

  // A close that goes through reaches the handlers after the root's (the window's own class
  // handler then destroys it; a test window is a C++ object and stays).
  int closesLetThrough = 0;
  // Connected with after = true so it runs after the root's handler; returning true stops the
  // default handler, so the test window survives and each close the root lets through is only
  // counted.
  window->signal_delete_event().connect(
      [&](GdkEventAny*) {
        ++closesLetThrough;
        return true;
      },
      true);
  // A synthetic delete event, as a window manager's close would send; the window is referenced
  // because freeing the event drops one.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
  EXPECT_EQ(closesLetThrough, 0) << "the window waits for the held message";
  // The root held the close back and hid the window instead.
  EXPECT_FALSE(window->get_visible());

  // Once the held message has been sent, the close comes through exactly once.
  ASSERT_TRUE(runUntil([&] { return closesLetThrough == 1; }));
  EXPECT_TRUE(result.done());
  const auto outgoing = awaitTask(scope->mailRepository->listOutgoing(std::nullopt)).data;
  // The message closing the window released went out exactly once.
  EXPECT_EQ(std::count_if(outgoing.begin(), outgoing.end(),
                          [](const OutgoingMessage& message) { return message.bodyText == "Sent on the way out"; }),
            1);
}

// ---- Files from a file manager: dropped, or copied and pasted.

void xdotool(const std::string& arguments) {
  // Output is thrown away; only the exit status is checked. An ASSERT here returns only from this
  // helper.
  const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The widget's centre on the screen.
std::pair<int, int> screenCentre(Gtk::Widget& widget) {
  int x = 0;
  int y = 0;
  Gtk::Widget* top = widget.get_toplevel();
  // Translates the widget's centre into its toplevel's coordinates, then adds the toplevel's
  // screen origin. For example a 40×20 widget at 100,50 in a window whose origin is 200,300 has
  // its centre at 120,60, which is 320,360 on the screen.
  widget.translate_coordinates(*top, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  int originX = 0;
  int originY = 0;
  top->get_window()->get_origin(originX, originY);
  return {originX + x, originY + y};
}

// A small window that offers `uris` as a file manager's drag does (text/uri-list).
class DragSource {
 public:
  DragSource() {
    window.set_default_size(90, 90);
    window.add(box);
    box.add(label);
    // Offers only text/uri-list, dragged with button 1 as a copy.
    box.drag_source_set({Gtk::TargetEntry("text/uri-list")}, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
    box.signal_drag_data_get().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) { data.set_uris(uris); });
    window.show_all();
    window.move(1150, 600);
    // Waits for the box to be mapped so screenCentre has a real allocation and window origin to
    // work from.
    runUntil([this] { return box.get_mapped(); });
    settle(std::chrono::milliseconds(100));
  }

  // Drags from this window onto `target` with the real pointer and drops there.
  void dropOn(Gtk::Widget& target) {
    const auto [fromX, fromY] = screenCentre(box);
    const auto [toX, toY] = screenCentre(target);
    // --sync waits until the pointer has arrived before the button goes down.
    xdotool("mousemove --sync " + std::to_string(fromX) + " " + std::to_string(fromY));
    xdotool("mousedown 1");
    // Eight steps from source to target with integer arithmetic, which truncates toward zero. From
    // x 1195 to 640 the fourth step gives 1195 + (-555 × 4) / 8 = 1195 - 277 = 918; the eighth
    // lands on 640 exactly.
    for (int step = 1; step <= 8; ++step) {
      xdotool("mousemove " + std::to_string(fromX + (toX - fromX) * step / 8) + " " +
              std::to_string(fromY + (toY - fromY) * step / 8));
      settle(std::chrono::milliseconds(40));
    }
    // A pause over the target before the release.
    settle(std::chrono::milliseconds(150));
    xdotool("mouseup 1");
    settle(std::chrono::milliseconds(300));
  }

  std::vector<Glib::ustring> uris;
  Gtk::Window window;
  Gtk::EventBox box;
  Gtk::Label label{"files"};
};

// Puts `content` on the clipboard as a file manager's copy does, with the paths as text too.
void copyFiles(const std::string& target, const std::string& content) {
  auto clipboard = Gtk::Clipboard::get();
  // Two targets are offered: the given one gets the raw bytes in 8-bit format, and any other
  // request gets the same content as text. The getter captures copies, so the strings outlive this
  // call; clearing needs nothing.
  clipboard->set(
      {Gtk::TargetEntry(target), Gtk::TargetEntry("UTF8_STRING")},
      [target, content](Gtk::SelectionData& data, guint) {
        if (data.get_target() == target) {
          data.set(target, 8, reinterpret_cast<const guint8*>(content.data()), static_cast<int>(content.size()));
        } else {
          data.set_text(content);
        }
      },
      [] {});
  // Lets GTK take over the clipboard before a paste asks for it.
  settle(std::chrono::milliseconds(200));
}

std::string fileUri(const std::string& path) {
  // The URI comes from GLib and is freed with g_free once copied into a std::string.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri;
  g_free(uri);
  return text;
}

TEST_F(ComposeOutgoingTest, FilesDroppedOnTheBodyAreAttachedAndWebLinksRefused) {
  auto result = openComposeDialog(context(), accounts, std::nullopt, "Kept as written");
  settle();
  auto* body = findByName<Gtk::TextView>(*window, "Write your reply…");
  ASSERT_NE(body, nullptr);
  DragSource source;
  // "minutes one.txt" has a space, so its URI is escaped by g_filename_to_uri.
  source.uris = {fileUri(file("minutes one.txt", 1024)), fileUri(file("chart.png", 2560))};
  source.dropOn(*body);
  ASSERT_TRUE(runUntil([&] { return showsText(*window, "chart.png"); }, std::chrono::seconds(10)))
      << "dropped files are attached";
  EXPECT_TRUE(showsText(*window, "minutes one.txt"));
  // 2560 bytes is 2.5 KB (2560 / 1024).
  EXPECT_TRUE(showsText(*window, "2.5 KB"));
  EXPECT_EQ(body->get_buffer()->get_text(), "Kept as written") << "no addresses typed into the body";
  screenshot(*window, "compose-dropped-files");

  // A drop mixing a web link and a local file is refused whole, and the local file is not
  // attached.
  source.uris = {"https://example.com/report.pdf", fileUri(file("local.txt", 10))};
  source.dropOn(*body);
  ASSERT_TRUE(runUntil([&] { return showsText(*window, "Only files on this computer can be attached."); },
                       std::chrono::seconds(10)));
  EXPECT_FALSE(showsText(*window, "local.txt")) << "a drop with a web link adds nothing";
  click(*button("Cancel"));
  ASSERT_TRUE(result.done());
}

TEST_F(ComposeOutgoingTest, CopiedFilesArePastedAsAttachmentsWithinTheLimitsAndTextAsText) {
  auto result = openComposeDialog(context(), accounts, std::nullopt, "");
  settle();
  auto* body = findByName<Gtk::TextView>(*window, "Write your reply…");
  ASSERT_NE(body, nullptr);
  // Focus puts the Ctrl+V into the body.
  body->grab_focus();
  // A copy in this target's form: the word "copy" on the first line, then one file URI per line.
  copyFiles("x-special/gnome-copied-files",
            "copy\n" + fileUri(file("invoice.pdf", 3072)) + "\n" + fileUri(file("photo.jpg", 512)));
  pressKey(*window, GDK_KEY_v, GDK_CONTROL_MASK);
  ASSERT_TRUE(runUntil([&] { return showsText(*window, "photo.jpg"); }, std::chrono::seconds(10)));
  EXPECT_TRUE(showsText(*window, "invoice.pdf"));
  EXPECT_EQ(body->get_buffer()->get_text(), "") << "the paths are not pasted as text";

  // Nine more would make eleven: refused with the limits, as a pick of them is.
  std::string many;
  // Nine URIs, each ending in CRLF; with the two already attached that would make eleven, over the
  // ten-file limit.
  for (int i = 0; i < 9; ++i) many += fileUri(file("page" + std::to_string(i) + ".txt", 8)) + "\r\n";
  copyFiles("text/uri-list", many);
  pressKey(*window, GDK_KEY_v, GDK_CONTROL_MASK);
  // Counts how many shown labels carry the limits text: the standing hint gives one, the error a
  // second.
  auto limitsShown = [&] {
    const auto texts = visibleTexts(*window);
    return std::count(texts.begin(), texts.end(), "Up to 10 files, 10 MiB in total.");
  };
  ASSERT_TRUE(runUntil([&] { return limitsShown() == 2; })) << "the hint and the error";
  EXPECT_FALSE(showsText(*window, "page0.txt"));
  // The refused paste left the two earlier attachments alone.
  EXPECT_EQ(allOf<ComposeDialog>(*window).front()->state()->attachments().size(), 2u);

  // Text on the clipboard is pasted into the body as ever.
  Gtk::Clipboard::get()->set_text("Plain words");
  settle(std::chrono::milliseconds(200));
  pressKey(*window, GDK_KEY_v, GDK_CONTROL_MASK);
  EXPECT_TRUE(runUntil([&] { return body->get_buffer()->get_text() == "Plain words"; }, std::chrono::seconds(5)))
      << body->get_buffer()->get_text();
  click(*button("Cancel"));
  ASSERT_TRUE(result.done());
}

// The mean colour of the opaque pixels `widget` draws (its written text on a transparent field);
// none when it draws none.
std::optional<Gdk::RGBA> inkOf(Gtk::Widget& widget) {
  const int width = widget.get_allocated_width();
  const int height = widget.get_allocated_height();
  // A new image surface starts fully transparent, so only what the widget draws has any alpha.
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(widget.gobj(), cr->cobj());
  // Flushed so the drawing is in the pixel data before it is read.
  surface->flush();
  double sums[3] = {0, 0, 0};
  int count = 0;
  const unsigned char* data = surface->get_data();
  for (int y = 0; y < height; ++y) {
    // Rows start a stride apart, which can be wider than width × 4 bytes.
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * surface->get_stride());
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = row[x];
      // Each 32-bit pixel holds alpha in its top byte, then red, green and blue. Only pixels at
      // 0xF0 alpha or more count; as the colours are premultiplied, at alpha 240 a colour is
      // scaled by at most 240/255, about 0.94.
      if ((pixel >> 24) < 0xF0) continue;  // background and glyph edges
      sums[0] += ((pixel >> 16) & 0xFF) / 255.0;
      sums[1] += ((pixel >> 8) & 0xFF) / 255.0;
      sums[2] += (pixel & 0xFF) / 255.0;
      ++count;
    }
  }
  // Nothing near-opaque drawn gives no colour rather than a mean over zero pixels.
  if (count == 0) return std::nullopt;
  Gdk::RGBA ink;
  ink.set_rgba(sums[0] / count, sums[1] / count, sums[2] / count);
  return ink;
}

double luminance(const Gdk::RGBA& color) {
  // Weights the channels as they are, unlinearised: pure green gives 0.7152, pure red 0.2126,
  // white 1.0.
  return 0.2126 * color.get_red() + 0.7152 * color.get_green() + 0.0722 * color.get_blue();
}

// What is written in the reply draft takes the theme's text colour: light on the dark theme's
// dark panel, dark on the light one's.
TEST_F(ComposeOutgoingTest, ReplyDraftTextFollowsTheTheme) {
  ReplyDraftPanel draft(
      context(), [](std::string) -> Task<bool> { co_return false; }, false);
  // A separate host window, so the draft is drawn outside the fixture's navigator.
  Gtk::Window host;
  host.set_default_size(600, 300);
  host.add(draft);
  host.show_all();
  draft.field().get_buffer()->set_text("Written in the draft, WWWW MMMM");
  // Dark first, then light, so each mode is a real switch from the last.
  for (const auto& [mode, dark] : {std::pair{ThemeMode::dark, true}, std::pair{ThemeMode::light, false}}) {
    awaitTask(scope->settings->setThemeMode(mode));
    settle();
    const auto ink = inkOf(draft.field());
    ASSERT_TRUE(ink.has_value()) << "the draft's text is drawn";
    if (dark) {
      EXPECT_GT(luminance(*ink), 0.7) << "the dark theme's text is light";
    } else {
      EXPECT_LT(luminance(*ink), 0.3) << "the light theme's text is dark";
    }
  }
  // The draft is taken out before the locals go; the host, declared later, is destroyed first.
  host.remove();
}

// ---- Spell checking while writing.

// Whether the character at `offset` in `view` is underlined (misspelt: nothing else underlines).
bool underlinedAt(Gtk::TextView& view, int offset) {
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_offset(view.get_buffer()->gobj(), &at, offset);
  // The tag list is a new list that must be freed; the tags in it are not.
  GSList* tags = gtk_text_iter_get_tags(&at);
  bool underlined = false;
  for (GSList* tag = tags; tag != nullptr; tag = tag->next) {
    PangoUnderline underline = PANGO_UNDERLINE_NONE;
    gboolean set = FALSE;
    // A tag counts only if it sets underline and to something other than none.
    g_object_get(tag->data, "underline", &underline, "underline-set", &set, nullptr);
    underlined = underlined || (set && underline != PANGO_UNDERLINE_NONE);
  }
  g_slist_free(tags);
  return underlined;
}

TEST_F(ComposeOutgoingTest, BodyAndReplyDraftAreSpellCheckedInTheInterfaceLanguage) {
  auto result = openComposeDialog(context(), accounts, std::nullopt, "");
  settle();
  auto* body = findByName<Gtk::TextView>(*window, "Write your reply…");
  ASSERT_NE(body, nullptr);
  ReplyDraftPanel draft(
      context(), [](std::string) -> Task<bool> { co_return false; }, false);
  // Skips when no English dictionary is installed; the dialog is already open and TearDown closes
  // it.
  if (gspell_language_lookup("en_US") == nullptr) GTEST_SKIP() << "no English dictionary installed (hunspell-en-us)";
  // Both fields are checked, with the interface language's dictionary; the reply's from when
  // something is written in it (opening a message loads no dictionary).
  EXPECT_EQ(spellLanguageOf(*body), "en_US");
  // The draft has no dictionary until something is written in it.
  EXPECT_EQ(spellLanguageOf(draft.field()), "");
  draft.field().get_buffer()->set_text("Thanks");
  EXPECT_EQ(spellLanguageOf(draft.field()), "en_US");

  // Typed as the keyboard types it.
  window->present();
  body->grab_focus();
  settle(std::chrono::milliseconds(200));
  xdotool("type --delay 5 'Thanks for the quick answr about the meeting'");
  ASSERT_TRUE(
      runUntil([&] { return body->get_buffer()->get_text() == "Thanks for the quick answr about the meeting"; }));
  // Offset 21 is the "a" of "answr": "Thanks " covers 0 to 6, "for " 7 to 10, "the " 11 to 14,
  // "quick " 15 to 20. Checking is not immediate, hence the wait.
  ASSERT_TRUE(runUntil([&] { return underlinedAt(*body, 21); }, std::chrono::seconds(5))) << "\"answr\" is flagged";
  EXPECT_FALSE(underlinedAt(*body, 2)) << "\"Thanks\" is a word";
  // Offset 40 falls inside "meeting" (offsets 37 to 43); offset 2 inside "Thanks".
  EXPECT_FALSE(underlinedAt(*body, 40)) << "\"meeting\" is a word";
  screenshot(*window, "compose-spell-checking");

  // A language without an installed dictionary checks with the user's locale's, or not at all:
  // never a crash.
  awaitTask(scope->localeStore->setLocale(std::string("et")));
  settle();
  // Only checked when no Estonian dictionary is installed; with one, nothing is asserted here.
  if (gspell_language_lookup("et_EE") == nullptr && gspell_language_lookup("et") == nullptr) {
    EXPECT_EQ(spellLanguageOf(*body), "") << "no Estonian dictionary, and no locale to fall back on under LC_ALL=C";
    EXPECT_FALSE(underlinedAt(*body, 21)) << "unchecked text loses its marks";
  }
  click(*button("Tühista"));
  ASSERT_TRUE(result.done());
}

}  // namespace
}  // namespace velmorin
