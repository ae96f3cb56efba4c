// What the mail workspace uses from outside itself: the service calls it makes, the folders
// saved attachments go to, and saving a file off the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/models/mail_models.h"

namespace velmorin {

class MailRepository;

// The service calls the workspace makes. The application passes its MailRepository through
// mailShellRepository(); tests can answer the calls themselves.
class MailShellRepository {
 public:
  virtual ~MailShellRepository() = default;
  virtual Task<std::vector<MailAccount>> listAccounts() = 0;
  virtual Task<MessagePage> listInbox(std::optional<std::string> cursor) = 0;
  virtual Task<MessagePage> listFolderMessages(std::string folderId, std::optional<std::string> cursor) = 0;
  virtual Task<std::vector<MailFolder>> listFolders(std::string accountId) = 0;
  virtual Task<MailMessage> getMessage(std::string messageId) = 0;
  virtual Task<void> setMessageRead(std::string messageId, bool isRead) = 0;
  // `declaredSize`: the attachment's size as listed, which bounds the answer read.
  virtual Task<std::vector<std::uint8_t>> downloadAttachment(std::string attachmentId, std::int64_t declaredSize) = 0;
  virtual Task<MailAnalytics> getAnalytics() = 0;
};

// The workspace's calls, sent through the application's repository.
std::shared_ptr<MailShellRepository> mailShellRepository(std::shared_ptr<MailRepository> repository);

// Where saved attachments go: the downloads folder, else the documents folder. Each lookup gives
// none when there is no such folder. A folder that is missing is created when a file is saved.
struct SaveDirectories {
  std::function<std::optional<std::string>()> downloads;
  std::function<std::optional<std::string>()> documents;
};

// The desktop's downloads folder from the XDG user directories, or "Downloads" in the home
// folder when none is configured or the configured one is the home folder itself.
SaveDirectories platformSaveDirectories();

// Saves `bytes` as a new file in `directory` (saveNewFile) on a worker thread, so a large
// attachment or a slow disk does not hold up the main loop. Gives the path written.
Task<std::string> saveInBackground(std::string directory, std::string name, std::vector<std::uint8_t> bytes);

}  // namespace velmorin
