/*
 * Builds the two-step add-mailbox page on top of AddAccountState: a choose step with an address
 * field and a grid of service tiles, and a credentials step with address, app password, display
 * name and, for the "other" service, collapsible IMAP and SMTP server rows. Widgets are built once
 * in the constructor; each state or locale change calls refresh, which copies every value, text
 * and error from the state into the widgets while syncing_ is set, so their change handlers do not
 * write those values back. User edits flow the other way, from each widget's signal into a state
 * setter or field. The state's onConnected pops this page with the address, and
 * openAddAccountScreen awaits that pop and returns it, or none when the page is left.
 */
#include "features/accounts/add_account_screen.h"

#include <glib.h>

#include <array>

#include "core/mail_repository.h"
#include "core/text/unicode.h"
#include "core/ui/widgets.h"
#include "features/accounts/provider_avatar.h"

namespace velmorin {

namespace {
// Width of the content column in pixels; the stack is capped at this plus 32, and the tile grid is
// first laid out for this width, which gives three columns.
constexpr int kColumnWidth = 600;
constexpr int kTileGap = 10;
// Crossfade length between the two steps, in milliseconds.
constexpr unsigned kStepTransitionMs = 220;

// Appends per-service rules to the fixed stylesheet: each service id becomes a class suffix, so
// tiles and guide step numbers take that service's colour at different opacities.
void installScreenCss() {
  std::string css = R"(
.add-account .step-heading { font-size: 22px; font-weight: 600; }
.add-account .notice-box { border-radius: 12px; padding: 10px 12px; }
.add-account .notice-error { background-color: alpha(@error, 0.08); border: 1px solid alpha(@error, 0.35); }
.add-account .notice-error .notice-icon { color: @error; }
.add-account .notice-info { background-color: alpha(@primary, 0.08); border: 1px solid alpha(@primary, 0.35); }
.add-account .notice-info .notice-icon { color: @primary; }
.add-account .password-guide { border-radius: 12px; padding: 12px 14px; background-color: @surfaceContainerLow;
  border: 1px solid alpha(@outline, 0.5); }
.add-account .server-section { border-radius: 12px; border: 1px solid alpha(@outline, 0.5); }
.add-account .server-header { border-radius: 12px; padding: 10px 12px; background: none; border: none; }
.add-account .server-header:hover { background-color: @hoverColor; }
.add-account .field-error { color: @error; font-size: 12px; }
.add-account .continue-button { min-height: 48px; }
.add-account .service-tile { border-radius: 14px; padding: 10px 12px; background-color: @surfaceContainerLow;
  border: 1px solid alpha(@outline, 0.5); transition: 200ms; }
.add-account .or-label { font-size: 12px; }
)";
  for (const MailServiceInfo& service : mailServices()) {
    const std::string tile = ".add-account .service-tile.svc-" + service.id;
    // Example: a service with id "x" gets rules for .service-tile.svc-x:hover,
    // .service-tile.svc-x.selected and .step-number.svc-x.
    css += tile + ":hover { background-color: " + cssRgba(service.color, 0.06) + "; }\n";
    css += tile + ".selected { background-color: " + cssRgba(service.color, 0.08) +
           "; border-color: " + cssRgba(service.color, 0.6) + "; }\n";
    css += ".add-account .step-number.svc-" + service.id +
           " { min-width: 22px; min-height: 22px; border-radius: 11px; " +
           "background-color: " + cssRgba(service.color, 0.14) + "; color: " + cssRgba(service.color, 1.0) +
           "; font-size: 12px; font-weight: 600; }\n";
  }
  installCss("add-account-screen", css);
}

// Passing a class list replaces both default classes rather than adding to them.
Gtk::Label* smallLabel(std::initializer_list<const char*> classes = {"body-small", "muted"}) {
  return makeWrappedLabel(classes);
}

// A labelled text field: the label above, the entry, then its error message.
Gtk::Box* field(Gtk::Label*& label, Gtk::Entry*& entry, Gtk::Label*& error) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  label = smallLabel();
  entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_hexpand(true);
  // The mnemonic link makes the label's access key focus the entry.
  label->set_mnemonic_widget(*entry);
  // The error label starts empty; showError later shows or hides it.
  error = smallLabel({"field-error"});
  box->pack_start(*label, Gtk::PACK_SHRINK);
  box->pack_start(*entry, Gtk::PACK_SHRINK);
  box->pack_start(*error, Gtk::PACK_SHRINK);
  return box;
}

// A notice: an icon and a wrapped text (in `text`) in a box of the notice style `kind`.
Gtk::Box* notice(const char* kind, const std::string& icon, Gtk::Label*& text) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  addClasses(*box, {"notice-box", kind});
  auto* image = makeIcon(icon, 20);
  addClasses(*image, {"notice-icon"});
  text = makeWrappedLabel();
  box->pack_start(*image, Gtk::PACK_SHRINK);
  box->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  return box;
}

