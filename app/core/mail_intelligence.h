// Mail categories, the analytics summary computed from loaded messages, and (through the
// extraction header) what the reading pane finds in a message's text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_intelligence_extraction.h"
#include "core/models/mail_models.h"

namespace velmorin {

// The categories known by id, in lookup order. Every other id, "primary" included, is the
// primary category.
inline constexpr std::array<std::string_view, 6> kMailCategoryIds = {"security", "finance",     "purchases",
                                                                     "social",   "newsletters", "attachments"};

// The title of a category in the interface language `locale`.
std::string categoryTitle(std::string_view locale, std::string_view categoryId);
// The icon name of a category (a name of the bundled icon set, such as "key").
std::string categoryIcon(std::string_view categoryId);
// The colour of a category, 0xAARRGGBB.
std::uint32_t categoryColor(std::string_view categoryId);

// The summary of `messages` as of `now`: counts, categories, senders, the last 14 UTC days,
// the two last weeks, unread figures, mailboxes and the UTC heat map. Buckets with equal
// counts keep the order in which their labels first occur.
MailAnalytics analyticsFromMessages(const std::vector<MessageListItem>& messages, Timestamp now);
MailAnalytics analyticsFromMessages(const std::vector<MessageListItem>& messages);

// The day key of an instant: its UTC date as "YYYY-MM-DD".
std::string utcDayKey(Timestamp instant);

// A UTC heat map moved into a zone that is `shiftHours` whole hours ahead of UTC: cell i of
// the result is cell (i - shiftHours) mod 168 of `heatmap`. Empty unless `heatmap` has
// exactly 168 cells.
std::vector<std::int64_t> shiftHeatmap(const std::vector<std::int64_t>& heatmap, std::int64_t shiftHours);

// The local zone's offset from UTC at `instant` in whole hours, truncated towards zero
// (+5:30 gives 5, -3:30 gives -3).
std::int64_t localUtcOffsetHours(Timestamp instant);

}  // namespace velmorin
