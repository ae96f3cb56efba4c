// The mailbox accounts page: every connected mailbox with its state; add, repair, disconnect.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <memory>

#include "core/ui/app_context.h"
#include "core/ui/widgets.h"
#include "features/accounts/accounts_screen_state.h"

namespace velmorin {

// A vertical GTK page box that holds its AccountsScreenState through a shared pointer, so the
// state's coroutines can tell from a weak pointer when the page is gone.
class AccountsScreen : public Gtk::Box {
 public:
  // pollInterval is handed to the state; by default it is the state's kPollInterval of 5000 ms.
  explicit AccountsScreen(AppContext context,
                          std::chrono::milliseconds pollInterval = AccountsScreenState::kPollInterval);

  AccountsScreenState& state() { return *state_; }

 private:
  // Its result type matches the state's confirmDisconnect hook.
  Task<std::optional<bool>> confirmDisconnect(const MailAccount& account);
  // Its result type matches the state's askPassword hook.
  Task<std::optional<std::string>> askPassword(const MailAccount& account);
  Gtk::Widget* makeCard(const MailAccount& account);
  void refresh();

  AppContext context_;
  std::shared_ptr<AccountsScreenState> state_;
  Subscription stateSubscription_;
  Subscription localeSubscription_;

  Gtk::Button* back_ = nullptr;
  Gtk::Label* title_ = nullptr;
  Gtk::Button* refresh_ = nullptr;
  Gtk::Button* add_ = nullptr;
  Gtk::Stack* body_ = nullptr;
  Spinner* spinner_ = nullptr;
  Gtk::Label* errorText_ = nullptr;
  Gtk::Button* retry_ = nullptr;
  Gtk::Label* emptyTitle_ = nullptr;
  Gtk::Label* emptyHint_ = nullptr;
  Gtk::Button* emptyAdd_ = nullptr;
  Gtk::Box* banner_ = nullptr;
  Gtk::Label* bannerText_ = nullptr;
  Gtk::Button* bannerDismiss_ = nullptr;
  Gtk::Box* cards_ = nullptr;
};

// Pushes the accounts page and waits until it is closed.
Task<void> openAccountsScreen(AppContext context);

}  // namespace velmorin
