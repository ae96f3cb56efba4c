// What the mail workspace needs from the window to leave itself: pages and the compose dialog
// it opens and waits for, transient notices, and whether it is the page the user sees.
// The window implements it with its navigator; tests use a fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/models/mail_models.h"

namespace velmorin {

class WorkspaceNavigator {
 public:
  virtual ~WorkspaceNavigator() = default;

  // The add-mailbox page; the address of the mailbox connected there, or none.
  virtual Task<std::optional<std::string>> openAddAccount(std::optional<std::string> serviceId) = 0;
  // The outgoing-messages page.
  virtual Task<void> openOutgoing() = 0;
  // The compose dialog (a click outside does not dismiss it); true when the message was accepted.
  virtual Task<bool> openCompose(std::vector<MailAccount> accounts, std::optional<MailMessage> replyTo,
                                 std::string initialText) = 0;
  virtual Task<void> openAccounts() = 0;
  virtual Task<void> openSettings() = 0;

  virtual void showNotice(const std::string& text) = 0;
  // True while the workspace is the topmost page and no dialog is open above it.
  virtual bool isWorkspaceTopmost() const = 0;
};

}  // namespace velmorin
