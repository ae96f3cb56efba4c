// The whole workspace with 10,000 loaded messages from the stand-in service, on a real display:
// the interactions a person repeats all day, each measured from the input to its result drawn.
// Per interaction: the benchmark's time is the wall time to the drawn result (it includes the
// frame clock's wait for the next frame), `worstCpuMs` the longest the UI thread worked on one
// input, `worstMs` the longest wall time. One 60 Hz frame is 16.7 ms.
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_scope.h"
#include "core/async/main_loop.h"
#include "core/ui/app_root.h"
#include "features/mail/mail_shell.h"
#include "support/bench_support.h"
#include "support/data_folder.h"
#include "support/dev_service_fixture.h"
#include "support/memory_secure_store.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using testing::cpuNow;
using testing::now;

// Seeded messages: about 96% of them land in the inboxes the unified list shows.
constexpr int kSeeded = 10500;

// Runs the main loop until everything the input set off has run and the window has drawn a
// frame after it.
void drawResult(Gtk::Window& window) {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  testing::drawFrame(window);
}

struct Workspace {
  Workspace() : service({"--seed-messages", std::to_string(kSeeded)}) {
    dir = testing::freshDataHome("workspace-bench");
    PlatformChannels channels;
    auto store = std::make_shared<testing::MemorySecureStore>();
    store->values["velmorin_mail_token"] = service.signIn();
    store->values["velmorin_mail_email"] = "demo@velmorin.test";
    channels.secureStorage = store;
    scope = createAppScope(
        channels, AppScopeOptions{(dir / "prefs.json").string(), service.baseUrl(), (dir / "saved-mail").string()});
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1400, 900);
    root = std::make_unique<AppRoot>(scope);
    window->add(root->widget());
    root->attachToWindow(*window);
    window->show();
    runMainLoopUntil(
        [&] {
          const auto shells = testing::allOf<MailShell>(*window, true);
          shell = shells.empty() ? nullptr : shells.front();
          return shell != nullptr && !shell->state().loadingMessages() && !shell->state().messages().empty();
        },
        std::chrono::seconds(60));
    if (shell == nullptr) throw std::runtime_error("the workspace did not load its inbox");
    // Every page, as scrolling to the end again and again would load them.
    while (shell->state().nextCursor()) {
      const std::size_t before = shell->state().messages().size();
      spawn(shell->state().loadMessages(false));
      runMainLoopUntil([&] { return !shell->state().loadingMore() && shell->state().messages().size() > before; },
                       std::chrono::seconds(30));
      if (shell->state().messages().size() == before) throw std::runtime_error("a further page did not load");
    }
    for (int i = 0; i < 3; ++i) drawResult(*window);
  }

  ~Workspace() {
    window.reset();
    root.reset();
    scope.reset();
    std::filesystem::remove_all(dir);
  }

  // One input and its drawn result, timed; the worst of each kind kept in `worst`.
  struct Worst {
    double cpuMs = 0;
    double wallMs = 0;
  };
  void measure(benchmark::State& state, const std::function<void(std::size_t)>& input) {
    Worst worst;
    std::size_t step = 0;
    for (auto _ : state) {
      const gint64 wallStart = now();
      const gint64 cpuStart = cpuNow();
      input(step++);
      drawResult(*window);
      worst.cpuMs = std::max(worst.cpuMs, static_cast<double>(cpuNow() - cpuStart) / 1000.0);
      worst.wallMs = std::max(worst.wallMs, static_cast<double>(now() - wallStart) / 1000.0);
    }
    state.counters["worstCpuMs"] = worst.cpuMs;
    state.counters["worstMs"] = worst.wallMs;
    state.counters["loaded"] = static_cast<double>(shell->state().messages().size());
  }

  // Back to the whole unfiltered list, not timed.
  void reset() {
    shell->searchEntry().set_text("");
    shell->state().setCategory("all");
    shell->state().setSort(MailSort::newest);
    shell->state().setUnreadOnly(false);
    shell->state().setMentionsOnly(false);
    drawResult(*window);
  }

  testing::DevService service;
  std::filesystem::path dir;
  std::shared_ptr<AppScope> scope;
  std::unique_ptr<Gtk::Window> window;
  std::unique_ptr<AppRoot> root;
  MailShell* shell = nullptr;
};

Workspace& workspace() {
  static Workspace instance;
  return instance;
}

// Typing a query letter by letter into the search box, then deleting it.
void BM_WorkspaceSearchKeystroke(benchmark::State& state) {
  Workspace& w = workspace();
  w.reset();
  static const std::array<const char*, 14> steps = {"r",      "re",    "rep",  "repo", "repor", "report", "report 9",
                                                    "report", "repor", "repo", "rep",  "re",    "r",      ""};
  w.measure(state, [&](std::size_t step) { w.shell->searchEntry().set_text(steps[step % steps.size()]); });
}
BENCHMARK(BM_WorkspaceSearchKeystroke)->Unit(benchmark::kMillisecond);

// All, Unread, Mentions and back, as the tab buttons set them.
void BM_WorkspaceTab(benchmark::State& state) {
  Workspace& w = workspace();
  w.reset();
  auto tabs = testing::allOf<Gtk::RadioButton>(*w.shell, true);
  if (tabs.size() < 3) {
    state.SkipWithError("the workspace shows no tabs");
    return;
  }
  w.measure(state, [&](std::size_t step) { tabs[(step + 1) % 3]->set_active(true); });
}
BENCHMARK(BM_WorkspaceTab)->Unit(benchmark::kMillisecond);

// Each category of the menu in turn, as its items set them.
void BM_WorkspaceCategory(benchmark::State& state) {
  Workspace& w = workspace();
  w.reset();
  w.measure(state, [&](std::size_t step) {
    w.shell->state().setCategory(std::string(categoryFilterKeys[(step + 1) % categoryFilterKeys.size()]));
  });
}
BENCHMARK(BM_WorkspaceCategory)->Unit(benchmark::kMillisecond);

// Each order of the sort menu in turn.
void BM_WorkspaceSort(benchmark::State& state) {
  Workspace& w = workspace();
  w.reset();
  static constexpr std::array<MailSort, 4> sorts = {MailSort::oldest, MailSort::sender, MailSort::subject,
                                                    MailSort::newest};
  w.measure(state, [&](std::size_t step) { w.shell->state().setSort(sorts[step % sorts.size()]); });
}
BENCHMARK(BM_WorkspaceSort)->Unit(benchmark::kMillisecond);

// The next message by the keyboard: the list's selection moves and the reader starts on it (its
// body arrives later, in a frame of its own).
void BM_WorkspaceNextMessage(benchmark::State& state) {
  Workspace& w = workspace();
  w.reset();
  w.shell->grab_focus();
  w.measure(state, [&](std::size_t) { testing::sendKey(*w.window, GDK_KEY_j); });
}
BENCHMARK(BM_WorkspaceNextMessage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorin
