/*
 * Derives the mail list the workspace shows. MessageFilters copies the state's filters, passes
 * tests each loaded item against them, and visibleOrder collects the passing items as pointers
 * into the message vector and sorts them by date or by a lower-cased text key. OrderAids lets a
 * caller hand in per-message search texts, mention flags and text ranks computed earlier
 * (textRanks builds the ranks); each is used only when its size equals the message count. Key
 * events become ShellCommand values in onKey, and runShellCommand carries them out on
 * MailShellState, with moveSelection stepping through the state's visible items.
 */
#include "features/mail/mail_shell_view_state.h"

#include <algorithm>
#include <utility>

#include "core/async/task.h"
#include "core/mail_search.h"
#include "core/text/unicode.h"

namespace velmorin {

// Copies each of the seven filter fields from the state, so two copies compare equal under the
// defaulted == exactly when every field matches.
MessageFilters MessageFilters::of(const MailShellState& state) {
  MessageFilters filters;
  filters.category = state.category();
  filters.unified = state.unified();
  filters.accountFilter = state.accountFilter();
  filters.unreadOnly = state.unreadOnly();
  filters.mentionsOnly = state.mentionsOnly();
  filters.query = state.query();
  filters.sort = state.sort();
  return filters;
}

// A missing date becomes a default-constructed Timestamp, so undated items tie with each other.
// The result comes from two < tests: a later a gives 1, a later b gives -1, and equal dates give
// 0.
int compareDates(const std::optional<Timestamp>& a, const std::optional<Timestamp>& b) {
  const Timestamp left = a.value_or(Timestamp{});
  const Timestamp right = b.value_or(Timestamp{});
  return left < right ? -1 : (right < left ? 1 : 0);
}

bool mentionsMailbox(const MessageListItem& item) {
  const std::string address = text::toLower(item.accountEmail.value_or(""));
  if (address.empty()) return false;
  const std::string text = text::toLower(item.subject + " " + item.snippet);
  if (text.find(address) != std::string::npos) return true;
  // If there is no '@', find returns npos and substr takes the whole address as the local part. An
  // address that starts with '@' gives an empty local part, which is not searched.
  const std::string local = address.substr(0, address.find('@'));
  return !local.empty() && text.find("@" + local) != std::string::npos;
}

namespace {

// Returns false at the first filter that fails, and the query is tested last. searchText and
// mentioned are per-item values taken from OrderAids; when either is null, that value is worked
// out from the item here.
bool passes(const MessageListItem& item, const MessageFilters& filters, const std::string* searchText,
            const char* mentioned) {
  if (filters.category == "attachments" && !item.hasAttachments) return false;
  // The account filter applies only in the unified view and only when it is set; an empty
  // accountFilter lets every account through.
  if (filters.unified && !filters.accountFilter.empty() && item.accountId != filters.accountFilter) return false;
  // "all" skips the category test. "attachments" acts as a pseudo-category that checks
  // hasAttachments above instead of item.category.
  if (filters.category != "all" && filters.category != "attachments" && item.category != filters.category) {
    return false;
  }
  if (filters.unreadOnly && item.isRead) return false;
  // mentioned is a char flag in which any non-zero value means the mailbox is mentioned.
  if (filters.mentionsOnly && !(mentioned != nullptr ? *mentioned != 0 : mentionsMailbox(item))) return false;
  // Uses the overload that takes the precomputed search text whenever one was given.
  return searchText != nullptr ? matchesMailSearch(item, filters.query, *searchText)
                               : matchesMailSearch(item, filters.query);
}

// The keys of a sort by `field`: the lower-cased text as UTF-16 code units.
std::vector<std::u16string> textKeys(const std::vector<const MessageListItem*>& items,
                                     std::string MessageListItem::*field) {
  std::vector<std::u16string> keys;
  keys.reserve(items.size());
  for (const MessageListItem* item : items) keys.push_back(text::toUtf16(text::toLower(item->*field)));
  return keys;
}

// Sorts by a lower-cased text compared in UTF-16 code units; each key is computed once.
void sortByText(std::vector<const MessageListItem*>& items, std::string MessageListItem::*field) {
  // Sorts positions rather than pointers so the comparator can index keys. stable_sort keeps items
  // with equal keys in their incoming order.
  const std::vector<std::u16string> keys = textKeys(items, field);
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<const MessageListItem*> sorted;
  sorted.reserve(items.size());
  for (const std::size_t i : order) sorted.push_back(items[i]);
  items = std::move(sorted);
}

}  // namespace

// A rank is the item's position in the stable sorted order, and a run of equal keys shares the
// rank of its first member, so ranks can skip values. Example: keys "b","a","b" sort to order
// 1,0,2; i=1 sees "b" differ from "a" and sets rank 1, and i=2 sees an equal key and keeps 1,
// giving {1,0,1}.
std::vector<std::uint32_t> textRanks(const std::vector<MessageListItem>& messages,
                                     std::string MessageListItem::*field) {
  std::vector<const MessageListItem*> items;
  items.reserve(messages.size());
  for (const auto& item : messages) items.push_back(&item);
  const std::vector<std::u16string> keys = textKeys(items, field);
  std::vector<std::uint32_t> order(messages.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint32_t> ranks(messages.size());
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && keys[order[i]] != keys[order[i - 1]]) rank = static_cast<std::uint32_t>(i);
    ranks[order[i]] = rank;
  }
  return ranks;
}

