/*
 * Holds the compose state's logic and the helpers it relies on: recipient splitting, reply
 * subjects, kilobyte text, file chooser answers, dropped or pasted URI lists and mail links.
 * Attaching runs attach or attachOffered, then attachFrom, then pickAndCollect, which measures
 * each file with fileLength and reads it with readFile, adding nothing unless the whole pick fits
 * the limits. Sending runs send, then prepareSend, which validates the fields and keeps the
 * idempotency key while the fingerprint of the content is unchanged, then the repository's
 * sendMessage. The attaching_ and sending_ flags keep the two operations from overlapping, and
 * each change of state is followed by notifyListeners.
 */
#include "features/mail/compose_dialog_state.h"

#include <gio/gio.h>
#include <sys/random.h>

#include <cerrno>
#include <coroutine>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/api_exceptions.h"
#include "core/app_text.h"
#include "core/async/gio.h"
#include "core/mail_display.h"
#include "core/mail_repository.h"
#include "core/platform/platform_channel.h"
#include "core/text/unicode.h"

namespace velmorin {

namespace {

// Reads of one chunk while loading a file; files are read in pieces so that a file that is
// longer than its reported size (a device, a growing log) is never read past the limit.
constexpr gsize kReadChunk = 1 << 20;

// Frees the GError after copying its message; a null error gets a generic message instead.
[[noreturn]] void throwGError(GError* error) {
  std::string message = error != nullptr ? error->message : "Unknown file error";
  if (error != nullptr) g_error_free(error);
  throw std::runtime_error(message);
}

// The file's length on disk (symbolic links followed).
Task<std::uint64_t> fileLength(std::string path) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GioCall call;
  g_file_query_info_async(file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                          nullptr, &GioCall::callback, &call);
  GAsyncResult* result = co_await call;
  GError* error = nullptr;
  GRef<GFileInfo> info(g_file_query_info_finish(file.get(), result, &error));
  if (info.get() == nullptr) throwGError(error);
  const goffset size = g_file_info_get_size(info.get());
  // A zero or negative reported size gives 0, so a negative goffset never turns into a huge
  // unsigned length.
  co_return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// The whole content of a file, read off the main thread by GIO. Stops once more than `limit`
// bytes have arrived (the result is then longer than `limit`, and the caller refuses it).
Task<std::vector<std::uint8_t>> readFile(std::string path, std::uint64_t limit) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GioCall opened;
  g_file_read_async(file.get(), G_PRIORITY_DEFAULT, nullptr, &GioCall::callback, &opened);
  GAsyncResult* openResult = co_await opened;
  GError* error = nullptr;
  GRef<GFileInputStream> stream(g_file_read_finish(file.get(), openResult, &error));
  if (stream.get() == nullptr) throwGError(error);

  std::vector<std::uint8_t> bytes;
  // At most limit + 1 bytes are ever held: each request is capped at the bytes still needed to
  // exceed the limit. With limit 3 MiB, three 1 MiB chunks arrive, then one more byte is asked
  // for; if it comes, the result is one byte too long and the caller refuses it.
  while (bytes.size() <= limit) {
    const std::uint64_t wanted = std::min<std::uint64_t>(kReadChunk, limit + 1 - bytes.size());
    GioCall read;
    g_input_stream_read_bytes_async(G_INPUT_STREAM(stream.get()), static_cast<gsize>(wanted), G_PRIORITY_DEFAULT,
                                    nullptr, &GioCall::callback, &read);
    GAsyncResult* readResult = co_await read;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream.get()), readResult, &error);
    if (chunk == nullptr) throwGError(error);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
    if (size > 0) bytes.insert(bytes.end(), data, data + size);
    g_bytes_unref(chunk);
    // A read of zero bytes is end of file.
    if (size == 0) break;
  }
  co_return bytes;
}

std::uint64_t totalBytes(const std::vector<SendAttachment>& attachments) {
  std::uint64_t total = 0;
  for (const auto& attachment : attachments) total += attachment.bytes.size();
  return total;
}

ScreenText limitsMessage() { return ScreenText::key("attachmentLimits"); }

// Wraps an already known list as a picker task, so that dropped files take the same path as picked
// ones.
Task<std::vector<std::string>> givenPaths(std::vector<std::string> paths) { co_return paths; }

// An already finished task, for the early returns of attachOffered, which is not itself a
// coroutine.
Task<void> settled() { co_return; }

