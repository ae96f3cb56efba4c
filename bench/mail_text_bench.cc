// Message text core: HTML preparation and plain text over the real mail corpus, large and
// deeply nested messages, and link and code extraction on real text.
//
// The corpus folder is VELMORIN_CORPORA_DIR/mail-html (default: ../shared/corpora beside the
// repository). Compare with the peer libraries: bench/peers/run.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/html_text.h"
#include "core/mail_html.h"
#include "core/mail_intelligence_extraction.h"
#include "features/mail/reading_pane_state.h"

namespace {

std::filesystem::path corporaDir() {
  if (const char* env = std::getenv("VELMORIN_CORPORA_DIR")) return env;
  return VELMORIN_CORPORA_DIR;
}

const std::vector<std::string>& mailHtml() {
  static const std::vector<std::string> bodies = [] {
    std::vector<std::filesystem::path> files;
    // No corpus here: no bodies, and the benchmarks that need them say so.
    std::error_code error;
    for (std::filesystem::directory_iterator it(corporaDir() / "mail-html", error), end; !error && it != end;
         it.increment(error)) {
      files.push_back(it->path());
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

// About 2 MB of real mail HTML in one message; empty without the corpus.
const std::string& largeMessage() {
  static const std::string message = [] {
    constexpr std::size_t kBytes = std::size_t{2} << 20;
    std::string joined;
    if (mailHtml().empty()) return joined;
    while (joined.size() < kBytes) {
      for (const auto& html : mailHtml()) {
        joined += html;
        if (joined.size() >= kBytes) break;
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
}
BENCHMARK(BM_PrepareMailHtml_Corpus)->Unit(benchmark::kMillisecond);

// Inputs built to multiply their output or the parser's work, each about 1 MB: the worst of
// each family shows the bound (output bytes per input byte, and time). Families:
// 0: "<p>" + F formatting elements with distinct attributes + paragraphs (F = range(1));
// 1: N nested elements of one kind with text (N = range(1), kind by range(2));
// 2: a table around paragraphs and misnested text (foster parenting), repeated.
std::string hostileInput(int family, int size, int variant) {
  std::string html;
  const std::size_t target = 1 << 20;
  if (family == 0) {
    html = "<p>";
    for (int i = 0; i < size; ++i) html += "<b a" + std::to_string(i) + "=\"xxxxxxxxxx\">";
    while (html.size() < target) html += "<p>x</p>";
  } else if (family == 1) {
    static const char* kinds[] = {"<div>", "<b>", "<table><tr><td>", "<a><p>", "<svg><g>", "<li><ul>"};
    while (html.size() < target) {
      for (int i = 0; i < size && html.size() < target; ++i) html += kinds[variant];
      html += "text";
    }
  } else {
    while (html.size() < target) html += "<table><b>a<tr>b<td>c</b>d<p>e</table>";
  }
  return html;
}

void BM_PrepareMailHtml_Hostile(benchmark::State& state) {
  const std::string html = hostileInput(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                        static_cast<int>(state.range(2)));
  std::size_t output = 0;
  bool bounded = true;
  for (auto _ : state) {
    const auto prepared = velmorin::prepareMailHtmlBounded(html);
    bounded = prepared.has_value();
    output = prepared ? prepared->size() : 0;
    benchmark::DoNotOptimize(prepared);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
  state.counters["output_per_input"] = static_cast<double>(output) / static_cast<double>(html.size());
  state.counters["within_budget"] = bounded ? 1 : 0;
}
BENCHMARK(BM_PrepareMailHtml_Hostile)
    ->ArgNames({"family", "size", "kind"})
    ->Args({0, 12, 0})
    ->Args({0, 400, 0})
    ->Args({0, 5000, 0})
    ->Args({1, 100, 0})
    ->Args({1, 600, 0})
    ->Args({1, 100000, 0})
    ->Args({1, 600, 1})
    ->Args({1, 100000, 1})
    ->Args({1, 300, 2})
    ->Args({1, 100000, 2})
    ->Args({1, 100000, 3})
    ->Args({1, 100000, 4})
    ->Args({1, 100000, 5})
    ->Args({2, 0, 0})
    ->Unit(benchmark::kMillisecond);

void BM_StripHtmlToText_Corpus(benchmark::State& state) {
  overTexts(state, mailHtml(), [](const std::string& html) { return velmorin::stripHtmlToText(html); });
}
BENCHMARK(BM_StripHtmlToText_Corpus)->Unit(benchmark::kMillisecond);

// Unclosed script and style openings in a row: each opening looks ahead for its closing tag,
// so a pass that searched to the end of the text from every opening would be quadratic. One
// run times n and 10n openings side by side and fails when the larger takes more than 30 times
// as long (linear work gives about 10, quadratic about 100).
void BM_StripHtmlToText_UnclosedScriptsGrowLinearly(benchmark::State& state) {
  const auto unclosed = [](int openings) {
    std::string html = "</script>";
    for (int i = 0; i < openings; ++i) html += "<script><style>";
    return html + "end";
  };
  const std::string small = unclosed(4000);
  const std::string large = unclosed(40000);
  using Clock = std::chrono::steady_clock;
  Clock::duration smallTime{};
  Clock::duration largeTime{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(velmorin::stripHtmlToText(small));
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(velmorin::stripHtmlToText(large));
    smallTime += middle - start;
    largeTime += Clock::now() - middle;
  }
  const double ratio =
      static_cast<double>(largeTime.count()) / static_cast<double>(std::max<Clock::rep>(smallTime.count(), 1));
  state.counters["ratio_10n_to_n"] = ratio;
  if (ratio > 30) state.SkipWithError("10n unclosed openings take more than 30 times as long as n");
}
BENCHMARK(BM_StripHtmlToText_UnclosedScriptsGrowLinearly)->Unit(benchmark::kMillisecond);

void BM_PrepareMailHtml_2MB(benchmark::State& state) {
  if (largeMessage().empty()) {
    state.SkipWithError("no corpus: set VELMORIN_CORPORA_DIR");
    return;
  }
  overTexts(state, {largeMessage()}, [](const std::string& html) { return velmorin::prepareMailHtml(html); });
}
BENCHMARK(BM_PrepareMailHtml_2MB)->Unit(benchmark::kMillisecond);

void BM_StripHtmlToText_2MB(benchmark::State& state) {
  if (largeMessage().empty()) {
    state.SkipWithError("no corpus: set VELMORIN_CORPORA_DIR");
    return;
  }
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
