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
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_scope.h"
#include "core/ui/navigator.h"
#include "features/mail/html_mail_body_testing.h"
#include "features/mail/reading_pane.h"
#include "support/memory_secure_store.h"

namespace velmorin {
namespace {

std::string plainText(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "Line " + std::to_string(i) + " of the report, see https://example.org/r/" + std::to_string(i) +
            " for details.\n";
  }
  return text;
}

// One paragraph without a line break: the text view lays a paragraph out whole.
std::string oneLine(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "word" + std::to_string(i) + " ";
  return text;
}

std::string htmlMail(std::size_t bytes) {
  std::string html;
  for (int i = 0; html.size() < bytes; ++i) {
    html += "<p>Paragraph " + std::to_string(i) + " of the newsletter, <b>with</b> <a href=\"https://example.org/" +
            std::to_string(i) + "\">a link</a> and <i>some</i> text.</p>";
  }
  return html;
}

gint64 now() { return g_get_monotonic_time(); }

// This thread's processor time: on a loaded machine a turn's wall time also counts the time
// other processes had the processor.
gint64 cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<gint64>(t.tv_sec) * G_USEC_PER_SEC + t.tv_nsec / 1000;
}

struct Fixture {
  Fixture() {
    PlatformChannels channels;
    channels.secureStorage = std::make_shared<testing::MemorySecureStore>();
    const auto prefs = std::filesystem::temp_directory_path() / "velmorin-reading-bench-prefs.json";
    scope = createAppScope(channels, AppScopeOptions{prefs.string(), "http://127.0.0.1:9"});
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1280, 900);
    navigator = std::make_unique<Navigator>();
    window->add(navigator->widget());
    pane = Gtk::make_managed<ReadingPane>(AppContext{scope, navigator.get()});
    navigator->setRoot(pane);
    window->show_all();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }
  std::shared_ptr<AppScope> scope;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<Navigator> navigator;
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
  measure(state, mail(plainText(static_cast<std::size_t>(state.range(0))), ""), false);
}
void BM_OneLine(benchmark::State& state) {
  measure(state, mail(oneLine(static_cast<std::size_t>(state.range(0))), ""), false);
}
void BM_HtmlAsText(benchmark::State& state) {
  measure(state, mail("", htmlMail(static_cast<std::size_t>(state.range(0)))), false);
}
void BM_HtmlShown(benchmark::State& state) {
  measure(state, mail("", htmlMail(static_cast<std::size_t>(state.range(0)))), true);
}

BENCHMARK(BM_PlainText)
    ->Arg(32 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(5 << 20)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLine)->Arg(32 << 10)->Arg(256 << 10)->Arg(5 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlAsText)->Arg(256 << 10)->Arg(1 << 20)->Arg(5 << 20)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlShown)
    ->Arg(32 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(5 << 20)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorin
