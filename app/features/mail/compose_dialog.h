// The compose dialog: a new message or a reply, with attachments, sent through the service.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/text/mailto.h"
#include "core/ui/app_context.h"
#include "core/ui/scoped_connection.h"
#include "features/mail/compose_dialog_state.h"

namespace velmorin {

class ComposeDialog : public Gtk::Box {
 public:
  // `pickFiles` lets the user pick files; by default the native file chooser of the scope.
  ComposeDialog(AppContext context, std::vector<MailAccount> accounts, std::optional<MailMessage> replyTo,
                std::string initialBody, ComposeDialogState::PickFiles pickFiles = nullptr);
  // The dialog over an existing state: opened again after an undo or a failed send.
  ComposeDialog(AppContext context, std::shared_ptr<ComposeDialogState> state);
  ~ComposeDialog() override;

  const std::shared_ptr<ComposeDialogState>& state() const { return state_; }

 private:
  void refresh();
  void rebuildAttachments();
  void scrollToEnd();
  void send();
  // Files dropped on the dialog or pasted into its fields are attached as picked ones are.
  void acceptFileDrops(Gtk::Widget& widget);
  void pasteFilesInstead(Gtk::Widget& field);
  void watchClipboard();

  AppContext context_;
  std::shared_ptr<ComposeDialogState> state_;
  Subscription stateSubscription_;
  Subscription localeSubscription_;
  Lifetime lifetime_;
  bool syncing_ = false;
  bool scrollToEndPending_ = false;
  // Whether the clipboard holds files copied in a file manager, as it last said.
  bool clipboardHasFiles_ = false;
  ScopedConnection clipboardOwner_;
  // What the attachment rows show, to rebuild them only when it changes.
  std::optional<std::vector<std::pair<std::string, std::size_t>>> shownAttachments_;

  Gtk::Label* title_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Label* error_ = nullptr;
  Gtk::Label* note_ = nullptr;
  Gtk::Label* fromLabel_ = nullptr;
  Gtk::ComboBoxText* from_ = nullptr;
  Gtk::Label* toLabel_ = nullptr;
  Gtk::Entry* to_ = nullptr;
  Gtk::Label* subjectLabel_ = nullptr;
  Gtk::Entry* subject_ = nullptr;
  Gtk::TextView* body_ = nullptr;
  Gtk::ScrolledWindow* bodyScroller_ = nullptr;
  Gtk::Label* bodyHint_ = nullptr;
  Gtk::Button* attach_ = nullptr;
  Gtk::Label* limits_ = nullptr;
  Gtk::Box* attachmentList_ = nullptr;
  Gtk::Button* cancel_ = nullptr;
  Gtk::Button* send_ = nullptr;
};

// A compose state for the scope's repository; `pickFiles` defaults to the native file chooser.
std::shared_ptr<ComposeDialogState> newComposeState(const AppContext& context, std::vector<MailAccount> accounts,
                                                    std::optional<MailMessage> replyTo, std::string initialBody,
                                                    ComposeDialogState::PickFiles pickFiles = nullptr);

// Shows the compose dialog over the window and waits for it: true when the message was
// accepted, false when the dialog was cancelled. A click outside never closes it; Escape and
// the back action do. Send closes it at once and holds the message for the scope's undo delay
// with a "Sending…" notice and its Undo; an undone or failed send opens the dialog again with
// everything as it was (a failure with its error).
Task<bool> openComposeDialog(AppContext context, std::vector<MailAccount> accounts, std::optional<MailMessage> replyTo,
                             std::string initialText, ComposeDialogState::PickFiles pickFiles = nullptr);
Task<bool> runComposeDialog(AppContext context, std::shared_ptr<ComposeDialogState> state);

// The compose dialog for a new message filled from a mail link (see fillFromMailto).
Task<bool> openMailtoCompose(AppContext context, std::vector<MailAccount> accounts, MailtoDraft draft);

}  // namespace velmorin
