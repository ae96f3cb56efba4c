// What the reading pane derives from a body before drawing it, for bodies up to 5 MB: the
// readable text with the smart card's value and the long-link count (readingContent), and the
// text view's link segments (linkifiedBody). Today both run on the main loop on every rebuild of
// the pane, so their time is a main-loop stall. Families: ordinary HTML mail, ordinary plain
// text, and shapes built against the text passes (unclosed tags, unclosed script/style, bare
// "&#", digits and currency signs, link prefixes, blank-line runs). Pure functions: no display
// is needed, the file only shares the view benchmarks' binary. Counter: mb (input size).
#include <benchmark/benchmark.h>

#include <string>

#include "core/models/mail_models.h"
#include "features/mail/reading_pane_state.h"
#include "features/mail/reading_pane_view_state.h"
#include "support/sample_mail.h"

namespace velmorin {
namespace {

using namespace velmorin::testing;

enum Family : int {
  kOrdinaryHtml,
  kOrdinaryText,
  kUnclosedTags,     // "<" with no ">"
  kUnclosedStyle,    // "<style>" with no closing tag
  kBareReferences,   // "&#" with no digits
  kDigitsAndSpaces,  // a digit run with no currency
  kCurrencySigns,    // "$" with no digit
  kLinkPrefixes,     // "http://" over and over
  kBlankLines,       // nothing but line feeds and spaces
};

MailMessage message(int family, std::size_t bytes) {
  MailMessage m;
  m.subject = "Your statement";
  switch (family) {
    case kOrdinaryHtml:
      m.bodyHtml = newsletterHtml(bytes);
      break;
    case kOrdinaryText:
      m.bodyText = reportText(bytes);
      break;
    case kUnclosedTags:
      m.bodyHtml = repeated("<", bytes);
      break;
    case kUnclosedStyle:
      m.bodyHtml = "x" + repeated("<style>", bytes);
      break;
    case kBareReferences:
      m.bodyHtml = repeated("&#", bytes);
      break;
    case kDigitsAndSpaces:
      m.bodyText = repeated("1 ", bytes);
      break;
    case kCurrencySigns:
      m.bodyText = repeated("$", bytes);
      break;
    case kLinkPrefixes:
      m.bodyText = repeated("http://", bytes);
      break;
    case kBlankLines:
      m.bodyText = "a" + repeated(" \n", bytes) + "b";
      break;
    default:
      break;
  }
  return m;
}

void BM_ReadingContent(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(1)) * 1024;
  const MailMessage m = message(static_cast<int>(state.range(0)), bytes);
  for (auto _ : state) benchmark::DoNotOptimize(readingContent(m));
  state.counters["mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void BM_LinkifiedBody(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(1)) * 1024;
  const std::string text = readableMailText(message(static_cast<int>(state.range(0)), bytes));
  for (auto _ : state) benchmark::DoNotOptimize(linkifiedBody(text));
  state.counters["mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"family", "kb"});
  for (int family = kOrdinaryHtml; family <= kBlankLines; ++family) {
    for (const int kb : {256, 1024, 5120}) b->Args({family, kb});
  }
  b->Unit(benchmark::kMillisecond)->Iterations(1);
}

BENCHMARK(BM_ReadingContent)->Apply(sizes);
BENCHMARK(BM_LinkifiedBody)->Apply(sizes);

}  // namespace
}  // namespace velmorin
