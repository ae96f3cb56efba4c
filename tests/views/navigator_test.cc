/*
 * Drives a Navigator placed in a real window. SetUp makes a label the root, sends key presses to
 * the navigator before the window's own handling, and settles the main loop. Each test then pushes
 * pages, shows dialogs, posts notices or replaces the root. It checks which widget is topmost and
 * what the handles returned by push and showDialog resolve to. TrackedLabel sets a caller's flag
 * when it is destroyed. Tests use it to show that replaced or closed widgets are deleted only
 * after the running handler returns, and that awaiters resume only after that.
 */
#include "core/ui/navigator.h"

#include <gtest/gtest.h>

#include "core/ui/widgets.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;

class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.set_default_size(800, 600);
    window.add(navigator.widget());
    root = Gtk::make_managed<Gtk::Label>("root page");
    navigator.setRoot(root);
    // The false argument connects this handler before the window's default handler. When handleKey
    // returns true, the event goes no further, so navigation keys never reach the window's own
    // bindings.
    window.signal_key_press_event().connect([this](GdkEventKey* event) { return navigator.handleKey(event); }, false);
    window.show_all();
    // Lets pending show and layout work run, so every test starts from a root that is already on
    // screen.
    settle();
  }
  Gtk::Window window;
  Navigator navigator;
  Gtk::Label* root = nullptr;
};

TEST_F(NavigatorTest, PagesReturnResultsAndBackGivesNone) {
  auto* page = Gtk::make_managed<Gtk::Label>("first page");
  auto first = navigator.push(page);
  settle();
  EXPECT_TRUE(navigator.isTopmost(page));
  EXPECT_FALSE(navigator.isTopmost(root));

  auto second = navigator.push(Gtk::make_managed<Gtk::Label>("second page"));
  EXPECT_FALSE(navigator.isTopmost(page));
  // The value given to pop becomes the std::any result of the top page's handle. pop returns true
  // only when a page was actually removed.
  EXPECT_TRUE(navigator.pop(std::string("done")));
  ASSERT_TRUE(second.done());
  EXPECT_EQ(std::any_cast<std::string>(second.result()), "done");
  EXPECT_TRUE(navigator.isTopmost(page));

  // Alt+Left goes through the handler connected in SetUp. It closes the top page without a value,
  // so that handle's result is empty.
  pressKey(window, GDK_KEY_Left, GDK_MOD1_MASK);  // the back action
  ASSERT_TRUE(first.done());
  EXPECT_FALSE(first.result().has_value());
  EXPECT_TRUE(navigator.isTopmost(root));
  // The root is not a page: with no pages left, pop returns false and changes nothing.
  EXPECT_FALSE(navigator.pop()) << "nothing left to pop: the root stays";
}

TEST_F(NavigatorTest, DialogsBlockTheTopmostTestAndMayRefuseDismissal) {
  bool mayClose = false;
  auto* content = Gtk::make_managed<Gtk::Label>("dialog body");
  // The callback is asked on each dismissal attempt. While it returns false, Escape leaves the
  // dialog open and its handle pending.
  auto dialog = navigator.showDialog(content, [&] { return mayClose; });
  settle();
  EXPECT_TRUE(navigator.hasDialog());
  EXPECT_FALSE(navigator.isTopmost(root));

  pressKey(window, GDK_KEY_Escape);
  EXPECT_FALSE(dialog.done()) << "a dialog that refuses stays open";
  mayClose = true;
  pressKey(window, GDK_KEY_Escape);
  ASSERT_TRUE(dialog.done());
  EXPECT_FALSE(dialog.result().has_value());
  EXPECT_TRUE(navigator.isTopmost(root));

  auto answered = navigator.showDialog(Gtk::make_managed<Gtk::Label>("again"));
  // Closing with a value resolves the dialog's handle with that value, here a bool, instead of an
  // empty result.
  EXPECT_TRUE(navigator.closeDialog(true));
  ASSERT_TRUE(answered.done());
  EXPECT_TRUE(std::any_cast<bool>(answered.result()));
}

TEST_F(NavigatorTest, NoticesShowAndGoAwayByThemselves) {
  navigator.showNotice("Accepted by mail server");
  settle();
  EXPECT_EQ(navigator.currentNotice(), "Accepted by mail server");
  EXPECT_TRUE(showsText(window, "Accepted by mail server"));
  // runUntil keeps the main loop turning until the notice clears on its own, and fails if that
  // takes longer than ten seconds.
  EXPECT_TRUE(runUntil([&] { return navigator.currentNotice().empty(); }, std::chrono::seconds(10)));
}

TEST_F(NavigatorTest, RootReplacementKeepsPagesOnTop) {
  auto* page = Gtk::make_managed<Gtk::Label>("settings page");
  auto pending = navigator.push(page);
  // setRoot replaces only the bottom of the stack; the page pushed before stays topmost.
  navigator.setRoot(Gtk::make_managed<Gtk::Label>("new root"));
  settle();
  EXPECT_TRUE(navigator.isTopmost(page));
  navigator.pop();
  // Gives the pop's transition time to finish, so only the new root's text is visible and the old
  // root's text is gone.
  settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(showsText(window, "new root"));
  EXPECT_FALSE(showsText(window, "root page"));
}

// A page that records its deletion.
class TrackedLabel : public Gtk::Label {
 public:
  // The flag is held by reference, so it must outlive the label; every test here keeps it as a
  // local until the deletion has been observed.
  TrackedLabel(const char* text, bool& deleted) : Gtk::Label(text), deleted_(deleted) {}
  ~TrackedLabel() override { deleted_ = true; }

