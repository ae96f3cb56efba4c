// The window's page stack, modal dialogs and transient notices.
//
// The root content (the router) sits at the bottom; pages pushed over it return a result when
// they are popped. Dialogs are modal layers inside the window with a scrim. Notices appear at
// the bottom of the window and go away by themselves.
#pragma once

#include <gtkmm.h>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/task.h"
#include "core/ui/scoped_connection.h"

namespace velmorin {

class Navigator {
 public:
  Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;
  ~Navigator();

  // The widget to put into the window.
  Gtk::Widget& widget() { return overlay_; }

  // Replaces the content under all pages (the router's choice).
  void setRoot(Gtk::Widget* root);

  // Pushes a page (managed widget, owned by the navigator from now on) and waits for its
  // result; the back action gives an empty result.
  Task<std::any> push(Gtk::Widget* page);
  // Pops the topmost page with `result`. Returns false when no page is pushed.
  bool pop(std::any result = {});
  // Pops `page` with `result` only while it is the topmost page: a page that closes itself
  // after a wait (a request that ends late) never closes whatever has replaced it.
  bool popPage(const Gtk::Widget* page, std::any result = {});
  // Replaces the root and closes every page and dialog (their awaiters get an empty result),
  // as when the session they belong to has ended. The awaiters resume only once the old root,
  // pages and dialogs are gone, so nothing of theirs acts on them any more.
  void setRootClosingAll(Gtk::Widget* root);
  // True when `page` is the topmost thing the user sees: the topmost pushed page, or the root
  // when nothing is pushed; never while a dialog is open.
  bool isTopmost(const Gtk::Widget* page) const;
  std::size_t pageCount() const { return pages_.size(); }

  // Opens a modal dialog over everything and waits for its result. `mayDismiss` is asked
  // before Escape, the back action or a click on the scrim closes it (with an empty result).
  Task<std::any> showDialog(Gtk::Widget* content, std::function<bool()> mayDismiss = nullptr);
  bool closeDialog(std::any result = {});
  bool hasDialog() const { return !dialogs_.empty(); }

  // A short message at the bottom of the window, for the default time or for `duration`.
  void showNotice(const Glib::ustring& text);
  void showNotice(const Glib::ustring& text, std::chrono::milliseconds duration);
  // The same with one button after the text (an "Undo"): the button, or Ctrl+Z while the notice
  // shows, hides the notice and runs `action`. A later notice replaces the button with itself.
  struct NoticeAction {
    Glib::ustring label;
    std::function<void()> run;
  };
  void showNotice(const Glib::ustring& text, std::chrono::milliseconds duration, NoticeAction action);
  Glib::ustring currentNotice() const;
  // The label of the current notice's button, empty when it has none or no notice shows.
  Glib::ustring currentNoticeAction() const;

  // The back action (Escape, Alt+Left, a page's back button): closes the dialog if it may be
  // dismissed, else pops the topmost page. Returns whether anything happened.
  bool back();

  // Keys the navigator handles for the window (Escape, Alt+Left); true when used.
  bool handleKey(GdkEventKey* event);

 private:
  struct Entry {
    Gtk::Widget* widget;
    Completer<std::any> result;
    std::function<bool()> mayDismiss;
  };
  void showTop();

  Gtk::Overlay overlay_;
  Gtk::Stack stack_;
  Gtk::Widget* root_ = nullptr;
  std::vector<Entry> pages_;
  std::vector<Entry> dialogs_;
  Gtk::Revealer noticeRevealer_;
  Gtk::Label noticeLabel_;
  Gtk::Button noticeButton_;
  std::function<void()> noticeAction_;
  void hideNotice();
  void runNoticeAction();
  ScopedConnection noticeTimer_;
  std::vector<ScopedConnection> pendingRemovals_;
  // Roots and dialogs taken off the screen, deleted once the handler that removed them (often
  // one of their own) has returned. A managed widget outlives its removal from a container.
  std::vector<Gtk::Widget*> retired_;
  // Results to hand out once the retired widgets are deleted (pages and dialogs closed all at
  // once).
  std::vector<Completer<std::any>> closedAwaiters_;
  ScopedConnection retireIdle_;
  void retire(Gtk::Widget* widget);
  void deleteRetired();
};

// The buttons at the end of a yes-or-no dialog: `cancel` (flat) closes the dialog with false,
// `confirm` (filled, with `confirmIcon`) with true.
struct AnswerButtons {
  Gtk::Box* row;
  Gtk::Button* cancel;
};
AnswerButtons makeAnswerButtons(Navigator& navigator, const Glib::ustring& cancel, const Glib::ustring& confirm,
                                const std::string& confirmIcon = {});

}  // namespace velmorin
