// The navigation column of the workspace: brand and language menu, Compose, the Inbox and
// settings entries, the connected mailboxes with their folders, the folder shortcuts and the
// analytics entry. It keeps no state: the workspace hands it its inputs on every redraw.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/mail_models.h"
#include "core/ui/app_context.h"

namespace velmorin {

class PopoverMenuButton;

// The icon of a folder, chosen from its display name ("folder" when nothing matches).
std::string folderIcon(std::string_view name);

struct MailSidebarInput {
  std::vector<MailAccount> accounts;
  std::set<std::string> expandedAccounts;
  std::set<std::string> loadingFolders;
  std::map<std::string, std::vector<MailFolder>> foldersByAccount;
  bool unifiedSelected = false;
  std::optional<std::string> selectedAccountId;
  std::optional<std::string> selectedFolderId;
  bool analyticsSelected = false;

  bool operator==(const MailSidebarInput&) const = default;
};

class MailSidebar : public Gtk::Box {
 public:
  explicit MailSidebar(AppContext context);
  ~MailSidebar() override;

  void update(MailSidebarInput input);

  std::function<void()> onUnified;
  std::function<void(const MailAccount&)> onToggleAccount;
  std::function<void(const MailAccount&, const MailFolder&)> onFolder;
  std::function<void()> onAccounts;
  std::function<void()> onAddMailbox;
  std::function<void()> onCompose;
  std::function<void()> onSettings;
  std::function<void()> onAnalytics;
  std::function<void(const std::string&)> onShortcut;

 private:
  Gtk::Button* shortcut(const std::string& icon, const std::string& key, std::function<void()> onTap,
                        bool selected = false);
  void rebuild();

  AppContext context_;
  MailSidebarInput input_;
  bool built_ = false;
  std::vector<Subscription> subscriptions_;
  PopoverMenuButton* language_ = nullptr;
  Gtk::Box* fixed_ = nullptr;  // compose and the dense rows above the divider
  Gtk::Box* list_ = nullptr;   // the scrolling part
};

}  // namespace velmorin
