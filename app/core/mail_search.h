// The workspace's local search over loaded list items.
#pragma once

#include <string_view>

#include "core/models/mail_models.h"

namespace velmorin {

// Whether `item` matches the search box text `query`. Tokens (runs of non-space characters,
// or a double-quoted phrase with an optional lower-case "prefix:") combine with AND. The
// prefixes "from:", "subject:", "account:", "is:read", "is:unread", "has:attachment(s)" test
// one field; any other token must occur in sender, subject, snippet and mailbox address.
// Comparisons are substring tests on lower-cased text. An empty query matches everything.
bool matchesMailSearch(const MessageListItem& item, std::string_view query);

}  // namespace velmorin
