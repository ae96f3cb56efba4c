/*
 * Builds the mail accounts page: a top bar with back, refresh and add controls over a stack whose
 * four named pages ("loading", "error", "empty", "list") show whatever an AccountsScreenState
 * currently holds. The state gets hooks that call back into this screen to open the add-account
 * page, confirm a disconnect, ask for a new password, show a notice and read the language. Each
 * change in the state or the locale runs refresh(), which relabels every control, picks the stack
 * page and rebuilds the account cards. The two dialogs are coroutines that await the navigator and
 * turn its std::any answer into an optional result.
 */
#include "features/accounts/accounts_screen.h"

#include <cmath>

#include "core/mail_provider_catalog.h"
#include "core/text/unicode.h"
#include "core/ui/widgets.h"
#include "features/accounts/add_account_screen.h"
#include "features/accounts/provider_avatar.h"

namespace velmorin {

namespace {
// Content widths of the list and empty pages; each is passed to makeMaxWidth with 32 added for the
// 16-pixel start and end margins of the column inside, so 760 becomes a 792-pixel box.
constexpr int kListWidth = 760;
constexpr int kEmptyWidth = 520;
// Smallest width a dialog card asks for; its height stays at what its rows need.
constexpr int kDialogWidth = 440;

// A dialog's card, `spacing` between its rows, with its title as the first row.
Gtk::Box* dialogCard(int spacing, const Glib::ustring& title) {
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
  addClasses(*content, {"card", "accounts-dialog"});
  content->set_size_request(kDialogWidth, -1);
  auto* heading = Gtk::make_managed<Gtk::Label>(title);
  heading->set_xalign(0);
  addClasses(*heading, {"title-medium"});
  content->pack_start(*heading, Gtk::PACK_SHRINK);
  return content;
}

// Maps a status tone to the CSS class that colours its pill; disabled, and any value outside the
// listed cases, ends at the return after the switch.
const char* toneClass(StatusTone tone) {
  switch (tone) {
    case StatusTone::ok:
      return "tone-ok";
    case StatusTone::connecting:
      return "tone-connecting";
    case StatusTone::authError:
      return "tone-auth-error";
    case StatusTone::disabled:
      break;
  }
  return "tone-disabled";
}

// installCss installs this once per process, so every new screen can call it. The status-pill and
// accounts-dialog rules are not scoped under .accounts-screen, so they apply wherever those
// classes appear. The fixed green and amber match the values in toneColor and must change with
// them.
void installScreenCss() {
  installCss("accounts-screen", R"(
.accounts-screen .account-card { border-radius: 16px; padding: 14px 16px; background-color: @surfaceContainerLow;
  border: 1px solid alpha(@outline, 0.5); }
.accounts-screen .account-card.auth-error { border-color: alpha(@error, 0.45); }
.accounts-screen .account-title { font-weight: 600; }
.accounts-screen .auth-error-line { color: @error; font-size: 12px; }
.accounts-screen .error-banner { border-radius: 12px; padding: 8px 12px; background-color: @errorContainer;
  color: @onErrorContainer; }
.accounts-screen .empty-icon { color: @primary; }
.status-pill { border-radius: 20px; padding: 2px 8px; font-size: 12px; font-weight: 600; }
.status-pill.tone-ok { color: #2E9E5B; background-color: alpha(#2E9E5B, 0.12); }
.status-pill.tone-connecting { color: #E0A000; background-color: alpha(#E0A000, 0.12); }
.status-pill.tone-auth-error { color: @error; background-color: alpha(@error, 0.12); }
.status-pill.tone-disabled { color: @onSurfaceVariant; background-color: alpha(@onSurfaceVariant, 0.12); }
.status-pill label, .status-pill spinner { color: inherit; }
.accounts-dialog { padding: 20px 24px; }
)");
}

// A rounded status label in the status colour, with a small spinner while busy.
Gtk::Box* makeStatusPill(const Glib::ustring& label, StatusTone tone, bool busy) {
  // Spinner first, then the text, so a busy pill reads spinner then label; its accessible name is
  // the label alone.
  auto* pill = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  addClasses(*pill, {"status-pill"});
  pill->get_style_context()->add_class(toneClass(tone));
  pill->set_valign(Gtk::ALIGN_CENTER);
  if (busy) {
    auto* spinner = Gtk::make_managed<Spinner>();
    spinner->set_size_request(10, 10);
    spinner->setSpinning(true);
    pill->pack_start(*spinner, Gtk::PACK_SHRINK);
  }
  auto* text = Gtk::make_managed<Gtk::Label>(label);
  pill->pack_start(*text, Gtk::PACK_SHRINK);
  setAccessibleName(*pill, label);
  return pill;
}

// Packs a tone's colour as 0xAARRGGBB with full alpha for the avatar's status mark. Ok and
// connecting use fixed colours; auth error and the rest look up the theme's "error" or
// "onSurfaceVariant" colour through `widget`'s style context, falling back to grey 0xFF808080 when
// the lookup fails.
std::uint32_t toneColor(StatusTone tone, Gtk::Widget& widget) {
  switch (tone) {
    case StatusTone::ok:
      return 0xFF2E9E5B;
    case StatusTone::connecting:
      return 0xFFE0A000;
    default:
      break;
  }
  Gdk::RGBA color;
  if (!widget.get_style_context()->lookup_color(tone == StatusTone::authError ? "error" : "onSurfaceVariant", color)) {
    return 0xFF808080;
  }
  // Scales a 0..1 channel to 0..255 with rounding, e.g. green 0.5 gives lround(127.5) = 128 =
  // 0x80, so pure red yields 0xFFFF0000.
  auto channel = [](double value) { return static_cast<std::uint32_t>(std::lround(value * 255.0)) & 0xFF; };
  return 0xFF000000 | channel(color.get_red()) << 16 | channel(color.get_green()) << 8 | channel(color.get_blue());
}

// A vertical box kept at its own size in the middle of the stack page, used by the error and empty
// pages.
Gtk::Box* centred(int spacing) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, spacing);
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  return box;
}
}  // namespace

// State and widgets are built first, subscriptions last, because refresh() reads every widget
// pointer; the first refresh() shows the loading page before the load is started.
AccountsScreen::AccountsScreen(AppContext context, std::chrono::milliseconds pollInterval)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
  installScreenCss();
  addClasses(*this, {"velmorin-page", "accounts-screen"});

  // Each hook captures `this`, so the state calls back into this screen for dialogs, navigation
  // and language.
  AccountsScreenHooks hooks;
  hooks.openAddAccount = [this](std::optional<std::string> serviceId) {
    return openAddAccountScreen(context_, std::move(serviceId));
  };
  hooks.confirmDisconnect = [this](const MailAccount& account) { return confirmDisconnect(account); };
  hooks.askPassword = [this](const MailAccount& account) { return askPassword(account); };
  hooks.showNotice = [this](const std::string& text) { context_.navigator->showNotice(text); };
  hooks.language = [this] { return context_.language(); };
  state_ = AccountsScreenState::create(context_.scope->mailRepository, std::move(hooks), pollInterval);

  const PageTopBar top = makePageTopBar("Back");
  back_ = top.back;
  back_->signal_clicked().connect([this] { context_.navigator->popPage(this); });
  title_ = top.title;
  // Refresh and add start without text; refresh() sets their tooltips, names and labels in the
  // current language, so they follow locale changes.
  refresh_ = makeIconButton("refresh", "");
  refresh_->signal_clicked().connect([this] { spawn(state_->load(true)); });
  add_ = makeButton("", "add", {"tonal"});
  add_->signal_clicked().connect([this] { spawn(state_->addAccount()); });
  for (Gtk::Widget* control :
       {static_cast<Gtk::Widget*>(back_), static_cast<Gtk::Widget*>(refresh_), static_cast<Gtk::Widget*>(add_)}) {
    control->set_valign(Gtk::ALIGN_CENTER);
  }
  // pack_end places the first packed widget at the far end, so the bar reads back, title, then
  // refresh and add at its end.
  top.bar->pack_end(*add_, Gtk::PACK_SHRINK);
  top.bar->pack_end(*refresh_, Gtk::PACK_SHRINK);
  pack_start(*top.bar, Gtk::PACK_SHRINK);

