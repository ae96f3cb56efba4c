/*
 * Builds the settings page once in the constructor, connecting each control to a setter of the
 * settings, locale or auth stores. `refresh` then rewrites every text, toggle state and visibility
 * from the stores' current values; it runs at the end of construction and again on each store
 * change through `subscriptions_`. While `refresh` runs, `syncing_` is true, and every handler
 * returns early, so that setting a control's state from the stores is not written back as a user
 * choice. All widget pointers must be set before the first `refresh`, because it dereferences each
 * of them.
 */
#include "features/settings/settings_screen.h"

#include "core/auth_store.h"
#include "core/settings_store.h"
#include "core/token_storage.h"
#include "core/ui/widgets.h"

namespace velmorin {

namespace {
constexpr int kColumnWidth = 520;
constexpr int kSideMargin = 16;  // kept from the window's edges when it is narrower than the column
// Three parallel tables read with the same index `i`: the mode, its text key and its icon. They
// must keep the same order, and their length must match the three-element `themeButtons_` and
// `themeLabels_` arrays.
constexpr std::array<ThemeMode, 3> kModes = {ThemeMode::system, ThemeMode::light, ThemeMode::dark};
constexpr std::array<const char*, 3> kModeKeys = {"themeSystem", "themeLight", "themeDark"};
constexpr std::array<const char*, 3> kModeIcons = {"brightness_auto", "light_mode", "dark_mode"};
}  // namespace

SettingsScreen::SettingsScreen(AppContext context) : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
  addClasses(*this, {"velmorin-page", "settings-screen"});

