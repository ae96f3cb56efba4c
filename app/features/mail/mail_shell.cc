/*
 * Builds the mail workspace: a sidebar, a header, a search box, a list column, a reading pane, a
 * lazily made analytics page and a slide-in drawer, all driven by one shared MailShellState. The
 * constructor makes the state first, then the widgets, wires their signals to state methods
 * (asynchronous ones through spawn), and subscribes so each state or locale change schedules a
 * single idle render. `render` reads the state and moves the shared pieces (sidebar, search
 * column, message actions, refresh, list header) between slots for three layouts: wide, compact
 * with a drawer, and compact reader-only. Keys pass through `on_key_press_event` to `onKey` and
 * `runShellCommand`, and the focus is pulled back to the shell at idle whenever it is lost or
 * hidden.
 */
#include "features/mail/mail_shell.h"

#include "core/api_client.h"
#include "core/async/main_loop.h"
#include "core/mail_display.h"
#include "core/mail_intelligence.h"
#include "core/mail_provider_catalog.h"
#include "core/mail_repository.h"
#include "core/settings_store.h"
#include "core/storage/saved_mail.h"
#include "core/theme/velmorin_theme.h"
#include "core/ui/trace.h"
#include "core/ui/widgets.h"
#include "features/accounts/accounts_screen.h"
#include "features/accounts/add_account_screen.h"
#include "features/mail/analytics_dashboard.h"
#include "features/mail/compose_dialog.h"
#include "features/mail/keyboard_shortcuts_state.h"
#include "features/mail/mail_shell_view_state.h"
#include "features/mail/outgoing_screen.h"
#include "features/mail/shortcuts_window.h"
#include "features/settings/settings_screen.h"

namespace velmorin {

namespace {

// Used for both the sidebar slot and the drawer box, so the sidebar keeps one width whether it
// sits in the column or in the drawer.
constexpr int kSidebarWidth = 296;

// A state's message in the words of the language in effect.
std::optional<std::string> words(const AppContext& context, const std::optional<ScreenText>& text) {
  // An absent message stays absent so callers can hide an error line; a present one is resolved
  // anew on each call, so a re-render after a locale change shows the new language.
  if (!text) return std::nullopt;
  return text->resolve(context.language());
}
// Width cap of the no-accounts column; the column is wrapped at this plus 32.
constexpr int kNoAccountsWidth = 520;

// Installed once under "mail-shell". The "wide", "active" and "primary-tint" classes are toggled
// by the renders; the tab underline animates its min-width from 0 to 44px when its tab gains
// "active", and the wide header's 82px minimum matches the size request in `renderHeader`.
const char* kCss = R"(
.workspace-header { border-bottom: 1px solid @dividerColor; padding: 0 8px; }
.workspace-header.wide { min-height: 82px; }
.workspace-header .header-title { font-size: 18px; font-weight: 600; }
.workspace-search { background-color: @surfaceContainerHigh; border: none; border-radius: 24px; padding: 8px 14px; }
.workspace-search:focus { border: none; box-shadow: inset 0 0 0 2px @primary; }
.workspace-tab, .workspace-tab:checked, .workspace-tab:active { border-radius: 0; padding: 10px 12px 0 12px; background: transparent;
                 box-shadow: none; border-color: transparent; }
.workspace-tab label { font-weight: 500; color: @onSurfaceVariant; }
.workspace-tab.active label { font-weight: 700; color: @onSurface; }
.tab-underline { min-height: 3px; min-width: 0; margin-top: 8px; background-color: alpha(@primary, 0); border-radius: 2px;
                 transition: min-width 180ms ease-out, background-color 180ms ease-out; }
.workspace-tab.active .tab-underline { min-width: 44px; background-color: @primary; }
.category-menu { border-radius: 8px; padding: 6px; background-color: @surfaceContainerHigh; }
.count-line { color: @onSurfaceVariant; font-size: 10pt; }
.primary-tint { color: @primary; }
.no-accounts-icon { color: @primary; }
.no-accounts-title { font-size: 22pt; font-weight: 700; }
.drawer-scrim { background-color: rgba(0, 0, 0, 0.32); }
.drawer-box { background-color: @surface; box-shadow: 0 0 16px rgba(0, 0, 0, 0.3); }
)";

// Adds or removes the class from the flag, so the renders can call it on every pass with the same
// result.
void setClass(Gtk::Widget& widget, const char* name, bool on) {
  auto style = widget.get_style_context();
  if (on) {
    style->add_class(name);
  } else {
    style->remove_class(name);
  }
}

// Keeps the tooltip and the accessible name identical, so assistive tools announce what a pointer
// user sees.
void setTip(Gtk::Widget& widget, const Glib::ustring& text) {
  setTooltip(widget, text);
  setAccessibleName(widget, text);
}

}  // namespace

// ---- Leaving the workspace for other screens.

class MailShell::Navigator : public WorkspaceNavigator {
 public:
  // The shell owns this object through `navigator_`, so the shell reference stays valid for the
  // navigator's whole life.
  Navigator(MailShell& shell, AppContext context) : shell_(shell), context_(std::move(context)) {}

  // Each screen's task is made first and then awaited: values built inside a co_await
  // expression are not safe with the compiler in use.
  Task<std::optional<std::string>> openAddAccount(std::optional<std::string> serviceId) override {
    // The copy lives in the coroutine frame and survives the suspension below.
    AppContext context = context_;
    auto page = openAddAccountScreen(context, std::move(serviceId));
    std::optional<std::string> result = co_await std::move(page);
    co_return result;
  }
  Task<void> openOutgoing() override {
    AppContext context = context_;
    auto page = openOutgoingScreen(context);
    co_await std::move(page);
  }
  Task<bool> openCompose(std::vector<MailAccount> accounts, std::optional<MailMessage> replyTo,
                         std::string initialText) override {
    AppContext context = context_;
    auto dialog = openComposeDialog(context, std::move(accounts), std::move(replyTo), std::move(initialText));
    const bool accepted = co_await std::move(dialog);
    co_return accepted;
  }
  Task<void> openAccounts() override {
    AppContext context = context_;
    auto page = openAccountsScreen(context);
    co_await std::move(page);
  }
  Task<void> openSettings() override { co_await context_.navigator->push(Gtk::make_managed<SettingsScreen>(context_)); }
  void showNotice(const std::string& text) override { context_.navigator->showNotice(text); }
  // True only when the shell itself is the top page of the application's navigator.
  bool isWorkspaceTopmost() const override { return context_.navigator->isTopmost(&shell_); }

 private:
  MailShell& shell_;
  AppContext context_;
};

// ---- MailShell

