// The file-chooser plug-in on its channel: several files picked, cancel answers nothing.
#include "velmorin_plugins/file_chooser_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/engine_channel.h"
#include "support/data_folder.h"
#include "support/view_support.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;
namespace fs = std::filesystem;

// The chooser the plug-in opened (the in-process dialog when no desktop portal is used).
GtkFileChooser* openChooser() {
  // Written inside the poll. The result of runUntil is ignored, so a timeout comes back as null
  // for the caller's ASSERT_NE to catch.
  GtkFileChooser* found = nullptr;
  runUntil([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      // Only a visible file-chooser dialog counts; if several are shown, the last one listed wins.
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        found = GTK_FILE_CHOOSER(item->data);
      }
    }
    g_list_free(toplevels);
    return found != nullptr;
  });
  return found;
}

class FileChooserPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messenger = velmorin_messenger_new();
    // g_autoptr drops the registrar at the end of SetUp. The plug-in is registered on the
    // messenger before the channel is made on it.
    g_autoptr(VelmorinPluginRegistrar) registrar = velmorin_plugin_registrar_new(messenger, "FileChooserPlugin");
    file_chooser_plugin_register_with_registrar(registrar);
    channel = std::make_unique<EngineChannel>(messenger, VELMORIN_FILE_CHOOSER_CHANNEL);
    dir = freshFolder("chooser");
    // Three files, each holding its own name. One has a space, which must survive in the returned
    // path.
    for (const char* name : {"report.pdf", "photo one.png", "notes.txt"}) std::ofstream(dir / name) << name;
  }
  void TearDown() override {
    // The channel is released before the messenger it was built on.
    channel.reset();
    g_object_unref(messenger);
    fs::remove_all(dir);
  }
  VelmorinMessenger* messenger = nullptr;
  std::unique_ptr<EngineChannel> channel;
  fs::path dir;
};

TEST_F(FileChooserPluginTest, OffersSeveralFilesWithoutAFilterAndAnswersPaths) {
  // The call only starts the request. The dialog opens from the main loop, which openChooser runs.
  auto picked = channel->invoke("pickFiles", nlohmann::json::object());
  GtkFileChooser* chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_EQ(gtk_file_chooser_get_filter(chooser), nullptr);
  gtk_file_chooser_set_current_folder(chooser, dir.c_str());
  settle(std::chrono::milliseconds(300));
  // Selecting waits for the folder to load.
  ASSERT_TRUE(runUntil(
      [&] {
        // Selection is retried on every poll, because selecting before the folder has loaded
        // leaves nothing selected.
        gtk_file_chooser_select_filename(chooser, (dir / "photo one.png").c_str());
        settle(std::chrono::milliseconds(100));
        g_autofree gchar* selected = gtk_file_chooser_get_filename(chooser);
        return selected != nullptr;
      },
      std::chrono::seconds(10)));
  // Multiple selection is allowed, but one file is accepted here; the answer is still an array.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(runUntil([&] { return picked.done(); }));
  nlohmann::json paths = picked.result();
  ASSERT_TRUE(paths.is_array()) << paths.dump();
  std::set<std::string> names;
  // File names alone are compared, since the answer holds full paths inside the test folder.
  for (const auto& path : paths) names.insert(fs::path(path.get<std::string>()).filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"photo one.png"}));
}

TEST_F(FileChooserPluginTest, CancelAnswersNothing) {
  auto picked = channel->invoke("pickFiles", nlohmann::json::object());
  GtkFileChooser* chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(runUntil([&] { return picked.done(); }));
  // Cancelling answers null, not an empty list.
  EXPECT_TRUE(picked.result().is_null());
}

}  // namespace
}  // namespace velmorin
