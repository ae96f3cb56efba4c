// Fault injection for tests (--test-control): the next requests to a path get a chosen status,
// error, delay or a body that is not JSON, whatever route would have answered them.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace devservice {

// Marks the answer of a request that a fault delayed, so the server can say when it has been
// dealt with (tests wait for that rather than for a guessed time).
inline constexpr const char* kDelayedHeader = "X-Stand-In-Delayed";

class Faults {
 public:
  // `stopping` tells a delayed request that the server is going down and it should end.
  explicit Faults(std::function<bool()> stopping) : stopping_(std::move(stopping)) {}

  // Adds a fault from its JSON description; returns an error text when the description is bad.
  std::optional<std::string> add(const nlohmann::json& description);
  // Forgets every pending fault and wakes requests that are being delayed.
  void reset();

  // Applies the first pending fault matching the request. True when it wrote the answer;
  // false when the route should answer (no fault, or a fault that only delays).
  bool apply(const httplib::Request& request, httplib::Response& response);

 private:
  struct Fault {
    std::string path;
    std::optional<std::string> method;
    std::optional<int> status;
    std::optional<nlohmann::json> error;
    long long delayMs = 0;
    bool malformed = false;
    std::optional<std::string> retryAfter;
    int count = 1;
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Fault> faults_;
  unsigned long long generation_ = 0;  // raised by reset, so delays end early
  std::function<bool()> stopping_;
};

}  // namespace devservice
