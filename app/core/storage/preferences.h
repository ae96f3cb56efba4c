// The key-value preferences store: a small JSON object of texts in a file under the user's
// data directory. Reads come from memory; writes replace the file atomically.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task.h"

namespace velmorin {

class Preferences {
 public:
  // The file of this application: <XDG data dir>/<application id>/preferences.json.
  static std::string defaultPath();

  // Loads the file; a missing, empty or corrupted file gives an empty store.
  static Task<std::shared_ptr<Preferences>> open(std::string path);

  std::optional<std::string> getString(const std::string& key) const;
  Task<void> setString(std::string key, std::string value);
  Task<void> remove(std::string key);

  const std::string& path() const { return path_; }

 private:
  explicit Preferences(std::string path) : path_(std::move(path)) {}
  Task<void> save();

  std::string path_;
  std::map<std::string, std::string> values_;
};

// Obtains the one preferences store of the run, opening it on first use.
class PreferencesProvider {
 public:
  explicit PreferencesProvider(std::string path = Preferences::defaultPath()) : path_(std::move(path)) {}
  Task<std::shared_ptr<Preferences>> get();

 private:
  std::string path_;
  std::shared_ptr<Preferences> preferences_;
  std::optional<Completer<std::shared_ptr<Preferences>>> opening_;
  Lifetime lifetime_;
};

}  // namespace velmorin
