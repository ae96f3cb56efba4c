// The workspace with saved mail: the saved inbox and mailboxes at once while the service has
// not answered, replaced by its answer (selection and open message kept, a message gone from
// the service gone from the list); saved mail and saved messages while it is unreachable;
// everything the service gave saved again; a full disk told once.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/api_exceptions.h"
#include "core/app_text.h"
#include "core/async/main_loop.h"
#include "core/storage/saved_mail.h"
#include "features/mail/mail_shell_state.h"
#include "features/mail/visible_items.h"
#include "support/await_task.h"
#include "support/data_folder.h"
#include "support/fake_workspace.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using testing::awaitTask;
using testing::FakeMailRepository;
using testing::FakeNavigator;
using Strings = std::vector<std::string>;

// The mailbox owner the saved mail is kept for; SetUp and the full-disk case pass it to setAccount
// before any workspace exists.
constexpr const char* kAccount = "demo@velmorin.test";

// The accountId "acc" matches the first mailbox saveEarlierRun stores; a subject of "subject <id>"
// lets a search pick one entry by its id.
MessageListItem item(const std::string& id, bool isRead = false) {
  MessageListItem result;
  result.id = id;
  result.isRead = isRead;
  result.subject = "subject " + id;
  result.fromAddress = "sender-" + id + "@example.test";
  result.accountId = "acc";
  return result;
}

// Keeps the ids in the given order; a cursor marks that more pages follow and is what nextCursor
// must report once the page is taken.
MessagePage page(const Strings& ids, std::optional<std::string> cursor = std::nullopt) {
  MessagePage result;
  for (const auto& id : ids) result.data.push_back(item(id));
  result.nextCursor = std::move(cursor);
  return result;
}

MailAccount mailbox(const std::string& id) {
  MailAccount result;
  result.id = id;
  result.emailAddress = id + "@example.test";
  result.status = "ok";
  return result;
}

// The body names the id, so "body of m2" proves an opened message came from what saveEarlierRun
// stored.
MailMessage message(const std::string& id) {
  MailMessage result;
  result.id = id;
  result.subject = "subject " + id;
  result.bodyText = "body of " + id;
  return result;
}

Strings ids(const std::vector<MessageListItem>& items) {
  Strings result;
  for (const auto& entry : items) result.push_back(entry.id);
  return result;
}

// Reads the filtered and sorted list the workspace hands out, through the shared list it returns.
Strings visibleIds(const MailShellState& state) {
  Strings result;
  for (const auto& entry : *state.visibleMessages()) result.push_back(entry.id);
  return result;
}

// An unreachable-service failure used for every request that should behave as if the service were
// down.
std::exception_ptr unreachable() { return std::make_exception_ptr(ServerUnreachableException("http://127.0.0.1:9")); }

// Each case gets its own saved-mail folder with saving on for kAccount; the workspace is made only
// when the case calls start, so a case can first write an earlier run or switch saving off.
class SavedWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::freshFolder("saved-workspace");
    options_.folder = dir_ / "saved";
    saved = std::make_shared<SavedMail>(options_);
    awaitTask(saved->setEnabled(true));
    saved->setAccount(kAccount);
  }
  void TearDown() override {
    // The workspace is released before the saved mail it was given, and both before their folder
    // is removed.
    state.reset();
    saved.reset();
    fs::remove_all(dir_);
  }

  // What an earlier run saved: two mailboxes with folders, the inbox and one opened message.
  void saveEarlierRun() {
    // The writes are started without waiting and then flushed together; without the flush, start
    // could read a store that does not yet hold them.
    SavedMailStore* store = saved->store();
    spawn(store->saveMailboxes({mailbox("acc"), mailbox("other")}));
    spawn(store->saveFolders("acc", {MailFolder{"f1", "Receipts", 0}}));
    // The unified inbox, saved under no folder id as a first page, is what savedInbox reads back.
    spawn(store->saveList(std::nullopt, page({"m3", "m2", "m1"}), SavedPage::first));
    spawn(store->saveMessage(message("m2")));
    awaitTask(store->flush());
  }

  // A one-hour period keeps the refresh timer quiet, and no save folders keep downloads out; the
  // saved mail is the one SetUp prepared.
  void start() {
    MailShellOptions options;
    options.refreshPeriod = std::chrono::hours(1);
    options.saveDirectories = SaveDirectories{[] { return std::nullopt; }, [] { return std::nullopt; }};
    options.savedMail = saved;
    state = MailShellState::create(
        repo, navigator, [] { return std::string("en"); }, std::move(options));
  }

  MessagePage savedInbox() { return awaitTask(saved->store()->loadList(std::nullopt)); }

  fs::path dir_;
  SavedMailOptions options_;
  std::shared_ptr<SavedMail> saved;
  std::shared_ptr<FakeMailRepository> repo = std::make_shared<FakeMailRepository>();
  FakeNavigator navigator;
  std::shared_ptr<MailShellState> state;
};