  // The named pages below are chosen by name in refresh(); crossfade blends between them.
  body_ = Gtk::make_managed<Gtk::Stack>();
  body_->set_vexpand(true);
  body_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  pack_start(*body_, Gtk::PACK_EXPAND_WIDGET);

  // Turns only after refresh() sets it spinning and while it is on screen.
  spinner_ = Gtk::make_managed<Spinner>();
  spinner_->set_size_request(32, 32);
  spinner_->set_halign(Gtk::ALIGN_CENTER);
  spinner_->set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(*spinner_, "Loading");
  body_->add(*spinner_, "loading");

  auto* failed = centred(12);
  failed->pack_start(*makeIcon("cloud_off", 40), Gtk::PACK_SHRINK);
  errorText_ = Gtk::make_managed<Gtk::Label>();
  errorText_->set_line_wrap(true);
  errorText_->set_justify(Gtk::JUSTIFY_CENTER);
  errorText_->set_max_width_chars(60);
  // The alert role makes assistive technology announce the load error when it appears.
  errorText_->get_accessible()->set_role(Atk::ROLE_ALERT);
  retry_ = makeButton("", "", {"filled"});
  retry_->set_halign(Gtk::ALIGN_CENTER);
  retry_->signal_clicked().connect([this] { spawn(state_->load(true)); });
  failed->pack_start(*errorText_, Gtk::PACK_SHRINK);
  failed->pack_start(*retry_, Gtk::PACK_SHRINK);
  body_->add(*failed, "error");

  auto* empty = centred(14);
  empty->set_margin_start(16);
  empty->set_margin_end(16);
  auto* emptyIcon = makeIcon("mark_email_unread", 48);
  addClasses(*emptyIcon, {"empty-icon"});
  emptyTitle_ = Gtk::make_managed<Gtk::Label>();
  addClasses(*emptyTitle_, {"title-medium"});
  emptyHint_ = Gtk::make_managed<Gtk::Label>();
  emptyHint_->set_line_wrap(true);
  emptyHint_->set_justify(Gtk::JUSTIFY_CENTER);
  emptyHint_->set_max_width_chars(56);
  addClasses(*emptyHint_, {"body-medium", "muted"});
  // A service picked here starts adding an account for that service id; the button below adds one
  // without a preset service.
  auto* pick = Gtk::make_managed<ServiceQuickPick>([this](const std::string& id) { spawn(state_->addAccount(id)); });
  emptyAdd_ = makeButton("", "add", {"filled"});
  emptyAdd_->set_halign(Gtk::ALIGN_CENTER);
  emptyAdd_->signal_clicked().connect([this] { spawn(state_->addAccount()); });
  empty->pack_start(*emptyIcon, Gtk::PACK_SHRINK);
  empty->pack_start(*emptyTitle_, Gtk::PACK_SHRINK);
  empty->pack_start(*emptyHint_, Gtk::PACK_SHRINK);
  empty->pack_start(*pick, Gtk::PACK_SHRINK);
  empty->pack_start(*emptyAdd_, Gtk::PACK_SHRINK);
  body_->add(*makeMaxWidth(*empty, kEmptyWidth + 32), "empty");

