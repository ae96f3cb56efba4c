/*
 * Builds the sign-in page as a centred card and keeps it in step with a LoginScreenState. Widget
 * signals write into the state's text fields or call its operations. refresh() rewrites every
 * label, entry, visibility and sensitivity from the state whenever the state or the locale
 * notifies. syncing_ is raised while refresh() runs, so the changed and clicked signals that its
 * own writes emit are not fed back into the state. Submissions go through submit(), which starts
 * the state's coroutine; the result arrives through a later notification.
 */
#include "features/auth/login_screen.h"

#include "core/auth_store.h"
#include "core/ui/widgets.h"

namespace velmorin {

namespace {
constexpr int kCardWidth = 420;

// Adds a vertical row to `column` with a caption above a stretching entry. It hands the new label
// and entry back through the reference parameters and returns the row, so the caller can hide the
// whole field at once. The mnemonic link lets the caption's access key focus the entry.
Gtk::Box* fieldRow(Gtk::Box& column, Gtk::Label*& label, Gtk::Entry*& entry) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  label = Gtk::make_managed<Gtk::Label>();
  label->set_xalign(0);
  addClasses(*label, {"body-small", "muted", "field-label"});
  entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_hexpand(true);
  label->set_mnemonic_widget(*entry);
  row->pack_start(*label, Gtk::PACK_SHRINK);
  row->pack_start(*entry, Gtk::PACK_SHRINK);
  column.pack_start(*row, Gtk::PACK_SHRINK);
  return row;
}
}  // namespace