  const PageTopBar top = makePageTopBar("Back");
  back_ = top.back;
  back_->signal_clicked().connect([this] { context_.navigator->pop(); });
  topTitle_ = top.title;
  pack_start(*top.bar, Gtk::PACK_SHRINK);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_vexpand(true);
  column_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  setMargins(*column_, kSideMargin, 12, kSideMargin, 24);
  // The cap of 552 (520 plus 16 on each side) counts the column's side margins, so the content
  // itself gets at most 520 wide.
  scroller->add(*makeMaxWidth(*column_, kColumnWidth + 2 * kSideMargin));
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  // Appearance: a three-part segmented choice.
  Gtk::Box* appearance = section("palette", appearanceTitle_);
  auto* segments = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
  segments->set_homogeneous(true);
  addClasses(*segments, {"segmented"});
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    content->set_halign(Gtk::ALIGN_CENTER);
    content->pack_start(*makeIcon(kModeIcons[i], 18), Gtk::PACK_SHRINK);
    themeLabels_[i] = Gtk::make_managed<Gtk::Label>();
    content->pack_start(*themeLabels_[i], Gtk::PACK_SHRINK);
    button->add(*content);
    // Copied per button so each handler sets its own mode, not the loop's last one.
    const ThemeMode mode = kModes[i];
    button->signal_clicked().connect([this, mode] {
      // `refresh` sets these buttons with `set_active` while `syncing_` is true; without this
      // check that change would be saved again as a choice.
      if (syncing_) return;
      spawn(context_.scope->settings->setThemeMode(mode));
      // Brings all three buttons back in line with the stored mode, so a second click on the
      // pressed button, which would otherwise release it, leaves one still shown pressed.
      refresh();
    });
    themeButtons_[i] = button;
    segments->pack_start(*button);
  }
  appearance->pack_start(*segments, Gtk::PACK_SHRINK);

  // Language: "system" first, then the eleven by their own names.
  Gtk::Box* language = section("translate", languageTitle_);
  language_ = Gtk::make_managed<Gtk::ComboBoxText>();
  // The label stays empty here; `refresh` replaces this first entry with a translated label, so
  // "system" must remain at index 0.
  language_->append("system", "");
  for (auto code : kAppLanguages) language_->append(std::string(code), std::string(languageDisplayName(code)));
  language_->signal_changed().connect([this] {
    if (syncing_) return;
    const Glib::ustring id = language_->get_active_id();
    std::optional<std::string> code;
    // An empty optional means "follow the system"; any other id is the language code itself.
    if (id != "system") code = id.raw();
    // No `refresh` here: the locale store's change reaches `refresh` through the subscription.
    spawn(context_.scope->localeStore->setLocale(code));
  });
  language->pack_start(*language_, Gtk::PACK_SHRINK);

  // Privacy: remote images in mail, a switch with a line on why one might turn it off.
  Gtk::Box* privacy = section("visibility", privacyTitle_);
  remoteImages_ = switchLine(*privacy, remoteImagesLabel_, remoteImagesHint_);
  // The active property also changes when `refresh` calls `set_active`, hence the same `syncing_`
  // check in all three switches.
  remoteImages_->property_active().signal_changed().connect([this] {
    if (syncing_) return;
    spawn(context_.scope->settings->setLoadRemoteImages(remoteImages_->get_active()));
  });
  // Saved mail: off by default; turning it off deletes what was saved.
  keepMail_ = switchLine(*privacy, keepMailLabel_, keepMailHint_);
  keepMail_->property_active().signal_changed().connect([this] {
    if (syncing_) return;
    spawn(context_.scope->settings->setKeepMailOnComputer(keepMail_->get_active()));
  });
  // New-mail notifications: on by default.
  newMail_ = switchLine(*privacy, newMailLabel_, newMailHint_);
  newMail_->property_active().signal_changed().connect([this] {
    if (syncing_) return;
    spawn(context_.scope->settings->setNewMailNotifications(newMail_->get_active()));
  });

  // Signed in as: the address and a sign-out button on one line.
  Gtk::Box* account = section("person", accountTitle_);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  email_ = Gtk::make_managed<Gtk::Label>();
  email_->set_xalign(0);
  email_->set_ellipsize(Pango::ELLIPSIZE_END);
  email_->set_hexpand(true);
  email_->set_selectable(true);
  // The label is empty for now; `refresh` sets the button's translated text and icon.
  logout_ = makeButton("", "logout", {"outlined"});
  logout_->signal_clicked().connect([this] {
    // A sign-out the secure store did not finish is told (it is finished at the next start).
    // The navigator outlives this page, so the notice needs nothing of it.
    spawn([](AppContext context) -> Task<void> {
      co_await context.scope->auth->logout();
      if (context.scope->auth->signOutPending()) context.navigator->showNotice(context.text("signOutIncomplete"));
    }(context_));
  });
  line->pack_start(*email_, Gtk::PACK_EXPAND_WIDGET);
  line->pack_start(*logout_, Gtk::PACK_SHRINK);
  account->pack_start(*line, Gtk::PACK_SHRINK);

  // Always built; `refresh` shows it only while token storage is in fallback mode.
  fallbackBox_ = Gtk::make_managed<Gtk::Box>();
  addClasses(*fallbackBox_, {"warning-box"});
  fallbackBox_->set_margin_top(16);
  fallbackLabel_ = Gtk::make_managed<Gtk::Label>();
  fallbackLabel_->set_line_wrap(true);
  fallbackLabel_->set_xalign(0);
  fallbackBox_->pack_start(*fallbackLabel_, Gtk::PACK_EXPAND_WIDGET);
  column_->pack_start(*fallbackBox_, Gtk::PACK_SHRINK);

  footer_ = Gtk::make_managed<Gtk::Label>();
  footer_->set_margin_top(24);
  addClasses(*footer_, {"body-small", "muted"});
  column_->pack_start(*footer_, Gtk::PACK_SHRINK);

  // Must come before `refresh`: `show_all` would otherwise show the fallback warning again after
  // `refresh` had hidden it.
  show_all();
  // Subscribed only after every widget exists, since the callback calls `refresh`, which uses all
  // of them.
  subscriptions_ = subscribeToStores(*context_.scope, [this] { refresh(); });
  refresh();
}

SettingsScreen::~SettingsScreen() = default;

// Packs a heading box and then a separator into `column_`, so sections appear in the order in
// which `section` is called. The title label is handed back through `title`.
Gtk::Box* SettingsScreen::section(const std::string& icon, Gtk::Label*& title) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  box->set_margin_top(18);
  box->set_margin_bottom(18);
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* image = makeIcon(icon, 20);
  addClasses(*image, {"primary-icon"});
  title = Gtk::make_managed<Gtk::Label>();
  title->set_xalign(0);
  addClasses(*title, {"title-medium"});
  heading->pack_start(*image, Gtk::PACK_SHRINK);
  heading->pack_start(*title, Gtk::PACK_SHRINK);
  box->pack_start(*heading, Gtk::PACK_SHRINK);
  column_->pack_start(*box, Gtk::PACK_SHRINK);
  column_->pack_start(*Gtk::make_managed<Gtk::Separator>(), Gtk::PACK_SHRINK);
  return box;
}