MailShell::MailShell(AppContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      context_(std::move(context)),
      // First of all: the state asks the service for accounts and mail while the widgets are
      // made (some 30 ms at start), not after them.
      state_(createState()),
      sidebar_(context_),
      reader_(std::make_unique<ReadingPane>(context_)),
      list_(context_) {
  // The shell's CSS is installed before any class from it is added.
  installCss("mail-shell", kCss);
  addClasses(*this, {"velmorin-page", "mail-shell"});
  // Lets the shell hold the focus itself, which `on_key_press_event`, `grab_focus` and `keepFocus`
  // all depend on.
  set_can_focus(true);
  setAccessibleName(*this, "mail-shell");

  // Lets the state close the drawer without knowing about widgets; the closer captures `this` and
  // is cleared in the destructor.
  state_->setDrawerCloser([this] { setDrawerOpen(false); });
  // Order matters: buildFrame creates page_, buildHeader packs the header into it before buildBody
  // packs the body, so the header sits on top.
  buildFrame();
  connectSidebar();
  buildHeader();
  buildSearch();
  buildMessageActions();
  buildListHeader();
  buildBody();
  connectList();
  buildSavedMail();

  // Only a crossing of kCompactBelow or kWideListFrom changes the layout; a width change that
  // stays on one side of both thresholds just records width_ without a render.
  signal_size_allocate().connect([this](Gtk::Allocation& allocation) {
    const int width = allocation.get_width();
    if (width == width_) return;
    const bool layoutChanges =
        (width < kCompactBelow) != (width_ < kCompactBelow) || (width < kWideListFrom) != (width_ < kWideListFrom);
    width_ = width;
    if (layoutChanges) scheduleRender();
  });
  // On each map the toplevel is known: its focus is watched and the shell takes the focus so keys
  // reach it.
  signal_map().connect([this] {
    watchWindowFocus();
    grab_focus();
  });

  // Covers only widgets already inside the shell's tree; the movable pieces are not all placed
  // yet, hence the loop below.
  show_all();
  // The pieces that move between places are shown once here; their places decide visibility.
  for (Gtk::Widget* piece : std::initializer_list<Gtk::Widget*>{
           &messageActions_, &refresh_, &listHeader_, &searchColumn_, &headerListSlot_, &analyticsButton_,
           &settingsButton_, &sidebarSpinner_, &sidebar_, &drawerBox_, &updating_}) {
    piece->show_all();
  }
  // State changes go through scheduleRender, so several in one main-loop turn give one render.
  subscriptions_.push_back(state_->subscribe([this] { scheduleRender(); }));
  ChangeNotifier* locale = context_.scope->localeStore.get();
  // Texts are updated at once; the render then refreshes the words that come from the state.
  subscriptions_.push_back(locale->subscribe([this] {
    renderTexts();
    list_.refreshTexts();
    scheduleRender();
  }));
  // The first render runs synchronously so the first frame already matches the state.
  renderTexts();
  render();
}

// The state and the navigator it leaves the workspace through, on the application's repository.
// Runs before any widget member is made (it initialises `state_`), so it sets only members
// declared before `state_`.
std::shared_ptr<MailShellState> MailShell::createState() {
  // The application's repository is used when present, otherwise a new one is made on its API
  // client.
  auto scope = context_.scope;
  std::shared_ptr<MailRepository> repo = scope->mailRepository;
  if (!repo) repo = std::make_shared<MailRepository>(*scope->api);
  // Must exist before MailShellState::create, which receives a reference to it.
  navigator_ = std::make_unique<Navigator>(*this, context_);
  // The lambda holds the repository's shared pointer, so attachment loads keep it alive even when
  // it was made here.
  loadAttachmentBytes_ = [repo](MailAttachment attachment) {
    return repo->downloadAttachment(attachment.id, attachment.sizeBytes);
  };
  MailShellOptions options;
  options.savedMail = scope->savedMail;
  // Held weakly: once the settings store is gone the check answers false instead of keeping the
  // store alive.
  std::weak_ptr<SettingsStore> settings = scope->settings;
  newMailNotices_ = std::make_shared<NewMailNotices>(
      NewMailNotices::Options{scope->channels.notifications,
                              [settings] {
                                auto store = settings.lock();
                                return store && store->newMailNotifications();
                              },
                              [scope] { return scope->localeStore->effectiveLanguage(); }});
  // The shell keeps its own pointer to tell the notices whether the window is active (see
  // watchWindowFocus).
  options.newMailNotices = newMailNotices_;
  return MailShellState::create(
      mailShellRepository(repo), *navigator_, [scope] { return scope->localeStore->effectiveLanguage(); },
      std::move(options));
}

// Sidebar column, divider, page; the drawer lies over everything.
void MailShell::buildFrame() {
  // The overlay's main child is the frame; the scrim and the drawer are later added as overlays
  // above it.
  pack_start(overlay_, Gtk::PACK_EXPAND_WIDGET);
  overlay_.add(frame_);
  // Fixed width, unconstrained height.
  sidebarSlot_.set_size_request(kSidebarWidth, -1);
  sidebarSpinner_.set_size_request(32, 32);
  sidebarSpinner_.set_halign(Gtk::ALIGN_CENTER);
  sidebarSpinner_.set_valign(Gtk::ALIGN_CENTER);
  sidebarSpinner_.set_vexpand(true);
  setAccessibleName(sidebarSpinner_, "Loading");
  frame_.pack_start(sidebarSlot_, Gtk::PACK_SHRINK);
  frame_.pack_start(sidebarDivider_, Gtk::PACK_SHRINK);
  frame_.pack_start(page_, Gtk::PACK_EXPAND_WIDGET);

  addClasses(drawerScrim_, {"drawer-scrim"});
  // A click on the scrim closes the drawer; returning true stops the press from reaching the
  // widgets beneath.
  drawerScrim_.signal_button_press_event().connect([this](GdkEventButton*) {
    setDrawerOpen(false);
    return true;
  });
  // Keeps show_all from revealing the scrim; only setDrawerOpen makes it visible.
  drawerScrim_.set_no_show_all(true);
  overlay_.add_overlay(drawerScrim_);
  // The drawer is pinned to the start edge and slides in from there, filling the height.
  drawer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_RIGHT);
  drawer_.set_halign(Gtk::ALIGN_START);
  drawer_.set_valign(Gtk::ALIGN_FILL);
  addClasses(drawerBox_, {"drawer-box"});
  drawerBox_.set_size_request(kSidebarWidth, -1);
  drawer_.add(drawerBox_);
  overlay_.add_overlay(drawer_);
}

// The sidebar's taps go to the state.
void MailShell::connectSidebar() {
  // Synchronous state calls run directly; calls returning tasks are spawned rather than awaited,
  // so each handler returns at once.
  sidebar_.onUnified = [this] { state_->selectUnified(); };
  sidebar_.onToggleAccount = [this](const MailAccount& account) { spawn(state_->toggleAccountExpanded(account)); };
  sidebar_.onFolder = [this](const MailAccount& account, const MailFolder& folder) {
    state_->selectFolder(account, folder);
  };
  sidebar_.onAccounts = [this] { spawn(state_->openAccounts()); };
  sidebar_.onAddMailbox = [this] { spawn(state_->connectMailbox()); };
  sidebar_.onCompose = [this] { spawn(state_->openComposer()); };
  sidebar_.onSettings = [this] { openSettings(); };
  // The view switches first, so the analytics page is shown while its data loads.
  sidebar_.onAnalytics = [this] {
    state_->setView(ShellView::analytics);
    spawn(state_->loadAnalytics());
  };
  sidebar_.onShortcut = [this](const std::string& kind) { spawn(state_->openFolderShortcut(kind)); };
}

