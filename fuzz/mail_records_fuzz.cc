// Every record decoder over arbitrary JSON text: each either decodes or fails with
// MailDecodeException; any other exception or a crash is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/models/mail_models.h"
#include "core/models/outgoing_models.h"

namespace {

template <typename Record>
void decode(const nlohmann::json& json) {
  try {
    const Record record = Record::fromJson(json);
    (void)record;
  } catch (const velmorin::MailDecodeException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velmorin::parseDateText(text);
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  decode<velmorin::MailAccount>(json);
  decode<velmorin::MailFolder>(json);
  decode<velmorin::MessageListItem>(json);
  decode<velmorin::MessagePage>(json);
  decode<velmorin::MailMessage>(json);
  decode<velmorin::MailAttachment>(json);
  decode<velmorin::MailAnalytics>(json);
  decode<velmorin::AnalyticsBucket>(json);
  decode<velmorin::SenderStats>(json);
  decode<velmorin::OutgoingPage>(json);
  decode<velmorin::OutgoingMessage>(json);
  decode<velmorin::OutgoingAttachment>(json);
  velmorin::parseDate(json);
  velmorin::parseStringList(json);
  // Records nested one level down, as answers carry them.
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      decode<velmorin::MessageListItem>(value);
      decode<velmorin::MailMessage>(value);
      decode<velmorin::OutgoingMessage>(value);
    }
  }
  return 0;
}
