// Records of the outgoing queue (mail the user sent through the service) and the attachment
// form used to upload files with a new message.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/models/mail_models.h"

namespace velmorin {

// An attachment of a sent message, as the outgoing queue reports it.
struct OutgoingAttachment {
  std::string filename;
  std::int64_t sizeBytes = 0;

  static OutgoingAttachment fromJson(const nlohmann::json& json);
  bool operator==(const OutgoingAttachment&) const = default;
};

// A message that the user sent through the service.
struct OutgoingMessage {
  std::string id;
  std::string subject;
  std::string bodyText;
  std::string state = "sending";  // delivery state: "sending", "sent", "failed", "uncertain", ...
  std::vector<std::string> to;
  std::optional<Timestamp> createdAt;
  std::vector<OutgoingAttachment> attachments;

  static OutgoingMessage fromJson(const nlohmann::json& json);
  bool operator==(const OutgoingMessage&) const = default;
};

// A page of the outgoing queue.
using OutgoingPage = CursorPage<OutgoingMessage>;
template <>
OutgoingPage OutgoingPage::fromJson(const nlohmann::json& json);

// A file to upload with a new message. Only ever encoded.
struct SendAttachment {
  std::string filename;
  std::vector<std::uint8_t> bytes;

  // {"filename", "content_type": "application/octet-stream", "content": standard Base64}, in
  // this order.
  nlohmann::ordered_json toJson() const;
  bool operator==(const SendAttachment&) const = default;
};

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(const std::vector<std::uint8_t>& bytes);

}  // namespace velmorin
