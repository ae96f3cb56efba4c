// Folders for one test's files under the test run's temporary folder. GTK-free.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace velmorin::testing {

// An empty folder; `name` keeps each suite's folder apart, the process id each run's.
inline std::filesystem::path freshFolder(const std::string& name) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// An empty folder that the program takes for its data folder (XDG_DATA_HOME), with its texts
// in English.
inline std::filesystem::path freshDataHome(const std::string& name) {
  const auto dir = freshFolder(name);
  g_setenv("XDG_DATA_HOME", dir.c_str(), TRUE);
  g_setenv("LANGUAGE", "en", TRUE);
  return dir;
}

}  // namespace velmorin::testing
