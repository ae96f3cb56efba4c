/*
 * Builds the mail sidebar: a brand row with a language menu, a fixed block of compose and shortcut
 * rows, and a scrolling list holding the accounts heading, one row per account (with its folders
 * when expanded) and further shortcut rows. rebuild discards everything in both boxes and creates
 * it again. It runs at construction, on each locale change, and from update whenever the input
 * differs from the last one. Rows only report clicks through the public callbacks such as
 * onCompose, onFolder and onToggleAccount. Which rows look selected, expanded or loading comes
 * entirely from the stored MailSidebarInput.
 */
#include "features/mail/mail_sidebar.h"

#include <array>
#include <cmath>

#include "core/async/task.h"
#include "core/locale_store.h"
#include "core/mail_provider_catalog.h"
#include "core/models/folder_role.h"
#include "core/ui/popover_menu.h"
#include "core/ui/widgets.h"
#include "features/accounts/provider_avatar.h"

namespace velmorin {

namespace {

// The rules are scoped under .mail-sidebar so they apply only inside this widget. Nav, account and
// folder rows each mark selection with a different tint, and the rtl rule drops the heading's
// letter spacing for right-to-left text.
const char* kCss = R"(
.mail-sidebar { background-color: @surface; }
.mail-sidebar .brand { font-size: 24px; font-weight: 700; letter-spacing: -0.8px; color: @onSurface; }
.mail-sidebar button.nav-row { border-radius: 10px; padding: 6px 12px; color: @onSurface; }
.mail-sidebar button.nav-row.selected { background-color: alpha(@primary, 0.11); }
.mail-sidebar button.account-row.selected { background-color: alpha(@primaryContainer, 0.2); }
.mail-sidebar button.folder-row.selected { background-color: alpha(@primaryContainer, 0.4); }
.mail-sidebar .heading { font-size: 9pt; font-weight: 700; letter-spacing: 1.1px; color: @onSurfaceVariant; }
.mail-sidebar .heading:dir(rtl) { letter-spacing: 0; }
.mail-sidebar .subtitle { font-size: 9pt; color: @onSurfaceVariant; }
.mail-sidebar .count { color: @primary; font-weight: 700; font-size: 12px; }
.mail-sidebar button.compose { padding: 14px 18px; border-radius: 16px; font-weight: 600; }
)";

// Start-aligned and ellipsized at the end, so a long name can shrink to the row's width instead of
// widening the row.
Gtk::Label* label(const Glib::ustring& text, std::initializer_list<const char*> classes = {}) {
  auto* result = Gtk::make_managed<Gtk::Label>(text);
  result->set_xalign(0);
  result->set_ellipsize(Pango::ELLIPSIZE_END);
  addClasses(*result, classes);
  return result;
}

Gtk::Separator* divider() {
  auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  return separator;
}

// Lays out a flat button as lead, body and trail on one line. lead and trail are optional, and
// only the body expands, so counts and arrows stay at the end. Every row gets the nav-row class
// that the CSS styles.
Gtk::Button* denseRow(Gtk::Widget* lead, Gtk::Widget* body, Gtk::Widget* trail,
                      std::initializer_list<const char*> classes) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  if (lead != nullptr) line->pack_start(*lead, Gtk::PACK_SHRINK);
  line->pack_start(*body, Gtk::PACK_EXPAND_WIDGET);
  if (trail != nullptr) line->pack_end(*trail, Gtk::PACK_SHRINK);
  button->add(*line);
  addClasses(*button, {"nav-row"});
  addClasses(*button, classes);
  return button;
}

}  // namespace

std::string folderIcon(std::string_view name) {
  // In the order the roles are tried: a name such as "Sent drafts" shows the sent icon.
  static constexpr std::array<std::pair<FolderRole, const char*>, 7> icons = {{
      {FolderRole::inbox, "inbox"},
      {FolderRole::sent, "send"},
      {FolderRole::drafts, "edit"},
      {FolderRole::spam, "report"},
      {FolderRole::trash, "delete"},
      {FolderRole::archive, "archive"},
      {FolderRole::starred, "star"},
  }};
  for (const auto& [role, icon] : icons) {
    if (folderHasRole(name, role, FolderStems::icon)) return icon;
  }
  // Used when the name matches none of the seven roles.
  return "folder";
}

