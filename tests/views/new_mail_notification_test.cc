// New-mail notifications end to end inside one process: the notifications plug-in on a
// messenger, the host's GApplication registered on the test's private session bus, and a fake
// notification server owning org.freedesktop.Notifications there, which receives what the
// desktop would show and clicks as the user would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "features/mail/mail_shell.h"
#include "platform/engine_channel.h"
#include "support/await_task.h"
#include "support/fake_notification_server.h"
#include "support/signed_in_app.h"
#include "support/view_support.h"
#include "velmorin_plugins/notifications_plugin.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;

class NewMailNotificationTest : public AppScopeTest {
 protected:
  // The server and the application stay for the whole run, as the desktop's server and the
  // host's application do for the program's.
  static void SetUpTestSuite() {
    AppScopeTest::SetUpTestSuite();
    if (server_ != nullptr) return;
    server_ = new FakeNotificationServer();
    // As the host's: every start is its own process.
    application_ = g_application_new("com.velmorin.NotificationTest", G_APPLICATION_NON_UNIQUE);
    registered_ = g_application_register(application_, nullptr, nullptr);
  }

  void SetUp() override {
    AppScopeTest::SetUp();
    ASSERT_TRUE(runUntil([&] { return server_->owned(); })) << "no session bus for the fake notification server";
    ASSERT_TRUE(registered_);
    server_->forget();
    g_application_set_default(application_);
    messenger_ = velmorin_messenger_new();
    registrar_ = velmorin_plugin_registrar_new(messenger_, VELMORIN_NOTIFICATIONS_PLUGIN_NAME);
    notifications_plugin_register_with_registrar(registrar_);
    channel_ = std::make_shared<EngineEventChannel>(messenger_, kNotificationsChannel, kNotificationEventsChannel);
  }

  void TearDown() override {
    AppScopeTest::TearDown();
    channel_.reset();
    g_clear_object(&registrar_);
    g_clear_object(&messenger_);
    g_application_set_default(nullptr);
  }

  nlohmann::json show(const nlohmann::json& args) { return awaitTask(channel_->invoke("show", args)); }

  // Lets the application's side take in every answer the server has given so far: a call to
  // the server on the application's connection is answered after them, and the callbacks run
  // in that order on the main loop.
  void takeInServerAnswers() {
    bool answered = false;
    g_dbus_connection_call(
        g_application_get_dbus_connection(application_), "org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* connection, GAsyncResult* result, gpointer done) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr);
          if (reply != nullptr) g_variant_unref(reply);
          *static_cast<bool*>(done) = true;
        },
        &answered);
    ASSERT_TRUE(runUntil([&] { return answered; }));
  }

  // The error code the plug-in answers `method` with, or "" when it succeeds.
  std::string errorOf(const std::string& method, const nlohmann::json& args) {
    try {
      awaitTask(channel_->invoke(method, args));
      return "";
    } catch (const PlatformChannelError& error) {
      return error.code();
    }
  }

  static inline FakeNotificationServer* server_ = nullptr;
  static inline GApplication* application_ = nullptr;
  static inline bool registered_ = false;
  VelmorinMessenger* messenger_ = nullptr;
  VelmorinPluginRegistrar* registrar_ = nullptr;
  std::shared_ptr<EngineEventChannel> channel_;
};

TEST_F(NewMailNotificationTest, PluginShowsReplacesAndWithdrawsThroughTheServer) {
  const nlohmann::json first = {{"id", "new-mail"}, {"title", "Ann"}, {"body", "Lunch?"}, {"target", "message:m1"}};
  EXPECT_EQ(show(first), true);
  ASSERT_TRUE(runUntil([&] { return server_->notifications().size() == 1; }));
  const FakeNotificationServer::Notification shown = server_->notifications()[0];
  EXPECT_EQ(shown.summary, "Ann");
  EXPECT_EQ(shown.body, "Lunch?");
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", ""})) << "a click is the default action";
  EXPECT_EQ(shown.stringHints.at("desktop-entry"), "com.velmorin.NotificationTest");

  // The same id replaces the notification on screen rather than adding one.
  ASSERT_NO_FATAL_FAILURE(takeInServerAnswers());
  show({{"id", "new-mail"}, {"title", "2 new messages"}, {"body", "Ann, Bob"}, {"target", "inbox"}});
  ASSERT_TRUE(runUntil([&] { return server_->notifications().size() == 2; }));
  EXPECT_EQ(server_->notifications()[1].replacesId, shown.id);

  ASSERT_NO_FATAL_FAILURE(takeInServerAnswers());
  EXPECT_EQ(awaitTask(channel_->invoke("withdraw", {{"id", "new-mail"}})), true);
  ASSERT_TRUE(runUntil([&] { return server_->closed().size() == 1; }));
  EXPECT_EQ(server_->notifications().size(), 2u);
}

