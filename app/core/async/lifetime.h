// A token for an owner that is not held by a std::shared_ptr (a view, a store member) and whose
// operations can outlive it: coroutines guard on it (guardLifetime in task.h), timers and
// callbacks hold its weak side.
#pragma once

#include <memory>

namespace velmorin {

class Lifetime {
 public:
  Lifetime() : token_(std::make_shared<char>(0)) {}
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // Expires when this object is destroyed.
  std::weak_ptr<const void> weak() const { return token_; }

 private:
  std::shared_ptr<const void> token_;
};

}  // namespace velmorin
