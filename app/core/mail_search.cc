#include "core/mail_search.h"

#include <optional>
#include <string>

#include "core/mail_text_support.h"

namespace velmorin {
namespace {

const text::Regex& tokenPattern() {
  // A quoted phrase with an optional lower-case prefix, or a run of non-space characters.
  static const text::Regex pattern("(?:[a-z]+:)?\"[^\"]+\"|[^" + std::string(text::kEcmaSpaceClass) + "]+");
  return pattern;
}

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

}  // namespace

bool matchesMailSearch(const MessageListItem& item, std::string_view query) {
  const std::string trimmed = text::trim(query);
  if (trimmed.empty()) return true;
  ItemText itemText(item);
  for (const auto& match : tokenPattern().findAll(trimmed)) {
    std::string unquoted;
    unquoted.reserve(match.text.size());
    for (char c : match.text) {
      if (c != '"') unquoted += c;
    }
    const std::string token = text::toLower(unquoted);
    const auto colon = token.find(':');
    const bool hasPrefix = colon != std::string::npos && colon >= 1;
    const std::string prefix = hasPrefix ? token.substr(0, colon) : std::string();
    const std::string value = hasPrefix ? token.substr(colon + 1) : token;
    if (value.empty()) continue;

    bool matched = false;
    if (prefix == "from") {
      matched = contains(text::toLower(item.fromAddress), value);
    } else if (prefix == "subject") {
      matched = contains(text::toLower(item.subject), value);
    } else if (prefix == "account") {
      matched = contains(text::toLower(item.accountEmail.value_or("")), value);
    } else if (prefix == "is" && value == "unread") {
      matched = !item.isRead;
    } else if (prefix == "is" && value == "read") {
      matched = item.isRead;
    } else if (prefix == "has" && (value == "attachment" || value == "attachments")) {
      matched = item.hasAttachments;
    } else {
      matched = contains(itemText.all(), token);
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace velmorin
