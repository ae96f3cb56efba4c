/*
 * Decodes the outgoing queue's JSON records through FieldReader, which names the record in any
 * MailDecodeException, and encodes files to upload as JSON with Base64 content. A page decodes its
 * messages through recordList, and each message decodes its attachments the same way, so one value
 * of the wrong JSON type anywhere in a page fails the whole page. base64Encode turns whole 3-byte
 * groups into four characters each, then pads the one or two bytes left over.
 */
#include "core/models/outgoing_models.h"

#include <utility>

#include "core/models/record_decoding.h"

namespace velmorin {

using records::FieldReader;

OutgoingAttachment OutgoingAttachment::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "OutgoingAttachment");
  OutgoingAttachment attachment;
  attachment.filename = in.text("filename", "");
  // A missing or null size gives 0.
  attachment.sizeBytes = in.integer("size_bytes");
  return attachment;
}

OutgoingMessage OutgoingMessage::fromJson(const nlohmann::json& json) {
  const FieldReader in(json, "OutgoingMessage");
  OutgoingMessage message;
  message.id = in.requiredText("id");
  message.subject = in.text("subject", "");
  message.bodyText = in.text("body_text", "");
  message.state = in.text("state", "sending");
  // A "to" that is not an array throws, unlike the forgiving textList rule.
  message.to = in.strictTextList("to");
  // Unlike the forgiving date rule, a creation time of the wrong JSON type is an error.
  if (const auto created = in.optionalText("created_at")) {
    // An empty string leaves no date, and text that will not parse also gives none rather than an
    // error.
    message.createdAt = created->empty() ? std::nullopt : parseDateText(*created);
  }
  message.attachments = in.recordList<OutgoingAttachment>("attachments");
  return message;
}

template <>
OutgoingPage OutgoingPage::fromJson(const nlohmann::json& json) {
  return records::decodePage<OutgoingMessage>(json, "OutgoingPage");
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started 3-byte group: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit group, split into four 6-bit alphabet indices from the top.
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  // One leftover byte 0xFF gives group 0xFF0000, indices 63 and 48, so "/w==". Two leftover bytes
  // give three characters and one "=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

nlohmann::ordered_json SendAttachment::toJson() const {
  // ordered_json keeps insertion order, so the keys come out as filename, content_type, content.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["filename"] = filename;
  // Every upload is sent under this one type, whatever the file's name.
  json["content_type"] = "application/octet-stream";
  json["content"] = base64Encode(bytes);
  return json;
}

}  // namespace velmorin