// The constructor creates the containers once. Their contents come from the rebuild call at the
// end, which runs after show_all, so rebuild must show its new children itself.
MailSidebar::MailSidebar(AppContext context) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), context_(std::move(context)) {
  installCss("mail-sidebar", kCss);
  addClasses(*this, {"mail-sidebar"});
  // Requests 296 pixels of width and leaves the height free.
  set_size_request(296, -1);

  // Brand row with the language menu.
  auto* brand = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  brand->set_margin_top(18);
  brand->set_margin_start(18);
  brand->set_margin_end(12);
  // A missing or unreadable resource throws Glib::Error, which is caught so the sidebar still
  // builds.
  try {
    auto mark = Gdk::Pixbuf::create_from_resource("/com/velmorin/mail/brand/mark.png");
    brand->pack_start(*Gtk::make_managed<Gtk::Image>(mark), Gtk::PACK_SHRINK);
  } catch (const Glib::Error&) {
    // Without the mark the name stands alone.
  }
  brand->pack_start(*label("Velmorin", {"brand"}), Gtk::PACK_EXPAND_WIDGET);
  language_ = Gtk::make_managed<PopoverMenuButton>();
  language_->set_relief(Gtk::RELIEF_NONE);
  language_->set_valign(Gtk::ALIGN_CENTER);
  language_->add(*makeIcon("language", 20));
  addClasses(*language_, {"flat-icon"});
  // The entry list is given as a function, so the marked language is read from the store whenever
  // the function runs, not fixed here.
  language_->setEntries([this] {
    std::vector<MenuEntry> entries;
    // Without a scope or a locale store the entries still appear, "system" is marked, and choosing
    // an entry does nothing.
    LocaleStore* store = context_.scope ? context_.scope->localeStore.get() : nullptr;
    const std::string current = store && store->locale() ? *store->locale() : "system";
    entries.push_back({nullptr, context_.text("systemLanguage"), "", current == "system", [store] {
                         if (store != nullptr) spawn(store->setLocale(std::nullopt));
                       }});
    for (auto code : kAppLanguages) {
      entries.push_back(
          {nullptr, std::string(languageDisplayName(code)), "", current == code, [store, code = std::string(code)] {
             if (store != nullptr) spawn(store->setLocale(code));
           }});
    }
    return entries;
  });
  brand->pack_end(*language_, Gtk::PACK_SHRINK);
  pack_start(*brand, Gtk::PACK_SHRINK);

  fixed_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  fixed_->set_margin_start(12);
  fixed_->set_margin_end(12);
  pack_start(*fixed_, Gtk::PACK_SHRINK);

  auto* gap = Gtk::make_managed<Gtk::Box>();
  gap->set_size_request(-1, 12);
  pack_start(*gap, Gtk::PACK_SHRINK);
  pack_start(*divider(), Gtk::PACK_SHRINK);

  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // Only the list below the divider scrolls, and only vertically; fixed_ above it stays in place.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  list_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  setMargins(*list_, 12, 8, 12, 12);
  scroller->add(*list_);
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);

  if (context_.scope && context_.scope->localeStore) {
    ChangeNotifier* store = context_.scope->localeStore.get();
    // Rebuilding on a locale change picks up the newly translated texts; the subscription is
    // stored in the sidebar's subscriptions_ member.
    subscriptions_.push_back(store->subscribe([this] { rebuild(); }));
  }
  show_all();
  // The first rebuild uses the default input and sets built_.
  rebuild();
}

MailSidebar::~MailSidebar() = default;

void MailSidebar::update(MailSidebarInput input) {
  // The workspace redraws on every change of its state; the sidebar's rows are built again
  // only when what they show changed (and keep the focus and hover otherwise).
  if (built_ && input == input_) return;
  input_ = std::move(input);
  rebuild();
}

