// Merging loaded pages of the message list: places kept, values from the newest page, repeated
// ids once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/mail/message_pages_state.h"

namespace velmorin {
namespace {

// Items "a:1" as id a with subject 1.
std::vector<MessageListItem> items(const std::vector<std::string>& specs) {
  // Splits each spec at its first colon. A spec with no colon gives the whole spec as the id, and
  // also as the subject, because npos + 1 wraps to 0 and substr(0) takes everything.
  std::vector<MessageListItem> out;
  for (const auto& spec : specs) {
    MessageListItem item;
    item.id = spec.substr(0, spec.find(':'));
    item.subject = spec.substr(spec.find(':') + 1);
    out.push_back(item);
  }
  return out;
}

// Turns items back into "id:subject" strings, so the expected lists in the cases compare as plain
// strings.
std::vector<std::string> specs(const std::vector<MessageListItem>& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.id + ":" + item.subject);
  return out;
}

TEST(MessagePages, FurtherAndRefreshedPagesMerge) {
  struct Case {
    const char* what;
    std::vector<std::string> loaded, page, further, refreshed;
  };
  // Each case lists what was loaded, the new page, the list expected from mergeFurtherPage and the
  // list expected from mergeRefreshedPage. In the repeated-id case, the further merge keeps a in
  // its loaded place with its last value 3 and appends c once as 2. The refreshed merge follows
  // the page's order of first appearance, giving c:2 then a:3.
  const Case cases[] = {
      {"new ids", {"a:1", "b:1"}, {"c:1", "d:1"}, {"a:1", "b:1", "c:1", "d:1"}, {"c:1", "d:1", "a:1", "b:1"}},
      {"loaded ids take the page's values in their places",
       {"a:1", "b:1", "c:1"},
       {"b:2", "d:1", "a:2"},
       {"a:2", "b:2", "c:1", "d:1"},
       {"d:1", "a:2", "b:2", "c:1"}},
      {"a repeated id once, with its last value",
       {"a:1"},
       {"c:1", "c:2", "a:2", "a:3"},
       {"a:3", "c:2"},
       {"c:2", "a:3"}},
      {"empty page", {"a:1"}, {}, {"a:1"}, {"a:1"}},
      {"nothing loaded", {}, {"a:1", "b:1"}, {"a:1", "b:1"}, {"a:1", "b:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MessageListItem> loaded = items(c.loaded);
    // mergeFurtherPage changes loaded in place, while mergeRefreshedPage returns a new list, so
    // the second check starts again from a fresh copy of c.loaded.
    mergeFurtherPage(loaded, items(c.page));
    EXPECT_EQ(specs(loaded), c.further);
    EXPECT_EQ(specs(mergeRefreshedPage(items(c.loaded), items(c.page))), c.refreshed);
  }
}

}  // namespace
}  // namespace velmorin
