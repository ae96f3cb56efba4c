// The workspace's local search over loaded list items.
#pragma once

#include <string>
#include <string_view>

#include "core/models/mail_models.h"

namespace velmorin {

// Whether `item` matches the search box text `query`. Tokens (runs of non-space characters,
// or a double-quoted phrase with an optional lower-case "prefix:") combine with AND. The
// prefixes "from:", "subject:", "account:", "is:read", "is:unread", "has:attachment(s)" test
// one field; any other token must occur in sender, subject, snippet and mailbox address.
// Comparisons are substring tests on lower-cased text. An empty query matches everything.
bool matchesMailSearch(const MessageListItem& item, std::string_view query);

// The text a plain token is looked for in: sender, subject, snippet and mailbox address,
// lower-cased. A list searched again and again keeps it per item and passes it below.
std::string mailSearchText(const MessageListItem& item);
bool matchesMailSearch(const MessageListItem& item, std::string_view query, std::string_view searchText);

}  // namespace velmorin