LoginScreen::LoginScreen(AppContext context) : context_(std::move(context)) {
  auto scope = context_.scope;
  // Only a weak pointer goes into the language callback, so the state doesn't keep the locale
  // store alive; once the store is gone the callback answers "en".
  std::weak_ptr<LocaleStore> locales = scope->localeStore;
  state_ = LoginScreenState::create(scope->auth, scope->api, [locales] {
    auto store = locales.lock();
    return store ? store->effectiveLanguage() : std::string("en");
  });
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  addClasses(*this, {"velmorin-page", "login-screen"});

  auto* center = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  center->set_valign(Gtk::ALIGN_CENTER);
  center->set_halign(Gtk::ALIGN_CENTER);
  center->set_margin_top(32);
  center->set_margin_bottom(32);
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  card->set_size_request(kCardWidth, -1);
  addClasses(*card, {"card", "login-card"});
  center->pack_start(*card, Gtk::PACK_SHRINK);
  add(*center);

  // Product mark and name.
  auto* brand = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* mark = Gtk::make_managed<Gtk::Box>();
  addClasses(*mark, {"brand-mark"});
  auto* markIcon = makeIcon("mail", 20);
  mark->pack_start(*markIcon, Gtk::PACK_EXPAND_WIDGET);
  mark->set_size_request(36, 36);
  auto* name = Gtk::make_managed<Gtk::Label>("Velmorin");
  addClasses(*name, {"title-medium"});
  brand->pack_start(*mark, Gtk::PACK_SHRINK);
  brand->pack_start(*name, Gtk::PACK_SHRINK);
  card->pack_start(*brand, Gtk::PACK_SHRINK);

  title_ = makeWrappedLabel({"headline-small"});
  subtitle_ = makeWrappedLabel({"body-medium", "muted"});
  card->pack_start(*title_, Gtk::PACK_SHRINK);
  card->pack_start(*subtitle_, Gtk::PACK_SHRINK);
  localService_ = makeWrappedLabel();
  localService_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  addClasses(*localService_, {"body-small", "muted", "local-service"});
  card->pack_start(*localService_, Gtk::PACK_SHRINK);

  auto* modes = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  modes->set_homogeneous(true);
  addClasses(*modes, {"segmented"});
  codeMode_ = Gtk::make_managed<Gtk::ToggleButton>();
  passwordMode_ = Gtk::make_managed<Gtk::ToggleButton>();
  modes->pack_start(*codeMode_);
  modes->pack_start(*passwordMode_);
  card->pack_start(*modes, Gtk::PACK_SHRINK);
  // A click changes the mode only outside refresh(). refresh() runs afterwards in every case, so
  // both toggles snap back to the state's mode; for example, a click on the already active code
  // segment, which untoggles it, is undone.
  codeMode_->signal_clicked().connect([this] {
    if (!syncing_) state_->selectMode(false);
    refresh();
  });
  passwordMode_->signal_clicked().connect([this] {
    if (!syncing_) state_->selectMode(true);
    refresh();
  });

  fieldRow(*card, emailLabel_, email_);
  email_->set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  email_->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  passwordRow_ = fieldRow(*card, passwordLabel_, password_);
  password_->set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  password_->set_invisible_char(U'•');
  setEntryIcon(*password_, Gtk::ENTRY_ICON_SECONDARY, "visibility");
  // The eye icon only flips the state's flag; the entry's visibility, icon and tooltip follow in
  // refresh().
  password_->signal_icon_press().connect(
      [this](Gtk::EntryIconPosition, const GdkEventButton*) { state_->toggleObscurePassword(); });
  codeRow_ = fieldRow(*card, codeLabel_, code_);
  code_->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  code_->set_max_length(12);
  totpRow_ = fieldRow(*card, totpLabel_, totp_);
  totp_->set_input_purpose(Gtk::INPUT_PURPOSE_PIN);
  totp_->set_max_length(12);

  // Each entry is tied to a string field of the state through a member pointer, so one loop wires
  // all four. Typing copies the text into the field unless refresh() is writing it, and Enter in
  // any of them does a normal submit.
  struct Binding {
    Gtk::Entry* entry;
    std::string LoginScreenState::*field;
  };
  for (Binding binding :
       {Binding{email_, &LoginScreenState::email}, Binding{password_, &LoginScreenState::password},
        Binding{code_, &LoginScreenState::code}, Binding{totp_, &LoginScreenState::authenticatorCode}}) {
    binding.entry->signal_changed().connect([this, binding] {
      if (!syncing_) (*state_).*(binding.field) = binding.entry->get_text();
    });
    binding.entry->signal_activate().connect([this] { submit(false); });
  }

  mainButton_ = Gtk::make_managed<Gtk::Button>();
  addClasses(*mainButton_, {"filled", "login-main"});
  auto* mainContent = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  mainContent->set_halign(Gtk::ALIGN_CENTER);
  spinner_ = Gtk::make_managed<Spinner>();
  mainLabel_ = Gtk::make_managed<Gtk::Label>();
  mainContent->pack_start(*spinner_, Gtk::PACK_SHRINK);
  mainContent->pack_start(*mainLabel_, Gtk::PACK_SHRINK);
  mainButton_->add(*mainContent);
  mainButton_->signal_clicked().connect([this] { submit(false); });
  card->pack_start(*mainButton_, Gtk::PACK_SHRINK);

  errorBox_ = Gtk::make_managed<Gtk::Box>();
  addClasses(*errorBox_, {"warning-box"});
  errorLabel_ = Gtk::make_managed<Gtk::Label>();
  errorLabel_->set_line_wrap(true);
  errorLabel_->set_xalign(0);
  errorLabel_->get_accessible()->set_role(Atk::ROLE_ALERT);
  errorBox_->pack_start(*errorLabel_, Gtk::PACK_EXPAND_WIDGET);
  card->pack_start(*errorBox_, Gtk::PACK_SHRINK);

  codeActions_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  codeActions_->set_homogeneous(true);
  changeEmail_ = Gtk::make_managed<Gtk::Button>();
  resend_ = Gtk::make_managed<Gtk::Button>();
  codeActions_->pack_start(*changeEmail_);
  codeActions_->pack_start(*resend_);
  card->pack_start(*codeActions_, Gtk::PACK_SHRINK);
  changeEmail_->signal_clicked().connect([this] { state_->changeEmail(); });
  resend_->signal_clicked().connect([this] { submit(true); });

  // show_all() runs before the first refresh() so that refresh() decides which rows, the error box
  // and the spinner stay visible; showing everything after it would reveal the hidden fields.
  show_all();
  stateSubscription_ = state_->subscribe([this] { refresh(); });
  localeSubscription_ = scope->localeStore->subscribe([this] { refresh(); });
  refresh();
  // Each time the page is mapped, focus moves to the address entry.
  signal_map().connect([this] { email_->grab_focus(); });
}

LoginScreen::~LoginScreen() = default;

// The task is spawned, not awaited; busy state and the outcome reach the widgets through the
// state's notifications.
void LoginScreen::submit(bool resend) { spawn(state_->submit(resend)); }

