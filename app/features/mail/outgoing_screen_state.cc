#include "features/mail/outgoing_screen_state.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <unordered_set>

#include "core/app_text.h"
#include "core/mail_repository.h"
#include "features/mail/compose_dialog_state.h"

namespace velmorin {

std::string outgoingStateKey(std::string_view state) {
  if (state == "sent") return "mailSent";
  if (state == "failed") return "mailFailed";
  if (state == "uncertain") return "mailUncertain";
  return "mailPending";
}

std::string outgoingDateText(std::string_view locale, Timestamp instant) {
  const std::string language = canonicalLanguage(locale);
  const bool known = std::find(kAppLanguages.begin(), kAppLanguages.end(), language) != kAppLanguages.end();
  const icu::Locale icuLocale(known ? language.c_str() : "en");
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icuLocale, status));
  icu::UnicodeString pattern("MMMEd");
  if (U_SUCCESS(status)) {
    icu::UnicodeString best = generator->getBestPattern(icu::UnicodeString("MMMEd"), status);
    if (U_SUCCESS(status) && !best.isEmpty()) pattern = best;
  }
  status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(pattern, icuLocale, status);
  if (U_FAILURE(status)) return {};
  format.adoptTimeZone(icu::TimeZone::createDefault());
  icu::UnicodeString text;
  format.format(static_cast<UDate>(toUnixMillis(instant)), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::shared_ptr<OutgoingScreenState> OutgoingScreenState::create(std::shared_ptr<MailRepository> repository) {
  return std::shared_ptr<OutgoingScreenState>(new OutgoingScreenState(std::move(repository)));
}

void OutgoingScreenState::setExpanded(const std::string& id, bool expanded) {
  const bool changed = expanded ? expanded_.insert(id).second : expanded_.erase(id) > 0;
  if (changed) notifyListeners();
}

Task<void> OutgoingScreenState::load(bool refresh) {
  lastLoadWasRefresh_ = refresh;
  const std::uint64_t generation = ++loadGeneration_;
  loading_ = true;
  error_.reset();
  notifyListeners();

  std::weak_ptr<OutgoingScreenState> weak = weak_from_this();
  std::shared_ptr<MailRepository> repository = repository_;
  std::optional<std::string> cursor = refresh ? std::nullopt : nextCursor_;
  std::optional<OutgoingPage> page;
  std::optional<std::string> failure;
  try {
    page = co_await repository->listOutgoing(std::move(cursor));
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  auto self = weak.lock();
  if (!self || loadGeneration_ != generation) co_return;

  if (page) {
    if (refresh) items_.clear();
    std::unordered_set<std::string> known;
    for (const auto& item : items_) known.insert(item.id);
    for (auto& message : page->data) {
      if (known.insert(message.id).second) items_.push_back(std::move(message));
    }
    nextCursor_ = std::move(page->nextCursor);
  } else {
    error_ = std::move(failure);
  }
  loading_ = false;
  notifyListeners();
}

}  // namespace velmorin