// The header row with its back, menu, analytics and settings buttons.
void MailShell::buildHeader() {
  addClasses(header_, {"workspace-header"});
  back_.set_relief(Gtk::RELIEF_NONE);
  auto* backArrow = Gtk::make_managed<Gtk::Image>();
  followBackDirection(*backArrow, back_, 22);
  back_.add(*backArrow);
  // Clearing the selection is what brings the list back in the compact reader-only layout.
  back_.signal_clicked().connect([this] { state_->clearSelectedMessage(); });
  menu_.set_relief(Gtk::RELIEF_NONE);
  menu_.add(*makeIcon("menu", 22));
  // Opening is refused by setDrawerOpen unless the layout is compact and the mail view is shown.
  menu_.signal_clicked().connect([this] { setDrawerOpen(!drawerOpen_); });
  header_.pack_start(back_, Gtk::PACK_SHRINK);
  header_.pack_start(menu_, Gtk::PACK_SHRINK);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.set_xalign(0);
  addClasses(title_, {"header-title"});
  header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_start(titleRow_, Gtk::PACK_EXPAND_WIDGET);
  header_.pack_end(headerEnd_, Gtk::PACK_SHRINK);
  analyticsButton_.set_relief(Gtk::RELIEF_NONE);
  analyticsButton_.add(*makeIcon("analytics", 22));
  analyticsButton_.signal_clicked().connect(
      [this] { state_->setView(state_->view() == ShellView::mail ? ShellView::analytics : ShellView::mail); });
  settingsButton_.set_relief(Gtk::RELIEF_NONE);
  settingsButton_.add(*makeIcon("settings", 22));
  settingsButton_.signal_clicked().connect([this] { openSettings(); });
  page_.pack_start(header_, Gtk::PACK_SHRINK);
}

// The search box: filters while typing.
void MailShell::buildSearch() {
  addClasses(search_, {"workspace-search"});
  setEntryIcon(search_, Gtk::ENTRY_ICON_PRIMARY, "search");
  search_.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
  search_.set_hexpand(true);
  search_.set_valign(Gtk::ALIGN_CENTER);
  search_.signal_changed().connect([this] {
    // syncing_ is set while a render writes the query into the box, so that echo does not call
    // setQuery again.
    if (syncing_) return;
    // The clear icon appears only while there is text.
    setEntryIcon(search_, Gtk::ENTRY_ICON_SECONDARY, search_.get_text().empty() ? "" : "close");
    state_->setQuery(search_.get_text());
  });
  search_.signal_icon_release().connect([this](Gtk::EntryIconPosition position, const GdkEventButton*) {
    if (position == Gtk::ENTRY_ICON_SECONDARY) {
      search_.set_text("");  // the change sets the query
    }
  });
  // Enter passes the current text once more even when it has not changed.
  search_.signal_activate().connect([this] { state_->setQuery(search_.get_text()); });
  // A small natural width lets the box shrink; hexpand lets it grow into free space.
  search_.set_width_chars(8);
  searchColumn_.add(search_);
}

// The selected message's actions and the refresh button.
void MailShell::buildMessageActions() {
  readToggle_.set_relief(Gtk::RELIEF_NONE);
  readToggle_.add(readToggleIcon_);
  readToggle_.signal_clicked().connect([this] {
    // The selection is read at click time; with none the button does nothing, otherwise it sets
    // the opposite of the current read flag.
    if (const MessageListItem* item = state_->selectedItem()) spawn(state_->setRead(*item, !item->isRead));
  });
  senderSearch_.set_relief(Gtk::RELIEF_NONE);
  senderSearch_.add(*makeIcon("person_search", 22));
  senderSearch_.signal_clicked().connect([this] {
    // Narrows to the selected message's sender address; renderListColumn then shows the resulting
    // query in the search box.
    if (const MessageListItem* item = state_->selectedItem()) state_->showSender(senderEmail(item->fromAddress));
  });
  messageActions_.pack_start(readToggle_, Gtk::PACK_SHRINK);
  messageActions_.pack_start(senderSearch_, Gtk::PACK_SHRINK);
  auto* actionsSeparator = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL);
  actionsSeparator->set_margin_top(14);
  actionsSeparator->set_margin_bottom(14);
  actionsSeparator->set_margin_start(4);
  messageActions_.pack_start(*actionsSeparator, Gtk::PACK_SHRINK);

  refresh_.set_relief(Gtk::RELIEF_NONE);
  // Two named children switched by renderHeader: the icon normally, the spinner while refreshing.
  refreshContent_.add(*makeIcon("refresh", 22), "icon");
  refreshSpinner_.set_size_request(18, 18);
  refreshContent_.add(refreshSpinner_, "spinner");
  refresh_.add(refreshContent_);
  refresh_.signal_clicked().connect([this] {
    // Analytics are reloaded too, so both views reflect the same refresh.
    spawn(state_->refresh());
    spawn(state_->loadAnalytics());
  });
}

// The All/Unread/Mentions tabs and the category menu.
void MailShell::buildListHeader() {
  // The tabs are toggle buttons joined to the first one's radio group; set_mode(false) draws them
  // as plain buttons rather than radio indicators.
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    content->pack_start(tabLabels_[i], Gtk::PACK_SHRINK);
    addClasses(tabUnderlines_[i], {"tab-underline"});
    tabUnderlines_[i].set_halign(Gtk::ALIGN_CENTER);
    content->pack_start(tabUnderlines_[i], Gtk::PACK_SHRINK);
    tabs_[i].add(*content);
    tabs_[i].set_mode(false);
    tabs_[i].set_relief(Gtk::RELIEF_NONE);
    if (i > 0) tabs_[i].join_group(tabs_[0]);
    addClasses(tabs_[i], {"workspace-tab"});
    tabs_[i].signal_toggled().connect([this, i] {
      // Ignores toggles made by renderHeader and the signal of the tab being left; only the tab
      // becoming active writes. Tab 1 gives unreadOnly=true, mentionsOnly=false; tab 0 clears
      // both.
      if (syncing_ || !tabs_[i].get_active()) return;
      state_->setUnreadOnly(i == 1);
      state_->setMentionsOnly(i == 2);
    });
    listHeader_.pack_start(tabs_[i], Gtk::PACK_SHRINK);
  }
  categoryMenu_.set_relief(Gtk::RELIEF_NONE);
  categoryMenu_.add(categoryIcon_);
  categoryMenu_.set_valign(Gtk::ALIGN_CENTER);
  addClasses(categoryMenu_, {"category-menu"});
  // A provider of the button's own, above application priority, so the category colours loaded in
  // renderHeader override the class rules in kCss.
  categoryCss_ = Gtk::CssProvider::create();
  categoryMenu_.get_style_context()->add_provider(categoryCss_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
  // Entries are built from the current state each time the menu asks for them, so counts and
  // checks are current.
  categoryMenu_.setEntries([this] { return categoryEntries(); });
  listHeader_.pack_end(categoryMenu_, Gtk::PACK_SHRINK);
  listHeader_.set_margin_start(8);
  listHeader_.set_margin_end(12);
}

