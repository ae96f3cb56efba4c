// Local search, analytics and the list's day separators over a realistic loaded list of 10,000
// messages.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/mail_display.h"
#include "core/mail_intelligence.h"
#include "core/mail_search.h"

namespace {

using velmorin::MessageListItem;
using velmorin::Timestamp;

// A fixed instant rather than the clock, so every message's age, and with it the day labels and
// analytics, is the same on every run.
const Timestamp kNow = Timestamp{std::chrono::seconds(1797415200)};  // 2026-12-16 10:00 UTC

// Built from one seeded engine shared by every draw, so the list is the same on every run, but
// only while the order of the draws stays the same; adding or moving a single draw changes every
// message after it.
std::vector<MessageListItem> generateMessages(std::size_t count) {
  std::mt19937 random(20261216);
  const std::array<const char*, 12> firstNames = {"Anna",  "Boris", "Chen",  "Dmitri", "Elena", "Farid",
                                                  "Grace", "Hugo",  "Irina", "Jamal",  "Kate",  "Luis"};
  const std::array<const char*, 10> lastNames = {"Smith",    "Ivanov", "Garcia",  "Müller", "Rossi",
                                                 "Kowalski", "Nguyen", "Petrova", "Silva",  "Haddad"};
  const std::array<const char*, 10> services = {"noreply@github.com",
                                                "news@medium.com",
                                                "orders@wildberries.ru",
                                                "info@sberbank.ru",
                                                "no-reply@accounts.google.com",
                                                "digest@linkedin.com",
                                                "billing@digitalocean.com",
                                                "Госуслуги <noreply@gosuslugi.ru>",
                                                "support@ozon.ru",
                                                "team@notion.so"};
  const std::array<const char*, 8> domains = {"gmail.com",   "yandex.ru", "mail.ru",    "example.com",
                                              "outlook.com", "work.org",  "icloud.com", "corp.io"};
  const std::array<const char*, 16> subjectWords = {"Quarterly", "report", "invoice",  "meeting", "update", "Ваш",
                                                    "заказ",     "счёт",   "security", "alert",   "weekly", "digest",
                                                    "project",   "review", "payment",  "received"};
  const std::array<const char*, 20> snippetWords = {
      "please", "find", "attached", "the", "latest", "numbers", "for",       "our",         "team",   "and",
      "let",    "me",   "know",     "if",  "you",    "have",    "questions", "подробности", "внутри", "письма"};
  const std::array<const char*, 4> accounts = {"me@gmail.com", "me@work.org", "me@yandex.ru", "me@icloud.com"};
  // "primary" is listed twice, so pick chooses it about 2 times in 7 and each other category about
  // 1 in 7.
  const std::array<const char*, 7> categories = {"primary",   "primary", "social",  "newsletters",
                                                 "purchases", "finance", "security"};

  // Takes any container with size() and operator[], and each call takes the next number from the
  // shared engine.
  auto pick = [&](const auto& list) { return list[random() % list.size()]; };
  std::vector<MessageListItem> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    MessageListItem item;
    item.id = "msg-" + std::to_string(i);
    // About one message in three comes from a service address; the rest get a personal address
    // built from the name lists.
    if (random() % 3 == 0) {
      item.fromAddress = pick(services);
    } else {
      // The names are copied into std::string because two const char* values cannot be joined with
      // +.
      const std::string first = pick(firstNames);
      const std::string last = pick(lastNames);
      std::string address = first + "." + last + "@" + pick(domains);
      for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      item.fromAddress = random() % 2 ? "\"" + first + " " + last + "\" <" + address + ">" : address;
    }
    // Subjects have 3 to 7 words and snippets 18 to 27 words, joined by single spaces; the first
    // word adds no leading space because w is 0.
    const int subjectLength = 3 + static_cast<int>(random() % 5);
    for (int w = 0; w < subjectLength; ++w) item.subject += std::string(w ? " " : "") + pick(subjectWords);
    const int snippetLength = 18 + static_cast<int>(random() % 10);
    for (int w = 0; w < snippetLength; ++w) item.snippet += std::string(w ? " " : "") + pick(snippetWords);
    // About three in four messages are read, and about one in seven has attachments.
    item.isRead = random() % 4 != 0;
    item.hasAttachments = random() % 7 == 0;
    item.category = pick(categories);
    item.accountEmail = pick(accounts);
    item.accountId = "acc";
    // About one message in 50 keeps MessageListItem's default sentAt; the others fall up to 60
    // days (5,184,000 seconds) before kNow.
    if (random() % 50 != 0) item.sentAt = kNow - std::chrono::seconds(random() % (60UL * 86400));
    messages.push_back(std::move(item));
  }
  return messages;
}

// A function-local static: the list is built once, on the first call outside any timed loop, and
// every benchmark then shares it.
const std::vector<MessageListItem>& messages() {
  static const std::vector<MessageListItem> list = generateMessages(10000);
  return list;
}

const std::array<const char*, 6> kQueries = {"invoice",
                                             "from:anna",
                                             "is:unread has:attachment",
                                             "subject:\"quarterly report\"",
                                             "счёт заказ",
                                             "account:work.org meeting review numbers"};

void BM_MatchesMailSearch(benchmark::State& state) {
  const auto& items = messages();
  // DenseRange(0, 5) supplies the index, so each registered instance runs exactly one query.
  const char* query = kQueries[static_cast<std::size_t>(state.range(0))];
  std::size_t matched = 0;
  for (auto _ : state) {
    // Reset on each pass, so the label shows the count from one pass over the list rather than a
    // running total.
    matched = 0;
    for (const auto& item : items) matched += velmorin::matchesMailSearch(item, query) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
  // Reads, for example, "invoice (N of 10000)", where N is the match count from the last pass.
  state.SetLabel(std::string(query) + " (" + std::to_string(matched) + " of 10000)");
  // Counts one item per message tested, so the report gives a rate per message instead of per
  // pass.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_MatchesMailSearch)->DenseRange(0, static_cast<int>(kQueries.size()) - 1)->Unit(benchmark::kMillisecond);

void BM_AnalyticsFromMessages(benchmark::State& state) {
  const auto& items = messages();
  for (auto _ : state) {
    // Given kNow and not the clock, so the summary stays consistent with the ages that
    // generateMessages drew.
    auto summary = velmorin::analyticsFromMessages(items, kNow);
    benchmark::DoNotOptimize(summary);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_AnalyticsFromMessages)->Unit(benchmark::kMillisecond);

// The day separator of every loaded message, as the list lays out its entries after each change
// of search, tab, category or sort; in a zone with daylight saving time (range 1) and in UTC.
void BM_DayLabels(benchmark::State& state) {
  const auto& items = messages();
  velmorin::MailDisplayContext context;
  context.locale = "en";
  context.timeZone = state.range(0) == 1 ? "Europe/Berlin" : "UTC";
  for (auto _ : state) {
    // Built inside the timed loop, so its setup cost is counted and every pass starts with a new
    // labeler.
    velmorin::DayLabeler labels(context, kNow);
    std::size_t length = 0;
    // The lengths are summed and handed to DoNotOptimize so the label calls cannot be optimized
    // away.
    for (const auto& item : items) length += labels.label(item.sentAt).size();
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_DayLabels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