  // Never a horizontal scrollbar; the column narrows with the window through its MaxWidthBox and
  // scrolls vertically only when the cards are taller than the page.
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  // Start alignment keeps the banner and cards stacked at the top instead of spread over the page
  // height.
  column->set_valign(Gtk::ALIGN_START);
  setMargins(*column, 16, 16, 16, 24);
  banner_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  addClasses(*banner_, {"error-banner"});
  bannerText_ = makeWrappedLabel();
  bannerText_->get_accessible()->set_role(Atk::ROLE_ALERT);
  bannerDismiss_ = makeButton("", "", {"flat"});
  // Only clears the state's error; the state's notification then runs refresh(), which hides the
  // banner.
  bannerDismiss_->signal_clicked().connect([this] { state_->dismissError(); });
  banner_->pack_start(*makeIcon("error", 20), Gtk::PACK_SHRINK);
  banner_->pack_start(*bannerText_, Gtk::PACK_EXPAND_WIDGET);
  banner_->pack_start(*bannerDismiss_, Gtk::PACK_SHRINK);
  cards_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  column->pack_start(*banner_, Gtk::PACK_SHRINK);
  column->pack_start(*cards_, Gtk::PACK_SHRINK);
  scroller->add(*makeMaxWidth(*column, kListWidth + 32));
  body_->add(*scroller, "list");

  // show_all makes every child visible, including add_ and banner_; it must come before refresh(),
  // or it would undo the hiding refresh() does.
  show_all();
  stateSubscription_ = state_->subscribe([this] { refresh(); });
  localeSubscription_ = context_.scope->localeStore->subscribe([this] { refresh(); });
  refresh();
  // The first load; with no accounts yet it keeps the loading page until the state reports a
  // result.
  spawn(state_->load(true));
}

// Shows a dialog card with cancel and disconnect answers and awaits its answer: a bool answer is
// returned as it is, any other answer gives nullopt.
Task<std::optional<bool>> AccountsScreen::confirmDisconnect(const MailAccount& account) {
  auto* content = dialogCard(14, context_.text("disconnectMailbox"));
  auto* text = Gtk::make_managed<Gtk::Label>(context_.text("deleteSynced", {{"email", account.emailAddress}}));
  text->set_xalign(0);
  text->set_line_wrap(true);
  Navigator* navigator = context_.navigator;
  const AnswerButtons buttons = makeAnswerButtons(*navigator, context_.text("cancel"), context_.text("disconnect"));
  content->pack_start(*text, Gtk::PACK_SHRINK);
  content->pack_start(*buttons.row, Gtk::PACK_SHRINK);
  content->show_all();
  std::any answer = co_await navigator->showDialog(content);
  // The pointer form of any_cast yields null for another type instead of throwing.
  if (auto* yes = std::any_cast<bool>(&answer)) co_return *yes;
  co_return std::nullopt;
}

