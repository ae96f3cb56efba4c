// Saved mail as the workspace meets it: from the call on the main loop to the result back on
// it, through the store's worker and SQLite on a real file.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/async/main_loop.h"
#include "core/storage/saved_mail_store.h"
#include "support/sample_mail.h"

namespace {

using velmorin::MailMessage;
using velmorin::MessageListItem;
using velmorin::MessagePage;
using velmorin::SavedMailStore;
using velmorin::SavedPage;
using velmorin::Task;

// A temporary saved-mail folder with one account's store, removed afterwards.
class Scratch {
 public:
  Scratch() {
    g_autofree gchar* dir = g_dir_make_tmp("velmorin-saved-mail-bench-XXXXXX", nullptr);
    folder_ = dir;
    velmorin::SavedMailOptions options;
    options.folder = folder_;
    store = std::make_unique<SavedMailStore>("bench@velmorin.test", options);
  }
  ~Scratch() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::unique_ptr<SavedMailStore> store;

 private:
  std::filesystem::path folder_;
};

template <typename T>
T wait(Task<T> task) {
  velmorin::runMainLoopUntil([&] { return task.done(); }, std::chrono::minutes(1));
  return task.result();
}

MessagePage page(int first, int count) {
  MessagePage page;
  for (int i = first; i < first + count; ++i) {
    MessageListItem item;
    item.id = "msg-" + std::to_string(i);
    item.fromAddress = "Sender " + std::to_string(i % 40) + " <sender" + std::to_string(i % 40) + "@example.org>";
    item.subject = "Your order " + std::to_string(i) + " has shipped";
    item.snippet = velmorin::testing::oneParagraph(160);
    item.sentAt = velmorin::fromUnixSeconds(1797415200 - i * 600);
    item.accountId = "acc-" + std::to_string(i % 3);
    item.category = i % 2 == 0 ? "purchases" : "primary";
    page.data.push_back(std::move(item));
  }
  page.nextCursor = "cursor-" + std::to_string(first + count);
  return page;
}

// The refresh of a 30-message first page: replaces the saved list.
void BM_SavedMail_SaveInboxPage(benchmark::State& state) {
  Scratch scratch;
  const MessagePage inbox = page(0, 30);
  for (auto _ : state) wait(scratch.store->saveList(std::nullopt, inbox, SavedPage::first));
}
BENCHMARK(BM_SavedMail_SaveInboxPage)->Unit(benchmark::kMillisecond);

// The saved unified inbox read at start.
void BM_SavedMail_LoadUnifiedInbox(benchmark::State& state) {
  Scratch scratch;
  const int count = static_cast<int>(state.range(0));
  for (int first = 0; first < count; first += 30) {
    wait(scratch.store->saveList(std::nullopt, page(first, std::min(30, count - first)),
                                 first == 0 ? SavedPage::first : SavedPage::further));
  }
  for (auto _ : state) benchmark::DoNotOptimize(wait(scratch.store->loadList(std::nullopt)).data.size());
}
BENCHMARK(BM_SavedMail_LoadUnifiedInbox)->Arg(1000)->Unit(benchmark::kMillisecond);

// A saved message opened without the network (text and HTML body of about the given size).
void BM_SavedMail_OpenSavedBody(benchmark::State& state) {
  Scratch scratch;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  MailMessage message;
  message.id = "msg-1";
  message.subject = "Weekly digest";
  message.bodyText = velmorin::testing::reportText(bytes / 2);
  message.bodyHtml = velmorin::testing::newsletterHtml(bytes / 2);
  wait(scratch.store->saveMessage(message));
  for (auto _ : state) benchmark::DoNotOptimize(wait(scratch.store->loadMessage("msg-1")));
}
BENCHMARK(BM_SavedMail_OpenSavedBody)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
