// The remote-images preference: on by default, off only when stored so, kept across runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/async/main_loop.h"
#include "core/settings_store.h"
#include "core/storage/preferences.h"
#include "support/await_task.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::awaitTask;

// Each case writes a fresh preferences file and loads a new store. Only the exact string "false"
// turns remote images off; a missing key, "true", "FALSE", an empty string or "0" all leave the
// default on.
TEST(RemoteImagesPreference, LoadsStoresAndNotifies) {
  // The process id keeps this folder apart from other runs of the test going on at the same time.
  const fs::path dir = fs::temp_directory_path() / ("velmorin-remote-pref-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "preferences.json").string();
  struct Case {
    const char* stored;
    bool expected;
  };
  for (const Case& c : {Case{nullptr, true}, Case{"false", false}, Case{"true", true}, Case{"FALSE", true},
                        Case{"", true}, Case{"0", true}}) {
    nlohmann::json stored = nlohmann::json::object();
    if (c.stored != nullptr) stored["load_remote_images"] = c.stored;
    std::ofstream(path) << stored.dump();
    SettingsStore settings(std::make_shared<PreferencesProvider>(path));
    awaitTask(settings.load());
    EXPECT_EQ(settings.loadRemoteImages(), c.expected) << (c.stored ? c.stored : "(missing)");
  }

  SettingsStore settings(std::make_shared<PreferencesProvider>(path));
  awaitTask(settings.load());
  int notified = 0;
  // The subscription is held in a named const so it stays active to the end of the test; one
  // setting change must notify exactly once.
  const Subscription listening = settings.subscribe([&] { ++notified; });
  awaitTask(settings.setLoadRemoteImages(false));
  EXPECT_FALSE(settings.loadRemoteImages());
  EXPECT_EQ(notified, 1);
  SettingsStore again(std::make_shared<PreferencesProvider>(path));
  awaitTask(again.load());
  EXPECT_FALSE(again.loadRemoteImages()) << "the choice is kept for the next run";
  // The file holds no theme key, so loading must still give the theme that applies when none is
  // stored; writing the image setting must not have changed it.
  EXPECT_EQ(again.themeMode(), ThemeMode::dark) << "the theme preference is unaffected";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmorin
