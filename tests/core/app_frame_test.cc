/*
 * Exercises the JSON preferences file, the settings and locale stores built on it, the language
 * helpers and the theme builder. Each PreferencesTest case works in its own temporary folder,
 * emptied before and after, and drives every asynchronous call to completion with awaitTask. The
 * stores are built over a PreferencesProvider for the same path, then loaded, subscribed to and
 * changed. Each case checks both the in-memory value and what the file holds, including whether
 * listeners are told before or after the write lands.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/async/main_loop.h"
#include "core/locale_store.h"
#include "core/settings_store.h"
#include "core/storage/preferences.h"
#include "core/theme/velmorin_theme.h"
#include "support/await_task.h"

namespace velmorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::awaitTask;

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adding the process id and the test name keeps parallel runs and sibling cases from sharing a
    // folder.
    dir = fs::temp_directory_path() / ("velmorin-prefs-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that stopped before TearDown.
    fs::remove_all(dir);
    // The file sits two levels below dir, so writeFile has to create the app folder first.
    path = (dir / "app" / "preferences.json").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  void writeFile(const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the store opens it.
    std::ofstream(path) << contents;
  }
  nlohmann::json readFile() {
    std::ifstream in(path);
    // With allow_exceptions set to false, parse returns a discarded value instead of throwing, so
    // a missing or broken file fails a comparison rather than aborting the test.
    return nlohmann::json::parse(in, nullptr, false);
  }

  fs::path dir;
  std::string path;
};

TEST_F(PreferencesTest, UnreadableFilesGiveAnEmptyStore) {
  // Empty text, broken JSON, a top-level array, a bare string and an object holding a number under
  // theme_mode all give no string; streaming the contents labels the failing case.
  for (const char* contents : {"", "{not json", "[1,2]", "\"text\"", "{\"theme_mode\": 7}"}) {
    writeFile(contents);
    auto preferences = awaitTask(Preferences::open(path));
    EXPECT_FALSE(preferences->getString("theme_mode").has_value()) << contents;
  }
  // A file that does not exist must also open as an empty store rather than fail.
  fs::remove(path);
  EXPECT_FALSE(awaitTask(Preferences::open(path))->getString("theme_mode").has_value());
}

TEST_F(PreferencesTest, WritesSurviveReopeningAndLeaveNoTemporaryFiles) {
  auto preferences = awaitTask(Preferences::open(path));
  awaitTask(preferences->setString("theme_mode", "light"));
  awaitTask(preferences->setString("app_locale", "ar"));
  // Setting and then removing app_locale must leave no trace, so the file holds exactly the one
  // remaining key.
  awaitTask(preferences->remove("app_locale"));
  EXPECT_EQ(readFile(), (nlohmann::json{{"theme_mode", "light"}}));
  EXPECT_EQ(awaitTask(Preferences::open(path))->getString("theme_mode"), "light");
  // Counting the folder's entries shows that saving leaves no extra file beside preferences.json.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 0077 keeps only the group and other bits; any one of them set fails the check.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "preferences readable by others";
}

TEST_F(PreferencesTest, ThemeModeLoadRules) {
  struct Case {
    const char* stored;
    ThemeMode expected;
  };
  // A null stored value leaves the key out. Only the three exact lowercase names are accepted; a
  // change of case, a trailing space or an empty string falls back to dark, the same as a missing
  // key.
  for (const Case& c : {Case{nullptr, ThemeMode::dark}, Case{"light", ThemeMode::light}, Case{"dark", ThemeMode::dark},
                        Case{"system", ThemeMode::system}, Case{"LIGHT", ThemeMode::dark},
                        Case{"Light ", ThemeMode::dark}, Case{"", ThemeMode::dark}}) {
    // The extra api_base_url entry must be gone from the file once loading finishes, which the
    // last check of each round confirms.
    nlohmann::json stored = {{"api_base_url", "https://old.example"}};
    if (c.stored != nullptr) stored["theme_mode"] = c.stored;
    writeFile(stored.dump());
    SettingsStore settings(std::make_shared<PreferencesProvider>(path));
    // Before load the store reports dark even when the file says otherwise, so nothing is read
    // until load runs.
    EXPECT_EQ(settings.themeMode(), ThemeMode::dark);  // before loading
    int notified = 0;
    const Subscription listening = settings.subscribe([&] { ++notified; });
    awaitTask(settings.load());
    EXPECT_TRUE(settings.loaded());
    // Each load notifies exactly once, whatever the stored value is.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(settings.themeMode(), c.expected) << (c.stored ? c.stored : "(missing)");
    EXPECT_FALSE(readFile().contains("api_base_url")) << "retired key kept";
  }
}

TEST_F(PreferencesTest, ThemeModeChangesBeforeItIsWritten) {
  auto provider = std::make_shared<PreferencesProvider>(path);
  SettingsStore settings(provider);
  awaitTask(settings.load());
  // Starts as "unset" so a listener that never runs can be told apart from one that saw another
  // value.
  std::optional<std::string> storedWhenNotified = "unset";
  const Subscription listening = settings.subscribe(
      [&] { storedWhenNotified = readFile().is_object() ? readFile().value("theme_mode", "") : ""; });
  // The task is kept rather than awaited, so the in-memory change and the notification can be
  // checked before the write completes.
  auto task = settings.setThemeMode(ThemeMode::light);
  EXPECT_EQ(settings.themeMode(), ThemeMode::light);
  // The listener ran while the file did not yet hold light: listeners are told first and the write
  // follows.
  EXPECT_NE(storedWhenNotified, "light");
  awaitTask(std::move(task));
  EXPECT_EQ(readFile()["theme_mode"], "light");
}

TEST_F(PreferencesTest, LanguageLoadAndChoiceRules) {
  writeFile(R"({"app_locale": "de"})");
  auto provider = std::make_shared<PreferencesProvider>(path);
  LocaleStore locales(provider);
  awaitTask(locales.load());
  EXPECT_TRUE(locales.loaded());
  // de is not an app language, so the stored choice is dropped and locale() stays empty.
  EXPECT_FALSE(locales.locale().has_value()) << "a language outside the eleven is ignored";

  int notified = 0;
  const Subscription listening = locales.subscribe([&] { ++notified; });
  awaitTask(locales.setLocale("ar"));
  EXPECT_EQ(locales.locale(), "ar");
  EXPECT_EQ(locales.effectiveLanguage(), "ar");
  EXPECT_EQ(readFile()["app_locale"], "ar");

  awaitTask(locales.setLocale("xx"));  // unknown: nothing changes, listeners still hear of it
  EXPECT_EQ(locales.locale(), "ar");
  EXPECT_EQ(readFile()["app_locale"], "ar");

  awaitTask(locales.setLocale(std::nullopt));  // back to the system language
  EXPECT_FALSE(locales.locale().has_value());
  EXPECT_FALSE(readFile().contains("app_locale"));
  // The choice of ar, the ignored xx and the reset each notify once.
  EXPECT_EQ(notified, 3);

  LocaleStore reloaded(std::make_shared<PreferencesProvider>(path));
  // A store that was never loaded still writes its choice, and a third store over a fresh provider
  // reads it back.
  awaitTask(reloaded.setLocale("id"));
  LocaleStore third(std::make_shared<PreferencesProvider>(path));
  awaitTask(third.load());
  EXPECT_EQ(third.locale(), "id");
}

TEST(Languages, SystemLanguageFallsBackToEnglish) {
  struct Case {
    const char* language;
    const char* expected;
  };
  for (const Case& c : {Case{"de_DE.UTF-8", "en"}, Case{"pt_BR.UTF-8", "pt"}, Case{"zh_TW", "zh"}, Case{"in_ID", "id"},
                        Case{"C", "en"}}) {
    // The list ends with nullptr, and only its first entry decides: de yields en rather than the
    // fr that follows it, and the old code in maps to id.
    const char* names[] = {c.language, "fr", nullptr};
    EXPECT_EQ(appLanguageFromLocaleNames(names), c.expected) << c.language;
  }
  // A null list counts as no preference and gives English.
  EXPECT_EQ(appLanguageFromLocaleNames(nullptr), "en");
  EXPECT_EQ(languageDisplayName("bn"), "বাংলা");
  EXPECT_EQ(languageDisplayName("id"), "Bahasa Indonesia");
  EXPECT_TRUE(isAppLanguage("et"));
  EXPECT_FALSE(isAppLanguage("de"));
}

TEST(Theme, BrandRolesReplaceTheGeneratedOnes) {
  VelmorinTheme light = velmorinTheme(Brightness::light);
  VelmorinTheme dark = velmorinTheme(Brightness::dark);
  EXPECT_EQ(light.color("primary"), 0xFFD95125u);
  EXPECT_EQ(dark.color("primary"), 0xFFFF713Du);
  EXPECT_EQ(light.color("surface"), 0xFFFAF8F6u);
  EXPECT_EQ(dark.color("outlineVariant"), 0xFF2B2C2Eu);
  // Roles without an override come from the seed's scheme and differ between brightnesses.
  ASSERT_NE(light.color("error"), 0u);
  EXPECT_NE(light.color("error"), dark.color("error"));
  EXPECT_NE(light.color("inverseSurface"), 0u);
  EXPECT_EQ(light.fontFamily, "Segoe UI");
  // cssColor writes each channel in decimal and the alpha argument with three decimals.
  EXPECT_EQ(cssColor(0xFFD95125u, 0.06), "rgba(217,81,37,0.060)");
  const std::string css = themeCss(dark);
  EXPECT_NE(css.find("@define-color primary rgba(255,113,61,1.000);"), std::string::npos);
  // themeCss writes one @define-color line per role and adds derived entries such as dividerColor,
  // which carries a reduced alpha.
  EXPECT_NE(css.find("@define-color dividerColor rgba(43,44,46,0.300);"), std::string::npos);
}

}  // namespace
}  // namespace velmorin
