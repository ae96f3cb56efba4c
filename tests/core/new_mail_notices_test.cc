/*
 * Drives a MailShellState over a fake repository and navigator to check when a new-mail
 * notification is shown or withdrawn, what it says and what a click on it opens. Workspace wires a
 * NewMailNotices into the shell state and sends its channel calls to a recording channel. The fake
 * repository's calls are settled by the tests with answer or fail, so each step answers the calls
 * in the order the state makes them. The text tests call newMailNotice and noticeLine directly.
 * The last test reads and writes the notification preference through a preferences file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "core/storage/preferences.h"
#include "features/mail/mail_shell_state.h"
#include "features/mail/new_mail_notices_state.h"
#include "support/await_task.h"
#include "support/data_folder.h"
#include "support/fake_workspace.h"
#include "support/recording_channel.h"

namespace velmorin {
namespace {

using testing::FakeMailRepository;
using testing::FakeNavigator;
using testing::RecordingEventChannel;

// Items are unread by default. With no sender given, the from address is "Sender <id>
// <<id>@example.test>", and that display name is why single notices in these tests are titled
// "Sender n1".
MessageListItem item(const std::string& id, bool isRead = false, const std::string& from = "") {
  MessageListItem result;
  result.id = id;
  result.isRead = isRead;
  result.subject = "subject " + id;
  result.fromAddress = from.empty() ? "Sender " + id + " <" + id + "@example.test>" : from;
  return result;
}

MailAccount account() {
  MailAccount result;
  result.id = "a1";
  result.emailAddress = "a@example.test";
  return result;
}

// Tests pass a cursor to mark that a further page can be asked for, which the older-page cases
// need.
MessagePage page(std::vector<MessageListItem> items, std::optional<std::string> cursor = std::nullopt) {
  return MessagePage{std::move(items), std::move(cursor)};
}

// A started workspace over the fakes, with its notifications going to a recording channel.
struct Workspace {
  // The notices read enabled and language through lambdas that capture this, so a test that sets
  // w.enabled after construction is seen at the next check. A copy of a Workspace would leave
  // these lambdas pointing at the original.
  Workspace() {
    notices = std::make_shared<NewMailNotices>(
        NewMailNotices::Options{channel, [this] { return enabled; }, [this] { return language; }});
    MailShellOptions options;
    options.refreshPeriod = std::chrono::hours(1);
    // Both save-directory lookups report no directory.
    options.saveDirectories = SaveDirectories{[] { return std::nullopt; }, [] { return std::nullopt; }};
    options.newMailNotices = notices;
    state = MailShellState::create(
        repo, navigator, [this] { return language; }, std::move(options));
  }

  // Settles the accounts and inbox calls the new state is waiting on, then answers every analytics
  // request still pending, however many there are.
  void start(MessagePage first) {
    repo->answer("listAccounts", std::vector<MailAccount>{});
    repo->answer("listInbox", std::move(first));
    while (repo->pending("getAnalytics") > 0) repo->answer("getAnalytics", MailAnalytics{});
  }

  void refresh(MessagePage refreshed) {
    spawn(state->refresh());
    // Answers the list call the refresh made: listInbox while the unified inbox is shown, and
    // listFolderMessages once a folder has been selected.
    repo->answer(state->unified() ? "listInbox" : "listFolderMessages", std::move(refreshed));
  }

  // The titles of the notifications shown, in order.
  std::vector<std::string> shownTitles() const {
    // Only "show" calls count, so a withdraw never appears among the titles.
    std::vector<std::string> titles;
    for (const auto& call : channel->calls) {
      if (call.method == "show") titles.push_back(call.args["title"].get<std::string>());
    }
    return titles;
  }

  std::shared_ptr<RecordingEventChannel> channel = std::make_shared<RecordingEventChannel>();
  std::shared_ptr<FakeMailRepository> repo = std::make_shared<FakeMailRepository>();
  FakeNavigator navigator;
  std::shared_ptr<NewMailNotices> notices;
  std::shared_ptr<MailShellState> state;
  bool enabled = true;
  std::string language = "en";
};

// A notice is expected only for unread items in a refresh whose ids were in no list loaded before.
// One such item is titled with its sender, and two or more give a count.
TEST(NewMailNotices, OnlyARefreshOfAGivenListTellsOfUnreadMailNotSeenBefore) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> steps;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"the first load",
       [](Workspace& w) {
         w.start(page({item("m1"), item("m2")}));
       },
       {}},
      {"one new message",
       [](Workspace& w) {
         w.start(page({item("m1")}));
         w.refresh(page({item("n1"), item("m1")}));
       },
       {"Sender n1"}},
      {"several: one notification",
       [](Workspace& w) {
         w.start(page({item("m1")}));
         w.refresh(page({item("n1"), item("n2"), item("m1")}));
       },
       {"2 new messages"}},
      {"a new message already read",
       [](Workspace& w) {
         w.start(page({item("m1")}));
         w.refresh(page({item("n1", true), item("m1")}));
       },
       {}},
      {"ids already in the list, one changed",
       [](Workspace& w) {
         // m2 turns unread in the refresh, but its id was already in the list, so nothing is told.
         w.start(page({item("m1"), item("m2", true)}, "c1"));
         w.refresh(page({item("m1"), item("m2", false)}));
       },
       {}},
      {"an older page",
       [](Workspace& w) {
         w.start(page({item("m1")}, "c1"));
         // loadMessages(false) asks for the next page after cursor c1. Ids arriving that way are
         // older mail, not new mail.
         spawn(w.state->loadMessages(false));
         w.repo->answer("listInbox", page({item("old1"), item("old2")}));
         w.refresh(page({item("m1")}));
       },
       {}},
      {"an id the older page brought",
       [](Workspace& w) {
         w.start(page({item("m1")}, "c1"));
         spawn(w.state->loadMessages(false));
         w.repo->answer("listInbox", page({item("old1")}));
         // old1 came with the older page, so seeing it in the refresh is not news.
         w.refresh(page({item("old1"), item("m1")}));
       },
       {}},
      {"an empty inbox gets mail",
       [](Workspace& w) {
         // An empty first page still counts as a load, so n1 in the refresh is new.
         w.start(page({}));
         w.refresh(page({item("n1")}));
       },
       {"Sender n1"}},
      {"the first page failed: the refresh is the first load",
       [](Workspace& w) {
         // The first listInbox fails, so no list was ever loaded, and the refresh's answer is
         // taken as the first load.
         w.repo->answer("listAccounts", std::vector<MailAccount>{});
         w.repo->fail("listInbox", std::runtime_error("down"));
         w.refresh(page({item("n1")}));
       },
       {}},
      {"a folder switch, then new mail in the folder",
       [](Workspace& w) {
         w.start(page({item("m1")}));
         // Selecting a folder loads it, and f1 and f2 become the known list. Only f3 is new in the
         // refresh.
         w.state->selectFolder(account(), MailFolder{"f1", "Work", 0});
         w.repo->answer("listFolderMessages", page({item("f1"), item("f2")}));
         w.refresh(page({item("f3"), item("f1"), item("f2")}));
       },
       {"Sender f3"}},
      {"the switch is off",
       [](Workspace& w) {
         w.enabled = false;
         w.start(page({item("m1")}));
         w.refresh(page({item("n1"), item("m1")}));
       },
       {}},
      {"the window is active and shows the list",
       [](Workspace& w) {
         // The active window already shows the mail list, so no notice is shown.
         w.notices->setWindowActive(true);
         w.start(page({item("m1")}));
         w.refresh(page({item("n1"), item("m1")}));
       },
       {}},
      {"the window is active and shows analytics",
       [](Workspace& w) {
         w.notices->setWindowActive(true);
         w.start(page({item("m1")}));
         // With the analytics view shown, the list is not on screen even though the window is
         // active.
         w.state->setView(ShellView::analytics);
         w.refresh(page({item("n1"), item("m1")}));
       },
       {"Sender n1"}},
      {"the window is active with a page over the workspace",
       [](Workspace& w) {
         w.notices->setWindowActive(true);
         w.start(page({item("m1")}));
         // The navigator reports that another page covers the workspace.
         w.navigator.topmost = false;
         w.refresh(page({item("n1"), item("m1")}));
       },
       {"Sender n1"}},
      {"told once: the next refresh finds it in the list",
       [](Workspace& w) {
         w.start(page({item("m1")}));
         w.refresh(page({item("n1"), item("m1")}));
         // After the first refresh n1 is in the list, so the same answer again tells nothing.
         w.refresh(page({item("n1"), item("m1")}));
       },
       {"Sender n1"}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh Workspace, so no notice state carries over between cases.
    Workspace w;
    c.steps(w);
    EXPECT_EQ(w.shownTitles(), c.titles) << c.name;
  }
}

TEST(NewMailNotices, ShowCallCarriesIdBodyAndTarget) {
  Workspace w;
  w.start(page({item("m1")}));
  w.refresh(page({item("n1"), item("m1")}));
  ASSERT_EQ(w.channel->calls.size(), 1u);
  EXPECT_EQ(w.channel->calls[0].method, "show");
  EXPECT_EQ(
      w.channel->calls[0].args,
      (nlohmann::json{{"id", "new-mail"}, {"title", "Sender n1"}, {"body", "subject n1"}, {"target", "message:n1"}}));

  // Coming back to the window takes the notification back; going away again does nothing.
  w.notices->setWindowActive(true);
  // The setWindowActive(true) call just before this sent a withdraw for the fixed id "new-mail".
  // This false sends nothing, so the count stays at two.
  w.notices->setWindowActive(false);
  ASSERT_EQ(w.channel->calls.size(), 2u);
  EXPECT_EQ(w.channel->calls[1].method, "withdraw");
  EXPECT_EQ(w.channel->calls[1].args, (nlohmann::json{{"id", "new-mail"}}));
}

TEST(NewMailNotices, AFailingPluginIsQuiet) {
  Workspace w;
  // The channel fails every call, but the show call is still recorded once.
  w.channel->fail = true;
  std::vector<std::exception_ptr> unobserved;
  // Catches exceptions from tasks nobody awaits. It is cleared again before the checks so that
  // later tests use the default handler.
  setUnobservedExceptionHandler([&](std::exception_ptr error) { unobserved.push_back(error); });
  w.start(page({item("m1")}));
  w.refresh(page({item("n1"), item("m1")}));
  setUnobservedExceptionHandler(nullptr);
  EXPECT_EQ(w.channel->calls.size(), 1u);
  EXPECT_TRUE(unobserved.empty());
  EXPECT_FALSE(w.state->messagesError());
}

TEST(NewMailNotices, ClickOpensTheMessageOrTheUnifiedInbox) {
  Workspace w;
  w.start(page({item("m1")}));
  w.state->setView(ShellView::analytics);
  w.refresh(page({item("n1"), item("m1")}));
  // A "message:<id>" target switches to the mail view, selects that id and fetches it.
  w.channel->click("message:n1");
  EXPECT_EQ(w.state->view(), ShellView::mail);
  EXPECT_EQ(w.state->selectedId(), "n1");
  EXPECT_EQ(w.repo->callsOf("getMessage"), (std::vector<std::vector<std::string>>{{"n1"}}));

  // Several: the unified inbox, from a folder.
  w.state->selectFolder(account(), MailFolder{"f1", "Work", 0});
  w.repo->answer("listFolderMessages", page({item("f1")}));
  // f2 and f3 are both new and unread, so the notice targets "inbox" rather than one message.
  w.refresh(page({item("f2"), item("f3"), item("f1")}));
  EXPECT_EQ(w.channel->calls.back().args["target"], "inbox");
  w.channel->click("inbox");
  EXPECT_TRUE(w.state->unified());
  EXPECT_FALSE(w.state->selectedId());

  // A target this workspace did not send (anything on the bus can activate the action) opens
  // the inbox, never a message by a made-up id.
  w.channel->click("message:someone-else");
  // "message:n1" is no longer the target of the last notice, which was "inbox", so it also opens
  // the inbox. getMessage stays at its single earlier call.
  w.channel->click("message:n1");
  EXPECT_EQ(w.repo->callsOf("getMessage").size(), 1u);
  EXPECT_FALSE(w.state->selectedId());
}

TEST(NewMailNoticeText, NamesTheSenderAndSubjectOrCountsInTheLanguage) {
  // With a bare address as the sender, the title is the local part with its first letter raised,
  // and an empty subject reads "(no subject)".
  MessageListItem plain = item("n1", false, "ann@example.test");
  plain.subject = "";
  EXPECT_EQ(newMailNotice({plain}, "en"), (NewMailNotice{"Ann", "(no subject)", "message:n1"}));

  // Ann sends two of the three messages. The count in the title includes both, while the body
  // names each sender once.
  const std::vector<MessageListItem> several = {item("a", false, "Ann <ann@example.test>"),
                                                item("b", false, "Ann <ann@example.test>"),
                                                item("c", false, "Bob <bob@example.test>")};
  EXPECT_EQ(newMailNotice(several, "en"), (NewMailNotice{"3 new messages", "Ann, Bob", "inbox"}));
  // The count phrase follows each language's plural forms, and the separator between names is the
  // language's own.
  EXPECT_EQ(newMailNotice({several[0], several[2]}, "ru").title, "2 новых письма");
  EXPECT_EQ(newMailNotice(several, "ru").title, "3 новых письма");
  EXPECT_EQ(newMailNotice({several[0], several[2]}, "ar"), (NewMailNotice{"رسالتان جديدتان", "Ann، Bob", "inbox"}));
  EXPECT_EQ(newMailNotice({several[0], several[2]}, "zh").body, "Ann、Bob");

  // With five senders, the body names the first three and ends with an ellipsis.
  std::vector<MessageListItem> many;
  for (const char* name : {"Ann", "Bob", "Cy", "Dee", "Eve"}) {
    many.push_back(item(name, false, std::string(name) + " <x@example.test>"));
  }
  EXPECT_EQ(newMailNotice(many, "en").body, "Ann, Bob, Cy, …");
  // A name that looks like a placeholder stays as it is.
  EXPECT_EQ(newMailNotice({item("p", false, "{second} <p@example.test>"), several[2]}, "en").body, "{second}, Bob");
}

TEST(NewMailNoticeText, LinesFromMailLoseControlsAndStayShort) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"Plain subject", 80, "Plain subject"},
      {"  two\r\nlines\tand\x07 bell  ", 80, "two lines and bell"},
      {"\xE2\x80\xAE"
       "evil\xE2\x81\xA6 text\xC2\x85more",
       80, "evil text more"},
      {"bad \xFF utf", 80, "bad \xEF\xBF\xBD utf"},
      {"abcdefghij", 5, "abcde…"},
      {"abcd efgh", 5, "abcd…"},
      {"\x1b[31m", 80, "[31m"},
      {"<img src=\"https://t.example/p.gif\"> & <b>now</b>", 80,
       "\u2039img src=\"https://t.example/p.gif\"\u203A & \u2039b\u203Anow\u2039/b\u203A"},
      {"", 80, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(noticeLine(c.in, c.max), c.out) << c.in;

  // Long hostile input stays bounded.
  const std::string huge(1 << 20, 'x');
  // A 1 MiB line cut at 200 keeps exactly 200 bytes plus the ellipsis' bytes.
  EXPECT_EQ(noticeLine(huge, 200).size(), 200u + std::string("…").size());
  // A 1 MiB sender and a 1 MiB subject still give a title of at most 100 bytes and a body of at
  // most 220.
  MessageListItem flood = item("f", false, std::string(1 << 20, 'y') + " <y@example.test>");
  flood.subject = std::string(1 << 20, 's');
  const NewMailNotice notice = newMailNotice({flood}, "en");
  EXPECT_LE(notice.title.size(), 100u);
  EXPECT_LE(notice.body.size(), 220u);
}

TEST(NewMailNotificationsPreference, OnUnlessStoredOffAndKeptAcrossRuns) {
  const std::filesystem::path dir = testing::freshFolder("new-mail-pref");
  const std::string path = (dir / "preferences.json").string();
  // The values are stored as JSON strings. Only the exact lowercase "false" turns notices off; a
  // missing key, "FALSE" or "0" leaves the default on.
  for (const auto& [stored, expected] : std::vector<std::pair<const char*, bool>>{
           {nullptr, true}, {"true", true}, {"false", false}, {"FALSE", true}, {"0", true}}) {
    nlohmann::json json = nlohmann::json::object();
    if (stored != nullptr) json["new_mail_notifications"] = stored;
    // The temporary stream is flushed and closed at the end of this statement, before the store
    // reads the file.
    std::ofstream(path) << json.dump();
    SettingsStore settings(std::make_shared<PreferencesProvider>(path));
    testing::awaitTask(settings.load());
    EXPECT_EQ(settings.newMailNotifications(), expected) << (stored ? stored : "(missing)");
  }
  SettingsStore settings(std::make_shared<PreferencesProvider>(path));
  testing::awaitTask(settings.load());
  // A new store over the same file must see the value written here.
  testing::awaitTask(settings.setNewMailNotifications(false));
  SettingsStore again(std::make_shared<PreferencesProvider>(path));
  testing::awaitTask(again.load());
  EXPECT_FALSE(again.newMailNotifications());
  EXPECT_FALSE(again.keepMailOnComputer()) << "the other preferences are unaffected";
  // Removes the folder so the next run starts from a missing file.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmorin
