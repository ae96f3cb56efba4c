// The sign-in screen: e-mailed code or password, with an authenticator code when asked.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "core/ui/app_context.h"
#include "core/ui/widgets.h"
#include "features/auth/login_screen_state.h"

namespace velmorin {

// A scrolling page that holds the sign-in card; it owns its LoginScreenState and redraws from it
// on each notification.
class LoginScreen : public Gtk::ScrolledWindow {
 public:
  explicit LoginScreen(AppContext context);
  ~LoginScreen() override;

  LoginScreenState& state() { return *state_; }

 private:
  Gtk::Entry* makeField(Gtk::Box& column, Gtk::Label*& label);
  void refresh();
  void submit(bool resend);

  AppContext context_;
  std::shared_ptr<LoginScreenState> state_;
  // Held for the screen's lifetime so that refresh() runs on changes of the state and of the
  // locale.
  Subscription stateSubscription_;
  Subscription localeSubscription_;
  // True while refresh() writes into the widgets; the signal handlers skip writing to the state
  // then.
  bool syncing_ = false;

  // The constructor creates these widgets with make_managed, so their containers own them and
  // these pointers only refer to them.
  Gtk::Label* title_ = nullptr;
  Gtk::Label* subtitle_ = nullptr;
  Gtk::Label* localService_ = nullptr;  // shown only when the service is on this machine
  Gtk::ToggleButton* codeMode_ = nullptr;
  Gtk::ToggleButton* passwordMode_ = nullptr;
  Gtk::Label* emailLabel_ = nullptr;
  Gtk::Entry* email_ = nullptr;
  Gtk::Box* passwordRow_ = nullptr;
  Gtk::Label* passwordLabel_ = nullptr;
  Gtk::Entry* password_ = nullptr;
  Gtk::Box* codeRow_ = nullptr;
  Gtk::Label* codeLabel_ = nullptr;
  Gtk::Entry* code_ = nullptr;
  Gtk::Box* totpRow_ = nullptr;
  Gtk::Label* totpLabel_ = nullptr;
  Gtk::Entry* totp_ = nullptr;
  Gtk::Button* mainButton_ = nullptr;
  Gtk::Label* mainLabel_ = nullptr;
  Spinner* spinner_ = nullptr;
  Gtk::Box* errorBox_ = nullptr;
  Gtk::Label* errorLabel_ = nullptr;
  Gtk::Box* codeActions_ = nullptr;
  Gtk::Button* changeEmail_ = nullptr;
  Gtk::Button* resend_ = nullptr;
};

}  // namespace velmorin
