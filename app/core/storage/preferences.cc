/*
 * Keeps string preferences in an in-memory map, loaded once from a JSON file and written back
 * whole after each change. open reads the file through GIO and keeps only the string members of a
 * top-level object. setString and remove change the map first and then save every key.
 * PreferencesProvider opens one shared store on the first get, and calls made during that open
 * wait for it.
 */
#include "core/storage/preferences.h"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "core/async/gio.h"

namespace velmorin {

namespace {

struct LoadResult {
  bool ok = false;
  std::string contents;
};

// Reads the whole file asynchronously; any failure, a missing file included, gives ok false, and
// the error is dropped.
Task<LoadResult> loadFile(const std::string& path) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GioCall call;
  g_file_load_contents_async(file.get(), nullptr, &GioCall::callback, &call);
  GAsyncResult* result = co_await call;
  char* contents = nullptr;
  gsize length = 0;
  LoadResult loaded;
  if (g_file_load_contents_finish(file.get(), result, &contents, &length, nullptr, nullptr)) {
    loaded.ok = true;
    // GIO owns the returned buffer, so the bytes are copied out before g_free.
    loaded.contents.assign(contents, length);
    g_free(contents);
  }
  co_return loaded;
}

// Writes through a temporary file and a rename (GIO's replace), so a crash leaves either the
// old or the new file, never half of one.
Task<void> replaceFile(const std::string& path, std::string contents) {
  g_autofree gchar* dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0700);
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GioCall call;
  // `contents` is a by-value coroutine parameter, so the buffer stays alive in the frame until the
  // write completes.
  g_file_replace_contents_async(file.get(), contents.data(), contents.size(), nullptr, FALSE, G_FILE_CREATE_PRIVATE,
                                nullptr, &GioCall::callback, &call);
  GAsyncResult* result = co_await call;
  // A preference that cannot be written stays in memory for this run.
  g_file_replace_contents_finish(file.get(), result, nullptr, nullptr);
}

}  // namespace

std::string Preferences::defaultPath() {
  g_autofree gchar* path = g_build_filename(g_get_user_data_dir(), VELMORIN_APP_ID, "preferences.json", nullptr);
  return path;
}

Task<std::shared_ptr<Preferences>> Preferences::open(std::string path) {
  std::shared_ptr<Preferences> preferences(new Preferences(path));
  LoadResult loaded = co_await loadFile(path);
  if (loaded.ok) {
    // Parsing without exceptions turns invalid JSON into a discarded value, which is not an
    // object, so the store stays empty.
    auto parsed = nlohmann::json::parse(loaded.contents, nullptr, false);
    if (parsed.is_object()) {
      for (const auto& [key, value] : parsed.items()) {
        if (value.is_string()) preferences->values_[key] = value.get<std::string>();
      }
    }
  }
  co_return preferences;
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

Task<void> Preferences::setString(std::string key, std::string value) {
  values_[key] = std::move(value);
  co_await save();
}

Task<void> Preferences::remove(std::string key) {
  // Removing a missing key leaves the file untouched.
  if (values_.erase(key) == 0) co_return;
  co_await save();
}

Task<void> Preferences::save() {
  nlohmann::json object = nlohmann::json::object();
  // std::map iterates in key order, so the file's key order does not depend on the order keys were
  // set.
  for (const auto& [key, value] : values_) object[key] = value;
  co_await replaceFile(path_, object.dump(2));
}

Task<std::shared_ptr<Preferences>> PreferencesProvider::get() {
  if (preferences_) co_return preferences_;
  // Callers that arrive while the first open is suspended wait for its result instead of opening a
  // second store.
  if (opening_) co_return co_await opening_->wait();
  co_await guardLifetime(lifetime_);
  opening_.emplace();
  auto opening = *opening_;
  preferences_ = co_await Preferences::open(path_);
  opening.complete(preferences_);
  co_return preferences_;
}

}  // namespace velmorin
