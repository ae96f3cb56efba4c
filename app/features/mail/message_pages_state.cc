/*
 * Merges pages of message items by id. Both functions first map each page id to its last index, so
 * an id repeated within a page always takes its last value, and keep a set of ids so each id is
 * placed once.
 */
#include "features/mail/message_pages_state.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace velmorin {

void mergeFurtherPage(std::vector<MessageListItem>& loaded, const std::vector<MessageListItem>& page) {
  std::unordered_map<std::string, std::size_t> lastInPage;
  // A later copy of an id overwrites the earlier index: page [a, b, a'] maps a to 2.
  for (std::size_t i = 0; i < page.size(); ++i) lastInPage[page[i].id] = i;

  // Ids of the page already loaded, then of those appended.
  std::unordered_set<std::string> present;
  for (auto& item : loaded) {
    auto found = lastInPage.find(item.id);
    if (found == lastInPage.end()) continue;
    present.insert(item.id);
    item = page[found->second];
  }
  // The insert fails for ids updated in place above and for a repeat within the page. For loaded
  // [a] and page [b, a, b'], b is appended once, at its first place, with the values of b'.
  for (const auto& item : page) {
    if (present.insert(item.id).second) loaded.push_back(page[lastInPage[item.id]]);
  }
}

std::vector<MessageListItem> mergeRefreshedPage(const std::vector<MessageListItem>& loaded,
                                                const std::vector<MessageListItem>& page) {
  std::unordered_map<std::string, std::size_t> lastInPage;
  for (std::size_t i = 0; i < page.size(); ++i) lastInPage[page[i].id] = i;
  std::unordered_set<std::string> present;
  for (const auto& item : loaded) present.insert(item.id);

  std::vector<MessageListItem> merged;
  merged.reserve(loaded.size() + page.size());
  std::unordered_set<std::string> added;
  for (const auto& item : page) {
    // Only ids absent from the loaded items go on top; `added` stops a repeated page id from going
    // there twice.
    if (!present.contains(item.id) && added.insert(item.id).second) merged.push_back(page[lastInPage[item.id]]);
  }
  for (const auto& item : loaded) {
    auto found = lastInPage.find(item.id);
    merged.push_back(found != lastInPage.end() ? page[found->second] : item);
  }
  return merged;
}

}  // namespace velmorin
