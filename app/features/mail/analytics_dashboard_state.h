// Figures and sentences the analytics dashboard derives from a summary. GTK-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/mail_models.h"

namespace velmorin {

// An hour of the week in local time: day 0 = Monday .. 6 = Sunday, hour 0..23.
struct PeakSlot {
  int day = 0;
  int hour = 0;
  bool operator==(const PeakSlot&) const = default;
};

// The busiest hour of the week in local time (the earliest of equal maxima); none when the
// heat map is absent or all zero.
std::optional<PeakSlot> peakSlot(const MailAnalytics& analytics);

// "Peak: {day}, {hour}" in the interface language `locale`, none without a peak.
std::optional<std::string> peakLabel(std::string_view locale, const MailAnalytics& analytics);

// "09:00" for 9.
std::string hourLabel(int hour);

// The seven short weekday names, Monday first, in the interface language `locale`.
std::vector<std::string> weekdayNames(std::string_view locale);

// The change of the last week against the one before as "+50%", "0%" or "−50%" (U+2212);
// none when the week before had no mail.
std::optional<std::string> weekTrendLabel(const MailAnalytics& analytics);

// Up to four insight sentences in the interface language `locale`; none for an empty summary.
std::vector<std::string> buildInsights(std::string_view locale, const MailAnalytics& analytics);

}  // namespace velmorin
