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

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The item's searchable text, lower-cased once and only when a plain token needs it.
class ItemText {
 public:
  explicit ItemText(const MessageListItem& item) : item_(item) {}

  const std::string& all() {
    if (!all_) {
      all_ = text::toLower(item_.fromAddress + " " + item_.subject + " " + item_.snippet + " " +
                           item_.accountEmail.value_or(""));
    }
    return *all_;
  }

 private:
  const MessageListItem& item_;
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

bool matchesMailSearch(const MessageListItem& item, std::string_view query) {
  const std::vector<QueryToken>& tokens = cachedQuery(query);
  ItemText itemText(item);
  for (const QueryToken& token : tokens) {
    if (!matchesToken(item, token, itemText)) return false;
  }
  return true;
}

}  // namespace velmorin