TEST_F(SavedWorkspaceTest, SavedInboxShowsAtOnceThenTheFirstPageReplacesIt) {
  saveEarlierRun();
  start();
  // The saved list is read from disk asynchronously, so the loop runs until both the list and the
  // mailboxes are shown.
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->messages().empty() && !state->accounts().empty(); }));
  EXPECT_EQ(ids(state->messages()), (Strings{"m3", "m2", "m1"}));
  EXPECT_TRUE(state->updating());
  EXPECT_FALSE(state->loadingAccounts()) << "the sidebar shows the saved mailboxes";
  EXPECT_EQ(state->accounts().size(), 2u);
  EXPECT_EQ(repo->callsOf("listInbox").size(), 1u) << "the service is asked all the same";

  // The user opens a saved message before the service answers.
  spawn(state->selectMessage(state->messages()[1]));
  // The message is answered before the service's list so the case can check the open message
  // survives the replacement.
  repo->answer("getMessage", message("m2"));
  ASSERT_TRUE(runMainLoopUntil([&] { return state->selectedMessage().has_value(); }));

  // m1 is gone from the service, m4 is new: the answer replaces the saved list.
  repo->answer("listAccounts", std::vector<MailAccount>{mailbox("acc")});
  // m1 is missing and m4 is new in this answer; c2 becomes the cursor of the replacing list.
  repo->answer("listInbox", page({"m4", "m3", "m2"}, "c2"));
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->updating(); }));
  EXPECT_EQ(ids(state->messages()), (Strings{"m4", "m3", "m2"}));
  EXPECT_EQ(state->selectedId(), std::optional<std::string>("m2"));
  ASSERT_TRUE(state->selectedMessage().has_value()) << "the open message stays";
  EXPECT_EQ(state->selectedMessage()->id, "m2");
  EXPECT_FALSE(state->showingSaved());
  EXPECT_EQ(state->nextCursor(), std::optional<std::string>("c2"));
  EXPECT_EQ(state->accounts().size(), 1u);

  // What the service gave is saved for the next start.
  const MessagePage inbox = savedInbox();
  EXPECT_EQ(ids(inbox.data), (Strings{"m4", "m3", "m2"}));
  EXPECT_EQ(inbox.nextCursor, std::optional<std::string>("c2"));
  // The saved mailbox list now holds only the one mailbox the service answered with.
  EXPECT_EQ(awaitTask(saved->store()->loadMailboxes()).accounts.size(), 1u);
}

TEST_F(SavedWorkspaceTest, AnAnswerBeforeTheSavedReadKeepsTheAnswer) {
  saveEarlierRun();
  start();
  // The service answers before the saved list has been read.
  repo->answer("listInbox", page({"n1"}));
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->loadingMessages(); }));
  awaitTask(saved->store()->flush());
  // A condition that never holds, run for 50 ms only, gives a late saved read the chance to
  // overwrite the answer.
  runMainLoopUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(ids(state->messages()), (Strings{"n1"}));
  EXPECT_FALSE(state->showingSaved());
}

