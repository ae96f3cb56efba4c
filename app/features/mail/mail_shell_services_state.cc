/*
 * Adapts the application's MailRepository to the MailShellRepository interface the workspace
 * calls, picks where saved attachments go, and runs file saving on a worker thread.
 * RepositoryCalls forwards each call unchanged, so mailShellRepository is where the repository
 * enters the workspace. platformSaveDirectories returns lookups as lambdas, so the XDG downloads
 * directory is read at each save rather than once at start. saveInBackground hands the bytes to a
 * worker and resumes the awaiting coroutine with the written path.
 */
#include "features/mail/mail_shell_services_state.h"

#include <glib.h>

#include <utility>

#include "core/async/worker.h"
#include "core/mail_repository.h"
#include "core/storage/saved_files.h"

namespace velmorin {

namespace {

// Holds the repository through a shared_ptr, so it lives as long as any workspace state holding
// these calls.
class RepositoryCalls : public MailShellRepository {
 public:
  explicit RepositoryCalls(std::shared_ptr<MailRepository> repository) : repository_(std::move(repository)) {}

  Task<std::vector<MailAccount>> listAccounts() override { return repository_->listAccounts(); }
  Task<MessagePage> listInbox(std::optional<std::string> cursor) override {
    return repository_->listInbox(std::move(cursor));
  }
  Task<MessagePage> listFolderMessages(std::string folderId, std::optional<std::string> cursor) override {
    return repository_->listFolderMessages(std::move(folderId), std::move(cursor));
  }
  Task<std::vector<MailFolder>> listFolders(std::string accountId) override {
    return repository_->listFolders(std::move(accountId));
  }
  Task<MailMessage> getMessage(std::string messageId) override { return repository_->getMessage(std::move(messageId)); }
  Task<void> setMessageRead(std::string messageId, bool isRead) override {
    return repository_->setMessageRead(std::move(messageId), isRead);
  }
  Task<std::vector<std::uint8_t>> downloadAttachment(std::string attachmentId, std::int64_t declaredSize) override {
    return repository_->downloadAttachment(std::move(attachmentId), declaredSize);
  }
  Task<MailAnalytics> getAnalytics() override { return repository_->getAnalytics(); }

 private:
  std::shared_ptr<MailRepository> repository_;
};

// g_get_user_special_dir gives null for an unconfigured directory; an empty path is treated the
// same, so the caller gets none and falls back to the home folder.
std::optional<std::string> specialDirectory(GUserDirectory directory) {
  const char* path = g_get_user_special_dir(directory);
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

}  // namespace

std::shared_ptr<MailShellRepository> mailShellRepository(std::shared_ptr<MailRepository> repository) {
  return std::make_shared<RepositoryCalls>(std::move(repository));
}

SaveDirectories platformSaveDirectories() {
  return SaveDirectories{
      [] { return std::optional(downloadsFolder(specialDirectory(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir())); },
      // Downloads always gives a folder; the home folder is never one.
      [] { return std::optional<std::string>(); },
  };
}

Task<std::string> saveInBackground(std::string directory, std::string name, std::vector<std::uint8_t> bytes) {
  // The bytes move into a shared_ptr so the lambda stays copyable, as std::function requires,
  // without copying the attachment itself.
  auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  // A named job: GCC 12 destroys some temporaries of a co_await operand twice.
  std::function<std::string()> job = [directory = std::move(directory), name = std::move(name), shared] {
    return saveNewFile(directory, name, *shared);
  };
  // The coroutine suspends until the worker finishes; an exception thrown by saveNewFile reaches
  // the awaiting caller.
  co_return co_await runOnWorker<std::string>(std::move(job));
}

}  // namespace velmorin
