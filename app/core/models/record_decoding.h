// Field readers shared by the record decoders of mail_models and outgoing_models.
// Every reader treats a missing key and JSON null alike, and throws MailDecodeException
// naming the record and the key when the value has the wrong JSON type.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/models/mail_models.h"

namespace velmorin::records {

// Reads one JSON object on behalf of one record type.
class FieldReader {
 public:
  // Throws unless `json` is an object.
  FieldReader(const nlohmann::json& json, const char* record);

  // The member, or nullptr when it is missing or null.
  const nlohmann::json* find(const char* key) const;

  std::string requiredText(const char* key) const;
  std::string text(const char* key, const char* fallback) const;
  std::optional<std::string> optionalText(const char* key) const;
  // A number truncated toward zero (0 when missing); out-of-range values are clamped.
  std::int64_t integer(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<Timestamp> date(const char* key) const;
  std::vector<std::string> textList(const char* key) const;
  // An array whose string elements are kept; missing gives empty, any other type throws.
  std::vector<std::string> strictTextList(const char* key) const;

  template <typename Record>
  std::vector<Record> recordList(const char* key) const {
    std::vector<Record> records;
    const nlohmann::json* value = find(key);
    if (value == nullptr) return records;
    if (!value->is_array()) fail(key, "expected an array");
    records.reserve(value->size());
    for (const auto& element : *value) {
      if (!element.is_object()) fail(key, "expected an array of objects");
      records.push_back(Record::fromJson(element));
    }
    return records;
  }

  [[noreturn]] void fail(const char* key, const std::string& problem) const;

 private:
  const nlohmann::json& json_;
  const char* record_;
};

// A CursorPage: its items under "data" and the cursor of the next page.
template <typename Item>
CursorPage<Item> decodePage(const nlohmann::json& json, const char* record) {
  const FieldReader in(json, record);
  CursorPage<Item> page;
  page.data = in.recordList<Item>("data");
  page.nextCursor = in.optionalText("next_cursor");
  return page;
}

// A JSON number truncated toward zero and clamped to the 64-bit range.
std::int64_t truncateNumber(const nlohmann::json& number);

}  // namespace velmorin::records
