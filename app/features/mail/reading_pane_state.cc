#include "features/mail/reading_pane_state.h"

#include "core/mail_html.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace velmorin {
namespace {

const text::Regex kUrlInText("<?((?:https?://|mailto:)[^\\s<>\"]+)>?", {.caseless = true});

// The start of the trailing run of `[.,;:!?)\]]+$` (text.size() when there is none). Scanned
// from the end: a forward regex search costs quadratic time on a long run that is not
// trailing.
std::size_t trailingPunctuationStart(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && std::string_view(".,;:!?)]").find(text[start - 1]) != std::string_view::npos) --start;
  return start;
}

}  // namespace

std::vector<LinkifiedSegment> linkifiedBody(std::string_view text) {
  std::vector<LinkifiedSegment> segments;
  const auto plain = [&](std::string_view part) {
    if (!part.empty()) segments.push_back(LinkifiedSegment{std::string(part), std::nullopt});
  };
  std::size_t emitted = 0;
  std::size_t from = 0;
  while (const auto match = kUrlInText.search(text, from)) {
    from = match->end();
    const std::string_view captured = match->group(text, 1);
    const std::size_t cut = trailingPunctuationStart(captured);
    const std::string_view link = captured.substr(0, cut);
    if (!isAllowedMailLink(link)) continue;
    auto uri = parseMailUri(link);
    if (!uri) continue;
    plain(text.substr(emitted, match->start() - emitted));
    segments.push_back(LinkifiedSegment{{}, std::move(uri)});
    plain(captured.substr(cut));
    emitted = match->end();
  }
  plain(text.substr(emitted));
  return segments;
}

}  // namespace velmorin
