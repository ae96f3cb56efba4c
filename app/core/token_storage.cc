#include "core/token_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/api_exceptions.h"

namespace velmorin {

namespace {

constexpr const char* kLogDomain = "velmorin";
constexpr const char* kFallbackFolder = "velmorin-mail";

// Built outside co_await expressions: GCC 12 mishandles initializer lists inside them.
nlohmann::json keyArgument(const std::string& key) {
  nlohmann::json arguments = nlohmann::json::object();
  arguments["key"] = key;
  return arguments;
}

std::string nonEmptyEnv(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The fallback file of a key, creating its directory when missing. Keys are this class's own
// constants, never outside input.
std::string resolveFallbackFile(const std::string& key) {
  std::string directory = TokenStorage::fallbackDirectory();
  if (!g_file_test(directory.c_str(), G_FILE_TEST_IS_DIR)) {
    // The folders above are the user's data folders, made as any program makes them; only our
    // own folder is private. A folder that already exists keeps the mode its owner gave it: the
    // files in it are 0600 whatever it is.
    std::string parent = directory.substr(0, directory.rfind('/'));
    g_mkdir_with_parents(parent.c_str(), 0777);
    g_mkdir(directory.c_str(), 0700);
  }
  return directory + "/" + key;
}

std::optional<std::string> readFile(const std::string& path) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
  std::string text(contents, length);
  g_free(contents);
  return text;
}

// Removes the fallback file of a key, and any temporary file a crash mid-write left beside it.
void removeFallbackFile(const std::string& key) {
  std::string path = resolveFallbackFile(key);
  g_unlink(path.c_str());
  std::string directory = path.substr(0, path.rfind('/'));
  std::string prefix = key + ".";
  if (GDir* dir = g_dir_open(directory.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      std::string_view entry(name);
      if (entry.size() == prefix.size() + 6 && entry.substr(0, prefix.size()) == prefix) {
        g_unlink((directory + "/" + name).c_str());
      }
    }
    g_dir_close(dir);
  }
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Replaces the file's content atomically: the value goes into a new file that has mode 0600
// from its creation, is flushed to disk and is then renamed over the old one, so a crash
// leaves either the old value or the new one, never a part.
void writeFileAtomically(const std::string& path, const std::string& value) {
  std::string directory = path.substr(0, path.rfind('/'));
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) throwErrno(errno, "cannot create " + temporary);
  auto fail = [&](const char* what) {
    int error = errno;
    close(fd);
    g_unlink(temporary.c_str());
    throwErrno(error, std::string(what) + " " + temporary);
  };
  // mkostemp already asks for 0600; this makes sure of it before the value goes in.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) fail("cannot set the mode of");
  std::string_view rest(value);
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  if (fsync(fd) != 0) fail("cannot flush");
  if (close(fd) != 0) {
    int error = errno;
    g_unlink(temporary.c_str());
    throwErrno(error, "cannot close " + temporary);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    g_unlink(temporary.c_str());
    throwErrno(error, "cannot replace " + path);
  }
  int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    fsync(directoryFd);
    close(directoryFd);
  }
}

}  // namespace

TokenStorage::TokenStorage(std::shared_ptr<PlatformChannel> secureStorage, LogSink log)
    : secureStorage_(std::move(secureStorage)), log_(std::move(log)) {
  if (!log_) {
    log_ = [](const std::string& line) { g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "%s", line.c_str()); };
  }
}

std::string TokenStorage::fallbackDirectory() {
  std::string dataHome = nonEmptyEnv("XDG_DATA_HOME");
  if (dataHome.empty()) {
    std::string home = nonEmptyEnv("HOME");
    if (home.empty()) home = g_get_home_dir();
    dataHome = home + "/.local/share";
  }
  return dataHome + "/" VELMORIN_APP_ID "/" + kFallbackFolder;
}

Task<std::optional<std::string>> TokenStorage::read(std::string key) {
  co_await guardLifetime(lifetime_);
  std::optional<std::string> failure;
  try {
    nlohmann::json answer = co_await secureStorage_->invoke("read", keyArgument(key));
    if (answer.is_string()) {
      usingFallback_ = false;
      co_return answer.get<std::string>();
    }
    if (!answer.is_null()) failure = "unexpected answer from the secure store";
  } catch (const std::exception& error) {
    failure = describeException(error);
  }
  if (failure) log_("Secure storage read failed (" + *failure + "); checking local fallback file.");

  std::string path = resolveFallbackFile(key);
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) co_return std::nullopt;
  std::optional<std::string> value = readFile(path);
  // A file that exists but cannot be read holds no session we can use.
  if (value) usingFallback_ = true;
  co_return value;
}

Task<void> TokenStorage::write(std::string key, std::string value) {
  co_await guardLifetime(lifetime_);
  std::optional<std::string> failure;
  try {
    nlohmann::json arguments = keyArgument(key);
    arguments["value"] = value;
    co_await secureStorage_->invoke("write", std::move(arguments));
  } catch (const std::exception& error) {
    failure = describeException(error);
  }
  if (!failure) {
    usingFallback_ = false;
    removeFallbackFile(key);
    co_return;
  }
  log_("Secure storage write failed (" + *failure + "); falling back to local file.");
  usingFallback_ = true;
  writeFileAtomically(resolveFallbackFile(key), value);
}

Task<bool> TokenStorage::deleteKey(std::string key) {
  co_await guardLifetime(lifetime_);
  bool deleted = false;
  for (int attempt = 0; attempt < 2 && !deleted; ++attempt) {
    std::optional<std::string> failure;
    try {
      co_await secureStorage_->invoke("delete", keyArgument(key));
      deleted = true;
    } catch (const std::exception& error) {
      failure = describeException(error);
    }
    if (failure) {
      log_("Secure storage delete failed (attempt " + std::to_string(attempt) + ", " + *failure + ").");
    }
  }

  bool gone = false;
  if (deleted) {
    try {
      nlohmann::json answer = co_await secureStorage_->invoke("read", keyArgument(key));
      gone = answer.is_null();
    } catch (const std::exception&) {
      gone = false;
    }
  }
  removeFallbackFile(key);
  co_return gone;
}

void TokenStorage::markSignOutPending() {
  try {
    writeFileAtomically(resolveFallbackFile(kSignOutPendingName), "");
  } catch (const std::exception& error) {
    log_("Cannot record the unfinished sign-out (" + describeException(error) + ").");
  }
}

bool TokenStorage::signOutPending() const {
  return g_file_test((fallbackDirectory() + "/" + kSignOutPendingName).c_str(), G_FILE_TEST_EXISTS);
}

void TokenStorage::clearSignOutPending() {
  if (signOutPending()) g_unlink((fallbackDirectory() + "/" + kSignOutPendingName).c_str());
}

Task<bool> TokenStorage::clear() {
  co_await guardLifetime(lifetime_);
  bool tokenGone = co_await deleteKey(kTokenKey);
  co_await deleteKey(kEmailKey);
  co_return tokenGone;
}

}  // namespace velmorin