// Shows a password dialog and returns the typed text, or nullopt when it is closed with any answer
// that is not a string, as the cancel button does.
Task<std::optional<std::string>> AccountsScreen::askPassword(const MailAccount& account) {
  auto* content = dialogCard(12, context_.text("replacePassword"));
  // Only accounts with provider "mailru" get the extra help note above the field.
  if (account.provider == "mailru") {
    auto* note = Gtk::make_managed<Gtk::Label>(context_.text("mailruPasswordHelp"));
    note->set_xalign(0);
    note->set_line_wrap(true);
    addClasses(*note, {"body-small", "muted"});
    content->pack_start(*note, Gtk::PACK_SHRINK);
  }
  auto* label = Gtk::make_managed<Gtk::Label>(context_.text("applicationPassword"));
  label->set_xalign(0);
  addClasses(*label, {"body-small", "muted"});
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_visibility(false);
  entry->set_invisible_char(U'•');
  entry->set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  // The label's mnemonic moves focus to the entry.
  label->set_mnemonic_widget(*entry);
  setAccessibleName(*entry, context_.text("applicationPassword"));
  content->pack_start(*label, Gtk::PACK_SHRINK);
  content->pack_start(*entry, Gtk::PACK_SHRINK);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  Navigator* navigator = context_.navigator;
  auto* cancel = makeButton(context_.text("cancel"), "", {"flat"});
  cancel->signal_clicked().connect([navigator] { navigator->closeDialog(); });
  auto* update = makeButton(context_.text("updateConnection"), "", {"filled"});
  // Only a password with something but blanks in it is sent, exactly as typed.
  auto submit = [navigator, entry] {
    const std::string text = entry->get_text();
    // Needed here as well as in the button's sensitivity: pressing Enter in the entry runs this
    // even while the update button is insensitive.
    if (text::trim(text).empty()) return;
    navigator->closeDialog(text);
  };
  update->signal_clicked().connect(submit);
  entry->signal_activate().connect(submit);
  // The entry starts empty, so update starts off; the changed handler below keeps it in step with
  // the trimmed text.
  update->set_sensitive(false);
  entry->signal_changed().connect(
      [entry, update] { update->set_sensitive(!text::trim(entry->get_text().raw()).empty()); });
  buttons->pack_start(*cancel, Gtk::PACK_SHRINK);
  buttons->pack_start(*update, Gtk::PACK_SHRINK);
  content->pack_start(*buttons, Gtk::PACK_SHRINK);
  content->show_all();
  // Focus is taken only once the card is mapped in the dialog, so typing can begin at once.
  content->signal_map().connect([entry] { entry->grab_focus(); });
  std::any answer = co_await navigator->showDialog(content);
  if (auto* password = std::any_cast<std::string>(&answer)) co_return *password;
  co_return std::nullopt;
}

// Builds one account's card. While the state's busy account id equals this account's, the fix and
// disconnect buttons are insensitive and disconnect shows a spinner; the pill spins only for the
// connecting tone, whatever the busy id is.
Gtk::Widget* AccountsScreen::makeCard(const MailAccount& account) {
  const StatusTone tone = statusTone(account.status);
  const bool busy = state_->busyAccountId() == account.id;
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  addClasses(*card, {"account-card"});
  if (tone == StatusTone::authError) card->get_style_context()->add_class("auth-error");
  const MailServiceInfo& service = mailServiceForAccount(account.provider, account.emailAddress);
  auto* avatar = Gtk::make_managed<ProviderAvatar>(service, 44);
  avatar->set_valign(Gtk::ALIGN_START);
  card->pack_start(*avatar, Gtk::PACK_SHRINK);
  // The avatar's status mark takes the tone colour looked up through the new card's style context.
  avatar->setStatusColor(toneColor(tone, *card));

  auto* middle = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  auto* firstLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* title = Gtk::make_managed<Gtk::Label>(accountTitle(account));
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(*title, {"account-title", "body-large"});
  firstLine->pack_start(*title, Gtk::PACK_SHRINK);
  firstLine->pack_start(
      *makeStatusPill(context_.text(statusLabel(account.status)), tone, tone == StatusTone::connecting),
      Gtk::PACK_SHRINK);
  middle->pack_start(*firstLine, Gtk::PACK_SHRINK);
  MailDisplayContext display;
  display.locale = context_.language();
  auto* second = Gtk::make_managed<Gtk::Label>(accountSecondLine(account, display));
  second->set_xalign(0);
  second->set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(*second, {"body-small", "muted"});
  middle->pack_start(*second, Gtk::PACK_SHRINK);
  // Only an auth-error account gets the problem line and a button that asks the state to repair
  // it.
  if (tone == StatusTone::authError) {
    auto* problem = Gtk::make_managed<Gtk::Label>(accountAuthErrorLine(account, context_.language()));
    problem->set_xalign(0);
    problem->set_line_wrap(true);
    addClasses(*problem, {"auth-error-line"});
    middle->pack_start(*problem, Gtk::PACK_SHRINK);
    auto* fix = makeButton(context_.text("fixConnection"), "key", {"tonal"});
    fix->set_halign(Gtk::ALIGN_START);
    fix->set_sensitive(!busy);
    // The account is captured by value, so the handler keeps its own copy and does not depend on
    // the list the card was built from.
    fix->signal_clicked().connect([this, account] { spawn(state_->repair(account)); });
    middle->pack_start(*fix, Gtk::PACK_SHRINK);
  }
  card->pack_start(*middle, Gtk::PACK_EXPAND_WIDGET);

  auto* disconnect = Gtk::make_managed<Gtk::Button>();
  addClasses(*disconnect, {"flat-icon"});
  if (busy) {
    auto* spinner = Gtk::make_managed<Spinner>();
    spinner->set_size_request(16, 16);
    spinner->setSpinning(true);
    disconnect->add(*spinner);
  } else {
    disconnect->add(*makeIcon("link_off", 20));
  }
  disconnect->set_sensitive(!busy);
  disconnect->set_valign(Gtk::ALIGN_START);
  setTooltip(*disconnect, context_.text("disconnect"));
  // The email in the accessible name tells the disconnect buttons of several cards apart.
  setAccessibleName(*disconnect, context_.text("disconnect") + " " + account.emailAddress);
  disconnect->signal_clicked().connect([this, account] { spawn(state_->deleteAccount(account)); });
  card->pack_end(*disconnect, Gtk::PACK_SHRINK);
  card->show_all();
  return card;
}