// A missing message hides the label; text is resolved in the given language only when present, so
// a hidden label keeps its last text.
void showError(Gtk::Label& label, const std::optional<ScreenText>& message, const std::string& language) {
  label.set_visible(message.has_value());
  if (message) label.set_text(message->resolve(language));
}

// Only differing text is written, so refresh does not rewrite entries that already match the
// state.
void setText(Gtk::Entry& entry, const std::string& text) {
  if (entry.get_text() != text) entry.set_text(text);
}

// The platform's own word for "paste", without its mnemonic.
Glib::ustring pasteWord() {
  // Looked up in GTK 3's own translation domain, so the word follows the desktop language rather
  // than the app's.
  std::string word = g_dgettext("gtk30", "_Paste");
  // Removes every underscore, so "_Paste" becomes "Paste".
  std::erase(word, '_');
  return word;
}
}  // namespace

AddAccountScreen::AddAccountScreen(AppContext context, std::optional<std::string> initialServiceId)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
  installScreenCss();
  addClasses(*this, {"velmorin-page", "add-account"});
  state_ = AddAccountState::create(context_.scope->mailRepository, context_.scope->channels.urlOpener,
                                   std::move(initialServiceId));

  const PageTopBar top = makePageTopBar("Back");
  topBack_ = top.back;
  // On the credentials step Back returns to the choose step when the state allows it; otherwise,
  // including on the choose step, it leaves the page with no result.
  topBack_->signal_clicked().connect([this] {
    if (state_->step() == 1 && state_->canGoBack()) {
      state_->backToChoose();
    } else {
      leave();
    }
  });
  title_ = top.title;
  pack_start(*top.bar, Gtk::PACK_SHRINK);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  stack_ = Gtk::make_managed<Gtk::Stack>();
  stack_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  stack_->set_transition_duration(kStepTransitionMs);
  // Same width for both steps but not the same height, with size interpolation, so a step change
  // animates the height.
  stack_->set_hhomogeneous(true);
  stack_->set_vhomogeneous(false);
  stack_->set_interpolate_size(true);
  setMargins(*stack_, 16, 16, 16, 24);
  // A width-capped column in a scroller that scrolls only vertically, so the page never scrolls
  // sideways.
  scroller->add(*makeMaxWidth(*stack_, kColumnWidth + 32));
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  chooseStep_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  credentialsStep_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  buildChooseStep(*chooseStep_);
  buildCredentialsStep(*credentialsStep_);
  // These page names are what refresh switches between.
  stack_->add(*chooseStep_, "choose");
  stack_->add(*credentialsStep_, "credentials");

  // show_all runs before the first refresh, so refresh's set_visible calls decide what stays
  // hidden.
  show_all();
  state_->onServiceSelected = [this] {
    // After the next frame, so the credentials step is there to take the focus.
    focusIdle_.disconnect();
    // Any pending focus idle is disconnected first, so two quick selections focus once. An address
    // that already has '@' sends focus to the password, otherwise to the address; returning false
    // runs the idle once.
    focusIdle_ = Glib::signal_idle().connect([this] {
      if (state_->email().find('@') != std::string::npos) {
        password_->grab_focus();
      } else {
        email_->grab_focus();
      }
      return false;
    });
  };
  // Only this page closes: a success that ends after the user left must not close the next.
  state_->onConnected = [this](const std::string& address) {
    // popPage is given this page, and the result is the address wrapped in an optional<string>,
    // which openAddAccountScreen unwraps.
    context_.navigator->popPage(this, std::optional<std::string>(address));
  };
  stateSubscription_ = state_->subscribe([this] { refresh(); });
  localeSubscription_ = context_.scope->localeStore->subscribe([this] { refresh(); });
  // The first refresh runs with no transition, so the opening step appears without a crossfade;
  // the duration is restored afterwards.
  stack_->set_transition_duration(0);
  refresh();
  stack_->set_transition_duration(kStepTransitionMs);
  // On each map the choose step focuses its address field; the credentials step focuses the
  // address only while it lacks '@', and otherwise leaves focus alone.
  signal_map().connect([this] {
    if (state_->step() == 0) {
      chooseEmail_->grab_focus();
    } else if (state_->email().find('@') == std::string::npos) {
      email_->grab_focus();
    }
  });
}

AddAccountScreen::~AddAccountScreen() {
  // The callbacks capture this page; clearing them means a state still referenced elsewhere never
  // calls into a destroyed page.
  state_->onServiceSelected = nullptr;
  state_->onConnected = nullptr;
}

// An empty optional as result, which openAddAccountScreen returns as none.
void AddAccountScreen::leave() { context_.navigator->popPage(this, std::optional<std::string>()); }

void AddAccountScreen::buildChooseStep(Gtk::Box& column) {
  chooseHeading_ = Gtk::make_managed<Gtk::Label>();
  chooseHeading_->set_xalign(0);
  addClasses(*chooseHeading_, {"step-heading"});
  chooseHint_ = smallLabel({"body-medium", "muted"});
  column.pack_start(*chooseHeading_, Gtk::PACK_SHRINK);
  column.pack_start(*chooseHint_, Gtk::PACK_SHRINK);

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  detectedSlot_ = Gtk::make_managed<Gtk::Box>();
  detectedSlot_->set_size_request(28, 28);
  detectedSlot_->set_valign(Gtk::ALIGN_CENTER);
  chooseEmail_ = Gtk::make_managed<Gtk::Entry>();
  chooseEmail_->set_hexpand(true);
  chooseEmail_->set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  chooseEmail_->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  chooseEmail_->set_placeholder_text("name@example.com");
  chooseEmail_->signal_changed().connect([this] {
    // syncing_ drops the changes caused by refresh writing the state's own text back, so only user
    // edits reach setEmail; every other handler here does the same.
    if (!syncing_) state_->setEmail(chooseEmail_->get_text());
  });
  // Enter in the address field does the same as the Continue button.
  chooseEmail_->signal_activate().connect([this] { state_->continueWithEmail(); });
  // Made without text; refresh sets its content in the current language, as for the other buttons
  // and labels built empty.
  continue_ = makeButton("", "", {"filled", "continue-button"});
  continue_->signal_clicked().connect([this] { state_->continueWithEmail(); });
  row->pack_start(*detectedSlot_, Gtk::PACK_SHRINK);
  row->pack_start(*chooseEmail_, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*continue_, Gtk::PACK_SHRINK);
  column.pack_start(*row, Gtk::PACK_SHRINK);
  chooseEmailError_ = smallLabel({"field-error"});
  column.pack_start(*chooseEmailError_, Gtk::PACK_SHRINK);

  auto* divider = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* left = Gtk::make_managed<Gtk::Separator>();
  auto* right = Gtk::make_managed<Gtk::Separator>();
  left->set_valign(Gtk::ALIGN_CENTER);
  right->set_valign(Gtk::ALIGN_CENTER);
  orPick_ = Gtk::make_managed<Gtk::Label>();
  addClasses(*orPick_, {"or-label", "muted"});
  divider->pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
  divider->pack_start(*orPick_, Gtk::PACK_SHRINK);
  divider->pack_start(*right, Gtk::PACK_EXPAND_WIDGET);
  column.pack_start(*divider, Gtk::PACK_SHRINK);

  tiles_ = Gtk::make_managed<Gtk::Grid>();
  tiles_->set_row_spacing(kTileGap);
  tiles_->set_column_spacing(kTileGap);
  tiles_->set_column_homogeneous(true);
  for (const MailServiceInfo& service : mailServices()) {
    auto* tile = Gtk::make_managed<Gtk::Button>();
    addClasses(*tile, {"service-tile"});
    // The svc-<id> class ties the tile to its generated colour rules.
    tile->get_style_context()->add_class("svc-" + service.id);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    content->pack_start(*Gtk::make_managed<ProviderAvatar>(service, 34), Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<Gtk::Label>(service.name);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_xalign(0);
    content->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    tile->add(*content);
    const std::string id = service.id;
    // Only the id is captured; the service is looked up again on each click.
    tile->signal_clicked().connect([this, id] { state_->selectService(mailServiceById(id)); });
    // tileButtons_ and tileLabels_ follow the order of mailServices(), which refresh relies on
    // when it indexes them.
    tileButtons_.push_back(tile);
    tileLabels_.push_back(label);
  }
  column.pack_start(*tiles_, Gtk::PACK_SHRINK);
  layoutTiles(kColumnWidth);
  // Each later allocation of the column re-lays the tiles, which only acts when the width crosses
  // 480.
  column.signal_size_allocate().connect([this](Gtk::Allocation& allocation) { layoutTiles(allocation.get_width()); });
}

void AddAccountScreen::layoutTiles(int width) {
  // Example: at 480 or wider there are 3 columns, so index 3 sits at column 0, row 1; narrower
  // gives 2 columns and index 3 at column 1, row 1. An unchanged count returns early.
  const int columns = width >= 480 ? 3 : 2;
  if (columns == tileColumns_) return;
  tileColumns_ = columns;
  auto place = [this, columns] {
    // Held while detached: a managed widget taken out of its container would be destroyed.
    for (auto* tile : tileButtons_) {
      tile->reference();
      // Only tiles already in the grid are removed; on the first placement none are.
      if (tile->get_parent() == tiles_) tiles_->remove(*tile);
    }
    for (std::size_t i = 0; i < tileButtons_.size(); ++i) {
      tiles_->attach(*tileButtons_[i], static_cast<int>(i) % columns, static_cast<int>(i) / columns);
      // The extra reference is dropped once the grid holds the tile again.
      tileButtons_[i]->unreference();
    }
    tiles_->show_all();
  };
  // An empty grid is filled at once, while the step is built; a grid that already has children is
  // re-placed later.
  if (tiles_->get_children().empty()) {
    place();
    return;
  }
  // Re-placed from an idle: the grid may not change its children during size allocation.
  Glib::signal_idle().connect_once(sigc::track_obj(place, *this));
}

void AddAccountScreen::buildCredentialsStep(Gtk::Box& column) {
  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  headerAvatarSlot_ = Gtk::make_managed<Gtk::Box>();
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  names->set_valign(Gtk::ALIGN_CENTER);
  serviceName_ = Gtk::make_managed<Gtk::Label>();
  serviceName_->set_xalign(0);
  addClasses(*serviceName_, {"title-medium"});
  serviceInfo_ = smallLabel({"body-small", "muted"});
  names->pack_start(*serviceName_, Gtk::PACK_SHRINK);
  names->pack_start(*serviceInfo_, Gtk::PACK_SHRINK);
  change_ = makeButton("", "", {"outlined"});
  change_->set_valign(Gtk::ALIGN_CENTER);
  // Change returns to the choose step; refresh shows it only when the state can go back.
  change_->signal_clicked().connect([this] { state_->backToChoose(); });
  header->pack_start(*headerAvatarSlot_, Gtk::PACK_SHRINK);
  header->pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  header->pack_end(*change_, Gtk::PACK_SHRINK);
  column.pack_start(*header, Gtk::PACK_SHRINK);

  errorNotice_ = notice("notice-error", "error", errorText_);
  // The error text has the alert role, so assistive technology announces it.
  errorText_->get_accessible()->set_role(Atk::ROLE_ALERT);
  errorClose_ = makeIconButton("close", "", 16);
  // Dismiss clears the state's error; the next refresh hides the notice.
  errorClose_->signal_clicked().connect([this] { state_->dismissError(); });
  errorNotice_->pack_start(*errorClose_, Gtk::PACK_SHRINK);
  column.pack_start(*errorNotice_, Gtk::PACK_SHRINK);

  column.pack_start(*field(emailLabel_, email_, emailError_), Gtk::PACK_SHRINK);
  setEntryIcon(*email_, Gtk::ENTRY_ICON_PRIMARY, "alternate_email");
  email_->set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  email_->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  email_->signal_changed().connect([this] {
    if (!syncing_) state_->setEmail(email_->get_text());
  });
  // Enter in the address moves on to the password.
  email_->signal_activate().connect([this] { password_->grab_focus(); });

  auto* passwordBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  passwordLabel_ = smallLabel();
  auto* passwordRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  password_ = Gtk::make_managed<Gtk::Entry>();
  password_->set_hexpand(true);
  password_->set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  password_->set_invisible_char(U'•');
  setEntryIcon(*password_, Gtk::ENTRY_ICON_PRIMARY, "key");
  passwordLabel_->set_mnemonic_widget(*password_);
  password_->signal_changed().connect([this] {
    // The password is written straight into the state's public field, with no setter.
    if (!syncing_) state_->password = password_->get_text();
  });
  password_->signal_activate().connect([this] {
    // Enter submits only when no submission is running; the Connect button instead relies on
    // refresh making it insensitive while submitting.
    if (!state_->submitting()) spawn(state_->submit());
  });
  // The button's name is the platform's paste word; pastePassword reads the clipboard
  // asynchronously.
  paste_ = makeIconButton("content_paste", pasteWord());
  paste_->signal_clicked().connect([this] { pastePassword(); });
  reveal_ = Gtk::make_managed<Gtk::Button>();
  addClasses(*reveal_, {"flat-icon"});
  revealIcon_ = makeIcon("visibility", 20);
  reveal_->add(*revealIcon_);
  // Only toggles the state's flag; refresh sets the entry's visibility and swaps the icon.
  reveal_->signal_clicked().connect([this] { state_->toggleObscurePassword(); });
  passwordRow->pack_start(*password_, Gtk::PACK_EXPAND_WIDGET);
  passwordRow->pack_start(*paste_, Gtk::PACK_SHRINK);
  passwordRow->pack_start(*reveal_, Gtk::PACK_SHRINK);
  passwordHelp_ = smallLabel();
  // The hint is held to two lines, ending in an ellipsis.
  passwordHelp_->set_lines(2);
  passwordHelp_->set_ellipsize(Pango::ELLIPSIZE_END);
  passwordError_ = smallLabel({"field-error"});
  passwordBox->pack_start(*passwordLabel_, Gtk::PACK_SHRINK);
  passwordBox->pack_start(*passwordRow, Gtk::PACK_SHRINK);
  passwordBox->pack_start(*passwordHelp_, Gtk::PACK_SHRINK);
  passwordBox->pack_start(*passwordError_, Gtk::PACK_SHRINK);
  column.pack_start(*passwordBox, Gtk::PACK_SHRINK);

  guideSlot_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  column.pack_start(*guideSlot_, Gtk::PACK_SHRINK);
  guessedNotice_ = notice("notice-info", "wand_stars", guessedText_);
  column.pack_start(*guessedNotice_, Gtk::PACK_SHRINK);

  Gtk::Label* unusedError = nullptr;
  column.pack_start(*field(displayNameLabel_, displayName_, unusedError), Gtk::PACK_SHRINK);
  // This field never shows an error, and no_show_all keeps show_all from showing its error label.
  unusedError->set_no_show_all(true);
  setEntryIcon(*displayName_, Gtk::ENTRY_ICON_PRIMARY, "person");
  displayName_->signal_changed().connect([this] {
    if (!syncing_) state_->displayName = displayName_->get_text();
  });

  // Server settings (Other only).
  servers_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  addClasses(*servers_, {"server-section"});
  serversHeader_ = Gtk::make_managed<Gtk::Button>();
  addClasses(*serversHeader_, {"server-header"});
  auto* headerRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  serversTitle_ = Gtk::make_managed<Gtk::Label>();
  addClasses(*serversTitle_, {"title-small"});
  serversSummary_ = Gtk::make_managed<Gtk::Label>();
  serversSummary_->set_ellipsize(Pango::ELLIPSIZE_END);
  serversSummary_->set_xalign(1);
  addClasses(*serversSummary_, {"body-small", "muted"});
  serversArrow_ = makeIcon("keyboard_arrow_down", 20);
  headerRow->pack_start(*makeIcon("tune", 20), Gtk::PACK_SHRINK);
  headerRow->pack_start(*serversTitle_, Gtk::PACK_SHRINK);
  headerRow->pack_start(*serversSummary_, Gtk::PACK_EXPAND_WIDGET);
  headerRow->pack_end(*serversArrow_, Gtk::PACK_SHRINK);
  serversHeader_->add(*headerRow);
  // Only toggles the state's flag; refresh reveals or hides the body and flips the arrow.
  serversHeader_->signal_clicked().connect([this] { state_->toggleAdvanced(); });
  servers_->pack_start(*serversHeader_, Gtk::PACK_SHRINK);
  serversBody_ = Gtk::make_managed<Gtk::Revealer>();
  serversBody_->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  serversBody_->set_transition_duration(200);
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  body->set_margin_start(12);
  body->set_margin_end(12);
  body->set_margin_bottom(12);
  Gtk::Label* usernameError = nullptr;
  body->pack_start(*field(usernameLabel_, username_, usernameError), Gtk::PACK_SHRINK);
  // The username field never shows an error either, so its label is kept hidden the same way.
  usernameError->set_no_show_all(true);
  username_->signal_changed().connect([this] {
    if (!syncing_) state_->username = username_->get_text();
  });
  imapTitle_ = smallLabel({"title-small"});
  body->pack_start(*imapTitle_, Gtk::PACK_SHRINK);
  // false marks the IMAP row and true the SMTP row; the flag picks the setters and drops "none"
  // security for SMTP.
  body->pack_start(*buildServerRow(imap_, false), Gtk::PACK_SHRINK);
  smtpTitle_ = smallLabel({"title-small"});
  body->pack_start(*smtpTitle_, Gtk::PACK_SHRINK);
  body->pack_start(*buildServerRow(smtp_, true), Gtk::PACK_SHRINK);
  serversBody_->add(*body);
  servers_->pack_start(*serversBody_, Gtk::PACK_SHRINK);
  column.pack_start(*servers_, Gtk::PACK_SHRINK);

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  back_ = makeButton("", "", {"outlined"});
  back_->signal_clicked().connect([this] { state_->backToChoose(); });
  connect_ = Gtk::make_managed<Gtk::Button>();
  addClasses(*connect_, {"filled"});
  auto* connectContent = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  connectIcon_ = makeIcon("link", 18);
  connectSpinner_ = Gtk::make_managed<Spinner>();
  connectSpinner_->set_size_request(16, 16);
  connectLabel_ = Gtk::make_managed<Gtk::Label>();
  connectContent->pack_start(*connectIcon_, Gtk::PACK_SHRINK);
  connectContent->pack_start(*connectSpinner_, Gtk::PACK_SHRINK);
  connectContent->pack_start(*connectLabel_, Gtk::PACK_SHRINK);
  connect_->add(*connectContent);
  // Spawned directly; refresh makes this button insensitive while a submission runs.
  connect_->signal_clicked().connect([this] { spawn(state_->submit()); });
  buttons->pack_start(*back_, Gtk::PACK_SHRINK);
  buttons->pack_end(*connect_, Gtk::PACK_SHRINK);
  buttons->set_margin_top(6);
  column.pack_start(*buttons, Gtk::PACK_SHRINK);
}

Gtk::Grid* AddAccountScreen::buildServerRow(ServerRow& row, bool smtp) {
  // Host, port and security side by side in the ratio 5 : 2 : 3.
  auto* grid = Gtk::make_managed<Gtk::Grid>();
  // Homogeneous columns with spans of 5, 2 and 3 over ten columns give that ratio.
  grid->set_column_homogeneous(true);
  grid->set_column_spacing(8);
  grid->set_row_spacing(4);
  // Puts the label in row 0 and the control in row 1 and, when error is given, an error label in
  // row 2, all spanning width columns from column.
  auto place = [&](Gtk::Label*& label, Gtk::Widget& control, Gtk::Label** error, int column, int width) {
    label = smallLabel();
    grid->attach(*label, column, 0, width, 1);
    grid->attach(control, column, 1, width, 1);
    if (error != nullptr) {
      *error = smallLabel({"field-error"});
      grid->attach(**error, column, 2, width, 1);
    }
  };
  row.host = Gtk::make_managed<Gtk::Entry>();
  row.port = Gtk::make_managed<Gtk::Entry>();
  row.port->set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  row.port->set_width_chars(5);
  row.security = Gtk::make_managed<Gtk::ComboBoxText>();
  for (const auto& [mode, label] : securityLabels()) {
    // SMTP offers every security mode except "none".
    if (smtp && mode == "none") continue;
    row.security->append(mode, label);
  }
  place(row.hostLabel, *row.host, &row.hostError, 0, 5);
  place(row.portLabel, *row.port, &row.portError, 5, 2);
  // Security has no error label, so none is given.
  place(row.securityLabel, *row.security, nullptr, 7, 3);

  // Host edits go through state setters, while port edits below write the state's port fields
  // directly.
  row.host->signal_changed().connect([this, smtp, host = row.host] {
    if (syncing_) return;
    if (smtp) {
      state_->setSmtpHost(host->get_text());
    } else {
      state_->setImapHost(host->get_text());
    }
  });
  // Connected before the default handler (false), so an insertion with any non-digit is stopped
  // whole: pasting "8a" inserts nothing.
  row.port->signal_insert_text().connect(
      [port = row.port](const Glib::ustring& text, int*) {
        for (gunichar c : text) {
          if (c < '0' || c > '9') {
            port->signal_insert_text().emission_stop();
            return;
          }
        }
      },
      false);
  row.port->signal_changed().connect([this, smtp, port = row.port] {
    if (syncing_) return;
    (smtp ? state_->smtpPort : state_->imapPort) = port->get_text();
  });
  row.security->signal_changed().connect([this, smtp, security = row.security] {
    if (syncing_) return;
    // The active id is the mode string given to append above.
    const std::string mode = security->get_active_id();
    if (smtp) {
      state_->setSmtpSecurity(mode);
    } else {
      state_->setImapSecurity(mode);
    }
  });
  return grid;
}

void AddAccountScreen::rebuildGuide() {
  // The slot is emptied first, so the "other" service ends with no guide at all.
  discardChildren(*guideSlot_);
  const MailServiceInfo& service = state_->service();
  if (service.id == "other") return;
  auto* guide = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  addClasses(*guide, {"password-guide"});
  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  titleRow->pack_start(*makeIcon("lightbulb", 18), Gtk::PACK_SHRINK);
  auto* title = Gtk::make_managed<Gtk::Label>(context_.text("howToGetPassword"));
  addClasses(*title, {"title-small"});
  titleRow->pack_start(*title, Gtk::PACK_SHRINK);
  guide->pack_start(*titleRow, Gtk::PACK_SHRINK);
  // Three fixed steps; only the first names the service.
  const std::array<Glib::ustring, 3> steps = {context_.text("passwordStep1", {{"name", service.name}}),
                                              context_.text("passwordStep2"), context_.text("passwordStep3")};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto* stepRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    // Numbers count from 1; the svc-<id> class colours them per service.
    auto* number = Gtk::make_managed<Gtk::Label>(std::to_string(i + 1));
    addClasses(*number, {"step-number"});
    number->get_style_context()->add_class("svc-" + service.id);
    number->set_valign(Gtk::ALIGN_START);
    auto* text = Gtk::make_managed<Gtk::Label>(steps[i]);
    text->set_xalign(0);
    text->set_line_wrap(true);
    addClasses(*text, {"body-medium"});
    stepRow->pack_start(*number, Gtk::PACK_SHRINK);
    stepRow->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    guide->pack_start(*stepRow, Gtk::PACK_SHRINK);
  }
  // mailru alone gets the extra password note.
  if (service.id == "mailru") {
    auto* note = smallLabel();
    note->set_text(context_.text("mailruPasswordHelp"));
    guide->pack_start(*note, Gtk::PACK_SHRINK);
  }
  // The open button appears only for services with a security URL; the state opens the page.
  if (service.securityUrl) {
    auto* open = makeButton(context_.text("openProviderSettings", {{"name", service.name}}), "open_in_new", {"tonal"});
    open->set_halign(Gtk::ALIGN_START);
    open->signal_clicked().connect([this] { spawn(state_->openSecurityPage()); });
    guide->pack_start(*open, Gtk::PACK_SHRINK);
  }
  // show_all is needed because the guide is built after the page's own show_all.
  guide->show_all();
  guideSlot_->pack_start(*guide, Gtk::PACK_SHRINK);
}

