// Message text core: HTML preparation and plain text over the real mail corpus, large and
// deeply nested messages, and link and code extraction on real text.
//
// The corpus folder is VELMORIN_CORPORA_DIR/mail-html (default: ../shared/corpora beside the
// repository). Compare with the peer libraries: bench/peers/run.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/html5_mail_paths.h"
#include "core/html_text.h"
#include "core/mail_html.h"
#include "core/mail_intelligence_extraction.h"
#include "features/mail/reading_pane_state.h"

namespace {

std::filesystem::path corporaDir() {
  if (const char* env = std::getenv("VELMORIN_CORPORA_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path() / "../../shared/corpora";
}

const std::vector<std::string>& mailHtml() {
  static const std::vector<std::string> bodies = [] {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corporaDir() / "mail-html")) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> loaded;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      loaded.push_back(content.str());
    }
    return loaded;
  }();
  return bodies;
}

std::size_t totalBytes(const std::vector<std::string>& texts) {
  std::size_t total = 0;
  for (const auto& text : texts) total += text.size();
  return total;
}

const std::vector<std::string>& mailText() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> stripped;
    for (const auto& html : mailHtml()) stripped.push_back(velmorin::stripHtmlToText(html));
    return stripped;
  }();
  return texts;
}

// About 2 MB of real mail HTML in one message.
const std::string& largeMessage() {
  static const std::string message = [] {
    std::string joined;
    while (joined.size() < 2 * 1024 * 1024) {
      for (const auto& html : mailHtml()) {
        joined += html;
        if (joined.size() >= 2 * 1024 * 1024) break;
      }
    }
    return joined;
  }();
  return message;
}

const std::string& nestedMessage() {
  static const std::string message = [] {
    std::string html;
    for (int i = 0; i < 100000; ++i) html += "<div>";
    html += "deep";
    for (int i = 0; i < 100000; ++i) html += "</div>";
    return html;
  }();
  return message;
}

template <typename Function>
void overTexts(benchmark::State& state, const std::vector<std::string>& texts, Function function) {
  if (texts.empty()) {
    state.SkipWithError("no corpus: set VELMORIN_CORPORA_DIR");
    return;
  }
  for (auto _ : state) {
    for (const auto& text : texts) benchmark::DoNotOptimize(function(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(totalBytes(texts)));
}

void BM_PrepareMailHtml_Corpus(benchmark::State& state) {
  overTexts(state, mailHtml(), [](const std::string& html) { return velmorin::prepareMailHtml(html); });
  // The bodies (and their bytes) that the fast parser declines, prepared by the general parser.
  std::size_t declined = 0;
  std::size_t declinedBytes = 0;
  for (const auto& html : mailHtml()) {
    if (!velmorin::html5::prepareMailHtmlFastOnly(html)) {
      ++declined;
      declinedBytes += html.size();
    }
  }
  state.counters["fallback_bodies"] = static_cast<double>(declined);
  state.counters["fallback_bytes"] = static_cast<double>(declinedBytes);
}
BENCHMARK(BM_PrepareMailHtml_Corpus)->Unit(benchmark::kMillisecond);

// The same with the general parser alone (the path for declined input).
void BM_PrepareMailHtml_Corpus_GeneralParser(benchmark::State& state) {
  overTexts(state, mailHtml(), [](const std::string& html) { return velmorin::html5::prepareMailHtmlWithGumbo(html); });
}
BENCHMARK(BM_PrepareMailHtml_Corpus_GeneralParser)->Unit(benchmark::kMillisecond);

void BM_StripHtmlToText_Corpus(benchmark::State& state) {
  overTexts(state, mailHtml(), [](const std::string& html) { return velmorin::stripHtmlToText(html); });
}
BENCHMARK(BM_StripHtmlToText_Corpus)->Unit(benchmark::kMillisecond);

void BM_PrepareMailHtml_2MB(benchmark::State& state) {
  overTexts(state, {largeMessage()}, [](const std::string& html) { return velmorin::prepareMailHtml(html); });
}
BENCHMARK(BM_PrepareMailHtml_2MB)->Unit(benchmark::kMillisecond);

void BM_StripHtmlToText_2MB(benchmark::State& state) {
  overTexts(state, {largeMessage()}, [](const std::string& html) { return velmorin::stripHtmlToText(html); });
}
BENCHMARK(BM_StripHtmlToText_2MB)->Unit(benchmark::kMillisecond);

void BM_PrepareMailHtml_Nested100k(benchmark::State& state) {
  overTexts(state, {nestedMessage()}, [](const std::string& html) { return velmorin::prepareMailHtml(html); });
}
BENCHMARK(BM_PrepareMailHtml_Nested100k)->Unit(benchmark::kMillisecond);

void BM_StripHtmlToText_Nested100k(benchmark::State& state) {
  overTexts(state, {nestedMessage()}, [](const std::string& html) { return velmorin::stripHtmlToText(html); });
}
BENCHMARK(BM_StripHtmlToText_Nested100k)->Unit(benchmark::kMillisecond);

void BM_LinkifiedBody_CorpusText(benchmark::State& state) {
  overTexts(state, mailText(), [](const std::string& text) { return velmorin::linkifiedBody(text); });
}
BENCHMARK(BM_LinkifiedBody_CorpusText)->Unit(benchmark::kMillisecond);

void BM_ExtractVerificationCode_CorpusText(benchmark::State& state) {
  overTexts(state, mailText(),
            [](const std::string& text) { return velmorin::extractVerificationCode("Your sign-in", text); });
}
BENCHMARK(BM_ExtractVerificationCode_CorpusText)->Unit(benchmark::kMillisecond);

void BM_ExtractAmount_CorpusText(benchmark::State& state) {
  overTexts(state, mailText(), [](const std::string& text) { return velmorin::extractAmount("", text); });
}
BENCHMARK(BM_ExtractAmount_CorpusText)->Unit(benchmark::kMillisecond);

void BM_ExtractLinks_CorpusText(benchmark::State& state) {
  overTexts(state, mailText(), [](const std::string& text) { return velmorin::extractLinks(text); });
}
BENCHMARK(BM_ExtractLinks_CorpusText)->Unit(benchmark::kMillisecond);

}  // namespace