// The local path of a file: URI on this computer (no host, or "localhost"); none otherwise.
std::optional<std::string> localPath(const std::string& uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::optional<std::string> local;
  // g_filename_from_uri yields no path for a URI that is not a file: URI; the host must be absent
  // or "localhost" in any letter case.
  if (path != nullptr && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0)) local = path;
  g_free(path);
  g_free(host);
  return local;
}

}  // namespace

std::string newMailSendKey() {
  unsigned char random[12];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so the loop continues until all 12 are filled; an
  // interrupted call is retried, and any other failure throws.
  while (filled < sizeof random) {
    const ssize_t got = getrandom(random + filled, sizeof random - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "No secure random bytes");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * sizeof random);
  for (unsigned char byte : random) {
    // High nibble first: the byte 0xa7 becomes "a7".
    key.push_back(kHex[byte >> 4]);
    key.push_back(kHex[byte & 0x0f]);
  }
  return key;
}

std::vector<std::string> splitRecipients(std::string_view text) {
  std::vector<std::string> recipients;
  std::size_t start = 0;
  // The <= lets the loop handle the text after the last separator. "a@x; ,b@y" gives "a@x", drops
  // the blank part, then gives "b@y"; an empty text gives no recipients.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text::trim(text.substr(start, end - start));
    if (!part.empty()) recipients.emplace_back(part);
    start = end + 1;
  }
  return recipients;
}

std::string replySubject(std::string_view subject) {
  // Only the first three characters are compared, so "RE: Hi" stays as it is, while "Reply"
  // becomes "Re: Reply".
  if (subject.size() >= 3 && text::toAsciiLower(subject.substr(0, 3)) == "re:") return std::string(subject);
  return "Re: " + std::string(subject);
}

std::string kilobytesText(std::int64_t bytes) {
  // Integer arithmetic, rounding halves away from zero, so no byte count depends on how a
  // binary fraction happens to round.
  const bool negative = bytes < 0;
  // Negating bytes + 1 before adding 1 keeps the most negative int64 from overflowing.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(bytes + 1)) + 1 : static_cast<std::uint64_t>(bytes);
  std::uint64_t whole = magnitude / 1024;
  // Tenths of the remainder rounded to nearest: 1536 leaves 512, and (5120 + 512) / 1024 = 5,
  // giving "1.5 KB". For 1023, the result is 10, which carries into the next line to give "1.0
  // KB".
  std::uint64_t tenths = ((magnitude % 1024) * 10 + 512) / 1024;
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  return std::string(negative ? "-" : "") + std::to_string(whole) + "." + std::to_string(tenths) + " KB";
}

// what() holds the English text for the key; the key itself is kept so the dialog can show the
// message in the interface language.
FileChooserError::FileChooserError(std::string key) : std::runtime_error(appText("en", key)), key_(std::move(key)) {}

std::vector<std::string> pickedPaths(const nlohmann::json& answer) {
  std::vector<std::string> paths;
  if (answer.is_null()) return paths;
  if (!answer.is_array()) throw FileChooserError("fileChooserAnswer");
  for (const auto& path : answer) {
    if (!path.is_string()) throw FileChooserError("fileChooserAnswer");
    paths.push_back(path.get<std::string>());
  }
  return paths;
}

OfferedFiles offeredFiles(std::string_view uriList, bool copiedFilesList) {
  OfferedFiles offered;
  bool firstLine = true;
  std::size_t start = 0;
  // Stops once 11 paths are held, one more than the attachment limit, which is enough for
  // pickAndCollect to refuse the offer.
  while (start < uriList.size() && offered.paths.size() <= kMaxComposeAttachments) {
    std::size_t end = uriList.find('\n', start);
    if (end == std::string_view::npos) end = uriList.size();
    const std::string_view line = text::trim(uriList.substr(start, end - start));
    start = end + 1;
    // Only the very first line can be the operation word, and only in the copied-files format;
    // firstLine is cleared even when that line is blank. In a plain URI list, "copy" is not a file
    // URI and so marks the offer refused.
    const bool operation = firstLine && copiedFilesList && (line == "copy" || line == "cut");
    firstLine = false;
    if (line.empty() || line.front() == '#' || operation) continue;
    if (auto path = localPath(std::string(line))) {
      offered.paths.push_back(std::move(*path));
    } else {
      offered.refused = true;
    }
  }
  return offered;
}

void fillFromMailto(ComposeDialogState& state, const MailtoDraft& draft) {
  // Joins addresses with ", ", so the link's recipients and copies both end up in the single To
  // field.
  auto joined = [](std::initializer_list<const std::vector<std::string>*> lists) {
    std::string text;
    for (const auto* list : lists) {
      for (const std::string& address : *list) text += (text.empty() ? "" : ", ") + address;
    }
    return text;
  };
  state.to = joined({&draft.to, &draft.cc});
  state.subject = draft.subject;
  state.body = draft.body;
  if (!draft.bcc.empty()) state.note = ScreenText::key("mailtoBccLeftOut", {{"addresses", joined({&draft.bcc})}});
}

Task<std::vector<std::string>> pickFilesThrough(std::shared_ptr<PlatformChannel> channel) {
  // A missing channel fails as a FileChooserError, so the dialog can show it in the interface
  // language.
  if (!channel) throw FileChooserError("noFileChooser");
  nlohmann::json answer = co_await channel->invoke("pickFiles", nlohmann::json::object());
  co_return pickedPaths(answer);
}

std::shared_ptr<ComposeDialogState> ComposeDialogState::create(std::shared_ptr<MailRepository> repository,
                                                               std::vector<MailAccount> accounts,
                                                               std::optional<MailMessage> replyTo,
                                                               std::string initialBody, PickFiles pickFiles) {
  // Built with new because the constructor is private; the state is always shared, so that
  // weak_from_this works in its coroutines.
  return std::shared_ptr<ComposeDialogState>(new ComposeDialogState(
      std::move(repository), std::move(accounts), std::move(replyTo), std::move(initialBody), std::move(pickFiles)));
}

ComposeDialogState::ComposeDialogState(std::shared_ptr<MailRepository> repository, std::vector<MailAccount> accounts,
                                       std::optional<MailMessage> replyTo, std::string initialBody, PickFiles pickFiles)
    : body(std::move(initialBody)),
      repository_(std::move(repository)),
      accounts_(std::move(accounts)),
      replyTo_(std::move(replyTo)),
      pickFiles_(std::move(pickFiles)) {
  // A reply is sent from the original message's account to its sender; otherwise the first account
  // is chosen. With no accounts the id stays empty, and prepareSend refuses to send.
  if (replyTo_) {
    accountId_ = replyTo_->accountId;
    to = senderEmail(replyTo_->fromAddress);
    subject = replySubject(replyTo_->subject);
  } else if (!accounts_.empty()) {
    accountId_ = accounts_.front().id;
  }
}

void ComposeDialogState::selectAccount(const std::string& accountId) {
  // Choosing the current account again changes nothing and notifies no one.
  if (!canChooseAccount() || accountId == accountId_) return;
  accountId_ = accountId;
  notifyListeners();
}

void ComposeDialogState::removeAttachment(std::size_t index) {
  // An index past the end is ignored.
  if (!canAttach() || index >= attachments_.size()) return;
  attachments_.erase(attachments_.begin() + static_cast<std::ptrdiff_t>(index));
  notifyListeners();
}

Task<void> ComposeDialogState::attach() { return attachFrom(pickFiles_); }

Task<void> ComposeDialogState::attachOffered(OfferedFiles offered) {
  // A refused offer only sets the error; attaching_ is never raised.
  if (!canAttach()) return settled();
  if (offered.refused) {
    error_ = ScreenText::key("attachLocalFilesOnly");
    notifyListeners();
    return settled();
  }
  if (offered.paths.empty()) return settled();
  return attachFrom([paths = std::move(offered.paths)] { return givenPaths(paths); });
}

Task<void> ComposeDialogState::attachFrom(PickFiles pickFiles) {
  // Refuses to start while busy. The flag is raised, the old error cleared and listeners notified
  // before the first suspension, so the view disables its controls at once.
  if (attaching_ || sending_) co_return;
  attaching_ = true;
  error_.reset();
  notifyListeners();

  co_await guardLifetime(weak_from_this());
  std::optional<ScreenText> outcome;
  try {
    outcome = co_await pickAndCollect(std::move(pickFiles));
  } catch (const FileChooserError& error) {
    // Chooser errors keep their text key; every other exception becomes failure text.
    outcome = ScreenText::key(error.key());
  } catch (...) {
    outcome = failureTextForm(std::current_exception());
  }
  // When nothing went wrong, the error cleared above stays clear.
  if (outcome) error_ = std::move(outcome);
  attaching_ = false;
  notifyListeners();
}

Task<std::optional<ScreenText>> ComposeDialogState::pickAndCollect(PickFiles pickFiles) {
  co_await guardLifetime(weak_from_this());
  if (!pickFiles) throw FileChooserError("noFileChooser");
  std::vector<std::string> paths = co_await pickFiles();

  if (paths.empty()) co_return std::nullopt;
  // Counts are checked before any file is touched: 8 existing attachments plus 3 picked makes 11,
  // and the pick is refused.
  if (attachments_.size() + paths.size() > kMaxComposeAttachments) co_return limitsMessage();
  const std::uint64_t existingBytes = totalBytes(attachments_);

  // The running total counts each file's length on disk before it is read, so a pick that is
  // plainly too large is refused without reading anything.
  std::uint64_t runningTotal = existingBytes;
  std::uint64_t collectedBytes = 0;
  std::vector<SendAttachment> collected;
  for (const std::string& path : paths) {
    runningTotal += co_await fileLength(path);
    if (runningTotal > kMaxComposeAttachmentBytes) co_return limitsMessage();

    SendAttachment attachment;
    const std::size_t slash = path.rfind('/');
    attachment.filename = slash == std::string::npos ? path : path.substr(slash + 1);
    // A file may hold more than its reported length; what is read is bounded by the room left.
    const std::uint64_t room =
        kMaxComposeAttachmentBytes - std::min(kMaxComposeAttachmentBytes, existingBytes + collectedBytes);
    attachment.bytes = co_await readFile(path, room);
    collectedBytes += attachment.bytes.size();
    // Catches a file that held more than its reported length.
    if (existingBytes + collectedBytes > kMaxComposeAttachmentBytes) co_return limitsMessage();
    collected.push_back(std::move(attachment));
  }

  // Nothing is appended unless every file fits, so a refused pick leaves the list untouched.
  if (totalBytes(attachments_) + collectedBytes > kMaxComposeAttachmentBytes) co_return limitsMessage();
  for (auto& attachment : collected) attachments_.push_back(std::move(attachment));
  co_return std::nullopt;
}

std::string ComposeDialogState::fingerprint(const std::vector<std::string>& recipients) const {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& attachment : attachments_) files.push_back(attachment.toJson());
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  items.push_back(accountId_);
  items.push_back(recipients);
  items.push_back(subject);
  items.push_back(body);
  if (replyTo_) {
    items.push_back(replyTo_->id);
  } else {
    items.push_back(nullptr);
  }
  items.push_back(std::move(files));
  // Compact output; the replace handler substitutes invalid UTF-8 instead of throwing.
  return items.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool ComposeDialogState::prepareSend() {
  // While a send or an attach is running, refuses without setting an error.
  if (sending_ || attaching_) return false;
  std::vector<std::string> recipients = splitRecipients(to);
  // An account, at least one recipient and a non-blank body are required; an empty subject is
  // allowed.
  if (accountId_.empty() || recipients.empty() || text::trim(body).empty()) {
    error_ = ScreenText::key("mailSendRequired");
    notifyListeners();
    return false;
  }
  std::string print = fingerprint(recipients);
  // Unchanged content keeps the previous key, so a retry after a failure reuses it; any edit gets
  // a fresh key.
  if (print != sendFingerprint_) {
    try {
      sendKey_ = newMailSendKey();
    } catch (...) {
      error_ = failureTextForm(std::current_exception());
      notifyListeners();
      return false;
    }
    sendFingerprint_ = std::move(print);
  }
  return true;
}

Task<bool> ComposeDialogState::send() {
  if (!prepareSend()) co_return false;
  std::vector<std::string> recipients = splitRecipients(to);
  sending_ = true;
  error_.reset();
  notifyListeners();

  co_await guardLifetime(weak_from_this());
  // A local copy of the pointer holds the repository while the send is suspended.
  std::shared_ptr<MailRepository> repository = repository_;
  std::optional<std::string> replyId;
  if (replyTo_) replyId = replyTo_->id;
  std::optional<ScreenText> failure;
  try {
    co_await repository->sendMessage(accountId_, attachments_, body, sendKey_, std::move(replyId), subject,
                                     std::move(recipients));
  } catch (...) {
    failure = failureTextForm(std::current_exception());
  }
  // The send counts as accepted only when sendMessage returned without throwing; sending_ is
  // cleared in both cases.
  const bool sent = !failure;
  if (failure) error_ = std::move(failure);
  sending_ = false;
  notifyListeners();
  co_return sent;
}

}  // namespace velmorin