void AddAccountScreen::pastePassword() {
  auto clipboard = Gtk::Clipboard::get();
  // The clipboard answers later; with a weak pointer the text is dropped if the state is gone by
  // then.
  std::weak_ptr<AddAccountState> weak = state_;
  clipboard->request_text([weak](const Glib::ustring& text) {
    if (auto state = weak.lock()) state->pastePassword(text.raw());
  });
}

void AddAccountScreen::refresh() {
  // syncing_ stays set for the whole pass, so change signals from the writes below are ignored,
  // and is cleared at the end.
  syncing_ = true;
  const AddAccountState& s = *state_;
  const std::string language = context_.language();
  const MailServiceInfo& service = s.service();
  const bool other = service.id == "other";
  const Glib::ustring serviceLabel = other ? context_.text("otherProvider") : Glib::ustring(service.name);

  title_->set_text(context_.text("connectMailbox"));
  setTooltip(*topBack_, context_.text("back"));
  setAccessibleName(*topBack_, context_.text("back"));
  // The credentials step of a page opened for one service has no way back but the page's own.
  stack_->set_visible_child(s.step() == 0 ? "choose" : "credentials");

  // Choose step.
  chooseHeading_->set_text(context_.text("chooseProvider"));
  chooseHint_->set_text(context_.text("chooseProviderHint"));
  setText(*chooseEmail_, s.email());
  setAccessibleName(*chooseEmail_, context_.text("emailAddress"));
  // The service detected from the address sets both the avatar beside the field and which tile is
  // marked selected; the avatar slot is rebuilt only when the detected id changes, and no
  // detection (an empty id) shows the '@' icon with no tile selected.
  const auto detected = s.detectedService();
  const std::string detectedId = detected ? detected->id : "";
  if (detectedId != shownDetected_) {
    shownDetected_ = detectedId;
    discardChildren(*detectedSlot_);
    if (detected) {
      detectedSlot_->pack_start(*Gtk::make_managed<ProviderAvatar>(*detected, 26), Gtk::PACK_SHRINK);
    } else {
      detectedSlot_->pack_start(*makeIcon("alternate_email", 22), Gtk::PACK_SHRINK);
    }
    detectedSlot_->show_all();
  }
  showError(*chooseEmailError_, s.fieldError("email"), language);
  setButtonContent(*continue_, context_.text("continue"));
  orPick_->set_text(context_.text("orPickService"));
  // Tile labels are set on every pass, so a locale change relabels them; "other" takes its
  // localised name.
  for (std::size_t i = 0; i < mailServices().size(); ++i) {
    const MailServiceInfo& tileService = mailServices()[i];
    const Glib::ustring label =
        tileService.id == "other" ? context_.text("otherProvider") : Glib::ustring(tileService.name);
    tileLabels_[i]->set_text(label);
    setAccessibleName(*tileButtons_[i], label);
    auto style = tileButtons_[i]->get_style_context();
    if (tileService.id == detectedId) {
      style->add_class("selected");
    } else {
      style->remove_class("selected");
    }
  }

  // Credentials step.
  if (shownService_ != service.id) {
    shownService_ = service.id;
    discardChildren(*headerAvatarSlot_);
    headerAvatarSlot_->pack_start(*Gtk::make_managed<ProviderAvatar>(service, 48), Gtk::PACK_SHRINK);
    headerAvatarSlot_->show_all();
  }
  // The guide holds translated text, so it is rebuilt when the service or the language changes;
  // the key has the form "<id>/<language>".
  if (guideKey_ != service.id + "/" + language) {
    guideKey_ = service.id + "/" + language;
    rebuildGuide();
  }
  serviceName_->set_text(serviceLabel);
  serviceInfo_->set_text(other ? context_.text("connectInfo")
                               : context_.text("autoConfigured", {{"name", service.name}}));
  setButtonContent(*change_, context_.text("change"));
  change_->set_visible(s.canGoBack());

  errorNotice_->set_visible(s.error().has_value());
  // Text is resolved only when there is an error; a hidden notice keeps its last text.
  if (s.error()) errorText_->set_text(s.error()->resolve(language));
  setTooltip(*errorClose_, context_.text("dismiss"));
  setAccessibleName(*errorClose_, context_.text("dismiss"));

  emailLabel_->set_text(context_.text("emailAddress"));
  setAccessibleName(*email_, context_.text("emailAddress"));
  setText(*email_, s.email());
  showError(*emailError_, s.fieldError("email"), language);

  passwordLabel_->set_text(context_.text("passwordApp"));
  setAccessibleName(*password_, context_.text("passwordApp"));
  setText(*password_, s.password);
  password_->set_visibility(!s.obscurePassword());
  passwordHelp_->set_text(context_.text("appPasswordHint"));
  showError(*passwordError_, s.fieldError("password"), language);
  const Glib::ustring revealText = context_.text(s.obscurePassword() ? "showPassword" : "hidePassword");
  setIcon(*revealIcon_, s.obscurePassword() ? "visibility" : "visibility_off", 20);
  setTooltip(*reveal_, revealText);
  setAccessibleName(*reveal_, revealText);

  // The guessed-servers notice shows only for "other" and only when the state guessed the hosts.
  guessedNotice_->set_visible(other && s.hostsGuessed());
  guessedText_->set_text(context_.text("guessedServers"));
  displayNameLabel_->set_text(context_.text("displayName"));
  setAccessibleName(*displayName_, context_.text("displayName"));
  setText(*displayName_, s.displayName);

  servers_->set_visible(other);
  serversTitle_->set_text(context_.text("advancedSettings"));
  setAccessibleName(*serversHeader_, context_.text("advancedSettings"));
  // When collapsed with a known IMAP host, the header shows "<imap host> · <smtp host>" as a
  // summary.
  const bool summary = !s.showAdvanced() && !s.imapHost().empty();
  serversSummary_->set_visible(summary);
  if (summary) serversSummary_->set_text(s.imapHost() + " · " + s.smtpHost());
  setIcon(*serversArrow_, s.showAdvanced() ? "keyboard_arrow_up" : "keyboard_arrow_down", 20);
  serversBody_->set_reveal_child(s.showAdvanced());
  usernameLabel_->set_text(context_.text("username"));
  setAccessibleName(*username_, context_.text("username"));
  // The username placeholder is the trimmed address.
  username_->set_placeholder_text(std::string(text::trim(s.email())));
  setText(*username_, s.username);
  imapTitle_->set_text(context_.text("imapIncoming"));
  smtpTitle_->set_text(context_.text("smtpOutgoing"));
  // Each entry holds references into the state, so one loop fills both server rows during this
  // pass.
  struct RowValues {
    ServerRow& row;
    const char* prefix;
    const std::string& host;
    const std::string& port;
    const std::string& security;
  };
  for (const RowValues& values : {RowValues{imap_, "imap", s.imapHost(), s.imapPort, s.imapSecurity()},
                                  RowValues{smtp_, "smtp", s.smtpHost(), s.smtpPort, s.smtpSecurity()}}) {
    const std::string prefix = values.prefix;
    const Glib::ustring section = context_.text(prefix == "imap" ? "imapIncoming" : "smtpOutgoing");
    values.row.hostLabel->set_text(context_.text("host"));
    values.row.portLabel->set_text(context_.text("port"));
    values.row.securityLabel->set_text(context_.text("security"));
    setAccessibleName(*values.row.host, section + " " + context_.text("host"));
    setAccessibleName(*values.row.port, section + " " + context_.text("port"));
    setAccessibleName(*values.row.security, section + " " + context_.text("security"));
    setText(*values.row.host, values.host);
    setText(*values.row.port, values.port);
    // The combo is set only when its id differs, so refresh does not re-select a mode that is
    // already shown.
    if (values.row.security->get_active_id() != values.security) values.row.security->set_active_id(values.security);
    // Field errors are keyed by prefix: "imapHost", "imapPort", "smtpHost" and "smtpPort".
    showError(*values.row.hostError, s.fieldError(prefix + "Host"), language);
    showError(*values.row.portError, s.fieldError(prefix + "Port"), language);
  }

  back_->set_visible(s.canGoBack());
  setButtonContent(*back_, context_.text("back"));
  // While submitting, Back and Connect are insensitive and the connect icon gives way to a
  // spinning spinner.
  back_->set_sensitive(!s.submitting());
  connectLabel_->set_text(context_.text("connectMailbox"));
  setAccessibleName(*connect_, context_.text("connectMailbox"));
  connect_->set_sensitive(!s.submitting());
  connectIcon_->set_visible(!s.submitting());
  connectSpinner_->set_visible(s.submitting());
  connectSpinner_->setSpinning(s.submitting());
  syncing_ = false;
}

Task<std::optional<std::string>> openAddAccountScreen(AppContext context, std::optional<std::string> serviceId) {
  // The navigator pointer is taken before context is moved into the page.
  Navigator* navigator = context.navigator;
  std::any result =
      co_await navigator->push(Gtk::make_managed<AddAccountScreen>(std::move(context), std::move(serviceId)));
  // A result of any other type, or an empty one, gives none.
  if (auto* address = std::any_cast<std::optional<std::string>>(&result)) co_return *address;
  co_return std::nullopt;
}

}  // namespace velmorin