// Relabels every control on each call, so locale changes apply without rebuilding the page, then
// chooses the page. Loading and error pages appear only while no accounts are known: a reload with
// accounts present keeps the list and shows a failure in the banner instead.
void AccountsScreen::refresh() {
  const AccountsScreenState& s = *state_;
  title_->set_text(context_.text("mailAccounts"));
  setTooltip(*back_, context_.text("back"));
  setAccessibleName(*back_, context_.text("back"));
  setTooltip(*refresh_, context_.text("refresh"));
  setAccessibleName(*refresh_, context_.text("refresh"));
  setButtonContent(*add_, context_.text("addMailbox"), "add");
  // Shown only with at least one account; the empty page has its own add button.
  add_->set_visible(s.accounts() && !s.accounts()->empty());

  if (s.loading() && !s.accounts()) {
    spinner_->setSpinning(true);
    body_->set_visible_child("loading");
    return;
  }
  spinner_->setSpinning(false);
  if (s.error() && !s.accounts()) {
    errorText_->set_text(context_.text(*s.error()));
    setButtonContent(*retry_, context_.text("retry"));
    body_->set_visible_child("error");
    return;
  }
  // No accounts, no load running and no error: the page shown stays as it is.
  if (!s.accounts()) return;
  if (s.accounts()->empty()) {
    emptyTitle_->set_text(context_.text("noMailboxes"));
    emptyHint_->set_text(context_.text("chooseProviderHint"));
    setButtonContent(*emptyAdd_, context_.text("addMailbox"), "add");
    body_->set_visible_child("empty");
    return;
  }
  banner_->set_visible(s.error().has_value());
  if (s.error()) bannerText_->set_text(context_.text(*s.error()));
  setButtonContent(*bannerDismiss_, context_.text("dismiss"));
  // Old cards are deleted after the current handler returns, since refresh() can run from a click
  // on one of those very cards, and they are rebuilt from the current list.
  discardChildren(*cards_);
  for (const MailAccount& account : *s.accounts()) cards_->pack_start(*makeCard(account), Gtk::PACK_SHRINK);
  body_->set_visible_child("list");
}

// Creates a new accounts screen and awaits pushing it on the navigator.
Task<void> openAccountsScreen(AppContext context) {
  Navigator* navigator = context.navigator;
  co_await navigator->push(Gtk::make_managed<AccountsScreen>(std::move(context)));
}

}  // namespace velmorin