// Filters first, then sorts the survivors in place. The result points into messages, so it stays
// valid only while messages is neither changed nor reallocated.
std::vector<const MessageListItem*> visibleOrder(const std::vector<MessageListItem>& messages,
                                                 const MessageFilters& filters, const OrderAids& aids) {
  std::vector<const MessageListItem*> chosen;
  chosen.reserve(messages.size());
  // An aid is used only when it is present and holds exactly one entry per message; a vector of
  // any other length is ignored and the value is worked out from the item.
  const auto given = [&](const auto* facts) { return facts != nullptr && facts->size() == messages.size(); };
  const bool textsGiven = given(aids.searchTexts);
  const bool mentionsGiven = given(aids.mentioned);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (passes(messages[i], filters, textsGiven ? &(*aids.searchTexts)[i] : nullptr,
               mentionsGiven ? &(*aids.mentioned)[i] : nullptr)) {
      chosen.push_back(&messages[i]);
    }
  }
  // With ranks given, each pointer is mapped back to its message index by subtracting
  // messages.data(), which works because every chosen pointer points into messages. Comparing
  // ranks gives the same order as comparing keys, because equal keys share a rank.
  const auto byRank = [&](std::string MessageListItem::*field) {
    if (!given(aids.textRanks)) {
      sortByText(chosen, field);
      return;
    }
    const std::vector<std::uint32_t>& ranks = *aids.textRanks;
    const MessageListItem* first = messages.data();
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](const auto* a, const auto* b) { return ranks[a - first] < ranks[b - first]; });
  };
  switch (filters.sort) {
    case MailSort::newest:
      // The comparator swaps its arguments so a later sentAt sorts earlier; stable_sort keeps
      // message order among equal dates.
      std::stable_sort(chosen.begin(), chosen.end(),
                       [](const auto* a, const auto* b) { return compareDates(b->sentAt, a->sentAt) < 0; });
      break;
    case MailSort::oldest:
      std::stable_sort(chosen.begin(), chosen.end(),
                       [](const auto* a, const auto* b) { return compareDates(a->sentAt, b->sentAt) < 0; });
      break;
    case MailSort::sender:
      byRank(&MessageListItem::fromAddress);
      break;
    case MailSort::subject:
      byRank(&MessageListItem::subject);
      break;
  }
  return chosen;
}

// Copies each visible item out, so the result does not depend on messages staying alive. No aids
// are passed, so every value is worked out from the items.
std::vector<MessageListItem> visibleMessages(const std::vector<MessageListItem>& messages,
                                             const MessageFilters& filters) {
  std::vector<MessageListItem> visible;
  for (const MessageListItem* item : visibleOrder(messages, filters)) visible.push_back(*item);
  return visible;
}

const VisibleItems& visibleMessages(const MailShellState& state) { return *state.visibleMessages(); }

// "all" counts every unread item, "attachments" counts unread items that have attachments, and any
// other key is compared with item.category. Example: key "work" over three unread and one read
// work item gives 3.
std::size_t unreadCountFor(const std::vector<MessageListItem>& messages, std::string_view key) {
  std::size_t count = 0;
  for (const auto& item : messages) {
    if (item.isRead) continue;
    if (key == "all" || (key == "attachments" ? item.hasAttachments : item.category == key)) ++count;
  }
  return count;
}