void LoginScreen::refresh() {
  syncing_ = true;
  const LoginScreenState& s = *state_;
  const bool busy = s.busy();

  title_->set_text(context_.text("signIn"));
  if (s.codeSent() && !s.usePassword()) {
    std::string trimmed = Glib::ustring(s.email).raw();
    trimmed.erase(0, trimmed.find_first_not_of(" \t\n\r"));
    trimmed.erase(trimmed.find_last_not_of(" \t\n\r") + 1);
    subtitle_->set_text(context_.text("codeSent", {{"email", trimmed}}));
  } else {
    subtitle_->set_text(context_.text("signInHint"));
  }

  const std::optional<std::string> localService = s.localServiceUrl();
  if (localService) localService_->set_text(context_.text("localTestService", {{"url", *localService}}));
  localService_->set_visible(localService.has_value());

  codeMode_->set_label(context_.text("emailCode"));
  passwordMode_->set_label(context_.text("password"));
  codeMode_->set_active(!s.usePassword());
  passwordMode_->set_active(s.usePassword());
  // While a request runs, the mode switch, all four entries, the main button and both code actions
  // are made insensitive.
  codeMode_->set_sensitive(!busy);
  passwordMode_->set_sensitive(!busy);

  emailLabel_->set_text(context_.text("email"));
  passwordLabel_->set_text(context_.text("password").uppercase());
  codeLabel_->set_text(context_.text("letterCode"));
  totpLabel_->set_text(context_.text("authCode"));
  // Each entry takes its caption's current text as its accessible name, so the names follow the
  // locale.
  for (auto [label, entry] : {std::pair{emailLabel_, email_}, std::pair{passwordLabel_, password_},
                              std::pair{codeLabel_, code_}, std::pair{totpLabel_, totp_}}) {
    setAccessibleName(*entry, label->get_text());
    entry->set_sensitive(!busy);
  }

  // Entries are written only when they differ from the state, which leaves an entry that already
  // holds the state's text untouched while the user types.
  if (email_->get_text() != s.email) email_->set_text(s.email);
  if (password_->get_text() != s.password) password_->set_text(s.password);
  if (code_->get_text() != s.code) code_->set_text(s.code);
  if (totp_->get_text() != s.authenticatorCode) totp_->set_text(s.authenticatorCode);
  email_->set_editable(!s.emailReadOnly());
  addClasses(*email_, {});
  if (s.emailReadOnly()) {
    email_->get_style_context()->add_class("read-only");
  } else {
    email_->get_style_context()->remove_class("read-only");
  }

  passwordRow_->set_visible(s.usePassword());
  password_->set_visibility(!s.obscurePassword());
  setEntryIcon(*password_, Gtk::ENTRY_ICON_SECONDARY, s.obscurePassword() ? "visibility" : "visibility_off");
  password_->set_icon_tooltip_text(context_.text(s.obscurePassword() ? "showPassword" : "hidePassword"),
                                   Gtk::ENTRY_ICON_SECONDARY);
  codeRow_->set_visible(s.showCodeField());
  totpRow_->set_visible(s.totpRequired());

  // While busy the button shows only the spinner, but its accessible name keeps the action's text.
  mainLabel_->set_text(busy ? Glib::ustring() : context_.text(s.mainButtonKey()));
  mainLabel_->set_visible(!busy);
  spinner_->set_visible(busy);
  spinner_->setSpinning(busy);
  mainButton_->set_sensitive(!busy);
  setAccessibleName(*mainButton_, context_.text(s.mainButtonKey()));

  errorBox_->set_visible(s.error().has_value());
  if (s.error()) errorLabel_->set_text(context_.text(*s.error()));

  codeActions_->set_visible(s.codeSent() && !s.usePassword());
  changeEmail_->set_label(context_.text("changeEmail"));
  changeEmail_->set_sensitive(!busy);
  // Below 1 second the button reads "resend"; otherwise it shows the seconds left, so 30 gives
  // "resendIn" with 30. It becomes sensitive only at 0 or below and when idle.
  resend_->set_label(s.resendSeconds() < 1
                         ? context_.text("resend")
                         : context_.text("resendIn", {{"seconds", std::to_string(s.resendSeconds())}}));
  resend_->set_sensitive(!busy && s.resendSeconds() <= 0);
  syncing_ = false;
}

}  // namespace velmorin
