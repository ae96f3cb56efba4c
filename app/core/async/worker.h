// Pure work that may take long (preparing a large body, writing a file) run on a GIO worker
// thread, with its result delivered back on the main loop. The one place the program leaves the
// UI thread: the job gets its inputs by value, touches nothing shared, and only the main loop
// sees its result, so nothing needs a lock.
#pragma once

#include <gio/gio.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/task.h"

namespace velmorin {

// Runs `job` on a worker thread; the task completes on the main loop with its value, or fails
// with the exception it threw. A caller that may be gone by then checks its liveness after the
// wait, as after any other wait.
template <typename T>
Task<T> runOnWorker(std::function<T()> job) {
  struct Job {
    std::function<T()> run;
    std::optional<T> value;
    std::exception_ptr error;
    Completer<T> done;
  };
  auto owned = std::make_unique<Job>(Job{std::move(job), std::nullopt, nullptr, {}});
  const Completer<T> done = owned->done;
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        // Back on the main loop: only here is the completer touched.
        auto* finished = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        Completer<T> completer = finished->done;
        if (finished->error) {
          completer.fail(finished->error);
        } else {
          completer.complete(std::move(*finished->value));
        }
      },
      nullptr);
  g_task_set_task_data(task, owned.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
  g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer data, GCancellable*) {
    auto* work = static_cast<Job*>(data);
    try {
      work->value.emplace(work->run());
    } catch (...) {
      work->error = std::current_exception();
    }
    work->run = nullptr;  // the job's captures go on the worker, where they were used
    g_task_return_boolean(running, TRUE);
  });
  g_object_unref(task);
  co_return co_await done.wait();
}

}  // namespace velmorin