namespace {

template <typename List>
std::optional<std::size_t> selectionTargetIn(const List& visible, const std::optional<std::string>& selectedId,
                                             int step) {
  // Returning early keeps last at 0 or above, which std::clamp needs because its low bound must
  // not exceed its high bound.
  if (visible.empty()) return std::nullopt;
  std::optional<std::size_t> current;
  if (selectedId) {
    for (std::size_t i = 0; i < visible.size(); ++i) {
      if (visible[i].id == *selectedId) {
        current = i;
        break;
      }
    }
  }
  // When nothing is selected, or the selected id is not in the visible list, the first item is
  // chosen whatever the step.
  if (!current) return 0;
  const auto last = static_cast<long long>(visible.size()) - 1;
  // Moves stop at the list ends. Example: with five items and current 4, step +1 clamps to 4,
  // which equals current, so no move is reported; step -1 gives 3.
  const auto target = std::clamp(static_cast<long long>(*current) + step, 0LL, last);
  if (static_cast<std::size_t>(target) == *current) return std::nullopt;
  return static_cast<std::size_t>(target);
}

}  // namespace

std::optional<std::size_t> selectionTarget(const std::vector<MessageListItem>& visible,
                                           const std::optional<std::string>& selectedId, int step) {
  return selectionTargetIn(visible, selectedId, step);
}

std::optional<std::size_t> selectionTarget(const VisibleItems& visible, const std::optional<std::string>& selectedId,
                                           int step) {
  return selectionTargetIn(visible, selectedId, step);
}

void moveSelection(MailShellState& state, int step) {
  // Held in a local so the item handed to selectMessage comes from the same list the target index
  // was computed on.
  const auto visible = state.visibleMessages();
  if (const auto target = selectionTarget(*visible, state.selectedId(), step)) {
    spawn(state.selectMessage((*visible)[*target]));
  }
}

// Example: a Cyrillic symbol whose latinKeyval is 'j' is looked up as 'j'. A Latin-1 key or a
// function key such as keys::down keeps its own value, and so does a non-Latin key whose
// latinKeyval is 0.
std::uint32_t commandKeyval(std::uint32_t keyval, std::uint32_t latinKeyval) {
  // X key symbols: Latin-1 below 0x100, function and keypad keys from 0xff00; everything else
  // is a symbol of some other script.
  const bool latinOrFunction = keyval < 0x100 || (keyval >= 0xfe00 && keyval <= 0xffff);
  if (latinOrFunction || latinKeyval == 0) return keyval;
  return latinKeyval;
}

// The checks run in order: releases pass on, then in a text field every key except Escape passes
// on, then keys outside the mail view pass on. Letters match in either case, and Ctrl is checked
// only for F, so Ctrl+J still selects the next item.
ShellCommand onKey(const ShellKeyEvent& event, ShellView view, bool hasSelectedItem, bool hasSelection) {
  if (!event.pressOrRepeat) return ShellCommand::passOn;
  if (event.focusInTextEntry) {
    return event.keyval == keys::escape ? ShellCommand::leaveTextField : ShellCommand::passOn;
  }
  if (view != ShellView::mail) return ShellCommand::passOn;
  switch (event.keyval) {
    case keys::down:
    case 'j':
    case 'J':
      return ShellCommand::selectNext;
    case keys::up:
    case 'k':
    case 'K':
      return ShellCommand::selectPrevious;
    case 'u':
    case 'U':
      // u is handled only when the selected message is loaded, because toggling needs that item's
      // current isRead.
      return hasSelectedItem ? ShellCommand::toggleRead : ShellCommand::passOn;
    case keys::slash:
    case keys::kpDivide:
      return ShellCommand::focusSearch;
    case 'f':
    case 'F':
      return event.control ? ShellCommand::focusSearch : ShellCommand::passOn;
    case 'r':
    case 'R':
    case keys::f5:
      return ShellCommand::refresh;
    case keys::escape:
      // Escape clears a selection even when the selected message is not loaded; with no selection
      // it is passed on so other handlers can use it.
      return hasSelection ? ShellCommand::clearSelection : ShellCommand::passOn;
    default:
      return ShellCommand::passOn;
  }
}

// Returns true when the key is used up. toggleRead can still return false if the state has no
// selected item by the time the command runs.
bool runShellCommand(MailShellState& state, ShellCommand command) {
  switch (command) {
    case ShellCommand::passOn:
      return false;
    case ShellCommand::selectNext:
      moveSelection(state, +1);
      return true;
    case ShellCommand::selectPrevious:
      moveSelection(state, -1);
      return true;
    case ShellCommand::toggleRead:
      if (const MessageListItem* item = state.selectedItem()) {
        // Sets the opposite of the item's current flag, so repeated presses alternate between read
        // and unread.
        spawn(state.setRead(*item, !item->isRead));
        return true;
      }
      return false;
    case ShellCommand::refresh:
      spawn(state.refresh());
      return true;
    case ShellCommand::clearSelection:
      state.clearSelectedMessage();
      return true;
    case ShellCommand::leaveTextField:
    case ShellCommand::focusSearch:
      return true;  // focus moves are the view's
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return false;
}

}  // namespace velmorin
