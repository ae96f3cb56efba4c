#include "core/mail_search.h"

#include <optional>
#include <string>
#include <vector>

#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace velmorin {
namespace {

// A quoted phrase with an optional lower-case prefix, or a run of non-space characters.
const text::Regex kTokenPattern("(?:[a-z]+:)?\"[^\"]+\"|\\S+");

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The item's searchable text, lower-cased once and only when a plain token needs it (or
// given, lower-cased already).
class ItemText {
 public:
  explicit ItemText(const MessageListItem& item) : item_(item) {}
  ItemText(const MessageListItem& item, std::string_view given) : item_(item), given_(given) {}

  std::string_view all() {
    if (given_) return *given_;
    if (!all_) all_ = mailSearchText(item_);
    return *all_;
  }

 private:
  const MessageListItem& item_;
  std::optional<std::string_view> given_;
  std::optional<std::string> all_;
};

struct QueryToken {
  std::string token;   // quotes removed, lower-cased
  std::string prefix;  // text before the first colon at position 1 or later, else empty
  std::string value;   // text after that colon, or the whole token
};

std::vector<QueryToken> parseQuery(std::string_view query) {
  std::vector<QueryToken> tokens;
  const std::string_view trimmed = text::trim(query);
  if (trimmed.empty()) return tokens;
  for (const std::string& match : text::matchTexts(kTokenPattern, trimmed)) {
    std::string unquoted;
    unquoted.reserve(match.size());
    for (char c : match) {
      if (c != '"') unquoted += c;
    }
    QueryToken token;
    token.token = text::toLower(unquoted);
    const auto colon = token.token.find(':');
    if (colon != std::string::npos && colon >= 1) {
      token.prefix = token.token.substr(0, colon);
      token.value = token.token.substr(colon + 1);
    } else {
      token.value = token.token;
    }
    // An empty value (a bare "from:", or only quotes) constrains nothing.
    if (!token.value.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

// The list is filtered item by item with one query: parse it once, not once per item.
const std::vector<QueryToken>& cachedQuery(std::string_view query) {
  thread_local std::optional<std::string> lastQuery;
  thread_local std::vector<QueryToken> lastTokens;
  if (!lastQuery || *lastQuery != query) {
    lastTokens = parseQuery(query);
    lastQuery = std::string(query);
  }
  return lastTokens;
}

bool matchesToken(const MessageListItem& item, const QueryToken& token, ItemText& itemText) {
  const std::string& prefix = token.prefix;
  const std::string& value = token.value;
  if (prefix == "from") return contains(text::toLower(item.fromAddress), value);
  if (prefix == "subject") return contains(text::toLower(item.subject), value);
  if (prefix == "account") return contains(text::toLower(item.accountEmail.value_or("")), value);
  if (prefix == "is" && value == "unread") return !item.isRead;
  if (prefix == "is" && value == "read") return item.isRead;
  if (prefix == "has" && (value == "attachment" || value == "attachments")) return item.hasAttachments;
  return contains(itemText.all(), token.token);
}

}  // namespace

namespace {

bool matchesAll(const MessageListItem& item, std::string_view query, ItemText& itemText) {
  for (const QueryToken& token : cachedQuery(query)) {
    if (!matchesToken(item, token, itemText)) return false;
  }
  return true;
}

}  // namespace

bool matchesMailSearch(const MessageListItem& item, std::string_view query) {
  ItemText itemText(item);
  return matchesAll(item, query, itemText);
}

bool matchesMailSearch(const MessageListItem& item, std::string_view query, std::string_view searchText) {
  ItemText itemText(item, searchText);
  return matchesAll(item, query, itemText);
}

std::string mailSearchText(const MessageListItem& item) {
  std::string text;
  const std::string_view account = item.accountEmail ? std::string_view(*item.accountEmail) : std::string_view();
  text.reserve(item.fromAddress.size() + item.subject.size() + item.snippet.size() + account.size() + 3);
  text.append(item.fromAddress).append(" ").append(item.subject).append(" ").append(item.snippet).append(" ");
  text.append(account);
  return text::toLower(text);
}

}  // namespace velmorin
