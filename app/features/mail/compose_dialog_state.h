// State and operations of the compose dialog, apart from its widgets: a new message or a reply,
// attachments read whole into memory within fixed limits, and sending protected against
// duplicates by an idempotency key that is reused while the content stays the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/async/task.h"
#include "core/models/mail_models.h"
#include "core/models/outgoing_models.h"
#include "core/screen_text.h"
#include "core/text/mailto.h"

namespace velmorin {

class MailRepository;
class PlatformChannel;

// At most this many attachments, and this many bytes of attachment content in total.
inline constexpr std::size_t kMaxComposeAttachments = 10;
inline constexpr std::uint64_t kMaxComposeAttachmentBytes = 10485760;  // 10 MiB

// A fresh idempotency key: 12 bytes from the kernel's secure random source, as 24 lower-case
// hexadecimal digits. Throws std::system_error when no random bytes can be had.
std::string newMailSendKey();

// The recipients of a "To" text: split at every comma or semicolon, each part trimmed, empty
// parts dropped. Addresses are not otherwise checked.
std::vector<std::string> splitRecipients(std::string_view text);

// The subject of a reply: unchanged when it already begins with "re:" in any letter case,
// else "Re: " in front.
std::string replySubject(std::string_view subject);

// A byte count as kilobytes with one decimal and " KB" (512 gives "0.5 KB", 1536 "1.5 KB").
std::string kilobytesText(std::int64_t bytes);

// The file chooser is missing or answered something unreadable: said by a text key, so the
// dialog shows it in the interface language (what() holds the English words).
class FileChooserError : public std::runtime_error {
 public:
  explicit FileChooserError(std::string key);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// The answer of the file chooser's "pickFiles": null (cancelled) gives no paths, an array its
// strings; anything else fails with FileChooserError.
std::vector<std::string> pickedPaths(const nlohmann::json& answer);
// Files offered by a drop or the clipboard: a text/uri-list (one URI a line, "#" lines are
// comments) or, with `copiedFilesList`, x-special/gnome-copied-files (a first line "copy" or
// "cut", then the URIs). Only local file: URIs are files; `refused` is set when any other URI
// came along. Reading stops once more files than an attachment list can hold have been seen.
struct OfferedFiles {
  std::vector<std::string> paths;
  bool refused = false;
};
OfferedFiles offeredFiles(std::string_view uriList, bool copiedFilesList = false);

// Asks the native file chooser channel for several files.
Task<std::vector<std::string>> pickFilesThrough(std::shared_ptr<PlatformChannel> channel);

class ComposeDialogState : public ChangeNotifier, public std::enable_shared_from_this<ComposeDialogState> {
 public:
  // Lets the user pick any number of files: their absolute paths, none when cancelled.
  using PickFiles = std::function<Task<std::vector<std::string>>()>;

  static std::shared_ptr<ComposeDialogState> create(std::shared_ptr<MailRepository> repository,
                                                    std::vector<MailAccount> accounts,
                                                    std::optional<MailMessage> replyTo, std::string initialBody,
                                                    PickFiles pickFiles);

  // The three text fields; the view writes them as the user types.
  std::string to;
  std::string subject;
  std::string body;
  // Shown above the fields: what the message could not take over from where it came from.
  std::optional<ScreenText> note;

  const std::vector<MailAccount>& accounts() const { return accounts_; }
  const std::optional<MailMessage>& replyTo() const { return replyTo_; }
  bool isReply() const { return replyTo_.has_value(); }
  const std::string& accountId() const { return accountId_; }
  const std::vector<SendAttachment>& attachments() const { return attachments_; }
  const std::optional<ScreenText>& error() const { return error_; }
  bool sending() const { return sending_; }
  bool attaching() const { return attaching_; }
  const std::string& sendKey() const { return sendKey_; }
  const std::string& sendFingerprint() const { return sendFingerprint_; }

  // What the controls allow.
  bool canChooseAccount() const { return !isReply() && !sending_; }
  bool canEdit() const { return !sending_; }
  bool canAttach() const { return !sending_ && !attaching_; }
  bool canSend() const { return !sending_ && !attaching_ && !accounts_.empty(); }
  // Cancel, Escape and the back action close the dialog only while nothing is being sent.
  bool mayClose() const { return !sending_; }

  // Chooses the sending mailbox; ignored for replies and while sending.
  void selectAccount(const std::string& accountId);
  // Drops one attachment; ignored while sending or attaching.
  void removeAttachment(std::size_t index);

  // Picks files and appends them within the limits; a refused pick adds nothing.
  Task<void> attach();
  // Appends files dropped or pasted, as a pick of the same files would: the same limits and
  // messages. An offer with anything but local files adds nothing and says so.
  Task<void> attachOffered(OfferedFiles offered);
  // Checks the required fields and fixes the idempotency key of the content as it stands (a new
  // key only when the content changed since the last attempt); false, with the error set, when
  // the message cannot be sent as it is.
  bool prepareSend();
  // Sends the message (prepareSend first); true when the service accepted it.
  Task<bool> send();

  // The compact JSON fingerprint of what would be sent to `recipients`.
  std::string fingerprint(const std::vector<std::string>& recipients) const;

 private:
  ComposeDialogState(std::shared_ptr<MailRepository> repository, std::vector<MailAccount> accounts,
                     std::optional<MailMessage> replyTo, std::string initialBody, PickFiles pickFiles);
  Task<void> attachFrom(PickFiles pickFiles);
  Task<std::optional<ScreenText>> pickAndCollect(PickFiles pickFiles);

  std::shared_ptr<MailRepository> repository_;
  std::vector<MailAccount> accounts_;
  std::optional<MailMessage> replyTo_;
  PickFiles pickFiles_;
  std::string accountId_;
  std::vector<SendAttachment> attachments_;
  std::optional<ScreenText> error_;
  bool sending_ = false;
  bool attaching_ = false;
  std::string sendKey_;
  std::string sendFingerprint_;
};

// Starts a new message from a mail link: its recipients and copies in "To", its subject and
// body. Blind copies cannot be sent: they are left out, and the note names them.
void fillFromMailto(ComposeDialogState& state, const MailtoDraft& draft);

}  // namespace velmorin
