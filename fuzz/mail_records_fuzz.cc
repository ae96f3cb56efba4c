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

template <typename... Records>
void decodeEach(const nlohmann::json& json) {
  (decode<Records>(json), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velmorin::parseDateText(text);
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  using namespace velmorin;
  decodeEach<MailAccount, MailFolder, MessageListItem, MessagePage, MailMessage, MailAttachment, MailAnalytics,
             AnalyticsBucket, SenderStats, OutgoingPage, OutgoingMessage, OutgoingAttachment>(json);
  velmorin::parseDate(json);
  velmorin::parseStringList(json);
  // Records nested one level down, as answers carry them.
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      decodeEach<MessageListItem, MailMessage, OutgoingMessage>(value);
    }
  }
  return 0;
}
