// New-mail notifications: which messages a refresh brought, the desktop notification that
// tells of them, and its way to the notifications plug-in and back. GTK-free.
//
// Only a refresh of a list the service has already given counts: the first load, a load after
// a mailbox or folder switch and further (older) pages bring nothing "new". The workspace state
// decides that and hands the refreshed page here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/change_notifier.h"
#include "core/models/mail_models.h"
#include "core/platform/platform_channel.h"

namespace velmorin {

// The unread messages of a refreshed first page whose ids are not among the loaded items, in
// page order, each id once.
std::vector<MessageListItem> newUnreadMessages(const std::vector<MessageListItem>& loaded,
                                               const std::vector<MessageListItem>& page);

// A name or subject from mail made fit for one line of a notification: ill-formed UTF-8
// repaired, line breaks and tabs turned into spaces, other control characters and the
// direction overrides dropped, runs of spaces folded, trimmed, and cut to `maxCharacters` code
// points (the cut marked with "…").
std::string noticeLine(std::string_view text, std::size_t maxCharacters);

struct NewMailNotice {
  std::string title;
  std::string body;
  // What a click opens: "message:<id>" for one message, "inbox" for several.
  std::string target;
  bool operator==(const NewMailNotice&) const = default;
};

// The notification for `fresh` (not empty) in `language`: for one message its sender as the
// title and its subject as the body; for several "N new messages" with their senders.
NewMailNotice newMailNotice(const std::vector<MessageListItem>& fresh, std::string_view language);

// The id the notification is shown under: a newer one replaces it.
inline constexpr const char* kNewMailNotificationId = "new-mail";

class NewMailNotices {
 public:
  struct Options {
    // The notifications plug-in (none: nothing is shown).
    std::shared_ptr<PlatformEventChannel> channel;
    // The Settings switch.
    std::function<bool()> enabled;
    std::function<std::string()> language;
  };

  explicit NewMailNotices(Options options);
  // Takes back a notification still out: it would open a workspace that is gone.
  ~NewMailNotices();
  NewMailNotices(const NewMailNotices&) = delete;
  NewMailNotices& operator=(const NewMailNotices&) = delete;

  // Whether the program's window is the active one; the view keeps it up to date. Becoming
  // active takes back a notification still out: the user is looking at the mail again.
  void setWindowActive(bool active);
  bool windowActive() const { return windowActive_; }

  // After a refresh of the shown list brought `fresh` (newUnreadMessages). `listShown`: the
  // workspace shows that list, with nothing over it. Sends one notification unless there is
  // nothing new, the switch is off, or the window is active and shows the list.
  void refreshed(const std::vector<MessageListItem>& fresh, bool listShown);

  // Receives a click on a notification: `message` is the one message it told of, as it was
  // notified; none for several (the unified inbox) or a target that is not the latest one.
  using OpenHandler = std::function<void(std::optional<MessageListItem> message)>;
  void setOpenHandler(OpenHandler open) { open_ = std::move(open); }

 private:
  void activated(const nlohmann::json& args);
  void withdraw();

  Options options_;
  Subscription events_;
  OpenHandler open_;
  bool windowActive_ = false;
  bool shown_ = false;
  // The message of the notification out, for a click on it.
  std::optional<MessageListItem> notified_;
};

}  // namespace velmorin