Gtk::Switch* SettingsScreen::switchLine(Gtk::Box& into, Gtk::Label*& label, Gtk::Label*& hint) {
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  label = makeWrappedLabel();
  hint = makeWrappedLabel({"body-small", "muted"});
  texts->pack_start(*label, Gtk::PACK_SHRINK);
  texts->pack_start(*hint, Gtk::PACK_SHRINK);
  auto* toggle = Gtk::make_managed<Gtk::Switch>();
  toggle->set_valign(Gtk::ALIGN_CENTER);
  // Ties the label to the switch, so the label's mnemonic activates the switch.
  label->set_mnemonic_widget(*toggle);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  line->pack_start(*toggle, Gtk::PACK_SHRINK);
  into.pack_start(*line, Gtk::PACK_SHRINK);
  return toggle;
}

void SettingsScreen::refresh() {
  syncing_ = true;
  auto scope = context_.scope;
  topTitle_->set_text(context_.text("settings"));
  setTooltip(*back_, context_.text("back"));
  setAccessibleName(*back_, context_.text("back"));
  appearanceTitle_->set_text(context_.text("appearance"));
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    themeLabels_[i]->set_text(context_.text(kModeKeys[i]));
    setAccessibleName(*themeButtons_[i], context_.text(kModeKeys[i]));
    // Exactly one button ends up pressed when the stored mode is one of the three; with any other
    // value none is pressed.
    themeButtons_[i]->set_active(scope->settings->themeMode() == kModes[i]);
  }
  languageTitle_->set_text(context_.text("language"));
  // The "system" entry's label follows the language in effect.
  const auto& locale = scope->localeStore->locale();
  // Removing and reinserting entry 0 changes the "system" label to the current language.
  // `set_active_id` runs afterwards because removing the entry can change the selection. For
  // example, locale "de" selects "de", and no locale selects "system".
  language_->remove_text(0);
  language_->insert(0, "system", context_.text("systemLanguage"));
  language_->set_active_id(locale ? *locale : "system");
  setAccessibleName(*language_, context_.text("language"));

  privacyTitle_->set_text(context_.text("privacy"));
  remoteImagesLabel_->set_text(context_.text("loadRemoteImages"));
  remoteImagesHint_->set_text(context_.text("loadRemoteImagesHint"));
  setAccessibleName(*remoteImages_, context_.text("loadRemoteImages"));
  remoteImages_->set_active(scope->settings->loadRemoteImages());
  keepMailLabel_->set_text(context_.text("keepMailOnComputer"));
  keepMailHint_->set_text(context_.text("keepMailOnComputerHint"));
  setAccessibleName(*keepMail_, context_.text("keepMailOnComputer"));
  keepMail_->set_active(scope->settings->keepMailOnComputer());
  newMailLabel_->set_text(context_.text("newMailNotifications"));
  newMailHint_->set_text(context_.text("newMailNotificationsHint"));
  setAccessibleName(*newMail_, context_.text("newMailNotifications"));
  newMail_->set_active(scope->settings->newMailNotifications());

  accountTitle_->set_text(context_.text("signedInAs"));
  const auto email = scope->auth->email();
  // An em dash stands in when no address is known.
  email_->set_text(email ? *email : "—");
  setButtonContent(*logout_, context_.text("logout"), "logout");

  fallbackBox_->set_visible(scope->tokenStorage->usingFallback());
  fallbackLabel_->set_text(context_.text("secureFallback"));
  // The version text receives `kAppVersion` ("1.1.1") and `kAppBuild` ("15") as its named
  // placeholders.
  footer_->set_text("Velmorin · " + context_.text("version", {{"version", kAppVersion}, {"build", kAppBuild}}));
  // The only place where the guard is cleared; an early return above it would leave every handler
  // ignoring the user.
  syncing_ = false;
}

}  // namespace velmorin
