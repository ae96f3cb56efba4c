// Runs the main loop until a task finishes and hands back its result (or rethrows its error).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "core/async/main_loop.h"
#include "core/async/task.h"

namespace velmorin::testing {

template <typename T>
T awaitTask(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  if (!runMainLoopUntil([&] { return task.done(); }, timeout)) {
    throw std::runtime_error("the task did not finish in time");
  }
  return task.result();
}

}  // namespace velmorin::testing
