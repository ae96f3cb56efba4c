#include "features/mail/reading_pane_state.h"

#include "core/mail_html.h"
#include "core/text/ecma_text.h"

namespace velmorin {
namespace {

const ecma::Regex& blankLinesRe() {
  static const ecma::Regex re("\\n{3,}");
  return re;
}

const ecma::Regex& urlInText() {
  static const ecma::Regex re("<?((?:https?://|mailto:)[^" + std::string(ecma::kEcmaSpaceClass) + "<>\"]+)>?",
                              {.caseless = true});
  return re;
}

// The start of the trailing run of `[.,;:!?)\]]+$` (text.size() when there is none). Scanned
// from the end: a forward regex search costs quadratic time on a long run that is not
// trailing.
std::size_t trailingPunctuationStart(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && std::string_view(".,;:!?)]").find(text[start - 1]) != std::string_view::npos) --start;
  return start;
}

}  // namespace

std::string tidyMailText(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // A CR before the line feed belongs to the line end; a lone CR stays (and is trailing
    // white space only at a line's end, where trimming takes it anyway).
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.append(ecma::trimRightSpace(line));
    if (end == std::string_view::npos) break;
    lines += '\n';
    pos = end + 1;
  }
  return std::string(ecma::trimSpace(ecma::replaceAll(blankLinesRe(), lines, "\n\n")));
}

std::vector<LinkifiedSegment> linkifiedBody(std::string_view text) {
  std::vector<LinkifiedSegment> segments;
  const auto plain = [&](std::string_view part) {
    if (!part.empty()) segments.push_back(LinkifiedSegment{std::string(part), std::nullopt});
  };
  std::size_t emitted = 0;
  std::size_t from = 0;
  while (const auto match = urlInText().search(text, from)) {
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
