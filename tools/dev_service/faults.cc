/*
 * Holds the faults that tests describe in JSON and applies the first matching one to each incoming
 * request. add checks a description and appends it; apply, under the same mutex, finds the first
 * fault whose path equals the request path and whose method, if set, matches regardless of case,
 * uses one of its count, may wait, then either writes the answer or leaves it to the route. reset
 * empties the queue and raises a generation number that ends waits in progress.
 */
#include "faults.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace devservice {

namespace {

std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::optional<std::string> Faults::add(const nlohmann::json& description) {
  // Absent or null members keep their defaults; the first bad member returns its error and nothing
  // is added.
  if (!description.is_object()) return "a fault must be a JSON object";
  Fault fault;
  auto path = description.find("path");
  if (path == description.end() || !path->is_string() || path->get<std::string>().empty()) {
    return "path is required";
  }
  fault.path = path->get<std::string>();
  if (auto method = description.find("method"); method != description.end() && !method->is_null()) {
    if (!method->is_string()) return "method must be a text";
    fault.method = upperCase(method->get<std::string>());
  }
  if (auto status = description.find("status"); status != description.end() && !status->is_null()) {
    // Only whole numbers from 100 to 599 are accepted.
    if (!status->is_number_integer() || *status < 100 || *status > 599) return "status must be an HTTP status";
    fault.status = status->get<int>();
  }
  // Any JSON value is kept and later sent as the "error" member.
  if (auto error = description.find("error"); error != description.end()) fault.error = *error;
  if (auto delay = description.find("delay_ms"); delay != description.end() && !delay->is_null()) {
    if (!delay->is_number_integer() || *delay < 0) return "delay_ms must be a whole number of milliseconds";
    fault.delayMs = delay->get<long long>();
  }
  if (auto malformed = description.find("malformed"); malformed != description.end() && !malformed->is_null()) {
    if (!malformed->is_boolean()) return "malformed must be true or false";
    fault.malformed = malformed->get<bool>();
  }
  if (auto retry = description.find("retry_after"); retry != description.end() && !retry->is_null()) {
    if (retry->is_string()) {
      fault.retryAfter = retry->get<std::string>();
    } else if (retry->is_number_integer()) {
      // A number is stored as its decimal text: 30 becomes "30".
      fault.retryAfter = std::to_string(retry->get<long long>());
    } else {
      return "retry_after must be a text";
    }
  }
  if (auto count = description.find("count"); count != description.end() && !count->is_null()) {
    if (!count->is_number_integer() || *count < 1) return "count must be at least 1";
    fault.count = count->get<int>();
  }
  // Checking runs without the lock; it is taken only for the append.
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
  return std::nullopt;
}

void Faults::reset() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  ++generation_;
  wake_.notify_all();
}

bool Faults::apply(const httplib::Request& request, httplib::Response& response) {
  std::unique_lock lock(mutex_);
  auto match = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& fault) {
    // The request method is upper-cased as the stored method was, so "get" and "GET" match.
    return fault.path == request.path && (!fault.method || *fault.method == upperCase(request.method));
  });
  if (match == faults_.end()) return false;
  // Copied before the erase, which would invalidate `match`; a fault with count 3 serves three
  // requests.
  Fault fault = *match;
  if (--match->count == 0) faults_.erase(match);

  if (fault.delayMs > 0) {
    // In short slices, so a stopping server is not held up by a long delay.
    unsigned long long generation = generation_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.delayMs);
    while (generation_ == generation && !stopping_() && std::chrono::steady_clock::now() < deadline) {
      // Wakes at least every 50 ms to poll stopping_, which never notifies the condition variable.
      // The wait releases the mutex, so other requests and reset proceed; the loop ends at the
      // deadline, on reset, or on stop.
      wake_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    // Set even when the wait was cut short.
    response.set_header(kDelayedHeader, "1");
  }
  // Released before the answer is written; the copy needs no lock.
  lock.unlock();

  // A delay-only fault returns false so the real route answers.
  if (!fault.status && !fault.malformed && !fault.error) return false;
  // Without a status, a malformed fault answers 200 with HTML and an error-only fault answers 500.
  response.status = fault.status.value_or(fault.malformed ? 200 : 500);
  if (fault.retryAfter) response.set_header("Retry-After", *fault.retryAfter);
  if (fault.malformed) {
    response.set_content("<html><body>Bad gateway</body></html>", "text/html");
  } else if (fault.error) {
    response.set_content(nlohmann::json{{"error", *fault.error}}.dump(), "application/json");
  } else {
    response.set_content("{}", "application/json");
  }
  return true;
}

}  // namespace devservice
