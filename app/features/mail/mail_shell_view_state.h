// What the workspace view derives from the workspace state on every redraw: which loaded
// items are visible and in what order, the unread counts of the category menu, the keyboard
// commands and the selection moves. GTK-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/mail_models.h"
#include "features/mail/mail_shell_state.h"
#include "features/mail/visible_items.h"

namespace velmorin {

// The list filters and the sort order, as the workspace holds them.
struct MessageFilters {
  std::string category = "all";
  bool unified = true;
  std::string accountFilter;
  bool unreadOnly = false;
  bool mentionsOnly = false;
  std::string query;
  MailSort sort = MailSort::newest;

  static MessageFilters of(const MailShellState& state);
  bool operator==(const MessageFilters&) const = default;
};

// What the state's visible list was computed from, and the list.
struct VisibleMessagesCache {
  std::uint64_t messagesRevision = 0;
  MessageFilters filters;
  std::shared_ptr<const VisibleItems> items;
  // The messages as they were at `messagesRevision`, which `items` point into: copied once per
  // change of the messages, never per filter.
  std::shared_ptr<const std::vector<MessageListItem>> snapshot;
  // The order for `filters` over the snapshot itself.
  std::vector<const MessageListItem*> snapshotOrder;
  // Read flags changed since the snapshot: how many of the state's recorded changes are in
  // `standIns`, and a copy of each changed item by its place in the snapshot, which `items`
  // show in place of the snapshot's.
  std::size_t readChangesApplied = 0;
  std::map<std::size_t, std::shared_ptr<const MessageListItem>> standIns;
  // mailSearchText of each loaded message, in their order, made on the first search after the
  // texts changed: typing a query searches them without lower-casing 10,000 items per key.
  std::uint64_t textsRevision = 0;
  std::vector<std::string> searchTexts;
  // mentionsMailbox of each loaded message, made on the first use of the filter after the texts
  // changed (non-zero: mentioned).
  std::uint64_t mentionsRevision = 0;
  std::vector<char> mentioned;
  // textRanks by sender and by subject, made on the first such sort after the texts changed.
  std::uint64_t senderRanksRevision = 0;
  std::vector<std::uint32_t> senderRanks;
  std::uint64_t subjectRanksRevision = 0;
  std::vector<std::uint32_t> subjectRanks;
};

// Orders two dates; a missing date counts as 1970-01-01T00:00:00Z. Negative, zero or positive.
int compareDates(const std::optional<Timestamp>& a, const std::optional<Timestamp>& b);

// Whether the item names its receiving mailbox: the subject or snippet contains the mailbox
// address, or "@" followed by the address's local part. An item without an address never does.
bool mentionsMailbox(const MessageListItem& item);

// The items of `messages` that pass the filters, in the order of `filters.sort`.
std::vector<MessageListItem> visibleMessages(const std::vector<MessageListItem>& messages,
                                             const MessageFilters& filters);
// What visibleOrder may read instead of working it out from each message again: each given
// vector holds one entry per message, in their order.
struct OrderAids {
  const std::vector<std::string>* searchTexts = nullptr;  // mailSearchText
  const std::vector<char>* mentioned = nullptr;           // mentionsMailbox (non-zero: mentioned)
  // For a sort by sender or subject: each message's place in that order (equal texts, equal
  // places), from textRanks.
  const std::vector<std::uint32_t>* textRanks = nullptr;
};
// The same as pointers into `messages`.
std::vector<const MessageListItem*> visibleOrder(const std::vector<MessageListItem>& messages,
                                                 const MessageFilters& filters, const OrderAids& aids = {});
// Each message's place when sorted by the lower-cased `field` (UTF-16 code units).
std::vector<std::uint32_t> textRanks(const std::vector<MessageListItem>& messages, std::string MessageListItem::*field);
// The state's visible items (see MailShellState::visibleMessages).
const VisibleItems& visibleMessages(const MailShellState& state);

// Unread items of `messages` for a category menu key ("all", "attachments" or a category id);
// filters other than the key do not apply.
std::size_t unreadCountFor(const std::vector<MessageListItem>& messages, std::string_view key);

// The position to select when moving the selection by `step` through `visible`: the first item
// when nothing visible is selected; none when the list is empty or the move would not change
// the position (at either end).
std::optional<std::size_t> selectionTarget(const std::vector<MessageListItem>& visible,
                                           const std::optional<std::string>& selectedId, int step);
std::optional<std::size_t> selectionTarget(const VisibleItems& visible, const std::optional<std::string>& selectedId,
                                           int step);
// Selects the target of `selectionTarget` over the visible items of `state`, if any.
void moveSelection(MailShellState& state, int step);

// Key values of the keyboard (X key symbols, as GDK reports them).
namespace keys {
inline constexpr std::uint32_t down = 0xff54;
inline constexpr std::uint32_t up = 0xff52;
inline constexpr std::uint32_t escape = 0xff1b;
inline constexpr std::uint32_t f5 = 0xffc2;
inline constexpr std::uint32_t slash = 0x2f;
inline constexpr std::uint32_t kpDivide = 0xffaf;
}  // namespace keys

// One key event seen by the workspace.
struct ShellKeyEvent {
  std::uint32_t keyval = 0;
  bool pressOrRepeat = true;  // key-down or key-repeat; releases are passed on
  bool control = false;
  bool focusInTextEntry = false;  // the keyboard focus is in a text field
};

enum class ShellCommand {
  passOn,          // not handled: other handlers see the key
  leaveTextField,  // focus from the text field to the workspace
  selectNext,
  selectPrevious,
  toggleRead,
  focusSearch,
  refresh,
  clearSelection,
};

// The key value a command is looked up by. Letter commands belong to the key, not to the layout:
// when the active layout gives a key a symbol of another script (Cyrillic, Greek, Arabic...),
// the key counts as the Latin symbol it gives on another layout group (`latinKeyval`, 0 when it
// has none), as GTK's own accelerators match keys on any group.
std::uint32_t commandKeyval(std::uint32_t keyval, std::uint32_t latinKeyval);

// The command for a key in the workspace. `hasSelectedItem`: the selected message is among the
// loaded items; `hasSelection`: a message is selected at all.
ShellCommand onKey(const ShellKeyEvent& event, ShellView view, bool hasSelectedItem, bool hasSelection);

// Carries out a command on the state; the view handles the focus commands itself.
// Returns whether the key was handled.
bool runShellCommand(MailShellState& state, ShellCommand command);

}  // namespace velmorin
