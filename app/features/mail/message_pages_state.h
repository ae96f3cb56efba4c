// Merging a newly loaded page of the message list into the items already loaded.
#pragma once

#include <vector>

#include "core/models/mail_models.h"

namespace velmorin {

// Merges a further page into the loaded items, in place: loaded items keep their places and
// take the page's values; unseen ids are appended in page order (a repeated id keeps its first
// place and its last value). The loaded items are not copied, so paging through a long list
// costs each page's size, not the list's.
void mergeFurtherPage(std::vector<MessageListItem>& loaded, const std::vector<MessageListItem>& page);
// Merges a re-fetched first page: unseen ids go on top in page order, then the loaded items
// with the page's values. Nothing is removed.
std::vector<MessageListItem> mergeRefreshedPage(const std::vector<MessageListItem>& loaded,
                                                const std::vector<MessageListItem>& page);

}  // namespace velmorin
