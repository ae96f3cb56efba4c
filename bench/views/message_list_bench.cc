// The workspace's message list with 10,000 loaded items, on a real display (run it through
// tests/support/run_gui.sh, or bench/workspace.sh): one keystroke in the search box (the
// visible items recomputed and the list updated, laid out and drawn), a scroll step, and the
// number of rows built while scrolling through the whole list.
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app_scope.h"
#include "core/ui/navigator.h"
#include "features/mail/mail_shell_view_state.h"
#include "features/mail/message_list.h"
#include "support/offline_window.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

constexpr int kItems = 10000;

// Everything except sentAt is fixed by the index. Items are spaced 37 minutes apart before the
// current time, so 10,000 items span 370,000 minutes, about 257 days. Senders and categories both
// cycle on i % 6, so each sender always has the same category.
std::vector<MessageListItem> makeItems() {
  static const char* senders[] = {
      "Kati Tamm <kati.tamm@neti.ee>", "GitHub <noreply@github.com>", "Госуслуги <no-reply@gosuslugi.ru>",
      "Anna Berg <anna@example.org>",  "billing@shop.example",        "João Pereira <joao@exemplo.com.br>"};
  // The empty string is the category of every sixth item (i % 6 == 5).
  static const char* categories[] = {"primary", "security", "social", "promotions", "finance", ""};
  std::vector<MessageListItem> items;
  const auto now = std::chrono::system_clock::now();
  for (int i = 0; i < kItems; ++i) {
    MessageListItem item;
    item.id = "m" + std::to_string(i);
    item.accountId = "a" + std::to_string(i % 3);
    item.accountEmail = "alex" + std::to_string(i % 3) + "@example.com";
    item.fromAddress = senders[i % 6];
    item.subject = "Weekly report number " + std::to_string(i) + " about the project plan";
    item.snippet =
        "Hello Alex, here is the summary of this week with the figures you asked for, item " + std::to_string(i * 7);
    item.sentAt = now - std::chrono::minutes(37 * i);
    // Every fourth item is unread and every ninth has attachments.
    item.isRead = i % 4 != 0;
    item.hasAttachments = i % 9 == 0;
    item.category = categories[i % 6];
    items.push_back(std::move(item));
  }
  return items;
}

struct Fixture : testing::OfflineWindow {
  Fixture() : OfflineWindow("velmorin-bench-prefs.json") {
    list = std::make_unique<MessageList>(context());
    window->add(*list);
    window->show_all();
    items = makeItems();
    MessageListInput input;
    // The first load uses default filters and leaves groupByDay at its default, whereas search
    // turns it on, so the first search also changes the grouping.
    input.messages = std::make_shared<const VisibleItems>(VisibleItems::of(visibleMessages(items, MessageFilters{})));
    input.showAccount = true;
    list->update(std::move(input));
    // Five frames drawn before any benchmark runs, so the list's first layout and drawing fall
    // into setup instead of the first measured step.
    for (int i = 0; i < 5; ++i) testing::drawFrame(*window);
  }

  // One keystroke: the visible items are recomputed from all 10,000 items with the query, the list
  // input is replaced with day grouping on, and one frame is drawn, so all three costs are timed
  // together.
  void search(const std::string& query) {
    MessageFilters filters;
    filters.query = query;
    MessageListInput input;
    input.messages = std::make_shared<const VisibleItems>(VisibleItems::of(visibleMessages(items, filters)));
    input.showAccount = true;
    input.groupByDay = true;
    list->update(std::move(input));
    testing::drawFrame(*window);
  }

  std::unique_ptr<MessageList> list;
  std::vector<MessageListItem> items;
};

// A function-local static: one window and list, built on first use and shared by both benchmarks,
// so a later benchmark sees the state the earlier one left behind.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Reads the VmRSS line from /proc/self/status, for example "VmRSS:   123456 kB" gives 123456,
// because std::stol skips the spaces and stops at " kB"; returns 0 when the file or the line is
// missing.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Typing a query letter by letter, then deleting it again: every step is one keystroke.
void BM_SearchKeystroke(benchmark::State& state) {
  Fixture& f = fixture();
  // Twenty steps taken in a cycle; the modulo lets any iteration count wrap around, and the empty
  // queries clear the filter between the typed runs.
  static const std::vector<std::string> steps = {"w",
                                                 "we",
                                                 "wee",
                                                 "week",
                                                 "weekl",
                                                 "weekly",
                                                 "weekl",
                                                 "week",
                                                 "wee",
                                                 "we",
                                                 "w",
                                                 "",
                                                 "k",
                                                 "ka",
                                                 "kat",
                                                 "kati",
                                                 "from:kati",
                                                 "from:git",
                                                 "subject:report 99",
                                                 ""};
  std::size_t step = 0;
  for (auto _ : state) {
    f.search(steps[step % steps.size()]);
    ++step;
  }
  // Read after the loop, so these show memory and built rows after the last step taken.
  state.counters["rssMiB"] = static_cast<double>(residentKiB()) / 1024.0;
  state.counters["builtRows"] = static_cast<double>(f.list->builtRows());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// One wheel step (120 px) down the list, drawn.
void BM_ScrollStep(benchmark::State& state) {
  Fixture& f = fixture();
  // Shows the full list again, because the keystroke benchmark can stop at any step and leave a
  // query in place.
  f.search("");
  auto adjustment = f.list->scrollAdjustment();
  adjustment->set_value(0);
  for (auto _ : state) {
    double next = adjustment->get_value() + 120;
    // Jumps back to the top once the next step would pass the largest value, upper minus
    // page_size, so the loop can run for any number of iterations.
    if (next > adjustment->get_upper() - adjustment->get_page_size()) next = 0;
    adjustment->set_value(next);
    testing::drawFrame(*f.window);
  }
  state.counters["builtRows"] = static_cast<double>(f.list->builtRows());
  state.counters["visibleRows"] = adjustment->get_page_size() / MessageRow::kHeight;
  state.counters["rssMiB"] = static_cast<double>(residentKiB()) / 1024.0;
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorin

// GTK is initialized before the benchmarks run because the shared fixture creates widgets;
// gtk_init removes its own options before benchmark::Initialize reads the rest.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // Sets up gtkmm's C++ wrappers, which gtk_init alone does not.
  Gtk::Main::init_gtkmm_internals();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
