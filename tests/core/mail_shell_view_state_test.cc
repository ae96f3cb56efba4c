// Visible items, their order, unread counts, selection moves and keyboard commands of the
// workspace view.
#include "features/mail/mail_shell_view_state.h"

#include <gtest/gtest.h>

namespace velmorin {
namespace {

// Builds a read item with a fixed sender and the subject "Subject <id>". It sets sentAt only when
// seconds are given, so a call without them makes an undated item.
MessageListItem item(std::string id, std::optional<std::int64_t> seconds = std::nullopt) {
  MessageListItem m;
  m.id = std::move(id);
  m.fromAddress = "someone@example.com";
  m.subject = "Subject " + m.id;
  m.isRead = true;
  if (seconds) m.sentAt = fromUnixSeconds(*seconds);
  return m;
}

// Reduces items to their ids, so a whole result order can be checked with one EXPECT_EQ.
std::vector<std::string> ids(const std::vector<MessageListItem>& items) {
  std::vector<std::string> out;
  for (const auto& m : items) out.push_back(m.id);
  return out;
}

// A missing date compares equal to Unix second 0. Any date before 1970 therefore sorts ahead of an
// undated item, not after it.
TEST(CompareDates, MissingDateIsTheEpoch) {
  EXPECT_LT(compareDates(std::nullopt, fromUnixSeconds(1)), 0);
  EXPECT_EQ(compareDates(std::nullopt, fromUnixSeconds(0)), 0);
  EXPECT_GT(compareDates(fromUnixSeconds(5), fromUnixSeconds(4)), 0);
  EXPECT_LT(compareDates(fromUnixSeconds(-10), std::nullopt), 0) << "dates before 1970 stay before a missing one";
}

// Default filters sort newest first. Because "none" counts as second 0, below old=100, it lands
// last. MailSort::oldest reverses this and puts it first.
TEST(VisibleMessages, DateSortsPutUndatedItemsAtTheEndOrStart) {
  const std::vector<MessageListItem> messages = {item("mid", 200), item("none"), item("new", 300), item("old", 100)};
  MessageFilters filters;
  EXPECT_EQ(ids(visibleMessages(messages, filters)), (std::vector<std::string>{"new", "mid", "old", "none"}));
  filters.sort = MailSort::oldest;
  EXPECT_EQ(ids(visibleMessages(messages, filters)), (std::vector<std::string>{"none", "old", "mid", "new"}));
}

// The sender sort compares the whole raw address after lower-casing, so the quote character of
// "\"Zed\"" sorts before any letter. "alice" then comes before "bob", and the emoji's lead
// surrogate sorts below fullwidth a. The subject sort puts the empty subject first and lower-cased
// "alpha" before "beta".
TEST(VisibleMessages, TextSortsCompareLowerCasedRawTextByCodeUnit) {
  auto quoted = item("quoted");
  quoted.fromAddress = "\"Zed\" <zed@example.com>";
  auto upper = item("upper");
  upper.fromAddress = "Alice@example.com";
  auto bare = item("bare");
  bare.fromAddress = "bob@example.com";
  auto emoji = item("emoji");  // U+1F600 is a surrogate pair, below U+FF21 in code units
  emoji.fromAddress = "\xF0\x9F\x98\x80@example.com";
  auto fullwidth = item("fullwidth");
  fullwidth.fromAddress = "\xEF\xBC\xA1@example.com";  // U+FF21, lower-cased to U+FF41
  MessageFilters filters;
  filters.sort = MailSort::sender;
  EXPECT_EQ(ids(visibleMessages({bare, fullwidth, upper, emoji, quoted}, filters)),
            (std::vector<std::string>{"quoted", "upper", "bare", "emoji", "fullwidth"}));

  auto a = item("a");
  a.subject = "beta";
  auto b = item("b");
  b.subject = "Alpha";
  auto c = item("c");
  c.subject = "";
  filters.sort = MailSort::subject;
  EXPECT_EQ(ids(visibleMessages({a, b, c}, filters)), (std::vector<std::string>{"c", "b", "a"}));
}

// Three items that differ in read state, category, account, attachments and subject. Every case
// sorts by subject, so "Subject plain" < "Subject unread-finance" < "Your invoice" fixes the
// expected order.
TEST(VisibleMessages, FiltersCombine) {
  auto plain = item("plain");  // read, primary, account 1
  plain.accountId = "acc-1";
  auto unreadFinance = item("unread-finance");
  unreadFinance.isRead = false;
  unreadFinance.category = "finance";
  unreadFinance.accountId = "acc-2";
  auto attached = item("attached");
  attached.hasAttachments = true;
  attached.category = "security";
  attached.accountId = "acc-1";
  attached.subject = "Your invoice";
  const std::vector<MessageListItem> messages = {plain, unreadFinance, attached};

  struct Case {
    const char* name;
    MessageFilters filters;
    std::vector<std::string> expected;
  };
  // Starts from default filters, forces the subject sort, then applies the case's own change.
  auto with = [](auto change) {
    MessageFilters f;
    f.sort = MailSort::subject;
    change(f);
    return f;
  };
  // "attachments" selects by hasAttachments even though that item's category is "security".
  // "primary" matches only the item whose category was never set. accountFilter applies with the
  // default unified setting but is ignored once unified is false. Filters are AND-ed, so read
  // "attached" fails the unread-only security case and the result is empty.
  const std::vector<Case> cases = {
      {"no filter", with([](auto&) {}), {"plain", "unread-finance", "attached"}},
      {"attachments", with([](auto& f) { f.category = "attachments"; }), {"attached"}},
      {"category", with([](auto& f) { f.category = "finance"; }), {"unread-finance"}},
      {"primary", with([](auto& f) { f.category = "primary"; }), {"plain"}},
      {"unread", with([](auto& f) { f.unreadOnly = true; }), {"unread-finance"}},
      {"account", with([](auto& f) { f.accountFilter = "acc-1"; }), {"plain", "attached"}},
      {"account filter ignored in a folder",
       with([](auto& f) {
         f.accountFilter = "acc-1";
         f.unified = false;
       }),
       {"plain", "unread-finance", "attached"}},
      {"search", with([](auto& f) { f.query = "invoice"; }), {"attached"}},
      {"category and unread",
       with([](auto& f) {
         f.category = "security";
         f.unreadOnly = true;
       }),
       {}},
  };
  // Each case's name is streamed into the failure message.
  for (const auto& c : cases) EXPECT_EQ(ids(visibleMessages(messages, c.filters)), c.expected) << c.name;
}

// A mention is either the account address anywhere or "@" plus its local part, matched without
// regard to case. "@an" is not enough for "ann". An empty or missing account address never
// matches. With an empty local part, the bare "@" does not count either. The second check shows
// mentionsOnly filtering uses the same test.
TEST(VisibleMessages, MentionsNeedTheMailboxAddressOrAtLocalPart) {
  struct Case {
    std::optional<std::string> accountEmail;
    std::string subject;
    std::string snippet;
    bool mentioned;
  };
  const std::vector<Case> cases = {
      {"Ann@Example.com", "hi ann@example.com", "", true},
      {"ann@example.com", "ping", "thanks @ANN for this", true},
      {"ann@example.com", "ann is here", "", false},
      {"ann@example.com", "ping @an", "", false},
      {"ann@example.com", "x", "@ann", true},  // subject and snippet joined by a space
      {"", "@", "", false},
      {std::nullopt, "anything @", "", false},
      {"@example.com", "@example.com", "", true},
      {"@example.com", "@", "", false},
  };
  for (const auto& c : cases) {
    auto m = item("m");
    m.accountEmail = c.accountEmail;
    m.subject = c.subject;
    m.snippet = c.snippet;
    EXPECT_EQ(mentionsMailbox(m), c.mentioned) << c.accountEmail.value_or("(none)") << " / " << c.subject;
    MessageFilters filters;
    filters.mentionsOnly = true;
    EXPECT_EQ(visibleMessages({m}, filters).size(), c.mentioned ? 1u : 0u);
  }
}

// Counts ignore read items. "all" gives a, b and d, which is 3. "attachments" gives only b,
// because c is read. "finance" gives only a, for the same reason. "primary" gives b, the unread
// item with no category, while d's "other-id" is not primary.
TEST(UnreadCountFor, CountsUnreadItemsPerKeyIgnoringOtherFilters) {
  auto a = item("a");
  a.isRead = false;
  a.category = "finance";
  auto b = item("b");
  b.isRead = false;
  b.hasAttachments = true;
  auto c = item("c");
  c.hasAttachments = true;
  c.category = "finance";
  auto d = item("d");
  d.isRead = false;
  d.category = "other-id";
  const std::vector<MessageListItem> messages = {a, b, c, d};
  // An empty list yields zero for any key.
  EXPECT_EQ(unreadCountFor(messages, "all"), 3u);
  EXPECT_EQ(unreadCountFor(messages, "attachments"), 1u);
  EXPECT_EQ(unreadCountFor(messages, "finance"), 1u);
  EXPECT_EQ(unreadCountFor(messages, "primary"), 1u);
  EXPECT_EQ(unreadCountFor(messages, "security"), 0u);
  EXPECT_EQ(unreadCountFor({}, "all"), 0u);
}

// With nothing selected, or a selected id missing from the list, the target is index 0 whatever
// the step. A step past either end gives nullopt rather than wrapping.
TEST(SelectionTarget, MovesWithinTheVisibleItems) {
  const std::vector<MessageListItem> visible = {item("a"), item("b"), item("c")};
  struct Case {
    std::optional<std::string> selected;
    int step;
    std::optional<std::size_t> target;
  };
  const std::vector<Case> cases = {
      {std::nullopt, +1, 0}, {std::nullopt, -1, 0},   {"gone", -1, 0},         {"a", +1, 1},
      {"b", -1, 0},          {"c", +1, std::nullopt}, {"a", -1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selectionTarget(visible, c.selected, c.step), c.target) << c.selected.value_or("(none)") << c.step;
  }
  // An empty list has no target even with no selection.
  EXPECT_EQ(selectionTarget(std::vector<MessageListItem>{}, std::nullopt, 1), std::nullopt);
}

// Letters match in either case, so 'J' behaves like 'j'. 'u' needs an item and Escape needs a
// selection, otherwise they pass on. Key releases always pass on. Inside a text field every key
// passes on, including Ctrl+F and 'r', except Escape, which leaves the field. Outside the mail
// view, navigation keys pass on, and so does Escape when not in a text field.
TEST(OnKey, MapsKeysToCommands) {
  struct Case {
    const char* name;
    ShellKeyEvent event;
    ShellView view;
    bool hasItem;
    bool hasSelection;
    ShellCommand expected;
  };
  // Defaults describe a plain key press outside any text field. The aggregate order is keyval,
  // press, control, inText.
  auto key = [](std::uint32_t keyval, bool control = false, bool inText = false, bool press = true) {
    return ShellKeyEvent{keyval, press, control, inText};
  };
  using C = ShellCommand;
  // Most cases run in the mail view; only the analytics rows differ.
  const auto mail = ShellView::mail;
  const std::vector<Case> cases = {
      {"down", key(keys::down), mail, false, false, C::selectNext},
      {"j", key('j'), mail, false, false, C::selectNext},
      {"J with shift", key('J'), mail, false, false, C::selectNext},
      {"up", key(keys::up), mail, false, false, C::selectPrevious},
      {"k", key('k'), mail, false, false, C::selectPrevious},
      {"u with item", key('u'), mail, true, true, C::toggleRead},
      {"u without item", key('u'), mail, false, true, C::passOn},
      {"slash", key(keys::slash), mail, false, false, C::focusSearch},
      {"ctrl+f", key('f', true), mail, false, false, C::focusSearch},
      {"f alone", key('f'), mail, false, false, C::passOn},
      {"r", key('r'), mail, false, false, C::refresh},
      {"ctrl+r", key('r', true), mail, false, false, C::refresh},
      {"f5", key(keys::f5), mail, false, false, C::refresh},
      {"escape with selection", key(keys::escape), mail, false, true, C::clearSelection},
      {"escape without selection", key(keys::escape), mail, false, false, C::passOn},
      {"other key", key('x'), mail, true, true, C::passOn},
      {"release", key('j', false, false, false), mail, false, false, C::passOn},
      {"typing j in search", key('j', false, true), mail, true, true, C::passOn},
      {"typing slash in search", key(keys::slash, false, true), mail, true, true, C::passOn},
      {"ctrl+f in search", key('f', true, true), mail, true, true, C::passOn},
      {"escape in search", key(keys::escape, false, true), mail, true, true, C::leaveTextField},
      {"escape in a text field in analytics", key(keys::escape, false, true), ShellView::analytics, false, false,
       C::leaveTextField},
      {"j in analytics", key('j'), ShellView::analytics, true, true, C::passOn},
      {"r with a message open", key('r'), mail, true, true, C::refresh},
      {"r typed in the draft", key('r', false, true), mail, true, true, C::passOn},
      {"escape in analytics", key(keys::escape), ShellView::analytics, true, true, C::passOn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(onKey(c.event, c.view, c.hasItem, c.hasSelection), c.expected) << c.name;
  }
}

// A non-Latin keyval is replaced by the Latin letter of the same key when one is given. A Latin
// keyval stays even if the other group differs. Non-letters such as Escape, arrows and slash stay
// unchanged, and a latin value of 0 keeps the original keyval.
TEST(CommandKeyval, LettersOfAnotherScriptCountAsTheKeysLatinLetter) {
  struct Case {
    const char* name;
    std::uint32_t keyval;
    std::uint32_t latin;
    std::uint32_t expected;
  };
  // The shifted Cyrillic letter maps to uppercase 'J', which onKey already treats like 'j'.
  const std::vector<Case> cases = {
      {"latin j stays", 'j', 'j', 'j'},
      {"latin key on a layout whose other group differs", 'j', 'o', 'j'},
      {"cyrillic o on the J key", 0x6cf /* Cyrillic_o */, 'j', 'j'},
      {"cyrillic el on the K key", 0x6cc /* Cyrillic_el */, 'k', 'k'},
      {"shifted cyrillic on the J key", 0x6ef /* Cyrillic_O */, 'J', 'J'},
      {"greek letter", 0x7f5 /* Greek_omega */, 'v', 'v'},
      {"arabic letter", 0x5ca /* Arabic_theh */, 'e', 'e'},
      {"a key with no latin letter", 0x6cf, 0, 0x6cf},
      {"escape", keys::escape, 0, keys::escape},
      {"arrow", keys::down, 'x', keys::down},
      {"slash", keys::slash, '.', keys::slash},
  };
  // Each case checks commandKeyval alone before the combined check through onKey below.
  for (const auto& c : cases) EXPECT_EQ(commandKeyval(c.keyval, c.latin), c.expected) << c.name;
  // Through the command table: the J key on a Cyrillic layout moves the selection.
  EXPECT_EQ(onKey({commandKeyval(0x6cf, 'j')}, ShellView::mail, false, false), ShellCommand::selectNext);
}

}  // namespace
}  // namespace velmorin
