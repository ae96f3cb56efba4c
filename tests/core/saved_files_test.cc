/*
 * Checks how received attachment names become file names and how the files are written.
 * safeSavedFileName drops control and direction characters, turns path separators and bytes that
 * are not UTF-8 into "_", strips leading dots and spaces, and cuts long names to a byte limit.
 * numberedFileName puts " (n)" before the extension, and downloadsFolder picks the target folder
 * from an XDG value and the home folder. saveNewFile combines these to write a new file with mode
 * 0600 without replacing any existing entry. Tests that touch the disk each work in a TempDir,
 * which is removed at the end.
 */
#include "core/storage/saved_files.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace velmorin {
namespace {

namespace fs = std::filesystem;

// Creates a unique folder through mkdtemp, which fills in the six X characters in place (so the
// pattern must be a writable array), and removes the folder with everything in it when destroyed.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/velmorin-saved-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file in binary so contents compare byte for byte; a file that cannot be opened
// reads as empty.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns text into the byte vector that saveNewFile takes.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string repeat(const std::string& piece, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += piece;
  return result;
}

// Passes the length explicitly, so the check covers exactly the string's bytes.
bool validUtf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

TEST(SavedFiles, HostileNamesAreMadeSafe) {
  struct Case {
    std::string received;
    std::string saved;
  };
  // The std::string built with length 18 keeps its embedded zero byte, which a plain literal would
  // cut off; the zero is then dropped like the other controls. Each byte that is not part of valid
  // UTF-8 becomes its own "_", so a two-byte invalid sequence gives "__". "../../.bashrc" keeps
  // its inner dots as "_.._.bashrc", so no part of it names a parent folder, and names left with
  // nothing fall back to "attachment".
  const std::vector<Case> cases = {
      {"Отчёт за май.pdf", "Отчёт за май.pdf"},
      {"a<b>c:d\"e/f\\g|h?i*j.txt", "a_b_c_d_e_f_g_h_i_j.txt"},
      // Hidden files and parent folders: leading dots go.
      {".bashrc", "bashrc"},
      {"../../.bashrc", "_.._.bashrc"},
      {"..", "attachment"},
      {" . .profile", "profile"},
      // Line breaks and other controls, which would split a notice or a listing.
      {"report\r\n2024.pdf", "report2024.pdf"},
      {"tab\there.txt", "tabhere.txt"},
      {"del\x7F.txt", "del.txt"},
      {"next\xC2\x85line\xC2\x9B.txt", "nextline.txt"},  // C1: NEL, CSI
      {std::string("setup.desktop\0.pdf", 18), "setup.desktop.pdf"},
      // Bidirectional controls that make "exe" read as "pdf", and the marks and isolates.
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoicefdp.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xE2\x80\x8E\xD8\x9C.pdf", "x.pdf"},
      {"a\xE2\x80\xAA\xE2\x80\xAB"
       "b\xE2\x80\xAC"
       "c\xE2\x80\xAD.txt",
       "abc.txt"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9.txt", "linepara.txt"},
      // Trailing dots and spaces, which hide the real extension from some programs.
      {"notes.txt. . .", "notes.txt"},
      {"notes.txt   ", "notes.txt"},
      // Bytes that are not UTF-8, an overlong slash among them, never become a separator.
      {"a\xFF"
       "b.txt",
       "a_b.txt"},
      {"x\xC0\xAF"
       "y",
       "x__y"},
      {"cut\xE2\x80", "cut__"},
      // Nothing left.
      {"", "attachment"},
      {"   ", "attachment"},
      {"...", "attachment"},
      {"\xE2\x80\xAE\n\x01", "attachment"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the received name to any failure inside this iteration.
    SCOPED_TRACE(c.received);
    const std::string saved = safeSavedFileName(c.received);
    EXPECT_EQ(saved, c.saved);
    // Made safe once is safe: nothing more changes.
    EXPECT_EQ(safeSavedFileName(saved), saved);
  }
}

// After numbering, each name stays within kMaxSavedNameBytes and at most three bytes below it, so
// a cut that would split a multi-byte character moves back to that character's start. The name's
// first character and its extension are kept, and a number up to " (9999)" shortens the stem
// instead of pushing the name past the limit.
TEST(SavedFiles, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  struct Case {
    std::string received;
    std::string extension;
  };
  const std::vector<Case> cases = {
      {repeat("a", 400) + ".pdf", ".pdf"},
      {repeat("я", 200) + ".pdf", ".pdf"},  // two bytes each: an odd budget falls mid-character
      {repeat("😀", 100) + ".tar.gz", ".tar.gz"},
      {repeat("b", 300), ""},
      // An "extension" this long is not one: cut like the rest.
      {"x." + repeat("e", 300), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received.substr(0, 20));
    // An n of 0 adds no number; 9999 gives the widest suffix tried here.
    for (int n : {0, 1, 12, 9999}) {
      const std::string name = numberedFileName(safeSavedFileName(c.received), n);
      EXPECT_LE(name.size(), kMaxSavedNameBytes) << n;
      EXPECT_GE(name.size(), kMaxSavedNameBytes - 3) << n;
      EXPECT_TRUE(validUtf8(name)) << n;
      const std::string ending = n == 0 ? c.extension : " (" + std::to_string(n) + ")" + c.extension;
      EXPECT_TRUE(name.ends_with(ending)) << name;
      EXPECT_EQ(name.substr(0, 1), c.received.substr(0, 1));
    }
  }
  // The plain-ASCII cut: 251 letters plus ".pdf" make 255 bytes.
  EXPECT_EQ(safeSavedFileName(repeat("a", 300) + ".pdf"), repeat("a", 251) + ".pdf");

  // The work is linear in the name, whatever it holds.
  EXPECT_EQ(safeSavedFileName(repeat("\xE2\x80\xAE", 1'000'000)), "attachment");
  // A million leading dots all go, leaving only "x".
  EXPECT_EQ(safeSavedFileName(repeat(".", 1'000'000) + "x"), "x");
}

// The number goes before the extension: ".tar.gz" stays together, while "photo.2024.jpeg" is
// numbered before ".jpeg" only. A name with no dot gets the number at its end, and 0 leaves the
// name unchanged.
TEST(SavedFiles, NumberedNamesGoBeforeTheExtension) {
  EXPECT_EQ(numberedFileName("notes.txt", 0), "notes.txt");
  EXPECT_EQ(numberedFileName("notes.txt", 1), "notes (1).txt");
  EXPECT_EQ(numberedFileName("archive.tar.gz", 2), "archive (2).tar.gz");
  EXPECT_EQ(numberedFileName("README", 3), "README (3)");
  EXPECT_EQ(numberedFileName("photo.2024.jpeg", 1), "photo.2024 (1).jpeg");
}

// A usable absolute value loses its trailing slash. A missing, empty or relative value, or one
// that resolves to the home folder itself (through "/", "." and ".." parts or a symlink), gives
// home plus "/Downloads". Every case is run with and without a trailing slash on the home path and
// must give the same result.
TEST(SavedFiles, DownloadsFolderIsNeverTheHomeFolderItself) {
  TempDir home;
  const std::string h = home.path().string();
  fs::create_directory(home.path() / "real");
  // A symlink back to home, and a real "real" folder for the "./real/.." case to resolve through,
  // show that the value is compared with home after resolving on disk.
  fs::create_directory_symlink(home.path(), home.path() / "link-to-home");
  struct Case {
    std::optional<std::string> xdg;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {h + "/Fetched", h + "/Fetched"},
      {h + "/Fetched/", h + "/Fetched"},
      {std::nullopt, h + "/Downloads"},
      {"", h + "/Downloads"},
      {h, h + "/Downloads"},  // user-dirs.dirs names $HOME/ for a folder the user does not want
      {h + "/", h + "/Downloads"},
      {h + "/./real/..", h + "/Downloads"},
      {h + "/link-to-home", h + "/Downloads"},
      {"Downloads", h + "/Downloads"},  // relative: not a folder we can trust
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("none"));
    EXPECT_EQ(downloadsFolder(c.xdg, h), c.folder);
    EXPECT_EQ(downloadsFolder(c.xdg, h + "/"), c.folder);
  }
}

// Both "notes.txt" and "notes (1).txt" are taken, so the next free number, 2, is used and the
// older files keep their contents. The new file gets mode 0600, readable and writable by its owner
// only.
TEST(SavedFiles, AnExistingFileIsNeverReplaced) {
  TempDir folder;
  std::ofstream(folder.path() / "notes.txt") << "the user's own notes";
  std::ofstream(folder.path() / "notes (1).txt") << "an earlier copy";

  const std::string written = saveNewFile(folder.path().string(), "notes.txt", bytes("attachment"));
  EXPECT_EQ(written, (folder.path() / "notes (2).txt").string());
  EXPECT_EQ(readFile(folder.path() / "notes.txt"), "the user's own notes");
  EXPECT_EQ(readFile(folder.path() / "notes (1).txt"), "an earlier copy");
  EXPECT_EQ(readFile(written), "attachment");
  struct stat status {};
  ASSERT_EQ(stat(written.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A link, even one that points nowhere, is a name taken: nothing is written through it.
  fs::create_symlink(folder.path() / "target.txt", folder.path() / "link.txt");
  // The link counts as a taken name even though its target does not exist, so "link (1).txt" is
  // used and target.txt is never created through the link.
  EXPECT_EQ(saveNewFile(folder.path().string(), "link.txt", bytes("x")), (folder.path() / "link (1).txt").string());
  EXPECT_FALSE(fs::exists(folder.path() / "target.txt"));

  // A folder of that name is skipped too.
  fs::create_directory(folder.path() / "data.bin");
  // An empty byte vector still creates the file, with size zero.
  EXPECT_EQ(saveNewFile(folder.path().string(), "data.bin", {}), (folder.path() / "data (1).bin").string());
  EXPECT_EQ(fs::file_size(folder.path() / "data (1).bin"), 0u);
}

// The received name "../../.bashrc" lands inside the downloads folder as "_.._.bashrc", and the
// missing "home/Downloads" folders are created on the way. The entry counts show that home holds
// only Downloads and Downloads holds only the new file, while the file outside is left alone.
TEST(SavedFiles, SavesOnlyInsideTheFolderCreatingItWhenMissing) {
  TempDir root;
  const fs::path downloads = root.path() / "home" / "Downloads";
  std::ofstream(root.path() / "bashrc-outside") << "keep";

  const std::string written = saveNewFile(downloads.string(), "../../.bashrc", bytes("payload"));
  EXPECT_EQ(written, (downloads / "_.._.bashrc").string());
  EXPECT_EQ(readFile(written), "payload");
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "home"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);

  // The leading dot is dropped, so the saved file is not hidden.
  const std::string hidden = saveNewFile(downloads.string(), ".profile", bytes("x"));
  EXPECT_EQ(hidden, (downloads / "profile").string());
  EXPECT_FALSE(fs::exists(downloads / ".profile"));
}

// Failures come as SaveFileError. A target that is a file is reported with its path in the
// message, and a folder that cannot be made below a file says "Cannot create the folder".
// ADD_FAILURE fails the test when no exception comes.
TEST(SavedFiles, FailuresSayWhatCouldNotBeDone) {
  TempDir root;
  std::ofstream(root.path() / "a-file") << "not a folder";
  try {
    saveNewFile((root.path() / "a-file").string(), "x.txt", bytes("x"));
    ADD_FAILURE() << "saved into a file";
  } catch (const SaveFileError& error) {
    EXPECT_NE(std::string(error.what()).find("a-file"), std::string::npos) << error.what();
  }
  try {
    saveNewFile((root.path() / "a-file" / "below").string(), "x.txt", bytes("x"));
    ADD_FAILURE() << "created a folder below a file";
  } catch (const SaveFileError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot create the folder"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace velmorin
