// The reading pane and the main loop: for bodies up to 5 MB, how long opening a message keeps
// the main loop from running, from handing the message to the pane until its body is shown and
// the window has settled (drawn, nothing pending for a moment). Families: plain text with links,
// one paragraph without a line break, and HTML mail (paragraphs with links) shown as HTML and as
// its readable text. Run on a real display (tests/support/run_gui.sh). Counters:
// longest_stall_ms (the longest main-loop turn), longest_cpu_ms (the most processor time one turn
// took: the figure on a loaded machine), shown_ms (until settled), chips (link chips made for a
// text body).
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_scope.h"
#include "core/ui/navigator.h"
#include "features/mail/html_mail_body_testing.h"
#include "features/mail/reading_pane.h"
#include "support/bench_support.h"
#include "support/offline_window.h"
#include "support/sample_mail.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;

struct Fixture : OfflineWindow {
  Fixture() : OfflineWindow("velmorin-reading-bench-prefs.json") {
    window->add(navigator->widget());
    pane = Gtk::make_managed<ReadingPane>(context());
    navigator->setRoot(pane);
    window->show_all();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  ReadingPane* pane = nullptr;
};

Fixture& fixture() {
  static Fixture* shared = new Fixture();
  return *shared;
}

bool bodyShown(ReadingPane& pane, bool html) {
  if (html) return pane.htmlBody() != nullptr && HtmlMailBodyTesting::loaded(*pane.htmlBody());
  return pane.textBody() != nullptr && pane.textBody()->filled();
}

MailMessage mail(std::string text, std::string html);

void measure(benchmark::State& state, MailMessage message, bool html) {
  Fixture& f = fixture();
  // Loading the web engine and starting its process are costs of the first HTML body of a run,
  // not of a body's size: paid once before measuring.
  static bool warm = false;
  if (html && !warm) {
    warm = true;
    ReadingPaneInput input;
    input.message = mail("", "<p>Warm</p>");
    input.message->id = "warm";
    input.showOriginalHtml = true;
    f.pane->update(std::move(input));
    while (!bodyShown(*f.pane, true)) gtk_main_iteration_do(TRUE);
    f.pane->update(ReadingPaneInput{});
  }
  static int serial = 0;
  double stall = 0;
  double cpuStall = 0;
  double shown = 0;
  for (auto _ : state) {
    message.id = "bench-" + std::to_string(++serial);
    ReadingPaneInput input;
    input.message = message;
    input.showOriginalHtml = html;
    const gint64 start = now();
    const gint64 cpuStart = cpuNow();
    f.pane->update(std::move(input));
    gint64 longest = now() - start;
    gint64 longestCpu = cpuNow() - cpuStart;
    state.counters["update_cpu_ms"] = static_cast<double>(longestCpu) / 1000.0;
    gint64 last = now();
    gint64 quietSince = start;
    const gint64 deadline = start + 120 * G_USEC_PER_SEC;
    // Shown, then 300 ms without a turn of more than 5 ms: the layout has settled.
    while (now() < deadline) {
      const gint64 cpuBefore = cpuNow();
      const bool busy = g_main_context_iteration(nullptr, FALSE);
      longestCpu = std::max(longestCpu, cpuNow() - cpuBefore);
      const gint64 t = now();
      longest = std::max(longest, t - last);
      if (t - last > 5000 || !bodyShown(*f.pane, html)) quietSince = t;
      last = t;
      if (t - quietSince > 300000) break;
      if (!busy) g_usleep(200);
      last = now();
    }
    shown = static_cast<double>(quietSince - start) / 1000.0;
    stall = std::max(stall, static_cast<double>(longest) / 1000.0);
    cpuStall = std::max(cpuStall, static_cast<double>(longestCpu) / 1000.0);
    state.counters["chips"] =
        f.pane->textBody() != nullptr ? static_cast<double>(f.pane->textBody()->chips().size()) : 0.0;
    f.pane->update(ReadingPaneInput{});
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  state.counters["longest_stall_ms"] = stall;
  state.counters["longest_cpu_ms"] = cpuStall;
  state.counters["shown_ms"] = shown;
}

MailMessage mail(std::string text, std::string html) {
  MailMessage m;
  m.fromAddress = "Reports <reports@example.org>";
  m.subject = "Monthly report";
  m.bodyText = std::move(text);
  m.bodyHtml = std::move(html);
  return m;
}

void BM_PlainText(benchmark::State& state) {
  measure(state, mail(reportText(static_cast<std::size_t>(state.range(0))), ""), false);
}
void BM_OneLine(benchmark::State& state) {
  measure(state, mail(oneParagraph(static_cast<std::size_t>(state.range(0))), ""), false);
}
void BM_HtmlAsText(benchmark::State& state) {
  measure(state, mail("", newsletterHtml(static_cast<std::size_t>(state.range(0)))), false);
}
void BM_HtmlShown(benchmark::State& state) {
  measure(state, mail("", newsletterHtml(static_cast<std::size_t>(state.range(0)))), true);
}

BENCHMARK(BM_PlainText)->Apply(fourBodySizes);
BENCHMARK(BM_OneLine)->Arg(32 << 10)->Arg(256 << 10)->Arg(5 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlAsText)->Arg(256 << 10)->Arg(1 << 20)->Arg(5 << 20)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlShown)->Apply(fourBodySizes);

}  // namespace
}  // namespace velmorin
