/*
 * Manages the window's content: a root widget, a stack of pushed pages over it, a stack of modal
 * dialogs over those, and one transient notice. Pages live in a cross-fading Gtk::Stack, and
 * dialogs and the notice are overlays on top of it. push and showDialog return tasks that finish
 * when pop, closeDialog or setRootClosingAll completes the entry's Completer, so callers await the
 * page's or dialog's answer. Removed widgets are deleted later, from an idle handler or a timeout,
 * rather than inside the call that removes them.
 */
#include "core/ui/navigator.h"

#include "core/ui/widgets.h"

namespace velmorin {

namespace {
// pop waits this long plus 30 ms before deleting a page, so the cross-fade finishes first.
constexpr unsigned kPageTransitionMs = 220;
// How long a notice stays when no duration is given.
constexpr unsigned kNoticeMs = 4000;
}  // namespace

Navigator::Navigator() {
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  stack_.set_transition_duration(kPageTransitionMs);
  stack_.set_hexpand(true);
  stack_.set_vexpand(true);
  overlay_.add(stack_);

  noticeLabel_.set_line_wrap(true);
  noticeLabel_.set_max_width_chars(60);
  auto* noticeBox = Gtk::make_managed<Gtk::Box>();
  noticeBox->get_style_context()->add_class("notice");
  noticeBox->pack_start(noticeLabel_);
  noticeButton_.get_style_context()->add_class("flat");
  noticeButton_.get_style_context()->add_class("notice-action");
  noticeButton_.set_valign(Gtk::ALIGN_CENTER);
  noticeButton_.signal_clicked().connect([this] { runNoticeAction(); });
  noticeBox->pack_start(noticeButton_, Gtk::PACK_SHRINK);
  noticeRevealer_.add(*noticeBox);
  noticeRevealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  noticeRevealer_.set_halign(Gtk::ALIGN_CENTER);
  noticeRevealer_.set_valign(Gtk::ALIGN_END);
  noticeRevealer_.set_margin_bottom(24);
  noticeLabel_.set_selectable(false);
  noticeLabel_.get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
  overlay_.add_overlay(noticeRevealer_);
  // Pass-through while the notice has no button, so the overlay area never blocks the content
  // under it.
  overlay_.set_overlay_pass_through(noticeRevealer_, true);
  overlay_.show_all();
  // Hidden after show_all, which would otherwise have made the empty action button visible.
  noticeButton_.hide();
  noticeRevealer_.set_reveal_child(false);
}

Navigator::~Navigator() {
  // Nothing resumes while the window is torn down.
  closedAwaiters_.clear();
  noticeTimer_.disconnect();
  for (auto& removal : pendingRemovals_) removal.disconnect();
  retireIdle_.disconnect();
  // Runs after closedAwaiters_ was cleared, so it only deletes widgets and completes nothing.
  deleteRetired();
}

// Widgets collect here until the next idle, where one handler deletes however many were retired.
void Navigator::retire(Gtk::Widget* widget) {
  retired_.push_back(widget);
  if (!retireIdle_.connected()) {
    retireIdle_ = Glib::signal_idle().connect([this] {
      deleteRetired();
      return false;
    });
  }
}

void Navigator::deleteRetired() {
  // Moved out first, so widgets retired while this runs go to a fresh list instead of the one
  // being iterated; the clear leaves the moved-from vector in a known empty state.
  std::vector<Gtk::Widget*> widgets = std::move(retired_);
  retired_.clear();
  for (Gtk::Widget* widget : widgets) delete widget;
  std::vector<Completer<std::any>> awaiters = std::move(closedAwaiters_);
  closedAwaiters_.clear();
  // Tasks awaiting pages and dialogs closed all at once get an empty std::any, and only after
  // their widgets are gone.
  for (auto& awaiter : awaiters) awaiter.complete(std::any());
}

void Navigator::setRootClosingAll(Gtk::Widget* root) {
  // Topmost first, as the user would close them.
  while (!dialogs_.empty()) {
    // Copied out because pop_back destroys the back element.
    Entry entry = dialogs_.back();
    dialogs_.pop_back();
    static_cast<Gtk::Container&>(overlay_).remove(*entry.widget);
    retire(entry.widget);
    // Completion is not done here; deleteRetired does it in the idle pass.
    closedAwaiters_.push_back(entry.result);
  }
  while (!pages_.empty()) {
    Entry entry = pages_.back();
    pages_.pop_back();
    stack_.remove(*entry.widget);
    retire(entry.widget);
    closedAwaiters_.push_back(entry.result);
  }
  setRoot(root);
  if (!closedAwaiters_.empty() && !retireIdle_.connected()) {
    retireIdle_ = Glib::signal_idle().connect([this] {
      deleteRetired();
      return false;
    });
  }
}

void Navigator::setRoot(Gtk::Widget* root) {
  // Setting the same root again does nothing, so it is neither re-added nor retired.
  if (root_ == root) return;
  Gtk::Widget* old = root_;
  root_ = root;
  if (root_ != nullptr) {
    root_->show();
    stack_.add(*root_);
    // The root lies under every page: keep it first in the stack.
    stack_.child_property_position(*root_) = 0;
  }
  if (old != nullptr) {
    // The old root leaves only after the new one is in place, so the stack is never without a
    // root.
    stack_.remove(*old);
    retire(old);  // roots are managed widgets the navigator owns
  }
  // While pages are pushed, the new root stays hidden beneath them.
  showTop();
}

void Navigator::showTop() {
  Gtk::Widget* top = pages_.empty() ? root_ : pages_.back().widget;
  if (top != nullptr) stack_.set_visible_child(*top);
}

Task<std::any> Navigator::push(Gtk::Widget* page) {
  Completer<std::any> result;
  // Shown before adding, because a hidden Stack child cannot become the visible child.
  page->show();
  stack_.add(*page);
  pages_.push_back(Entry{page, result, nullptr});
  showTop();
  // Suspends until the page is popped, yielding the popped value, or closed by setRootClosingAll,
  // yielding an empty std::any.
  co_return co_await result.wait();
}

bool Navigator::pop(std::any result) {
  // With only the root left, returns false, which handleKey passes on as "key not handled".
  if (pages_.empty()) return false;
  Entry entry = pages_.back();
  pages_.pop_back();
  showTop();
  // Removed after the transition so the page fades out instead of vanishing.
  Gtk::Widget* widget = entry.widget;
  // Insensitive during its fade-out, so it takes no more input.
  widget->set_sensitive(false);
  pendingRemovals_.push_back(Glib::signal_timeout().connect(
      [this, widget] {
        // Only deleted if the stack still holds it.
        if (widget->get_parent() == &stack_) {
          stack_.remove(*widget);
          delete widget;  // pages are managed widgets the navigator owns
        }
        return false;
      },
      kPageTransitionMs + 30));
  // The push() task awaiting this page receives the value.
  entry.result.complete(std::move(result));
  return true;
}

bool Navigator::popPage(const Gtk::Widget* page, std::any result) {
  // Ignores a request for any page that is not on top, such as one from a handler of a page
  // beneath.
  if (pages_.empty() || pages_.back().widget != page) return false;
  return pop(std::move(result));
}

bool Navigator::isTopmost(const Gtk::Widget* page) const {
  if (!dialogs_.empty()) return false;
  // Widgets inside the top page or the root count as topmost too; any open dialog makes nothing
  // below it topmost.
  if (pages_.empty()) return page == root_ || (page != nullptr && root_ != nullptr && page->is_ancestor(*root_));
  const Gtk::Widget* top = pages_.back().widget;
  return page == top || (page != nullptr && page->is_ancestor(*const_cast<Gtk::Widget*>(top)));
}

Task<std::any> Navigator::showDialog(Gtk::Widget* content, std::function<bool()> mayDismiss) {
  Completer<std::any> result;
  auto* scrim = Gtk::make_managed<Gtk::EventBox>();
  scrim->get_style_context()->add_class("dialog-scrim");
  scrim->set_hexpand(true);
  scrim->set_vexpand(true);
  auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  frame->get_style_context()->add_class("dialog");
  frame->set_halign(Gtk::ALIGN_CENTER);
  frame->set_valign(Gtk::ALIGN_CENTER);
  frame->pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
  // Clicks inside the dialog do not reach the scrim.
  auto* inner = Gtk::make_managed<Gtk::EventBox>();
  inner->add(*frame);
  inner->set_halign(Gtk::ALIGN_CENTER);
  inner->set_valign(Gtk::ALIGN_CENTER);
  // Swallowing presses on the dialog box keeps them from reaching the scrim handler, which would
  // dismiss.
  inner->signal_button_press_event().connect([](GdkEventButton*) { return true; });
  scrim->add(*inner);
  // A click on the scrim goes through back(), so mayDismiss can veto it just as it vetoes Escape.
  scrim->signal_button_press_event().connect([this](GdkEventButton*) {
    back();
    return true;
  });
  scrim->get_accessible()->set_role(Atk::ROLE_DIALOG);
  scrim->show_all();
  overlay_.add_overlay(*scrim);
  dialogs_.push_back(Entry{scrim, result, std::move(mayDismiss)});
  content->grab_focus();
  co_return co_await result.wait();
}

bool Navigator::closeDialog(std::any result) {
  if (dialogs_.empty()) return false;
  Entry entry = dialogs_.back();
  dialogs_.pop_back();
  static_cast<Gtk::Container&>(overlay_).remove(*entry.widget);
  retire(entry.widget);
  entry.result.complete(std::move(result));
  return true;
}

void Navigator::showNotice(const Glib::ustring& text) { showNotice(text, std::chrono::milliseconds(kNoticeMs)); }

void Navigator::showNotice(const Glib::ustring& text, std::chrono::milliseconds duration) {
  showNotice(text, duration, NoticeAction{});
}

void Navigator::showNotice(const Glib::ustring& text, std::chrono::milliseconds duration, NoticeAction action) {
  noticeLabel_.set_text(text);
  // A default NoticeAction has an empty run, so no button shows.
  noticeAction_ = std::move(action.run);
  const bool hasAction = static_cast<bool>(noticeAction_);
  noticeButton_.set_label(action.label);
  noticeButton_.set_visible(hasAction);
  // A notice without a button lets clicks through to what lies under it; one with a button
  // must take them.
  overlay_.set_overlay_pass_through(noticeRevealer_, !hasAction);
  noticeRevealer_.set_reveal_child(true);
  // A new notice replaces the text and restarts the timer; only one notice is shown at a time.
  noticeTimer_.disconnect();
  noticeTimer_ = Glib::signal_timeout().connect(
      [this] {
        hideNotice();
        return false;
      },
      static_cast<unsigned>(duration.count()));
}

void Navigator::hideNotice() {
  noticeTimer_.disconnect();
  noticeAction_ = nullptr;
  noticeButton_.hide();
  overlay_.set_overlay_pass_through(noticeRevealer_, true);
  noticeRevealer_.set_reveal_child(false);
}

void Navigator::runNoticeAction() {
  // Taken out before hideNotice clears noticeAction_, and run after hiding, so a notice the action
  // shows is not hidden straight away.
  std::function<void()> action = std::move(noticeAction_);
  hideNotice();
  if (action) action();
}

Glib::ustring Navigator::currentNotice() const {
  return noticeRevealer_.get_reveal_child() ? noticeLabel_.get_text() : Glib::ustring();
}

Glib::ustring Navigator::currentNoticeAction() const {
  return noticeRevealer_.get_reveal_child() && noticeAction_ ? noticeButton_.get_label() : Glib::ustring();
}

bool Navigator::back() {
  if (!dialogs_.empty()) {
    const auto& top = dialogs_.back();
    // Returning true still reports the key as handled.
    if (top.mayDismiss && !top.mayDismiss()) return true;  // swallowed: the dialog stays
    return closeDialog();
  }
  return pop();
}

bool Navigator::handleKey(GdkEventKey* event) {
  const bool alt = (event->state & GDK_MOD1_MASK) != 0;
  if (event->keyval == GDK_KEY_Escape && (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK)) == 0) {
    // With nothing to close, Escape is left to other handlers.
    if (dialogs_.empty() && pages_.empty()) return false;
    return back();
  }
  if (alt && (event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left)) return back();
  const auto modifiers = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
  // Exactly Control, with no Alt or Shift, plus z or Z triggers the visible notice's action.
  if (modifiers == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_z || event->keyval == GDK_KEY_Z) && noticeAction_ &&
      noticeRevealer_.get_reveal_child()) {
    runNoticeAction();
    return true;
  }
  return false;
}

AnswerButtons makeAnswerButtons(Navigator& navigator, const Glib::ustring& cancel, const Glib::ustring& confirm,
                                const std::string& confirmIcon) {
  AnswerButtons buttons;
  buttons.row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons.row->set_halign(Gtk::ALIGN_END);
  // Both buttons close whichever dialog is topmost when clicked: cancel answers false, confirm
  // answers true.
  Navigator* closing = &navigator;
  buttons.cancel = makeButton(cancel, "", {"flat"});
  buttons.cancel->signal_clicked().connect([closing] { closing->closeDialog(false); });
  auto* yes = makeButton(confirm, confirmIcon, {"filled"});
  yes->signal_clicked().connect([closing] { closing->closeDialog(true); });
  buttons.row->pack_start(*buttons.cancel, Gtk::PACK_SHRINK);
  buttons.row->pack_start(*yes, Gtk::PACK_SHRINK);
  return buttons;
}

}  // namespace velmorin
