// Saving a received file (an attachment) into a folder of the user's: a name that cannot escape
// the folder, hide itself, fake its extension or run a line break into a notice, and a file that
// never replaces anything already there. Plain POSIX; blocking, so callers run it off the main
// loop.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// A file could not be saved: the folder or the file could not be created or written.
class SaveFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest file name written, in bytes (what Linux file systems take).
inline constexpr std::size_t kMaxSavedNameBytes = 255;

// The name used when nothing of a received name is left.
inline constexpr std::string_view kDefaultSavedName = "attachment";

// A received file name made safe to create: invalid UTF-8 bytes and each of < > : " / \ | ? *
// become "_"; control characters (C0, DEL, C1), bidirectional controls and line or paragraph
// separators are dropped; so are leading dots and spaces (no hidden files, no "..") and
// trailing dots and spaces. Nothing left gives "attachment". At most 255 bytes, cut on a
// character boundary, keeping the extension.
std::string safeSavedFileName(std::string_view received);

// The name of the n-th try for a file name made safe: n = 0 is the name itself, then
// "name (1).ext", "name (2).ext", ... (".tar.gz" and its kin stay together), each within 255
// bytes.
std::string numberedFileName(const std::string& safeName, int n);

// The folder attachments are saved in: the desktop's downloads folder when one is configured
// (`xdgDownloads`), unless that is the home folder itself, else "Downloads" in the home folder.
// Never the home folder itself, where a file named like a dot-file would change the user's
// settings.
std::string downloadsFolder(const std::optional<std::string>& xdgDownloads, const std::string& home);

// Creates `directory` (with missing parents) when it is missing, then a new file in it, named
// after `receivedName` made safe and numbered past every name already taken, and writes `bytes`
// into it, flushed to disk. The file is created exclusively, so an existing file (or one
// created meanwhile) is never replaced, and readable by the user only (0600). Returns the path
// written. Throws SaveFileError.
std::string saveNewFile(const std::string& directory, std::string_view receivedName,
                        const std::vector<std::uint8_t>& bytes);

}  // namespace velmorin
