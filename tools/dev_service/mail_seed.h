// The seeded mail of the stand-in service: five mailboxes of different services and states,
// their folders, a few hundred messages of the last 30 days in every category and several
// languages, attachments (inline images, documents, an empty file, one that cannot be
// downloaded) and a short outgoing history. Deterministic: the same start time gives the same
// data, byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "mail_store.h"

namespace devservice {

// `extraMessages` more received messages of the same kinds are added after the usual ones (for
// measurements with a large inbox); the usual ones stay exactly as they are.
MailSeed buildMailSeed(std::int64_t startSeconds, int extraMessages = 0);

// Small but valid files for attachments.
std::string makePng(int width, int height, std::uint32_t rgbTop, std::uint32_t rgbBottom);
std::string makePdf(const std::string& title, const std::vector<std::string>& lines);

// ISO-8601 UTC form of Unix seconds ("2026-03-01T10:00:00Z").
std::string isoUtc(std::int64_t unixSeconds);

}  // namespace devservice
