// The JSON form in which saved mail keeps its records: the service's own form, so that the
// records' decoders (Xxx::fromJson) read them back unchanged. Each encoder writes exactly the
// keys its decoder reads; a value that the decoder would default is still written, and an
// absent optional value is left out (the decoder gives none for a missing key).
//
// Dates are written as UTC with nanoseconds ("2026-12-17T07:01:02.123456789Z"), so a decoded
// record encodes and decodes to itself: decode(encode(x)) == x.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/models/mail_models.h"
#include "core/models/outgoing_models.h"

namespace velmorin {

nlohmann::json encodeRecord(const MailAccount& account);
nlohmann::json encodeRecord(const MailFolder& folder);
nlohmann::json encodeRecord(const MessageListItem& item);
nlohmann::json encodeRecord(const MessagePage& page);
nlohmann::json encodeRecord(const MailAttachment& attachment);
nlohmann::json encodeRecord(const MailMessage& message);
nlohmann::json encodeRecord(const OutgoingAttachment& attachment);
nlohmann::json encodeRecord(const OutgoingMessage& message);
nlohmann::json encodeRecord(const OutgoingPage& page);

// An instant as the date rule of the records reads it back exactly: UTC, nine fractional digits.
std::string encodeTimestamp(Timestamp instant);

// A record's JSON as text. Never throws: text that is not UTF-8 (which no decoded record holds)
// is written with replacement characters.
std::string recordText(const nlohmann::json& json);

}  // namespace velmorin
