#include "features/mail/new_mail_notices_state.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "core/app_text.h"
#include "core/async/task.h"
#include "core/mail_display.h"
#include "core/text/unicode.h"

namespace velmorin {

namespace {

// Characters of a sender's name and of a subject that a notification shows; notification
// servers cut long lines themselves, these bounds only keep hostile mail small.
constexpr std::size_t kMaxNameCharacters = 80;
constexpr std::size_t kMaxSubjectCharacters = 200;
// The from text looked at for a name: a real one is far shorter.
constexpr std::size_t kMaxFromBytes = 1024;
// Senders named in a notification of several messages.
constexpr std::size_t kMaxSenders = 3;
constexpr std::string_view kMessageTarget = "message:";

bool isLineBreakOrTab(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Controls that would reorder or hide what follows them in the notification.
bool isDropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string senderOf(const MessageListItem& item) {
  const std::string_view from(item.fromAddress);
  const std::string bounded = text::toValidUtf8(from.substr(0, text::codePointPrefixBytes(from, kMaxFromBytes)));
  std::string name = noticeLine(senderName(bounded), kMaxNameCharacters);
  return name.empty() ? noticeLine(bounded, kMaxNameCharacters) : name;
}

// Failures are not the user's business: the desktop may have no notification server at all.
Task<void> call(std::shared_ptr<PlatformEventChannel> channel, std::string method, nlohmann::json args) {
  try {
    auto calling = channel->invoke(std::move(method), std::move(args));
    co_await std::move(calling);
  } catch (const std::exception& error) {
    g_debug("new-mail notification: %s", error.what());
  }
}

}  // namespace

std::vector<MessageListItem> newUnreadMessages(const std::vector<MessageListItem>& loaded,
                                               const std::vector<MessageListItem>& page) {
  std::unordered_set<std::string> seen;
  seen.reserve(loaded.size() + page.size());
  for (const auto& item : loaded) seen.insert(item.id);
  std::vector<MessageListItem> fresh;
  for (const auto& item : page) {
    if (seen.insert(item.id).second && !item.isRead) fresh.push_back(item);
  }
  return fresh;
}

std::string noticeLine(std::string_view input, std::size_t maxCharacters) {
  std::string line;
  std::size_t characters = 0;
  bool pendingSpace = false;
  bool cut = false;
  for (std::size_t pos = 0; pos < input.size();) {
    std::size_t length = 0;
    char32_t c = text::decodeUtf8At(input, pos, length);
    pos += length;
    if (isLineBreakOrTab(c)) c = U' ';
    if (isDropped(c)) continue;
    // Many notification servers read the body as markup: without '<' and '>' no tag of a
    // hostile subject (a remote image, a link) takes effect, and the text reads the same on
    // servers that show it plain.
    if (c == U'<') c = 0x2039;
    if (c == U'>') c = 0x203A;
    if (text::isTrimSpace(c)) {
      pendingSpace = !line.empty();
      continue;
    }
    if (characters + (pendingSpace ? 2 : 1) > maxCharacters) {
      cut = true;
      break;
    }
    if (pendingSpace) {
      line += ' ';
      ++characters;
      pendingSpace = false;
    }
    text::appendUtf8(line, c);
    ++characters;
  }
  if (cut) line += "…";
  return line;
}

NewMailNotice newMailNotice(const std::vector<MessageListItem>& fresh, std::string_view language) {
  NewMailNotice notice;
  if (fresh.size() == 1) {
    const MessageListItem& item = fresh.front();
    notice.title = senderOf(item);
    notice.body = noticeLine(item.subject, kMaxSubjectCharacters);
    if (notice.body.empty()) notice.body = appText(language, "noSubject");
    notice.target = std::string(kMessageTarget) + item.id;
    return notice;
  }
  notice.title = appCountText(language, "newMessagesNotice", static_cast<long long>(fresh.size()));
  std::vector<std::string> senders;
  bool more = false;
  for (const auto& item : fresh) {
    std::string sender = senderOf(item);
    if (sender.empty() || std::find(senders.begin(), senders.end(), sender) != senders.end()) continue;
    if (senders.size() == kMaxSenders) {
      more = true;
      break;
    }
    senders.push_back(std::move(sender));
  }
  if (more) senders.emplace_back("…");
  // Placed by hand rather than by appText: a name from mail may itself hold "{second}".
  const std::string pattern = appText(language, "nameList");
  const std::size_t first = pattern.find("{first}");
  const std::size_t second = pattern.find("{second}");
  const std::string separator = first != std::string::npos && second != std::string::npos && first < second
                                    ? pattern.substr(first + 7, second - first - 7)
                                    : std::string(", ");
  for (const auto& sender : senders) notice.body += (notice.body.empty() ? "" : separator) + sender;
  notice.target = "inbox";
  return notice;
}

NewMailNotices::NewMailNotices(Options options) : options_(std::move(options)) {
  if (options_.channel) {
    events_ = options_.channel->listen([this](const std::string& method, const nlohmann::json& args) {
      if (method == "activated") activated(args);
    });
  }
}

NewMailNotices::~NewMailNotices() { withdraw(); }

void NewMailNotices::setWindowActive(bool active) {
  if (active == windowActive_) return;
  windowActive_ = active;
  if (active) withdraw();
}

void NewMailNotices::refreshed(const std::vector<MessageListItem>& fresh, bool listShown) {
  if (fresh.empty() || !options_.channel) return;
  if (options_.enabled && !options_.enabled()) return;
  if (windowActive_ && listShown) return;
  const NewMailNotice notice = newMailNotice(fresh, options_.language ? options_.language() : std::string("en"));
  notified_ = fresh.size() == 1 ? std::optional<MessageListItem>(fresh.front()) : std::nullopt;
  shown_ = true;
  spawn(call(
      options_.channel, "show",
      {{"id", kNewMailNotificationId}, {"title", notice.title}, {"body", notice.body}, {"target", notice.target}}));
}

void NewMailNotices::withdraw() {
  if (!shown_ || !options_.channel) return;
  shown_ = false;
  spawn(call(options_.channel, "withdraw", {{"id", kNewMailNotificationId}}));
}

void NewMailNotices::activated(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("target") || !args["target"].is_string()) return;
  const std::string& target = args["target"].get_ref<const std::string&>();
  shown_ = false;
  // The action can be activated by anything on the session bus: only the message notified
  // last is opened by its id; any other target opens the unified inbox.
  std::optional<MessageListItem> message;
  if (notified_ && target == std::string(kMessageTarget) + notified_->id) message = notified_;
  if (open_) open_(std::move(message));
}

}  // namespace velmorin