 private:
  bool& deleted_;
};

TEST_F(NavigatorTest, ReplacedRootsClosedPagesAndDialogsAreDeleted) {
  bool rootDeleted = false;
  bool pageDeleted = false;
  bool dialogDeleted = false;
  navigator.setRoot(Gtk::make_managed<TrackedLabel>("old root", rootDeleted));
  auto page = navigator.push(Gtk::make_managed<TrackedLabel>("a page", pageDeleted));
  auto dialog = navigator.showDialog(Gtk::make_managed<TrackedLabel>("a dialog", dialogDeleted));
  settle();

  navigator.setRoot(Gtk::make_managed<Gtk::Label>("new root"));
  // Deletion of the replaced root is deferred to a later main-loop turn, so it is still alive
  // right after setRoot returns.
  EXPECT_FALSE(rootDeleted) << "kept until the handler that replaced it has returned";
  EXPECT_TRUE(navigator.closeDialog(false));
  EXPECT_TRUE(navigator.pop());
  EXPECT_TRUE(runUntil([&] { return rootDeleted && pageDeleted && dialogDeleted; }, std::chrono::seconds(3)))
      << rootDeleted << pageDeleted << dialogDeleted;
  EXPECT_TRUE(page.done());
  EXPECT_TRUE(dialog.done());
}

TEST_F(NavigatorTest, APageClosesOnlyItselfAndOnlyWhileOnTop) {
  auto* leaving = Gtk::make_managed<Gtk::Label>("page that was left");
  auto left = navigator.push(leaving);
  settle();
  // The popped page is off the stack at once, even while its fade-out may still be drawing it.
  ASSERT_TRUE(navigator.pop());  // the user went back; the page fades out for a moment
  auto* next = Gtk::make_managed<Gtk::Label>("page opened next");
  auto opened = navigator.push(next);
  settle();

  // The left page's late request ends: it must not close the page that replaced it.
  EXPECT_FALSE(navigator.popPage(leaving, std::string("late result")));
  EXPECT_FALSE(opened.done());
  EXPECT_TRUE(navigator.isTopmost(next));
  // Nor close a page while another lies over it.
  auto over = navigator.push(Gtk::make_managed<Gtk::Label>("over it"));
  // A page with another page over it cannot close itself either. It can close itself once the page
  // above has been popped.
  EXPECT_FALSE(navigator.popPage(next));
  EXPECT_TRUE(navigator.pop());
  EXPECT_TRUE(navigator.popPage(next, std::string("own result")));
  ASSERT_TRUE(opened.done());
  EXPECT_EQ(std::any_cast<std::string>(opened.result()), "own result");
}

TEST_F(NavigatorTest, ClosingEverythingResumesAwaitersOnlyOnceTheWidgetsAreGone) {
  bool rootDeleted = false;
  bool pageDeleted = false;
  bool dialogDeleted = false;
  navigator.setRoot(Gtk::make_managed<TrackedLabel>("session root", rootDeleted));
  std::vector<std::string> seen;
  auto awaitPage = [&](Gtk::Widget* page) -> Task<void> {
    std::any result = co_await navigator.push(page);
    seen.push_back(std::string("page resumed, deleted=") + (pageDeleted ? "yes" : "no") +
                   ", result=" + (result.has_value() ? "some" : "none"));
  };
  Task<void> page = awaitPage(Gtk::make_managed<TrackedLabel>("session page", pageDeleted));
  auto dialog = navigator.showDialog(Gtk::make_managed<TrackedLabel>("session dialog", dialogDeleted));
  settle();

  auto* signIn = Gtk::make_managed<Gtk::Label>("sign-in");
  // Clears every page and any dialog, and installs the new root, all in one call.
  navigator.setRootClosingAll(signIn);
  EXPECT_EQ(navigator.pageCount(), 0u);
  EXPECT_FALSE(navigator.hasDialog());
  EXPECT_TRUE(navigator.isTopmost(signIn));
  // Awaiters are not resumed inside setRootClosingAll; they resume on later turns of the main
  // loop.
  EXPECT_TRUE(seen.empty()) << "nothing resumes inside the handler that ended the session";
  ASSERT_TRUE(runUntil([&] { return page.done() && dialog.done(); }, std::chrono::seconds(3)));
  EXPECT_TRUE(rootDeleted && pageDeleted && dialogDeleted);
  // The one entry shows the page's coroutine resumed after its widget was deleted, with an empty
  // result.
  EXPECT_EQ(seen, (std::vector<std::string>{"page resumed, deleted=yes, result=none"}));
  EXPECT_FALSE(dialog.result().has_value());
}

TEST_F(NavigatorTest, DiscardedChildrenAreDeletedAfterTheRunningHandler) {
  bool firstDeleted = false;
  bool secondDeleted = false;
  Gtk::Box box;
  box.pack_start(*Gtk::make_managed<TrackedLabel>("first", firstDeleted));
  box.pack_start(*Gtk::make_managed<TrackedLabel>("second", secondDeleted));
  // discardChildren empties the box at once, but deletes the children only on a later main-loop
  // turn.
  discardChildren(box);
  EXPECT_TRUE(box.get_children().empty());
  EXPECT_FALSE(firstDeleted) << "still there for the handler that discarded it";
  EXPECT_TRUE(runUntil([&] { return firstDeleted && secondDeleted; }, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace velmorin
