// The HTML body view and the main loop: for bodies up to 5 MB, how long the view keeps the main
// loop from running, from creating the view to its page shown. Two families: ordinary long
// mail (paragraphs with links), and the blow-up shape of many open formatting elements with
// distinct attributes before many paragraphs. Run on a real display (tests/support/run_gui.sh).
// Counters: create_ms (the constructor), longest_stall_ms (the longest main-loop turn until the
// page has loaded), shown_ms (until loaded). (main() is the view benchmarks' shared one.)
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/app_scope.h"
#include "core/async/main_loop.h"
#include "features/mail/html_mail_body.h"
#include "features/mail/html_mail_body_testing.h"
#include "support/bench_support.h"
#include "support/sample_mail.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;

void measure(benchmark::State& state, const std::string& html) {
  static Gtk::Window* window = [] {
    auto* w = new Gtk::Window();
    w->set_default_size(900, 800);
    w->show_all();
    return w;
  }();
  auto scope = std::make_shared<AppScope>();
  // The window's first drawing and the web process's start are costs of the first body of a
  // run, not of a body's size: paid once before measuring.
  static const bool warm = [&] {
    auto first = std::make_unique<HtmlMailBody>(AppContext{scope, nullptr}, "<p>Warm</p>",
                                                std::vector<MailAttachment>{}, LoadAttachmentBytes{});
    window->add(*first);
    first->show();
    runMainLoopUntil([&] { return HtmlMailBodyTesting::loaded(*first); }, std::chrono::seconds(60));
    window->remove();
    return true;
  }();
  (void)warm;
  double create = 0;
  double stall = 0;
  double shown = 0;
  for (auto _ : state) {
    const gint64 start = now();
    auto body = std::make_unique<HtmlMailBody>(AppContext{scope, nullptr}, html, std::vector<MailAttachment>{},
                                               LoadAttachmentBytes{});
    const gint64 created = now();
    window->add(*body);
    body->show();
    gint64 longest = created - start;
    gint64 last = now();
    GMainContext* context = g_main_context_default();
    const gint64 deadline = start + 120 * G_USEC_PER_SEC;
    while (!HtmlMailBodyTesting::loaded(*body) && now() < deadline) {
      g_main_context_iteration(context, FALSE);
      const gint64 t = now();
      longest = std::max(longest, t - last);
      last = t;
      g_usleep(100);
    }
    shown = static_cast<double>(now() - start) / 1000.0;
    create = static_cast<double>(created - start) / 1000.0;
    stall = std::max(stall, static_cast<double>(longest) / 1000.0);
    window->remove();
    body.reset();
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(200));
  }
  state.counters["create_ms"] = create;
  state.counters["longest_stall_ms"] = stall;
  state.counters["shown_ms"] = shown;
  state.counters["bytes"] = static_cast<double>(html.size());
}

void BM_OrdinaryMail(benchmark::State& state) {
  measure(state, newsletterHtml(static_cast<std::size_t>(state.range(0))));
}
void BM_FormattingBlowUp(benchmark::State& state) {
  measure(state, reopenedFormatting(static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_OrdinaryMail)->Apply(fourBodySizes);
BENCHMARK(BM_FormattingBlowUp)
    ->Arg(32 << 10)
    ->Arg(95 << 10)
    ->Arg(1 << 20)
    ->Arg(5 << 20)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorin
