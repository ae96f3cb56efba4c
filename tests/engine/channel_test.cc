/*
 * Drives EngineChannel against a messenger whose "test/fake" handler is a fake plug-in. JSON
 * arguments and results round-trip through a GVariant echo. Answers arrive only as the main loop
 * runs, even when the handler replies at once. Failures reach the caller as PlatformChannelError
 * codes: from the plug-in, from a channel with no handler, or from a call never answered. The URL
 * opener plug-in is registered on the same messenger to check its rejections. Each test gets a
 * fresh messenger from the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/async/main_loop.h"
#include "platform/engine_channel.h"
#include "velmorin_engine/engine.h"
#include "velmorin_plugins/url_opener_plugin.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Spins the main loop for up to five seconds until the task finishes. `result()` then returns the
// value, or throws the channel error as the error tests expect.
template <typename T>
T await(Task<T> task) {
  EXPECT_TRUE(runMainLoopUntil([&] { return task.done(); }, 5s));
  return task.result();
}

// A fake plug-in: echoes its arguments, fails on request, answers later, or never.
void fakeHandler(VelmorinMethodCall* call, gpointer) {
  std::string method = velmorin_method_call_get_name(call);
  if (method == "echo") {
    GVariant* args = velmorin_method_call_get_args(call);
    // Replies with the incoming arguments, adding a reference first. Null arguments are answered
    // with null.
    velmorin_method_call_respond_success(call, args != nullptr ? g_variant_ref(args) : nullptr);
  } else if (method == "fail") {
    velmorin_method_call_respond_error(call, "store_locked", "The keyring is locked");
  } else if (method == "later") {
    // The extra reference keeps the call alive after the handler returns, until the timeout
    // answers it and releases it.
    g_object_ref(call);
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* pending = VELMORIN_METHOD_CALL(data);
          velmorin_method_call_respond_success(pending, g_variant_new_string("done"));
          g_object_unref(pending);
          return G_SOURCE_REMOVE;
        },
        call);
  }
  // "ignore": the call is dropped without an answer.
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messenger = velmorin_messenger_new();
    // Only "test/fake" gets a handler. Any other channel name has none.
    velmorin_messenger_set_method_call_handler(messenger, "test/fake", fakeHandler, nullptr, nullptr);
  }
  void TearDown() override { g_object_unref(messenger); }
  VelmorinMessenger* messenger = nullptr;
};

TEST_F(ChannelTest, ArgumentsAndResultsRoundTrip) {
  EngineChannel channel(messenger, "test/fake");
  json args = {{"key", "velmorin_mail_token"},
               {"count", 3},
               {"ratio", 0.5},
               {"flag", true},
               {"none", nullptr},
               {"list", json::array({"a", 1, json::object({{"nested", "yes"}})})},
               {"unicode", "код ✓"}};
  EXPECT_EQ(await(channel.invoke("echo", args)), args);
  // Null arguments must come back as JSON null.
  EXPECT_EQ(await(channel.invoke("echo", nullptr)), json(nullptr));
  EXPECT_EQ(await(channel.invoke("later", nullptr)), json("done"));
}

TEST_F(ChannelTest, AnswersAreNeverSynchronous) {
  EngineChannel channel(messenger, "test/fake");
  // Echo answers inside the handler, yet the task must still be pending until the main loop
  // delivers the reply.
  auto task = channel.invoke("echo", json{{"a", 1}});
  EXPECT_FALSE(task.done());
  EXPECT_EQ(await(std::move(task)), (json{{"a", 1}}));
}

TEST_F(ChannelTest, ErrorsCarryCodeAndMessage) {
  auto expectError = [&](const char* channelName, const char* method, const std::string& code) {
    EngineChannel channel(messenger, channelName);
    auto task = channel.invoke(method, nullptr);
    ASSERT_TRUE(runMainLoopUntil([&] { return task.done(); }, 5s));
    try {
      task.result();
      ADD_FAILURE() << method << " succeeded";
    } catch (const PlatformChannelError& error) {
      EXPECT_EQ(error.code(), code);
    }
  };
  expectError("test/fake", "fail", "store_locked");
  // A channel with no handler yields "unimplemented".
  expectError("test/missing", "anything", "unimplemented");
  // A handler that returns without answering yields "dropped".
  expectError("test/fake", "ignore", "dropped");
}

TEST_F(ChannelTest, UrlOpenerRefusesAddressesOutsideTheLinkPolicy) {
  g_autoptr(VelmorinPluginRegistrar) registrar = velmorin_plugin_registrar_new(messenger, "UrlOpenerPlugin");
  url_opener_plugin_register_with_registrar(registrar);
  EngineChannel channel(messenger, VELMORIN_URL_OPENER_CHANNEL);
  // Each of these, including the empty string, must fail with the code "rejected".
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "not a url", ""}) {
    auto task = channel.invoke("openUrl", json{{"url", url}});
    ASSERT_TRUE(runMainLoopUntil([&] { return task.done(); }, 5s));
    try {
      task.result();
      ADD_FAILURE() << url << " was opened";
    } catch (const PlatformChannelError& error) {
      EXPECT_EQ(error.code(), "rejected") << url;
    }
  }
}

}  // namespace
}  // namespace velmorin