// The body: the accounts error, the no-accounts page, the analytics and the mail.
// Built when first shown: most starts never show it.
void MailShell::buildAnalytics() {
  analytics_ = std::make_unique<AnalyticsDashboard>(context_);
  analytics_->onRetry = [this] { spawn(state_->loadAnalytics()); };
  analytics_->onCategory = [this](const std::string& category) { state_->showCategory(category); };
  analytics_->onSender = [this](const std::string& address) { state_->showSender(address); };
  // Shown explicitly because it is made after the constructor's show_all.
  analytics_->show();
  body_.add(*analytics_, "analytics");
}

void MailShell::buildBody() {
  // Pages are switched by name in render with a 240 ms crossfade.
  body_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  body_.set_transition_duration(240);
  page_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

  buildAccountsError();
  buildNoAccounts();
  // Mail: reading side, divider, list column.
  mail_.pack_start(*reader_, Gtk::PACK_EXPAND_WIDGET);
  mail_.pack_start(readerDivider_, Gtk::PACK_SHRINK);
  mail_.pack_start(listColumn_, Gtk::PACK_EXPAND_WIDGET);
  body_.add(mail_, "mail");
  // Runs after the mail page is added; it fills listColumn_, which is already packed into mail_.
  buildListColumn();
}

// The accounts could not be loaded: the error and its retry button.
void MailShell::buildAccountsError() {
  accountsError_.set_valign(Gtk::ALIGN_CENTER);
  accountsError_.set_halign(Gtk::ALIGN_CENTER);
  accountsErrorText_.set_line_wrap(true);
  accountsErrorText_.set_justify(Gtk::JUSTIFY_CENTER);
  accountsError_.pack_start(accountsErrorText_, Gtk::PACK_SHRINK);
  accountsRetry_.set_halign(Gtk::ALIGN_CENTER);
  addClasses(accountsRetry_, {"filled"});
  // Reloads the accounts; render leaves this page once they arrive.
  accountsRetry_.signal_clicked().connect([this] { spawn(state_->loadAccounts()); });
  accountsError_.pack_start(accountsRetry_, Gtk::PACK_SHRINK);
  body_.add(accountsError_, "accountsError");
}

// No mailbox connected yet: the invitation, the service quick pick and the connect button.
void MailShell::buildNoAccounts() {
  // Never scrolls sideways; scrolls vertically only when the column is taller than the view.
  noAccounts_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  noAccountsColumn_.set_valign(Gtk::ALIGN_CENTER);
  setMargins(noAccountsColumn_, 16, 32, 16, 32);
  auto* at = makeIcon("alternate_email", 56);
  addClasses(*at, {"no-accounts-icon"});
  noAccountsColumn_.pack_start(*at, Gtk::PACK_SHRINK);
  addClasses(noAccountsTitle_, {"no-accounts-title"});
  noAccountsColumn_.pack_start(noAccountsTitle_, Gtk::PACK_SHRINK);
  noAccountsHint_.set_line_wrap(true);
  noAccountsHint_.set_justify(Gtk::JUSTIFY_CENTER);
  addClasses(noAccountsHint_, {"muted"});
  noAccountsColumn_.pack_start(noAccountsHint_, Gtk::PACK_SHRINK);
  noAccountsColumn_.pack_start(quickPick_, Gtk::PACK_SHRINK);
  addClasses(connectButton_, {"filled"});
  connectButton_.set_halign(Gtk::ALIGN_CENTER);
  connectButton_.signal_clicked().connect([this] { spawn(state_->connectMailbox()); });
  noAccountsColumn_.pack_start(connectButton_, Gtk::PACK_SHRINK);
  // The column is wrapped at the cap plus 32 and centred by makeMaxWidth.
  noAccounts_.add(*makeMaxWidth(noAccountsColumn_, kNoAccountsWidth + 32));
  body_.add(noAccounts_, "noAccounts");
}

// The list column: compact search, list header, count row with its menus, banner and list.
void MailShell::buildListColumn() {
  compactSearchSlot_.set_margin_start(12);
  compactSearchSlot_.set_margin_end(12);
  compactSearchSlot_.set_margin_top(8);
  listColumn_.pack_start(compactSearchSlot_, Gtk::PACK_SHRINK);
  listColumn_.pack_start(listHeaderSlot_, Gtk::PACK_SHRINK);
  addClasses(count_, {"count-line"});
  count_.set_xalign(0);
  countRow_.set_margin_start(20);
  countRow_.set_margin_end(12);
  countRow_.pack_start(count_, Gtk::PACK_EXPAND_WIDGET);
  accountMenu_.set_relief(Gtk::RELIEF_NONE);
  accountMenu_.add(accountMenuIcon_);
  setIcon(accountMenuIcon_, "mail", 20);
  // "All accounts" comes first and is checked when no filter is set; each account after it is
  // checked when the filter equals its id.
  accountMenu_.setEntries([this] {
    std::vector<MenuEntry> entries;
    entries.push_back({nullptr, context_.text("allAccounts"), "", state_->accountFilter().empty(),
                       [this] { state_->setAccountFilter(""); }});
    for (const MailAccount& account : state_->accounts()) {
      entries.push_back({nullptr, account.emailAddress, "", state_->accountFilter() == account.id,
                         [this, id = account.id] { state_->setAccountFilter(id); }});
    }
    return entries;
  });
  countRow_.pack_start(accountMenu_, Gtk::PACK_SHRINK);
  sortMenu_.set_relief(Gtk::RELIEF_NONE);
  auto* sortContent = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  sortContent->pack_start(*makeIcon("swap_vert", 18), Gtk::PACK_SHRINK);
  sortContent->pack_start(sortLabel_, Gtk::PACK_SHRINK);
  sortMenu_.add(*sortContent);
  sortMenu_.setEntries([this] {
    // Each entry is checked when it matches the current sort; selecting one sets that sort.
    static constexpr std::array<std::pair<MailSort, const char*>, 4> sorts = {{{MailSort::newest, "sortNewest"},
                                                                               {MailSort::oldest, "sortOldest"},
                                                                               {MailSort::sender, "sortSender"},
                                                                               {MailSort::subject, "sortSubject"}}};
    std::vector<MenuEntry> entries;
    for (auto [sort, key] : sorts) {
      entries.push_back(
          {nullptr, context_.text(key), "", state_->sort() == sort, [this, sort = sort] { state_->setSort(sort); }});
    }
    return entries;
  });
  countRow_.pack_start(sortMenu_, Gtk::PACK_SHRINK);
  listColumn_.pack_start(countRow_, Gtk::PACK_SHRINK);
  listColumn_.pack_start(listDivider_, Gtk::PACK_SHRINK);
  addClasses(banner_, {"warning-box"});
  banner_.set_margin_start(12);
  banner_.set_margin_end(12);
  banner_.set_margin_top(8);
  bannerText_.set_line_wrap(true);
  bannerText_.set_xalign(0);
  banner_.pack_start(bannerText_, Gtk::PACK_EXPAND_WIDGET);
  // The banner's retry refreshes the list in place.
  bannerRetry_.signal_clicked().connect([this] { spawn(state_->refresh()); });
  banner_.pack_start(bannerRetry_, Gtk::PACK_SHRINK);
  listColumn_.pack_start(banner_, Gtk::PACK_SHRINK);
  listColumn_.pack_start(list_, Gtk::PACK_EXPAND_WIDGET);
}

// The list's taps and scrolling go to the state.
void MailShell::connectList() {
  list_.onSelect = [this](const MessageListItem& item) {
    trace("select", item.id);
    spawn(state_->selectMessage(item));
  };
  list_.onToggleRead = [this](const MessageListItem& item) { spawn(state_->setRead(item, !item.isRead)); };
  list_.onRetry = [this] { spawn(state_->loadMessages(true)); };
  // Scroll position and extent are passed on unchanged; the list keeps no paging logic of its own.
  list_.onScroll = [this](double offset, double maxExtent) { state_->onScroll(offset, maxExtent); };
  list_.onSearchOlder = [this](std::size_t wanted) { state_->searchOlder(wanted); };
  list_.onStopOlderSearch = [this] { state_->stopOlderSearch(); };
}

MailShell::~MailShell() {
  // The idle and timeout sources are cut first so none of their callbacks runs on a destroyed
  // shell.
  pendingRender_.disconnect();
  focusWatch_.disconnect();
  focusReturn_.disconnect();
  subscriptions_.clear();  // before dispose(), which may still notify
  // The closer captures `this`, so it is removed before the state is disposed.
  state_->setDrawerCloser(nullptr);
  state_->dispose();
}

void MailShell::openSettings() { spawn(state_->openSettings()); }

int MailShell::sideListWidth() const {
  // 0 means no side-by-side list: compact, no selection, or the analytics view. Otherwise 354 at
  // or above kWideListFrom, 330 below it.
  if (compact_ || !state_->selectedId() || state_->view() != ShellView::mail) return 0;
  return width_ >= kWideListFrom ? 354 : 330;
}

void MailShell::scheduleRender() {
  // At most one idle render is pending; returning false removes the idle source after it runs.
  if (pendingRender_.connected()) return;
  pendingRender_ = Glib::signal_idle().connect([this] {
    render();
    return false;
  });
}

void MailShell::renderNow() {
  // Used when the layout must be current before the next step; the pending idle is dropped so it
  // does not render again.
  pendingRender_.disconnect();
  render();
}

void MailShell::place(Gtk::Widget& widget, Gtk::Box& into, bool expand) {
  // Already in the target box: nothing moves, keeping its position. Otherwise it is detached,
  // appended to the end and shown; callers reorder it where order matters.
  if (widget.get_parent() == &into) return;
  if (auto* parent = widget.get_parent()) parent->remove(widget);
  into.pack_start(widget, expand ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
  widget.show();
}

void MailShell::pickService(const std::string& serviceId) { spawn(state_->connectMailbox(serviceId)); }

void MailShell::setDrawerOpen(bool open) {
  // The drawer opens only in the compact mail view; in any other case this call closes it.
  drawerOpen_ = open && compact_ && state_->view() == ShellView::mail;
  drawer_.set_reveal_child(drawerOpen_);
  drawerScrim_.set_visible(drawerOpen_);
  // Stays visible while the close animation still reveals the child.
  drawer_.set_visible(drawerOpen_ || drawer_.get_child_revealed());
  if (drawerOpen_) drawer_.show();
}

// Sets every translated text the shell owns; it runs at construction and on each locale change.
void MailShell::renderTexts() {
  setTip(back_, context_.text("backMessages"));
  setTip(menu_, context_.text("navigationMenu"));
  setTip(analyticsButton_, context_.text("mailAnalytics"));
  setTip(settingsButton_, context_.text("settings"));
  setTip(refresh_, context_.text("refresh"));
  setTip(senderSearch_, context_.text("fromSender"));
  search_.set_placeholder_text(context_.text("searchMail"));
  setAccessibleName(search_, context_.text("searchMail"));
  // Indices match the tabs: 1 is unread and 2 is mentions, as in the toggled handler.
  static constexpr std::array<const char*, 3> tabKeys = {"allTab", "unread", "mentions"};
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    tabLabels_[i].set_text(context_.text(tabKeys[i]));
    setAccessibleName(tabs_[i], context_.text(tabKeys[i]));
  }
  setTip(categoryMenu_, context_.text("filterCategory"));
  setTip(accountMenu_, context_.text("filterAccount"));
  sortLabel_.set_text(context_.text("sortMail"));
  setTip(sortMenu_, context_.text("sortMail"));
  accountsRetry_.set_label(context_.text("retry"));
  bannerRetry_.set_label(context_.text("retry"));
  noAccountsTitle_.set_text(context_.text("mailTogether"));
  noAccountsHint_.set_text(context_.text("connectHint"));
  setButtonContent(connectButton_, context_.text("connectMailbox"), "add");
}

std::vector<MenuEntry> MailShell::categoryEntries() {
  std::vector<MenuEntry> entries;
  const std::string language = context_.language();
  // "all" gets a neutral icon and title; each other key gets its own icon tinted through a
  // per-icon CSS provider with that category's colour.
  for (auto key : categoryFilterKeys) {
    Gtk::Image* icon = nullptr;
    Glib::ustring title;
    if (key == "all") {
      icon = makeIcon("all_inbox", 20);
      addClasses(*icon, {"muted"});
      title = context_.text("allMail");
    } else {
      icon = makeIcon(categoryIcon(key), 20);
      auto css = Gtk::CssProvider::create();
      css->load_from_data("image { color: " + cssColor(categoryColor(key), 1.0) + "; }");
      icon->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
      title = categoryTitle(language, key);
    }
    // The badge is empty at zero; 3 unread gives "3".
    const std::size_t unread = unreadCountFor(state_->messages(), key);
    entries.push_back({icon, title, unread == 0 ? "" : std::to_string(unread), state_->category() == key,
                       [this, key = std::string(key)] { state_->setCategory(key); }});
  }
  return entries;
}

