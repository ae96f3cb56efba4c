// Test doubles for the mail workspace state: a repository whose calls wait until the test
// answers them (in any order), and a navigator that records pages, dialogs and notices.
// Header-only; GTK-free.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/task.h"
#include "features/mail/mail_shell_state.h"
#include "features/mail/workspace_navigator.h"

namespace velmorin::testing {

// Each override records a Call and suspends on that call's Completer until the test calls answer,
// fail or failWith. Each override takes its own type out of the Answer variant with std::get, so
// an answer of the wrong type throws std::bad_variant_access in the waiting coroutine.
class FakeMailRepository : public MailShellRepository {
 public:
  using Answer = std::variant<Unit, std::vector<MailAccount>, std::vector<MailFolder>, MessagePage, MailMessage,
                              std::vector<std::uint8_t>, MailAnalytics>;

  struct Call {
    std::string method;
    std::vector<std::string> args;  // the call's arguments as text; a missing cursor is "-"
    // The answer's Completer: copies share one state, so completing a copy resumes the coroutine
    // waiting on this one.
    Completer<Answer> answer;
    // Set when take() hands the completer out or the destructor fails it, so no call is completed
    // twice.
    bool answered = false;
  };

  FakeMailRepository() = default;
  FakeMailRepository(const FakeMailRepository&) = delete;
  FakeMailRepository& operator=(const FakeMailRepository&) = delete;
  // Calls still waiting end with an error, so no coroutine stays suspended past the test.
  ~FakeMailRepository() override {
    // The index loop and its re-read size also reach calls added while a failed coroutine resumes,
    // because push_back on a deque keeps its elements where they are. Each completer is marked and
    // copied before it is failed, as in take().
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      if (calls_[i].answered) continue;
      calls_[i].answered = true;
      Completer<Answer> answer = calls_[i].answer;
      answer.fail(std::make_exception_ptr(std::runtime_error("the test ended")));
    }
  }

  // The call is recorded when the body reaches call(), and the body then waits at co_await for the
  // test's answer.
  Task<std::vector<MailAccount>> listAccounts() override {
    auto waiting = call("listAccounts", {});
    co_return std::get<std::vector<MailAccount>>(co_await waiting);
  }
  Task<MessagePage> listInbox(std::optional<std::string> cursor) override {
    auto waiting = call("listInbox", {cursor.value_or("-")});
    co_return std::get<MessagePage>(co_await waiting);
  }
  Task<MessagePage> listFolderMessages(std::string folderId, std::optional<std::string> cursor) override {
    auto waiting = call("listFolderMessages", {folderId, cursor.value_or("-")});
    co_return std::get<MessagePage>(co_await waiting);
  }
  Task<std::vector<MailFolder>> listFolders(std::string accountId) override {
    auto waiting = call("listFolders", {accountId});
    co_return std::get<std::vector<MailFolder>>(co_await waiting);
  }
  Task<MailMessage> getMessage(std::string messageId) override {
    auto waiting = call("getMessage", {messageId});
    co_return std::get<MailMessage>(co_await waiting);
  }
  // The answered value is discarded, so any alternative of Answer, or a failure, ends this call.
  Task<void> setMessageRead(std::string messageId, bool isRead) override {
    auto waiting = call("setMessageRead", {messageId, isRead ? "true" : "false"});
    co_await waiting;
  }
  // The declared size is not recorded; only the attachment id appears in the call's args.
  Task<std::vector<std::uint8_t>> downloadAttachment(std::string attachmentId, std::int64_t) override {
    auto waiting = call("downloadAttachment", {attachmentId});
    co_return std::get<std::vector<std::uint8_t>>(co_await waiting);
  }
  Task<MailAnalytics> getAnalytics() override {
    auto waiting = call("getAnalytics", {});
    co_return std::get<MailAnalytics>(co_await waiting);
  }

  // Every call made so far, answered or not, in order.
  const std::deque<Call>& calls() const { return calls_; }

  // The calls of `method` made so far.
  std::vector<std::vector<std::string>> callsOf(const std::string& method) const {
    std::vector<std::vector<std::string>> found;
    for (const auto& call : calls_) {
      if (call.method == method) found.push_back(call.args);
    }
    return found;
  }

  // Counts only the calls of `method` that nobody has answered or failed yet.
  std::size_t pending(const std::string& method) const {
    std::size_t count = 0;
    for (const auto& call : calls_) count += call.method == method && !call.answered ? 1 : 0;
    return count;
  }

  // Answers the oldest unanswered call of `method` (whose arguments are `args`, when given).
  void answer(const std::string& method, Answer value, const std::optional<std::vector<std::string>>& args = {}) {
    take(method, args).complete(std::move(value));
  }
  // Any exception object can be given; it is wrapped into an exception_ptr for the waiting
  // coroutine.
  template <typename Exception>
  void fail(const std::string& method, Exception error, const std::optional<std::vector<std::string>>& args = {}) {
    take(method, args).fail(std::make_exception_ptr(std::move(error)));
  }
  void failWith(const std::string& method, std::exception_ptr error,
                const std::optional<std::vector<std::string>>& args = {}) {
    take(method, args).fail(std::move(error));
  }

 private:
  // The Call is recorded before the awaiter is taken from its completer, so the test sees the call
  // as soon as it is made.
  Completer<Answer>::Awaiter call(std::string method, std::vector<std::string> args) {
    calls_.push_back(Call{std::move(method), std::move(args), {}, false});
    return calls_.back().answer.wait();
  }