TEST_F(NewMailNotificationTest, PluginRefusesBadArguments) {
  const nlohmann::json good = {{"id", "new-mail"}, {"title", "Ann"}, {"body", ""}, {"target", "inbox"}};
  struct Case {
    const char* name;
    nlohmann::json args;
  };
  auto with = [&](const char* member, nlohmann::json value) {
    nlohmann::json args = good;
    args[member] = std::move(value);
    return args;
  };
  auto without = [&](const char* member) {
    nlohmann::json args = good;
    args.erase(member);
    return args;
  };
  const std::vector<Case> cases = {
      {"no title", without("title")},
      {"empty title", with("title", "")},
      {"title too long", with("title", std::string(1025, 'a'))},
      {"body too long", with("body", std::string(4097, 'a'))},
      {"no target", without("target")},
      {"target too long", with("target", std::string(1025, 'a'))},
      {"no id", without("id")},
      {"id with a space", with("id", "new mail")},
      {"id too long", with("id", std::string(65, 'a'))},
      {"title not text", with("title", 7)},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf("show", c.args), "rejected") << c.name;
  EXPECT_EQ(errorOf("withdraw", nlohmann::json::object()), "rejected");
  EXPECT_EQ(errorOf("ring", good), "unimplemented");
  EXPECT_EQ(errorOf("show", good), "");
  ASSERT_TRUE(runUntil([&] { return server_->notifications().size() == 1; })) << "only the good one is shown";

  // Without an application on a bus there is nothing to show through.
  g_application_set_default(nullptr);
  EXPECT_EQ(errorOf("show", good), "unavailable");
  g_application_set_default(application_);
}

TEST_F(NewMailNotificationTest, ClickOnTheServerCallsTheApplicationBack) {
  std::vector<nlohmann::json> events;
  Subscription listening = channel_->listen([&](const std::string& method, const nlohmann::json& args) {
    events.push_back({{"method", method}, {"args", args}});
  });
  show({{"id", "new-mail"}, {"title", "Ann"}, {"body", "Lunch?"}, {"target", "message:m1"}});
  ASSERT_TRUE(runUntil([&] { return server_->notifications().size() == 1; }));
  ASSERT_NO_FATAL_FAILURE(takeInServerAnswers());
  server_->invoke(server_->notifications()[0].id);
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }));
  EXPECT_EQ(events, (std::vector<nlohmann::json>{{{"method", "activated"}, {"args", {{"target", "message:m1"}}}}}));
}

// New mail arrives at the stand-in while the workspace shows analytics; a refresh brings it,
// the server receives exactly one notification naming it, and clicking that opens the message
// in the workspace.
TEST_F(NewMailNotificationTest, ClickOpensTheNewMessageInTheWorkspace) {
  useFreshDataFolder("new-mail-notification");
  PlatformChannels channels;
  auto store = std::make_shared<MemorySecureStore>();
  store->values["velmorin_mail_token"] = service->signIn();
  store->values["velmorin_mail_email"] = "demo@velmorin.test";
  channels.secureStorage = store;
  channels.notifications = channel_;
  createScope(channels);
  showRoot(1280, 800);
  MailShell* shell = waitForInbox();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(runUntil([&] { return scope->settings->loaded(); }));
  EXPECT_TRUE(scope->settings->newMailNotifications()) << "on by default";
  shell->state().setView(ShellView::analytics);

  const auto delivered = service->request(
      "POST", "/test-control/deliver",
      nlohmann::json{{"from", "Nadia Quinn <nadia@example.test>"}, {"subject", "Quarterly numbers\r\nare in"}},
      service->signIn());
  ASSERT_EQ(delivered.status, 200) << delivered.body.dump();
  const std::string id = delivered.body["id"].get<std::string>();

  awaitTask(shell->state().refresh());
  ASSERT_TRUE(runUntil([&] { return !server_->notifications().empty(); }));
  ASSERT_EQ(server_->notifications().size(), 1u);
  EXPECT_EQ(server_->notifications()[0].summary, "Nadia Quinn");
  EXPECT_EQ(server_->notifications()[0].body, "Quarterly numbers are in");
  ASSERT_NO_FATAL_FAILURE(takeInServerAnswers());

  server_->invoke(server_->notifications()[0].id);
  ASSERT_TRUE(runUntil([&] {
    return shell->state().view() == ShellView::mail && shell->state().selectedMessage() &&
           shell->state().selectedMessage()->id == id;
  }));
  EXPECT_EQ(shell->state().selectedMessage()->subject, "Quarterly numbers\r\nare in");
  settle();
  screenshot(*window, "new-mail-opened");
}

}  // namespace
}  // namespace velmorin