bool MailShell::focusInTextEntry() {
  // Not yet inside a window: nothing can hold the focus, so no text entry does.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr) return false;
  Gtk::Widget* focus = window->get_focus();
  // Only fields that take typing: a message's read-only text can hold the focus after a click,
  // and the letter commands must still work there.
  if (auto* entry = dynamic_cast<Gtk::Entry*>(focus)) return entry->get_editable();
  if (auto* text = dynamic_cast<Gtk::TextView*>(focus)) return text->get_editable();
  return false;
}

void MailShell::focusSearch() {
  // get_is_drawable is false while the search box sits in a hidden part of the layout.
  if (!search_.get_is_drawable() && compact_ && state_->selectedId()) {
    // The compact reader hides the list with its search box: back to the list first, so that
    // what is typed next filters a list the user can see.
    state_->clearSelectedMessage();
    renderNow();
  }
  // If the box is still not drawable, the focus stays where it is.
  if (search_.get_is_drawable()) search_.grab_focus();
}

void MailShell::watchWindowFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Called on every map; returns early for the same window so its signals are not connected twice.
  if (window == nullptr || window == watchedWindow_) return;
  focusWatch_.disconnect();
  watchedWindow_ = window;
  focusWatch_ = window->signal_set_focus().connect([this](Gtk::Widget* focus) {
    // A null focus means the window lost its focus widget; it is returned to the shell at idle.
    if (focus == nullptr) scheduleFocusReturn();
  });
  // New mail is not told by a notification while the user looks at the window.
  newMailNotices_->setWindowActive(window->is_active());
  activeWatch_ = window->property_is_active().signal_changed().connect(
      [this, window] { newMailNotices_->setWindowActive(window->is_active()); });
}

void MailShell::scheduleFocusReturn() {
  // A pending idle or timeout return is not doubled.
  if (focusReturn_.connected()) return;
  focusReturn_ = Glib::signal_idle().connect([this] {
    keepFocus();
    return false;
  });
}

void MailShell::keepFocus() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Only for the watched window, while mapped, and only when the shell is the top page of the
  // navigator.
  if (window == nullptr || window != watchedWindow_ || !get_mapped()) return;
  if (!context_.navigator->isTopmost(this)) return;
  // A focus in a page of a stack that is no longer shown keeps the keys away from the shell's
  // visible part; so does no focus at all.
  Gtk::Widget* focus = window->get_focus();
  if (focus != nullptr && focus->get_is_drawable()) return;
  if (gtk_grab_get_current() != nullptr) {
    // An open menu holds the pointer: taking the focus now would close it. Look again once it
    // has closed.
    focusReturn_ = Glib::signal_timeout().connect(
        [this] {
          keepFocus();
          return false;
        },
        100);
    return;
  }
  grab_focus();
}

// The Latin key value the pressed key gives on any layout group at the event's shift level
// (0: none), so that letter commands work while a Cyrillic or other layout is active.
static guint latinKeyval(const GdkEventKey* event, Gtk::Widget& widget) {
  // Lists every key value the hardware key gives across all layout groups and shift levels.
  GdkKeymap* keymap = gdk_keymap_get_for_display(widget.get_display()->gobj());
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &count)) return 0;
  // Level 1 when Shift is held, else 0.
  const gint level = (event->state & GDK_SHIFT_MASK) != 0 ? 1 : 0;
  guint found = 0;
  // The first entry in the keymap's order within the range wins; anything outside 0x20..0x100
  // exclusive is skipped.
  for (gint i = 0; i < count && found == 0; ++i) {
    if (keys[i].level == level && keyvals[i] > 0x20 && keyvals[i] < 0x100) found = keyvals[i];
  }
  // Both arrays returned by GDK belong to the caller.
  g_free(keys);
  g_free(keyvals);
  return found;
}

bool MailShell::on_key_press_event(GdkEventKey* event) {
  ShellKeyEvent key;
  key.keyval = commandKeyval(event->keyval, latinKeyval(event, *this));
  // Release events give false, so the handlers act on presses only.
  key.pressOrRepeat = event->type == GDK_KEY_PRESS;
  key.control = (event->state & GDK_CONTROL_MASK) != 0;
  key.focusInTextEntry = focusInTextEntry();
  // Checked before onKey, so "?" never reaches the workspace commands.
  if (opensShortcutsWindow(key)) {
    openShortcutsWindow(context_, dynamic_cast<Gtk::Window*>(get_toplevel()));
    return true;
  }
  const ShellCommand command =
      onKey(key, state_->view(), state_->selectedItem() != nullptr, state_->selectedId().has_value());
  switch (command) {
    case ShellCommand::passOn:
      // Unhandled keys go to the default handler, which lets focused children such as the search
      // box receive them.
      return Gtk::Box::on_key_press_event(event);
    case ShellCommand::leaveTextField:
      // Takes the focus out of the field so the letter commands work again.
      grab_focus();
      return true;
    case ShellCommand::focusSearch:
      focusSearch();
      return true;
    default:
      if (command == ShellCommand::selectNext || command == ShellCommand::selectPrevious) trace("select", "key");
      // Returns whether runShellCommand handled the key.
      return runShellCommand(*state_, command);
  }
}

void MailShell::render() {
  // Rendering now makes any pending idle render redundant.
  pendingRender_.disconnect();
  const MailShellState& s = *state_;
  // A mail link the program was started with opens once the mailboxes are known.
  if (context_.scope->startDraft && !s.loadingAccounts() && !s.accountsError()) {
    // The draft is exchanged for nullopt so it opens once, and only after the accounts have loaded
    // without error.
    spawn(openMailtoCompose(context_, s.accounts(), *std::exchange(context_.scope->startDraft, std::nullopt)));
  }
  compact_ = width_ < kCompactBelow;
  const bool mailView = s.view() == ShellView::mail;
  // For example a compact width, the mail view and a selection give the reader alone.
  const bool readerOnly = compact_ && mailView && s.selectedId().has_value();
  const bool noAccounts = !s.loadingAccounts() && s.accounts().empty();
  // A failed account load becomes a page only when no accounts are known at all.
  const bool accountsFailed = s.accountsError().has_value() && s.accounts().empty() && !s.loadingAccounts();
  const bool wide = !compact_ && !noAccounts && !accountsFailed;
  const bool hasDrawer = compact_ && mailView;
  const bool selected = s.selectedId().has_value();

  // Sidebar: a column (wide), the drawer (compact mail view), or nowhere.
  Gtk::Widget& sidebarContent = s.loadingAccounts() ? static_cast<Gtk::Widget&>(sidebarSpinner_) : sidebar_;
  Gtk::Widget& otherContent = s.loadingAccounts() ? static_cast<Gtk::Widget&>(sidebar_) : sidebarSpinner_;
  if (otherContent.get_parent() != nullptr) otherContent.get_parent()->remove(otherContent);
  sidebarSpinner_.setSpinning(s.loadingAccounts());
  if (wide) {
    place(sidebarContent, sidebarSlot_, true);
  } else if (hasDrawer) {
    place(sidebarContent, drawerBox_, true);
  } else if (sidebarContent.get_parent() != nullptr) {
    sidebarContent.get_parent()->remove(sidebarContent);
  }
  sidebarSlot_.set_visible(wide);
  sidebarDivider_.set_visible(wide);
  // Leaving the compact mail view closes an open drawer.
  if (!hasDrawer && drawerOpen_) setDrawerOpen(false);
  if (!drawerOpen_) {
    drawer_.set_visible(false);
    drawerScrim_.set_visible(false);
  }

  // Rebuilt on each render; folder selection is passed only in the mail view, so in analytics only
  // the analytics entry is highlighted.
  MailSidebarInput sidebarInput;
  sidebarInput.accounts = s.accounts();
  sidebarInput.expandedAccounts = s.expandedAccounts();
  sidebarInput.loadingFolders = s.loadingFolders();
  sidebarInput.foldersByAccount = s.foldersByAccount();
  sidebarInput.unifiedSelected = mailView && s.unified();
  if (mailView) {
    sidebarInput.selectedAccountId = s.selectedAccountId();
    sidebarInput.selectedFolderId = s.selectedFolderId();
  }
  sidebarInput.analyticsSelected = !mailView;
  sidebar_.update(std::move(sidebarInput));

  renderHeader(wide, readerOnly, hasDrawer);

  // Body, first match wins.
  const char* page = "mail";
  if (accountsFailed) {
    page = "accountsError";
    accountsErrorText_.set_text(context_.text(*s.accountsError()));
  } else if (noAccounts) {
    page = "noAccounts";
  } else if (!mailView) {
    page = "analytics";
    // Made on the first analytics render.
    if (!analytics_) buildAnalytics();
    analytics_->update({s.effectiveAnalytics(), s.loadingAnalytics(), words(context_, s.analyticsError())});
  }
  if (body_.get_visible_child_name() != page) body_.set_visible_child(page);

  if (std::string(page) == "mail") {
    // Wide with a selection shows reader and list side by side; compact with a selection shows the
    // reader alone; no selection shows the list alone.
    const bool showReader = selected && (readerOnly || !compact_);
    const bool showList = !readerOnly;
    const bool controlsInAppBar = !compact_ && selected;
    reader_->set_visible(showReader);
    readerDivider_.set_visible(showReader && showList);
    listColumn_.set_visible(showList);
    if (showReader) {
      ReadingPaneInput input;
      input.message = s.selectedMessage();
      input.loading = s.loadingMessage();
      input.error = words(context_, s.messageError());
      input.onDownload = [this](const MailAttachment& attachment) { spawn(state_->downloadAttachment(attachment)); };
      input.loadAttachmentBytes = loadAttachmentBytes_;
      input.showOriginalHtml = s.showOriginalHtml();
      input.onToggleHtml = [this] { state_->setShowOriginalHtml(!state_->showOriginalHtml()); };
      input.onReply = [this](MailMessage message, std::string draft) {
        return state_->openReply(std::move(message), std::move(draft));
      };
      reader_->update(std::move(input));
      shownReaderId_ = s.selectedId();
    }
    const int sideWidth = sideListWidth();
    // The list column expands only when alone; beside the reader it keeps to sideWidth.
    mail_.child_property_expand(listColumn_) = !(showReader && showList);
    listColumn_.set_size_request(showReader && showList ? sideWidth : -1, -1);
    if (showList) renderListColumn(controlsInAppBar);
    const MailMessage* shown = showReader && s.selectedMessage() ? &*s.selectedMessage() : nullptr;
    traceWorkspace(list_, *reader_, s.messages().size(), shown ? shown->id : "",
                   shown && s.showOriginalHtml() && shown->bodyHtml.find_first_not_of(" \t\r\n") != std::string::npos);
  }
  // Runs last: it reads the body's visible page and where renderHeader put the refresh button.
  renderSavedMail();
  // What held the focus may have been hidden or replaced just now.
  if (get_mapped()) scheduleFocusReturn();
}

void MailShell::renderHeader(bool wide, bool readerOnly, bool hasDrawer) {
  const MailShellState& s = *state_;
  const bool mailView = s.view() == ShellView::mail;
  setClass(header_, "wide", wide);
  // 82 px wide, 56 otherwise, matching the CSS minimum for the wide header.
  header_.set_size_request(-1, wide ? 82 : 56);
  // Back appears only in reader-only mode; the menu only where the drawer exists and the reader is
  // not alone.
  back_.set_visible(readerOnly);
  menu_.set_visible(!readerOnly && hasDrawer);

  // Message actions.
  const MessageListItem* item = mailView ? s.selectedItem() : nullptr;
  messageActions_.set_visible(item != nullptr);
  if (item != nullptr) {
    setIcon(readToggleIcon_, item->isRead ? "mark_email_unread" : "mark_email_read", 22);
    setTip(readToggle_, context_.text(item->isRead ? "markUnread" : "markRead"));
  }
  // Disabled while a refresh or a message load is running.
  refresh_.set_sensitive(!s.refreshing() && !s.loadingMessages());
  refreshContent_.set_visible_child(s.refreshing() ? "spinner" : "icon");
  refreshSpinner_.setSpinning(s.refreshing());

  // In the wide mail view the search, actions and refresh sit in a title row; otherwise a title
  // label shows and they move to the header's end.
  const bool titleRow = wide && mailView;
  if (titleRow) {
    title_.hide();
    titleRow_.show();
    place(searchColumn_, titleRow_);
    // The free space is the column's own (not padding around it), so the box keeps to its start.
    titleRow_.child_property_expand(searchColumn_) = true;
    titleRow_.child_property_fill(searchColumn_) = true;
    place(messageActions_, titleRow_);
    place(refresh_, titleRow_);
    // place appends, so the order is set afterwards: search, actions, refresh, then the list slot.
    titleRow_.reorder_child(searchColumn_, 0);
    titleRow_.reorder_child(messageActions_, 1);
    titleRow_.reorder_child(refresh_, 2);
    messageActions_.set_visible(item != nullptr);
    // With a selection the tabs and category menu move into the app bar, sized to the side list so
    // they line up above it.
    if (s.selectedId()) {
      place(headerListSlot_, titleRow_);
      headerListSlot_.set_margin_start(4);
      headerListSlot_.set_size_request(sideListWidth(), -1);
      place(listHeader_, headerListSlot_, true);
      titleRow_.reorder_child(headerListSlot_, 3);
    } else if (headerListSlot_.get_parent() != nullptr) {
      headerListSlot_.get_parent()->remove(headerListSlot_);
    }
  } else {
    titleRow_.hide();
    title_.show();
    if (!mailView) {
      title_.set_text(context_.text("navAnalytics"));
    } else {
      title_.set_text(s.unified() ? context_.text("unifiedInbox").raw() : s.folderTitle());
    }
    place(messageActions_, headerEnd_);
    place(refresh_, headerEnd_);
    messageActions_.set_visible(item != nullptr);
    headerEnd_.reorder_child(messageActions_, 0);
    headerEnd_.reorder_child(refresh_, 1);
  }
  // Only the compact header carries the analytics and settings buttons; the sidebar has its own
  // callbacks for both.
  if (compact_) {
    place(analyticsButton_, headerEnd_);
    place(settingsButton_, headerEnd_);
  } else {
    analyticsButton_.hide();
    settingsButton_.hide();
  }
  headerEnd_.set_margin_end(wide ? 0 : 12);

  // Tabs and category button.
  const int active = s.unreadOnly() ? 1 : (s.mentionsOnly() ? 2 : 0);
  // Guards the toggled handlers, which would otherwise write the same values back to the state.
  syncing_ = true;
  for (int i = 0; i < 3; ++i) {
    setClass(tabs_[i], "active", i == active);
    tabs_[i].set_active(i == active);
  }
  syncing_ = false;
  // "all" uses the neutral surface; any other category tints the button with its colour at 0.16
  // alpha behind the full colour.
  if (s.category() == "all") {
    setIcon(categoryIcon_, "tune", 20);
    categoryCss_->load_from_data(".category-menu { background-color: @surfaceContainerHigh; color: @onSurface; }");
  } else {
    setIcon(categoryIcon_, categoryIcon(s.category()), 20);
    const std::uint32_t color = categoryColor(s.category());
    categoryCss_->load_from_data(".category-menu { background-color: " + cssColor(color, 0.16) +
                                 "; color: " + cssColor(color, 1.0) + "; }");
  }
}

