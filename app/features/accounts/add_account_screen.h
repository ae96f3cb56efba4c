// The add-mailbox page: choose the service, then enter the credentials (with the server
// settings for a mailbox of no known service).
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "core/ui/app_context.h"
#include "core/ui/scoped_connection.h"
#include "core/ui/widgets.h"
#include "features/accounts/add_account_screen_state.h"

namespace velmorin {

// ProviderAvatar is only declared here; nothing in this header depends on its layout.
class ProviderAvatar;

// A Gtk::Box page that keeps its data in an AddAccountState and its widgets in the pointer fields
// below, grouped by the choose step and the credentials step; every widget pointer starts null.
class AddAccountScreen : public Gtk::Box {
 public:
  AddAccountScreen(AppContext context, std::optional<std::string> initialServiceId);
  ~AddAccountScreen() override;

  // Dereferences state_ with no null check and hands out the same state object the screen holds.
  AddAccountState& state() { return *state_; }

 private:
  // The widgets of one server's settings: a host entry, a port entry and a security combo box,
  // each with its caption label, plus error labels for host and port only; imap_ and smtp_ are the
  // two instances.
  struct ServerRow {
    Gtk::Label* hostLabel = nullptr;
    Gtk::Entry* host = nullptr;
    Gtk::Label* hostError = nullptr;
    Gtk::Label* portLabel = nullptr;
    Gtk::Entry* port = nullptr;
    Gtk::Label* portError = nullptr;
    Gtk::Label* securityLabel = nullptr;
    Gtk::ComboBoxText* security = nullptr;
  };

  void buildChooseStep(Gtk::Box& column);
  void buildCredentialsStep(Gtk::Box& column);
  // The row is taken by non-const reference together with a flag for the SMTP variant, and a grid
  // is returned for the caller to place.
  Gtk::Grid* buildServerRow(ServerRow& row, bool smtp);
  void rebuildGuide();
  void layoutTiles(int width);
  void refresh();
  void pastePassword();
  void leave();

  AppContext context_;
  // A shared pointer because AddAccountState can only be made through its create, and its submit
  // relies on weak_from_this, which needs the state to be owned by a shared pointer.
  std::shared_ptr<AddAccountState> state_;
  // As members, both subscriptions live exactly as long as the screen.
  Subscription stateSubscription_;
  Subscription localeSubscription_;
  bool syncing_ = false;
  std::string shownService_;
  std::string guideKey_;
  std::string shownDetected_ = "-";
  // Zero until a column count is stored; layoutTiles receives the available width.
  int tileColumns_ = 0;
  ScopedConnection focusIdle_;

  Gtk::Button* topBack_ = nullptr;
  Gtk::Label* title_ = nullptr;
  Gtk::Stack* stack_ = nullptr;

  // Choose step.
  Gtk::Box* chooseStep_ = nullptr;
  Gtk::Label* chooseHeading_ = nullptr;
  Gtk::Label* chooseHint_ = nullptr;
  Gtk::Box* detectedSlot_ = nullptr;
  Gtk::Entry* chooseEmail_ = nullptr;
  Gtk::Label* chooseEmailError_ = nullptr;
  Gtk::Button* continue_ = nullptr;
  Gtk::Label* orPick_ = nullptr;
  Gtk::Grid* tiles_ = nullptr;
  std::vector<Gtk::Button*> tileButtons_;
  std::vector<Gtk::Label*> tileLabels_;

  // Credentials step.
  Gtk::Box* credentialsStep_ = nullptr;
  Gtk::Box* headerAvatarSlot_ = nullptr;
  Gtk::Label* serviceName_ = nullptr;
  Gtk::Label* serviceInfo_ = nullptr;
  Gtk::Button* change_ = nullptr;
  Gtk::Box* errorNotice_ = nullptr;
  Gtk::Label* errorText_ = nullptr;
  Gtk::Button* errorClose_ = nullptr;
  Gtk::Label* emailLabel_ = nullptr;
  Gtk::Entry* email_ = nullptr;
  Gtk::Label* emailError_ = nullptr;
  Gtk::Label* passwordLabel_ = nullptr;
  Gtk::Entry* password_ = nullptr;
  Gtk::Button* paste_ = nullptr;
  Gtk::Button* reveal_ = nullptr;
  Gtk::Image* revealIcon_ = nullptr;
  Gtk::Label* passwordHelp_ = nullptr;
  Gtk::Label* passwordError_ = nullptr;
  Gtk::Box* guideSlot_ = nullptr;
  Gtk::Box* guessedNotice_ = nullptr;
  Gtk::Label* guessedText_ = nullptr;
  Gtk::Label* displayNameLabel_ = nullptr;
  Gtk::Entry* displayName_ = nullptr;
  Gtk::Box* servers_ = nullptr;
  Gtk::Button* serversHeader_ = nullptr;
  Gtk::Label* serversTitle_ = nullptr;
  Gtk::Label* serversSummary_ = nullptr;
  Gtk::Image* serversArrow_ = nullptr;
  Gtk::Revealer* serversBody_ = nullptr;
  Gtk::Label* usernameLabel_ = nullptr;
  Gtk::Entry* username_ = nullptr;
  Gtk::Label* imapTitle_ = nullptr;
  Gtk::Label* smtpTitle_ = nullptr;
  // One ServerRow per server, held by value, so their pointer fields need no separate allocation.
  ServerRow imap_;
  ServerRow smtp_;
  Gtk::Button* back_ = nullptr;
  Gtk::Button* connect_ = nullptr;
  Gtk::Image* connectIcon_ = nullptr;
  Spinner* connectSpinner_ = nullptr;
  Gtk::Label* connectLabel_ = nullptr;
};

// Pushes the add-mailbox page and waits for it: the trimmed address of the connected mailbox,
// or none when the user left without connecting one.
Task<std::optional<std::string>> openAddAccountScreen(AppContext context,
                                                      std::optional<std::string> serviceId = std::nullopt);

}  // namespace velmorin