TEST_F(SavedWorkspaceTest, OfflineShowsSavedMailAndSavedMessagesUntilTheServiceAnswers) {
  saveEarlierRun();
  start();
  repo->failWith("listAccounts", unreachable());
  repo->failWith("listInbox", unreachable());
  // Both start-up requests fail, so the case waits until the saved list and saved mailboxes are
  // shown.
  ASSERT_TRUE(runMainLoopUntil([&] { return state->showingSaved() && !state->accounts().empty(); }));
  EXPECT_TRUE(state->offline());
  EXPECT_FALSE(state->updating());
  EXPECT_EQ(ids(state->messages()), (Strings{"m3", "m2", "m1"}));

  // Search, filters and sorting work on saved mail.
  state->setQuery("subject m2");
  // "subject" and "m2" together occur only in m2's subject "subject m2".
  EXPECT_EQ(visibleIds(*state), (Strings{"m2"}));
  state->setQuery("");
  state->setSort(MailSort::subject);
  // By subject: "subject m1" < "subject m2" < "subject m3", the reverse of the saved order.
  EXPECT_EQ(visibleIds(*state), (Strings{"m1", "m2", "m3"}));

  // A message opened before opens from the store; one never opened says it cannot be reached.
  spawn(state->selectMessage(state->messages()[1]));
  repo->failWith("getMessage", unreachable());
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->loadingMessage(); }));
  ASSERT_TRUE(state->selectedMessage().has_value());
  EXPECT_EQ(state->selectedMessage()->bodyText, "body of m2");
  // m2 is unread in the saved list, yet no read flag is sent while the service is unreachable.
  EXPECT_EQ(repo->callsOf("setMessageRead").size(), 0u) << "nothing sent while offline";
  // messages()[0] is m3, which saveEarlierRun never stored, so there is nothing to open.
  spawn(state->selectMessage(state->messages()[0]));
  repo->failWith("getMessage", unreachable());
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->loadingMessage(); }));
  EXPECT_FALSE(state->selectedMessage().has_value());
  EXPECT_TRUE(state->messageError().has_value());

  // Saved folders expand; marking read needs the service and says so.
  spawn(state->toggleAccountExpanded(mailbox("acc")));
  repo->failWith("listFolders", unreachable());
  // The failed folder request falls back to the saved "Receipts" folder.
  ASSERT_TRUE(runMainLoopUntil([&] { return state->foldersByAccount().contains("acc"); }));
  EXPECT_EQ(state->foldersByAccount().at("acc").front().displayName, "Receipts");
  spawn(state->setRead(state->messages()[0], true));
  repo->failWith("setMessageRead", unreachable());
  ASSERT_TRUE(runMainLoopUntil([&] { return !navigator.notices.empty(); }));
  // The read flag is not kept locally: the failure ends in a notice about the read status.
  EXPECT_NE(navigator.notices.back().find("Could not update read status"), std::string::npos);

  // The service answers again (Retry or the refresh tick): its list replaces the saved one.
  spawn(state->refresh());
  // The answer drops m1, so the saved list is replaced and the saved view ends.
  repo->answer("listInbox", page({"m3", "m2"}));
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->refreshing(); }));
  EXPECT_FALSE(state->offline());
  EXPECT_FALSE(state->showingSaved());
  EXPECT_EQ(ids(state->messages()), (Strings{"m3", "m2"}));
}

TEST_F(SavedWorkspaceTest, WithoutKeptMailOfflineIsStillToldAndNothingIsWritten) {
  // Saving is off before start; the offline state must still come from the failed first page.
  awaitTask(saved->setEnabled(false));
  start();
  repo->failWith("listInbox", unreachable());
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->loadingMessages(); }));
  EXPECT_TRUE(state->offline());
  EXPECT_FALSE(state->keepsMail());
  EXPECT_FALSE(state->showingSaved());
  spawn(state->refresh());
  repo->answer("listInbox", page({"m1"}));
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->refreshing(); }));
  EXPECT_FALSE(state->offline());
  // Even after a successful page nothing was written: the saved-mail folder was never created.
  EXPECT_FALSE(fs::exists(options_.folder));
}

TEST_F(SavedWorkspaceTest, TurningKeptMailOnSavesWhatTheWorkspaceShows) {
  awaitTask(saved->setEnabled(false));
  start();
  repo->answer("listAccounts", std::vector<MailAccount>{mailbox("acc"), mailbox("other")});
  repo->answer("listInbox", page({"m2", "m1"}, "c1"));
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->loadingMessages() && !state->loadingAccounts(); }));
  EXPECT_FALSE(fs::exists(options_.folder));

  // The mailboxes came before the switch: without them a start with the service unreachable
  // would have nothing to show the saved inbox in.
  awaitTask(saved->setEnabled(true));
  // The saves started by the switch are flushed before the store is read back.
  awaitTask(saved->store()->flush());
  EXPECT_EQ(awaitTask(saved->store()->loadMailboxes()).accounts.size(), 2u);
  EXPECT_EQ(ids(savedInbox().data), (Strings{"m2", "m1"}));
}

TEST_F(SavedWorkspaceTest, AFullDiskIsToldOnceAndTheWorkspaceGoesOn) {
  // A 64 KiB file limit that a 2000-entry page goes over, so the first save fails.
  options_.maxFileBytes = 64 * 1024;
  saved = std::make_shared<SavedMail>(options_);
  awaitTask(saved->setEnabled(true));
  saved->setAccount(kAccount);
  start();
  Strings many;
  for (int i = 0; i < 2000; ++i) many.push_back("id-" + std::to_string(i));
  repo->answer("listInbox", page(many));
  ASSERT_TRUE(runMainLoopUntil([&] { return !navigator.notices.empty(); }));
  // The single notice is the interface text for stopped saving.
  EXPECT_EQ(navigator.notices, Strings{appText("en", "savedMailStopped")});
  // The same page after a refresh goes over the limit again; the count staying at 1 shows it is
  // told once.
  spawn(state->refresh());
  repo->answer("listInbox", page(many));
  ASSERT_TRUE(runMainLoopUntil([&] { return !state->refreshing(); }));
  awaitTask(saved->store()->flush());
  EXPECT_EQ(navigator.notices.size(), 1u);
  // The list still holds all 2000 entries: a failed save does not shrink what is shown.
  EXPECT_EQ(state->messages().size(), 2000u);
}

}  // namespace
}  // namespace velmorin