void MailShell::renderListColumn(bool controlsInAppBar) {
  const MailShellState& s = *state_;
  // Search box in the list column when compact.
  if (compact_) {
    // In the wide mail view renderHeader puts the search column in the title row instead.
    place(searchColumn_, compactSearchSlot_, true);
  }
  compactSearchSlot_.set_visible(compact_);
  // When the controls are not in the app bar the list header returns to the column and the app-bar
  // slot is detached.
  if (!controlsInAppBar) {
    place(listHeader_, listHeaderSlot_, true);
    if (headerListSlot_.get_parent() != nullptr) headerListSlot_.get_parent()->remove(headerListSlot_);
  }
  listHeaderSlot_.set_visible(!controlsInAppBar);
  countRow_.set_visible(!controlsInAppBar);

  auto visible = s.visibleMessages();
  count_.set_text(appCountText(context_.language(), "messageCount", static_cast<long long>(visible->size())));
  // Shown only in the unified view with at least two accounts.
  accountMenu_.set_visible(s.unified() && s.accounts().size() >= 2);
  setClass(accountMenuIcon_, "primary-tint", !s.accountFilter().empty());

  // The banner is for an error over existing messages; with none loaded the list shows the error
  // itself through input.error.
  const bool showBanner = s.messagesError().has_value() && !s.messages().empty();
  banner_.set_visible(showBanner);
  bannerText_.set_text(words(context_, s.messagesError()).value_or(""));

  // Keep the search box text in step with the query (the sender search sets it from here).
  if (search_.get_text() != s.query()) {
    // Guards the changed handler, so writing the text does not call setQuery again.
    syncing_ = true;
    search_.set_text(s.query());
    syncing_ = false;
  }
  setEntryIcon(search_, Gtk::ENTRY_ICON_SECONDARY, s.query().empty() ? "" : "close");
  if (!s.query().empty()) {
    // Set only when it differs: every tooltip set asks the display where the pointer is.
    const Glib::ustring clear = context_.text("clearSearch");
    if (search_.get_icon_tooltip_text(Gtk::ENTRY_ICON_SECONDARY) != clear) {
      search_.set_icon_tooltip_text(clear, Gtk::ENTRY_ICON_SECONDARY);
    }
  }

  MessageListInput input;
  input.messages = std::move(visible);
  input.loading = s.loadingMessages();
  input.loadingMore = s.loadingMore();
  input.error = words(context_, s.messagesError());
  input.showAccount = s.unified();
  // Grouping by day only for the date sorts, and not in the side list beside the reader.
  input.groupByDay = !controlsInAppBar && (s.sort() == MailSort::newest || s.sort() == MailSort::oldest);
  input.selectedId = s.selectedId();
  input.narrowed = s.narrowed();
  // More pages exist while the state holds a next cursor.
  input.hasMore = s.nextCursor().has_value();
  input.searchingOlder = s.searchingOlder();
  input.loadedCount = s.messages().size();
  list_.update(std::move(input));
}

void MailShell::buildSavedMail() {
  addClasses(updating_, {"body-small", "muted"});
  updating_.set_valign(Gtk::ALIGN_CENTER);
  updating_.set_margin_start(4);
  updating_.set_margin_end(4);
}

void MailShell::renderSavedMail() {
  const MailShellState& s = *state_;
  // Beside the refresh button, wherever the header put it.
  if (auto* row = dynamic_cast<Gtk::Box*>(refresh_.get_parent())) {
    place(updating_, *row);
    std::vector<Gtk::Widget*> children = row->get_children();
    const auto at = std::find(children.begin(), children.end(), &refresh_);
    row->reorder_child(updating_, static_cast<int>(at - children.begin()));
  }
  updating_.set_text(context_.text("updatingMail"));
  // Visible only while updating in the mail view.
  updating_.set_visible(s.updating() && s.view() == ShellView::mail);

  // Offline: the saved mail is what shows, or (when mail is not kept) how to keep it, under the
  // usual words when the list shows what it held.
  std::optional<std::string> offlineText;
  // Showing saved mail wins; otherwise, when mail is not kept, the hint shows, preceded by the
  // list error if messages are present.
  if (s.offline() && s.showingSaved()) {
    offlineText = context_.text("offlineSavedMail");
  } else if (s.offline() && !s.keepsMail()) {
    offlineText = context_.text("offlineKeepMailHint");
    if (s.messagesError() && !s.messages().empty()) {
      offlineText = context_.text(*s.messagesError()).raw() + "\n" + *offlineText;
    }
  }
  // The accounts error page gets the keep-mail hint appended under the error.
  if (body_.get_visible_child_name() == "accountsError" && s.offline() && !s.keepsMail() && s.accountsError()) {
    accountsErrorText_.set_text(context_.text(*s.accountsError()) + "\n\n" + context_.text("offlineKeepMailHint"));
  }
  // Overrides the banner text set in renderListColumn and shows the banner even with no list
  // error.
  if (offlineText) {
    bannerText_.set_text(*offlineText);
    banner_.set_visible(true);
  }
  // The accessible name follows whatever text the banner now holds.
  setAccessibleName(banner_, bannerText_.get_text());
}

}  // namespace velmorin
