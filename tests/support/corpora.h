// Test material from outside the code. The full corpora (hundreds of real mail bodies, the XSS
// fixtures, the html5lib tree-construction suite) live beside the checkout in ../shared/corpora,
// or wherever VELMORIN_CORPORA_DIR points, and may be absent; a small sample of each kind lives
// in the project (tests/data/corpus) so the same checks always run on something. GTK-free.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if !defined(VELMORIN_CORPORA_DIR) || !defined(VELMORIN_TEST_DATA_DIR)
#error "VELMORIN_CORPORA_DIR and VELMORIN_TEST_DATA_DIR must name the corpus folders"
#endif

namespace velmorin::testing {

// The full corpora's folder `kind` (mail-html, xss, html5lib-tree), if it is there.
inline std::optional<std::filesystem::path> fullCorpus(const std::string& kind) {
  const char* env = std::getenv("VELMORIN_CORPORA_DIR");
  const std::filesystem::path folder = std::filesystem::path(env != nullptr ? env : VELMORIN_CORPORA_DIR) / kind;
  if (!std::filesystem::is_directory(folder)) return std::nullopt;
  return folder;
}

// The project's own sample of the same kind: always there.
inline std::filesystem::path projectCorpus(const std::string& kind) {
  return std::filesystem::path(VELMORIN_TEST_DATA_DIR) / "corpus" / kind;
}

// The reason a full-corpus test skips, for GTEST_SKIP.
inline std::string noFullCorpus(const std::string& kind) {
  const char* env = std::getenv("VELMORIN_CORPORA_DIR");
  return "the full corpus '" + kind + "' is not at " + (env != nullptr ? env : VELMORIN_CORPORA_DIR) +
         " (set VELMORIN_CORPORA_DIR); the project's sample ran instead";
}

// The files of a folder (with that extension, if given), sorted by name.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder,
                                                  const std::string& extension = "") {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace velmorin::testing