// Makes a row with an icon and a translated label that also serves as the accessible name. onTap
// is moved into the click handler and is called only when it is non-empty.
Gtk::Button* MailSidebar::shortcut(const std::string& icon, const std::string& key, std::function<void()> onTap,
                                   bool selected) {
  const Glib::ustring text = context_.text(key);
  auto* button = denseRow(makeIcon(icon, 21), label(text), nullptr, {});
  if (selected) addClasses(*button, {"selected"});
  setAccessibleName(*button, text);
  button->signal_clicked().connect([onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  return button;
}

// The language button's tooltip and accessible name are set again so a locale change updates them.
// Then every child of fixed_ and list_ is discarded and created anew, which is why update skips
// unchanged input.
void MailSidebar::rebuild() {
  built_ = true;
  const Glib::ustring languageText = context_.text("language");
  setTooltip(*language_, languageText);
  setAccessibleName(*language_, languageText);

  discardChildren(*fixed_);
  discardChildren(*list_);

  // The handler holds a reference to the given callback, not a copy. It calls whatever that
  // function holds at click time, and the referenced function must outlive the button.
  auto call = [](const std::function<void()>& callback) {
    return [&callback] {
      if (callback) callback();
    };
  };
  auto* compose = makeButton(context_.text("compose"), "edit", {"filled", "compose"});
  compose->set_margin_top(18);
  compose->set_margin_bottom(12);
  compose->signal_clicked().connect(call(onCompose));
  fixed_->pack_start(*compose, Gtk::PACK_SHRINK);
  fixed_->pack_start(*shortcut("inbox", "inboxShort", call(onUnified), input_.unifiedSelected), Gtk::PACK_SHRINK);
  // The AI and templates rows only show a translated notice through the navigator.
  auto notice = [this](const char* key) { return [this, key] { context_.navigator->showNotice(context_.text(key)); }; };
  fixed_->pack_start(*shortcut("stars", "aiAutomations", notice("aiUnavailable")), Gtk::PACK_SHRINK);
  fixed_->pack_start(*shortcut("description", "templates", notice("templatesUnavailable")), Gtk::PACK_SHRINK);
  fixed_->pack_start(*shortcut("settings", "settings", call(onSettings)), Gtk::PACK_SHRINK);

  // Accounts heading: the text opens the accounts screen, the plus adds a mailbox.
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  const Glib::ustring accountsText = context_.text("accounts");
  auto* accounts = Gtk::make_managed<Gtk::Button>();
  accounts->set_relief(Gtk::RELIEF_NONE);
  // The heading is short: shown whole, never cut to an ellipsis.
  auto* headingText = label(accountsText.uppercase(), {"heading"});
  headingText->set_ellipsize(Pango::ELLIPSIZE_NONE);
  accounts->add(*headingText);
  setAccessibleName(*accounts, accountsText);
  accounts->signal_clicked().connect(call(onAccounts));
  heading->pack_start(*accounts, Gtk::PACK_SHRINK);
  auto* add = makeIconButton("add", context_.text("addMailbox"), 20);
  add->signal_clicked().connect(call(onAddMailbox));
  heading->pack_end(*add, Gtk::PACK_SHRINK);
  list_->pack_start(*heading, Gtk::PACK_SHRINK);

  // Packs a theme colour as 0xAARRGGBB with full alpha, rounding each channel from 0..1 to 0..255;
  // a colour the theme does not define gives 0xFF808080. Example: red 1.0, green 0.5 and blue 0
  // give 0xFFFF8000.
  const auto themeColor = [this](const char* name) {
    Gdk::RGBA colour;
    if (!get_style_context()->lookup_color(name, colour)) return std::uint32_t{0xFF808080};
    const auto channel = [](double value) { return static_cast<std::uint32_t>(std::lround(value * 255.0)); };
    return 0xFF000000u | channel(colour.get_red()) << 16 | channel(colour.get_green()) << 8 |
           channel(colour.get_blue());
  };
  for (const MailAccount& account : input_.accounts) {
    const MailServiceInfo& service = mailServiceForAccount(account.provider, account.emailAddress);
    // An "ok" account gets no status colour; "connecting", "auth_error" and any other value each
    // pass a colour to the avatar.
    std::optional<std::uint32_t> status;
    if (account.status == "connecting") {
      status = 0xFFE0A000u;
    } else if (account.status == "auth_error") {
      status = themeColor("error");
    } else if (account.status != "ok") {
      status = themeColor("onSurfaceVariant");
    }
    auto* badge = Gtk::make_managed<ProviderAvatar>(service, 32, status);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    text->pack_start(*label(service.name), Gtk::PACK_SHRINK);
    text->pack_start(*label(account.emailAddress, {"subtitle"}), Gtk::PACK_SHRINK);
    // expandedAccounts, loadingFolders and foldersByAccount are all keyed by account id. An
    // expanded account that is neither loading nor listed in foldersByAccount shows no children.
    const bool expanded = input_.expandedAccounts.count(account.id) > 0;
    auto* row =
        denseRow(badge, text, makeIcon(expanded ? "keyboard_arrow_up" : "keyboard_arrow_down", 20), {"account-row"});
    // Selection marks apply only outside the unified view.
    if (!input_.unifiedSelected && input_.selectedAccountId == account.id) addClasses(*row, {"selected"});
    setAccessibleName(*row, service.name + ", " + account.emailAddress);
    // account is captured by value, so the row still reports it after a later update replaces
    // input_.
    row->signal_clicked().connect([this, account] {
      if (onToggleAccount) onToggleAccount(account);
    });
    list_->pack_start(*row, Gtk::PACK_SHRINK);
    if (!expanded) continue;
    // While an account's folders load, a spinner stands in for them and the folder rows are
    // skipped.
    if (input_.loadingFolders.count(account.id) > 0) {
      auto* spinner = Gtk::make_managed<Spinner>();
      spinner->set_size_request(16, 16);
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->setSpinning(true);
      setAccessibleName(*spinner, "Loading");
      list_->pack_start(*spinner, Gtk::PACK_SHRINK, 6);
      continue;
    }
    auto folders = input_.foldersByAccount.find(account.id);
    if (folders == input_.foldersByAccount.end()) continue;
    for (const MailFolder& folder : folders->second) {
      Gtk::Label* count = nullptr;
      // A count of zero or below shows no badge, and the folder row then has no trail.
      if (folder.unreadCount >= 1) count = label(std::to_string(folder.unreadCount), {"count"});
      auto* folderRow =
          denseRow(makeIcon(folderIcon(folder.displayName), 20), label(folder.displayName), count, {"folder-row"});
      folderRow->set_margin_start(24);
      if (!input_.unifiedSelected && input_.selectedFolderId == folder.id) addClasses(*folderRow, {"selected"});
      setAccessibleName(*folderRow, folder.displayName);
      // account and folder are copied into the handler, as for the account row.
      folderRow->signal_clicked().connect([this, account, folder] {
        if (onFolder) onFolder(account, folder);
      });
      list_->pack_start(*folderRow, Gtk::PACK_SHRINK);
    }
  }

  auto* gap = Gtk::make_managed<Gtk::Box>();
  gap->set_size_request(-1, 14);
  list_->pack_start(*gap, Gtk::PACK_SHRINK);
  list_->pack_start(*divider(), Gtk::PACK_SHRINK, 10);
  // onShortcut receives a fixed kind string: "starred", "sent", "drafts" or "trash".
  auto shortcutKind = [this](const char* kind) {
    return [this, kind] {
      if (onShortcut) onShortcut(kind);
    };
  };
  // Reports the same onUnified callback as the inbox shortcut in fixed_.
  list_->pack_start(*shortcut("all_inbox", "allMail", call(onUnified)), Gtk::PACK_SHRINK);
  list_->pack_start(*shortcut("star", "starred", shortcutKind("starred")), Gtk::PACK_SHRINK);
  list_->pack_start(*shortcut("send", "sentFolder", shortcutKind("sent")), Gtk::PACK_SHRINK);
  list_->pack_start(*shortcut("edit", "draftsFolder", shortcutKind("drafts")), Gtk::PACK_SHRINK);
  list_->pack_start(*shortcut("delete", "trashFolder", shortcutKind("trash")), Gtk::PACK_SHRINK);
  auto* gap2 = Gtk::make_managed<Gtk::Box>();
  gap2->set_size_request(-1, 16);
  list_->pack_start(*gap2, Gtk::PACK_SHRINK);
  list_->pack_start(*divider(), Gtk::PACK_SHRINK);
  list_->pack_start(*shortcut("bar_chart", "navAnalytics", call(onAnalytics), input_.analyticsSelected),
                    Gtk::PACK_SHRINK);
  // Widgets added after the constructor's show_all stay hidden until shown, so both boxes are
  // shown again after each rebuild.
  fixed_->show_all();
  list_->show_all();
}

}  // namespace velmorin