  // The call is marked answered before its completer is returned. Completion then happens outside
  // this loop, after take() has returned.
  Completer<Answer> take(const std::string& method, const std::optional<std::vector<std::string>>& args) {
    for (auto& call : calls_) {
      if (call.method == method && !call.answered && (!args || call.args == *args)) {
        call.answered = true;
        return call.answer;  // a copy that shares the state; safe if calls_ grows meanwhile
      }
    }
    throw std::logic_error("no pending call of " + method);
  }

  std::deque<Call> calls_;
};

// Passes the workspace's calls on and counts how many of each have finished, so a test can
// wait for an answer that the workspace is expected to ignore.
class RecordingRepository : public MailShellRepository {
 public:
  // All calls are forwarded to `inner`, whose lifetime this object shares.
  explicit RecordingRepository(std::shared_ptr<MailShellRepository> inner) : inner_(std::move(inner)) {}

  Task<std::vector<MailAccount>> listAccounts() override { return track("listAccounts", inner_->listAccounts()); }
  Task<MessagePage> listInbox(std::optional<std::string> cursor) override {
    return track("listInbox", inner_->listInbox(std::move(cursor)));
  }
  Task<MessagePage> listFolderMessages(std::string folderId, std::optional<std::string> cursor) override {
    return track("listFolderMessages", inner_->listFolderMessages(std::move(folderId), std::move(cursor)));
  }
  Task<std::vector<MailFolder>> listFolders(std::string accountId) override {
    return track("listFolders", inner_->listFolders(std::move(accountId)));
  }
  Task<MailMessage> getMessage(std::string messageId) override {
    return track("getMessage", inner_->getMessage(std::move(messageId)));
  }
  Task<void> setMessageRead(std::string messageId, bool isRead) override {
    return track("setMessageRead", inner_->setMessageRead(std::move(messageId), isRead));
  }
  Task<std::vector<std::uint8_t>> downloadAttachment(std::string attachmentId, std::int64_t declaredSize) override {
    return track("downloadAttachment", inner_->downloadAttachment(std::move(attachmentId), declaredSize));
  }
  Task<MailAnalytics> getAnalytics() override { return track("getAnalytics", inner_->getAnalytics()); }

  // Gives 0 for a method that never finished; failures count as finished too.
  int finished(const std::string& method) const {
    auto found = finished_.find(method);
    return found == finished_.end() ? 0 : found->second;
  }
  // Tracked calls that have started but not finished, over all methods together.
  int inFlight() const { return inFlight_; }

 private:
  // The error is caught and rethrown only after the counters are updated, so a failing call is
  // counted like a successful one. `value` is optional because T need not be
  // default-constructible.
  template <typename T>
  Task<T> track(std::string method, Task<T> task) {
    ++inFlight_;
    std::exception_ptr error;
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
    --inFlight_;
    ++finished_[method];
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
  // The same bookkeeping for calls that return nothing.
  Task<void> track(std::string method, Task<void> task) {
    ++inFlight_;
    std::exception_ptr error;
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    --inFlight_;
    ++finished_[method];
    if (error) std::rethrow_exception(error);
  }

  std::shared_ptr<MailShellRepository> inner_;
  std::map<std::string, int> finished_;
  int inFlight_ = 0;
};

// Every open* call records its page in `opened` and then waits on a public completer the test
// completes. openOutgoing, openAccounts and openSettings all wait on the same pageClosed.
class FakeNavigator : public WorkspaceNavigator {
 public:
  FakeNavigator() = default;
  FakeNavigator(const FakeNavigator&) = delete;
  FakeNavigator& operator=(const FakeNavigator&) = delete;
  // Pages and dialogs still open are closed, so no coroutine stays suspended past the test.
  ~FakeNavigator() override {
    addAccountResult.complete(std::nullopt);
    pageClosed.complete(Unit{});
    composeResult.complete(false);
  }

  // Recorded as "addAccount:" plus the service id, or "-" when there is none.
  Task<std::optional<std::string>> openAddAccount(std::optional<std::string> serviceId) override {
    opened.push_back("addAccount:" + serviceId.value_or("-"));
    co_return co_await addAccountResult.wait();
  }
  Task<void> openOutgoing() override {
    opened.push_back("outgoing");
    co_await pageClosed.wait();
  }
  // The arguments are kept in the public compose fields for the test to check; the result comes
  // from composeResult.
  Task<bool> openCompose(std::vector<MailAccount> accounts, std::optional<MailMessage> replyTo,
                         std::string initialText) override {
    opened.push_back("compose");
    composeAccounts = std::move(accounts);
    composeReplyTo = std::move(replyTo);
    composeText = std::move(initialText);
    co_return co_await composeResult.wait();
  }
  Task<void> openAccounts() override {
    opened.push_back("accounts");
    co_await pageClosed.wait();
  }
  Task<void> openSettings() override {
    opened.push_back("settings");
    co_await pageClosed.wait();
  }
  // Notices only pile up; nothing here clears them.
  void showNotice(const std::string& text) override { notices.push_back(text); }
  // Answers from the public `topmost` field, true unless the test changes it.
  bool isWorkspaceTopmost() const override { return topmost; }

  bool topmost = true;
  std::vector<std::string> opened;
  std::vector<std::string> notices;
  Completer<std::optional<std::string>> addAccountResult;
  Completer<Unit> pageClosed;
  Completer<bool> composeResult;
  std::vector<MailAccount> composeAccounts;
  std::optional<MailMessage> composeReplyTo;
  std::string composeText;
};

}  // namespace velmorin::testing
