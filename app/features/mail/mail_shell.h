// The mail workspace of a signed-in user: sidebar, header with search and commands, the
// message list and the reading side, in a wide or a compact arrangement by window width.
// It renders MailShellState and forwards every user action to it.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "core/ui/app_context.h"
#include "core/ui/popover_menu.h"
#include "core/ui/scoped_connection.h"
#include "core/ui/widgets.h"
#include "features/accounts/provider_avatar.h"
#include "features/mail/mail_shell_state.h"
#include "features/mail/mail_sidebar.h"
#include "features/mail/message_list.h"
#include "features/mail/reading_pane.h"
#include "features/mail/workspace_navigator.h"

namespace velmorin {

class AnalyticsDashboard;

// Width below which the workspace is compact, and from which the list beside an open message
// is wide.
inline constexpr int kCompactBelow = 1200;
inline constexpr int kWideListFrom = 1320;
// The search box's largest width.
inline constexpr int kSearchMaxWidth = 600;

class MailShell : public Gtk::Box {
 public:
  explicit MailShell(AppContext context);
  ~MailShell() override;

  void openSettings();

  MailShellState& state() { return *state_; }
  MessageList& messageList() { return list_; }
  Gtk::Entry& searchEntry() { return search_; }
  // The search box's column (at most kSearchMaxWidth wide), wherever it stands.
  Gtk::Widget& searchColumn() { return searchColumn_; }
  bool compact() const { return compact_; }
  bool drawerOpen() const { return drawerOpen_; }
  // The width of the list column beside an open message (0 when it is not beside one).
  int sideListWidth() const;
  // Redraws now instead of at the next idle moment.
  void renderNow();

 protected:
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  class Navigator;

  // The parts of the workspace, built once by the constructor in this order.
  std::shared_ptr<MailShellState> createState();
  void buildFrame();
  void connectSidebar();
  void buildHeader();
  void buildSearch();
  void buildMessageActions();
  void buildListHeader();
  void buildBody();
  void buildAnalytics();
  void buildAccountsError();
  void buildNoAccounts();
  void buildListColumn();
  void connectList();

  void scheduleRender();
  void render();
  void renderTexts();
  void renderHeader(bool wide, bool readerOnly, bool hasDrawer);
  void renderListColumn(bool controlsInAppBar);
  // Saved mail: "Updating…" beside the refresh button, and the offline bar over the list.
  void buildSavedMail();
  void renderSavedMail();
  void place(Gtk::Widget& widget, Gtk::Box& into, bool expand = false);
  void setDrawerOpen(bool open);
  std::vector<MenuEntry> categoryEntries();
  bool focusInTextEntry();
  void focusSearch();
  // The workspace owns the keyboard focus: when a re-render or a click leaves the window with
  // no focus (the focused widget was removed, hidden or disabled), the workspace takes it back.
  void watchWindowFocus();
  void scheduleFocusReturn();
  void keepFocus();
  void pickService(const std::string& serviceId);

  AppContext context_;
  std::unique_ptr<Navigator> navigator_;
  std::shared_ptr<NewMailNotices> newMailNotices_;
  LoadAttachmentBytes loadAttachmentBytes_;
  std::shared_ptr<MailShellState> state_;
  std::vector<Subscription> subscriptions_;
  ScopedConnection pendingRender_;
  Gtk::Window* watchedWindow_ = nullptr;
  ScopedConnection focusWatch_;
  ScopedConnection activeWatch_;
  ScopedConnection focusReturn_;
  int width_ = 1280;
  bool compact_ = false;
  bool syncing_ = false;
  bool drawerOpen_ = false;
  std::optional<std::string> shownReaderId_;

  // Frame.
  Gtk::Overlay overlay_;
  Gtk::Box frame_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box sidebarSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Separator sidebarDivider_{Gtk::ORIENTATION_VERTICAL};
  MailSidebar sidebar_;
  Spinner sidebarSpinner_;
  Gtk::Box page_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::EventBox drawerScrim_;
  Gtk::Revealer drawer_;
  Gtk::Box drawerBox_{Gtk::ORIENTATION_VERTICAL, 0};

  // Header.
  Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button back_;
  Gtk::Button menu_;
  Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label title_;
  Gtk::Box headerListSlot_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box headerEnd_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Button analyticsButton_;
  Gtk::Button settingsButton_;

  // Controls that move between the header and the list column.
  Gtk::Entry search_;
  MaxWidthBox searchColumn_{kSearchMaxWidth, Gtk::ALIGN_START};
  Gtk::Box messageActions_{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Button readToggle_;
  Gtk::Image readToggleIcon_;
  Gtk::Button senderSearch_;
  Gtk::Button refresh_;
  Gtk::Label updating_;
  Gtk::Stack refreshContent_;
  Spinner refreshSpinner_;
  Gtk::Box listHeader_{Gtk::ORIENTATION_HORIZONTAL, 0};
  // One of three, as assistive technology reads them: radio buttons drawn as tabs.
  std::array<Gtk::RadioButton, 3> tabs_;
  std::array<Gtk::Label, 3> tabLabels_;
  std::array<Gtk::Box, 3> tabUnderlines_;
  PopoverMenuButton categoryMenu_;
  Gtk::Image categoryIcon_;
  Glib::RefPtr<Gtk::CssProvider> categoryCss_;

  // Body.
  Gtk::Stack body_;
  Gtk::Box accountsError_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label accountsErrorText_;
  Gtk::Button accountsRetry_;
  Gtk::ScrolledWindow noAccounts_;
  Gtk::Box noAccountsColumn_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Label noAccountsTitle_;
  Gtk::Label noAccountsHint_;
  ServiceQuickPick quickPick_{[this](const std::string& serviceId) { pickService(serviceId); }};
  Gtk::Button connectButton_;
  std::unique_ptr<AnalyticsDashboard> analytics_;
  Gtk::Box mail_{Gtk::ORIENTATION_HORIZONTAL, 0};
  std::unique_ptr<ReadingPane> reader_;
  Gtk::Separator readerDivider_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box listColumn_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box compactSearchSlot_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box listHeaderSlot_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box countRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label count_;
  PopoverMenuButton accountMenu_;
  Gtk::Image accountMenuIcon_;
  PopoverMenuButton sortMenu_;
  Gtk::Label sortLabel_;
  Gtk::Separator listDivider_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Box banner_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label bannerText_;
  Gtk::Button bannerRetry_;
  MessageList list_;
};

}  // namespace velmorin
