#include "core/storage/saved_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmorin {

namespace {

// An extension longer than this is not one a program chooses files by; it is cut with the rest.
constexpr std::size_t kMaxExtensionBytes = 32;

// Numbered names tried before giving up.
constexpr int kMaxNumberedTries = 9999;

// Decodes one UTF-8 sequence at `i`: the code point, or -1 for an invalid byte (overlong
// forms, surrogates and values beyond U+10FFFF included). `length` is the bytes taken.
long decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need = 0;
  long value = 0;
  long minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return -1;
  }
  if (i + need >= text.size()) return -1;
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return -1;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  length = need + 1;
  return value;
}

bool isDropped(long c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;  // C0, DEL, C1
  switch (c) {
    case 0x061C:  // Arabic letter mark
    case 0x200E:  // left-to-right and right-to-left marks
    case 0x200F:
    case 0x2028:  // line and paragraph separators
    case 0x2029:
      return true;
    default:
      break;
  }
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);  // embeddings, overrides, isolates
}

bool isReplaced(long c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

bool isTrimmed(char c) { return c == '.' || c == ' '; }

// The length of the longest prefix of `text` of at most `limit` bytes that ends on a character
// boundary (the text is valid UTF-8 here).
std::size_t boundaryBefore(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Where the extension of a safe name begins (its dot), or npos. A dot at the start does not
// count; ".tar" before a short compression suffix is part of it.
std::size_t extensionStart(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return std::string::npos;
  constexpr std::string_view tar = ".tar";
  if (dot > tar.size() && name.size() - dot <= 5 && name.compare(dot - tar.size(), tar.size(), tar) == 0) {
    return dot - tar.size();
  }
  return dot;
}

// `name` with `suffix` inserted before its extension, the part before the extension cut so the
// whole stays within the byte limit.
std::string fitName(const std::string& name, const std::string& suffix) {
  std::size_t extension = extensionStart(name);
  std::string stem = extension == std::string::npos ? name : name.substr(0, extension);
  const std::string ext = extension == std::string::npos ? std::string() : name.substr(extension);
  const std::size_t budget = kMaxSavedNameBytes - ext.size() - suffix.size();
  if (stem.size() > budget) {
    stem.resize(boundaryBefore(stem, budget));
    while (!stem.empty() && isTrimmed(stem.back())) stem.pop_back();
    if (stem.empty()) stem = kDefaultSavedName;
  }
  return stem + suffix + ext;
}

[[noreturn]] void fail(const std::string& what, int error) {
  throw SaveFileError(what + ": " + std::generic_category().message(error));
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool sameFolder(const std::string& a, const std::string& b) {
  const std::filesystem::path left = std::filesystem::path(a).lexically_normal();
  const std::filesystem::path right = std::filesystem::path(b).lexically_normal();
  if (withoutTrailingSlashes(left.string()) == withoutTrailingSlashes(right.string())) return true;
  // A link to the home folder is the home folder.
  std::error_code error;
  return std::filesystem::equivalent(left, right, error) && !error;
}

// Writes all of `bytes` to `fd`, then flushes them to disk.
void writeAll(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write " + path, errno);
    }
    done += static_cast<std::size_t>(written);
  }
  if (fsync(fd) != 0) fail("Cannot write " + path, errno);
}

}  // namespace

std::string safeSavedFileName(std::string_view received) {
  std::string name;
  name.reserve(received.size());
  for (std::size_t i = 0; i < received.size();) {
    std::size_t length = 1;
    const long c = decodeAt(received, i, length);
    if (c < 0 || isReplaced(c)) {
      name += '_';
    } else if (!isDropped(c)) {
      name.append(received.substr(i, length));
    }
    i += length;
  }
  std::size_t begin = 0;
  while (begin < name.size() && isTrimmed(name[begin])) ++begin;
  std::size_t end = name.size();
  while (end > begin && isTrimmed(name[end - 1])) --end;
  name = name.substr(begin, end - begin);
  if (name.empty()) return std::string(kDefaultSavedName);
  return fitName(name, "");
}

std::string numberedFileName(const std::string& safeName, int n) {
  if (n <= 0) return fitName(safeName, "");
  return fitName(safeName, " (" + std::to_string(n) + ")");
}

std::string downloadsFolder(const std::optional<std::string>& xdgDownloads, const std::string& home) {
  if (xdgDownloads && !xdgDownloads->empty() && xdgDownloads->front() == '/' && !sameFolder(*xdgDownloads, home)) {
    return withoutTrailingSlashes(*xdgDownloads);
  }
  return withoutTrailingSlashes(home) + "/Downloads";
}

std::string saveNewFile(const std::string& directory, std::string_view receivedName,
                        const std::vector<std::uint8_t>& bytes) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw SaveFileError("Cannot create the folder " + directory + ": " + error.message());

  const std::string safeName = safeSavedFileName(receivedName);
  for (int n = 0; n <= kMaxNumberedTries; ++n) {
    const std::string path = directory + "/" + numberedFileName(safeName, n);
    // Exclusive: fails on anything already there, a link (even a dangling one) included.
    int fd = -1;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      fail("Cannot create " + path, errno);
    }
    try {
      writeAll(fd, bytes, path);
    } catch (...) {
      ::close(fd);
      ::unlink(path.c_str());
      throw;
    }
    if (::close(fd) != 0) {
      const int closeError = errno;
      ::unlink(path.c_str());
      fail("Cannot write " + path, closeError);
    }
    return path;
  }
  throw SaveFileError("No free file name for " + safeName + " in " + directory);
}

}  // namespace velmorin
