// The parser against the tree-construction tests of html5lib (the trees the HTML standard
// builds), for fragment parsing in a div with scripting off.
//
// Which tests apply:
// - every "#document-fragment" test whose context is a div (not the "#script-on" ones);
// - the "#document" tests (not "#script-on") compared through their body, where the document
//   parse places nothing where the fragment parse would place it differently: the document
//   holds only its doctype and html element, html only an empty head and the body, and the
//   document is in no-quirks mode (a "<!DOCTYPE html>") unless the input holds no table start
//   tag (the one rule of tree construction that depends on the mode); and white space before
//   the first content, which a document drops before its body starts and a fragment keeps, is
//   not in the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/html/html5_fragment.h"
#include "support/corpora.h"

namespace velmorin {
namespace {

struct TreeCase {
  std::string where;  // file:line
  std::string data;
  std::string expected;  // the fragment's nodes in the test format
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Depth of a "| " line (two spaces a level), or -1 for a continuation line of a text.
int depthOf(const std::string& line) {
  if (!line.starts_with("| ")) return -1;
  std::size_t spaces = 0;
  while (2 + spaces < line.size() && line[2 + spaces] == ' ') ++spaces;
  return static_cast<int>(spaces / 2);
}

bool containsCaseless(std::string text, std::string_view needle) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(needle) != std::string::npos;
}

// The body of a document test as a fragment's tree; none when the test does not apply.
std::optional<std::string> bodyOfDocument(const std::string& data, const std::vector<std::string>& lines) {
  std::string body;
  bool noQuirks = false;
  bool bodyAttributes = true;
  enum { beforeHtml, inHtml, inHead, inBody } where = beforeHtml;
  for (const std::string& line : lines) {
    const int depth = depthOf(line);
    if (depth == 0) {
      if (where == beforeHtml && line.starts_with("| <!DOCTYPE")) {
        noQuirks = line == "| <!DOCTYPE html>";
        continue;
      }
      if (where == beforeHtml && line == "| <html>") {
        where = inHtml;
        continue;
      }
      return std::nullopt;  // comments or a second node beside html
    }
    if (depth == 1) {
      if (where == inHtml && line == "|   <head>") {
        where = inHead;
        continue;
      }
      if (where == inHead && line == "|   <body>") {
        where = inBody;
        continue;
      }
      if (where == inHtml && line.find('=') != std::string::npos && line.find('<') == std::string::npos) continue;
      return std::nullopt;  // frameset, or nodes after the body
    }
    if (where != inBody) {
      if (where == inHead) return std::nullopt;  // the head holds something
      if (depth == -1) continue;
      return std::nullopt;
    }
    if (depth == -1) {
      body += line + "\n";
      continue;
    }
    if (depth == 2 && bodyAttributes && line.find('=') != std::string::npos && line[6] != '<' && line[6] != '"') {
      continue;  // an attribute of the body
    }
    bodyAttributes = false;
    if (depth == 1 || depth == 0) return std::nullopt;
    body += "| " + line.substr(6) + "\n";
  }
  if (where != inBody) return std::nullopt;
  if (!noQuirks && containsCaseless(data, "<table")) return std::nullopt;
  // White space ahead of the content (before <html>, <head> or <body>, or at the start).
  const std::size_t first = data.find_first_not_of(" \t\n\f\r");
  if (first != 0 && !data.empty()) return std::nullopt;
  // Text right after the doctype or an html/head/body tag starts with white space there too.
  for (const std::string_view tag : {"<html", "</head", "<body", "<head", "<!doctype"}) {
    std::string lower = data;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::size_t pos = lower.find(tag); pos != std::string::npos; pos = lower.find(tag, pos + 1)) {
      const std::size_t close = lower.find('>', pos);
      if (close != std::string::npos && close + 1 < lower.size() &&
          std::string(" \t\n\f\r").find(lower[close + 1]) != std::string::npos) {
        return std::nullopt;
      }
    }
  }
  return body;
}

std::vector<TreeCase> readCases(const std::filesystem::path& folder, std::size_t& documentTests,
                                std::size_t& fragmentTests) {
  std::vector<TreeCase> cases;
  for (const auto& path : testing::filesIn(folder, ".dat")) {
    const std::vector<std::string> lines = splitLines(testing::readFile(path));
    std::size_t i = 0;
    while (i < lines.size()) {
      if (lines[i] != "#data") {
        ++i;
        continue;
      }
      const std::size_t start = i;
      std::string data;
      std::optional<std::string> context;
      bool scriptOn = false;
      std::vector<std::string> document;
      std::string section = "#data";
      bool firstDataLine = true;
      for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == "#data") break;
        if (line == "#errors" || line == "#new-errors" || line == "#document-fragment" || line == "#document" ||
            line == "#script-on" || line == "#script-off") {
          section = line;
          if (line == "#script-on") scriptOn = true;
          continue;
        }
        if (section == "#data") {
          if (!firstDataLine) data += '\n';
          data += line;
          firstDataLine = false;
        } else if (section == "#document-fragment") {
          context = line;
        } else if (section == "#document") {
          document.push_back(line);
        }
      }
      while (!document.empty() && document.back().empty()) document.pop_back();
      if (scriptOn) continue;
      TreeCase c{path.filename().string() + ":" + std::to_string(start + 1), data, {}};
      if (context) {
        if (*context != "div") continue;
        for (const std::string& line : document) c.expected += line + "\n";
        ++fragmentTests;
      } else {
        const auto body = bodyOfDocument(data, document);
        if (!body) continue;
        c.expected = *body;
        ++documentTests;
      }
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

// Parses every applicable test of the folder and compares the trees; the counts of fragment and
// document tests read, for the caller to check that the folder was really read.
void expectStandardTrees(const std::filesystem::path& folder, std::size_t& fragmentTests, std::size_t& documentTests) {
  const std::vector<TreeCase> cases = readCases(folder, documentTests, fragmentTests);
  std::size_t failures = 0;
  for (const TreeCase& c : cases) {
    const html5::Fragment fragment = html5::parseFragment(c.data);
    const std::string tree = html5::dumpTree(fragment);
    if (tree != c.expected) {
      ++failures;
      ADD_FAILURE() << c.where << "\n#data\n" << c.data << "\n#expected\n" << c.expected << "#actual\n" << tree;
    }
  }
  std::cout << cases.size() << " tests (" << fragmentTests << " fragment, " << documentTests << " document), "
            << failures << " failed\n";
}

TEST(Html5Tree, BuildsTheStandardTreeForTheProjectSample) {
  std::size_t fragmentTests = 0;
  std::size_t documentTests = 0;
  expectStandardTrees(testing::projectCorpus("html5lib-tree"), fragmentTests, documentTests);
  EXPECT_GE(fragmentTests, 10u);
  EXPECT_GE(documentTests, 2u);
}

TEST(Html5Tree, BuildsTheStandardTreeForEveryApplicableTest) {
  const auto folder = testing::fullCorpus("html5lib-tree");
  if (!folder) GTEST_SKIP() << testing::noFullCorpus("html5lib-tree");
  std::size_t fragmentTests = 0;
  std::size_t documentTests = 0;
  expectStandardTrees(*folder, fragmentTests, documentTests);
  // The suite must really have been read.
  EXPECT_GT(fragmentTests, 10u);
  EXPECT_GT(documentTests, 1000u);
}

}  // namespace
}  // namespace velmorin
