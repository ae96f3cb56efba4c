// A sigc++ connection that disconnects when destroyed or replaced, so that a handler bound to
// its owner (a timeout, an idle, another object's signal) never outlives it.
#pragma once

#include <sigc++/connection.h>

#include <utility>

namespace velmorin {

class ScopedConnection {
 public:
  ScopedConnection() = default;
  // Implicit, so that `member_ = signal.connect(...)` takes over the new connection.
  ScopedConnection(const sigc::connection& connection) : connection_(connection) {}
  ScopedConnection(ScopedConnection&& other) noexcept : connection_(std::exchange(other.connection_, {})) {}
  ScopedConnection& operator=(ScopedConnection&& other) noexcept {
    if (this != &other) {
      connection_.disconnect();
      connection_ = std::exchange(other.connection_, {});
    }
    return *this;
  }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;
  ~ScopedConnection() { connection_.disconnect(); }

  void disconnect() { connection_.disconnect(); }
  bool connected() const { return connection_.connected(); }
  void block(bool blocked = true) { connection_.block(blocked); }
  void unblock() { connection_.unblock(); }

 private:
  sigc::connection connection_;
};

}  // namespace velmorin
