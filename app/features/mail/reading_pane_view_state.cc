/*
 * Turns a loaded message into what the reading pane draws. readingContent picks the readable text
 * and looks in it for a code or an amount. prepareBody then splits that text into plain runs and
 * link chips, caps the chip count and breaks over-long paragraphs. The remaining functions only
 * format attachment sizes and link chip labels and tooltips.
 */
#include "features/mail/reading_pane_view_state.h"

#include <cstdio>

#include "core/html_text.h"
#include "core/mail_intelligence.h"
#include "core/text/unicode.h"
#include "features/mail/reading_pane_state.h"

namespace velmorin {

namespace {

// Counted in code points, not bytes, by linkChipTooltip.
constexpr std::size_t kTooltipLimit = 200;

}  // namespace

std::string readableMailText(const MailMessage& message) {
  std::string source;
  // A body made only of whitespace counts as blank, so the HTML is used instead; with both blank,
  // an empty source goes through tidying and decoding.
  if (!text::trim(message.bodyText).empty()) {
    source = message.bodyText;
  } else if (!text::trim(message.bodyHtml).empty()) {
    source = stripHtmlToText(message.bodyHtml);
  }
  return decodeMailEntities(tidyMailText(source));
}

ReadingContent readingContent(const MailMessage& message) {
  ReadingContent content;
  content.hasHtml = !text::trim(message.bodyHtml).empty();
  content.readableText = readableMailText(message);
  content.code = extractVerificationCode(message.subject, content.readableText);
  // With both a code and an amount present, only the code is kept, so the smart card never has to
  // choose.
  if (!content.code) content.amount = extractAmount(message.subject, content.readableText);
  content.longLinks = countLongLinks(content.readableText);
  for (const auto& attachment : message.attachments) {
    // Attachments with a content id are left out of the listed ones.
    if (attachment.contentId.empty()) content.listedAttachments.push_back(attachment);
  }
  return content;
}

namespace {

// `text` with a line break put in wherever a paragraph would pass the limit: at its last space,
// else at a character boundary. `sinceBreak` carries the paragraph's length between segments.
std::string breakLongParagraphs(const std::string& text, std::size_t& sinceBreak) {
  std::string out;
  out.reserve(text.size());
  std::size_t lastSpace = std::string::npos;  // in `out`, within the current paragraph
  for (char c : text) {
    if (c == '\n') {
      sinceBreak = 0;
      lastSpace = std::string::npos;
    } else if (sinceBreak >= kMaxShownParagraph && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      if (lastSpace != std::string::npos) {
        // The last space becomes the break, and the bytes written since that space start the new
        // paragraph's count: with the space at index 2000 of a 2048-byte paragraph, 47 bytes carry
        // over.
        out[lastSpace] = '\n';
        sinceBreak = out.size() - lastSpace - 1;
      } else {
        out += '\n';
        sinceBreak = 0;
      }
      lastSpace = std::string::npos;
    }
    if (c == ' ') lastSpace = out.size();
    out += c;
    if (c != '\n') ++sinceBreak;
  }
  return out;
}

}  // namespace

PreparedBody prepareBody(const MailMessage& message) {
  PreparedBody prepared;
  prepared.content = readingContent(message);
  std::vector<LinkifiedSegment> segments;
  std::size_t links = 0;
  for (LinkifiedSegment& segment : linkifiedBody(prepared.content.readableText)) {
    // Past the 300th link, the link becomes plain text with its address and is then merged into
    // the neighbouring text like any other plain piece.
    if (segment.isLink() && ++links > kMaxLinkChips) segment = LinkifiedSegment{segment.link->toString(), std::nullopt};
    // Neighbouring plain pieces join, so the text view gets one insertion per run of text.
    if (!segment.isLink() && !segments.empty() && !segments.back().isLink()) {
      segments.back().text += segment.text;
      continue;
    }
    segments.push_back(std::move(segment));
  }
  std::size_t sinceBreak = 0;
  for (LinkifiedSegment& segment : segments) {
    if (segment.isLink()) {
      // A chip adds one to the paragraph's length, so a run of chips alone never forces a break.
      ++sinceBreak;
    } else {
      segment.text = breakLongParagraphs(segment.text, sinceBreak);
    }
  }
  prepared.segments = std::make_shared<const std::vector<LinkifiedSegment>>(std::move(segments));
  return prepared;
}

std::optional<SmartCardValue> smartCardValue(const ReadingContent& content) {
  if (content.code) {
    std::string copy;
    for (char c : *content.code) {
      // For example, "123-456" is shown as written and copied as "123456".
      if (c != '-' && c != ' ') copy += c;
    }
    return SmartCardValue{true, *content.code, copy};
  }
  if (content.amount) return SmartCardValue{false, *content.amount, *content.amount};
  return std::nullopt;
}

std::string attachmentSizeText(std::int64_t sizeBytes) {
  const std::int64_t size = sizeBytes < 0 ? 0 : sizeBytes;
  char buffer[48];
  if (size < 1024) {
    std::snprintf(buffer, sizeof buffer, "%lld B", static_cast<long long>(size));
  } else if (size < 1024 * 1024) {
    // Half a kilobyte rounds up.
    std::snprintf(buffer, sizeof buffer, "%lld KB", static_cast<long long>((size + 512) / 1024));
  } else {
    // Whole tenths, half up, printed by hand: the decimal point does not depend on the process locale.
    constexpr std::int64_t kMiB = 1024 * 1024;
    // For 1572864 bytes (1.5 MiB): 1 × 10 plus (524288 × 10 + 524288) / 1048576 = 5 gives 15
    // tenths, printed "1.5 MB".
    const std::int64_t tenths = size / kMiB * 10 + (size % kMiB * 10 + kMiB / 2) / kMiB;
    std::snprintf(buffer, sizeof buffer, "%lld.%lld MB", static_cast<long long>(tenths / 10),
                  static_cast<long long>(tenths % 10));
  }
  return buffer;
}

bool isMailtoLink(const MailUri& link) { return link.scheme == "mailto"; }

std::string linkChipLabel(const MailUri& link) {
  if (isMailtoLink(link)) return link.path;
  std::string host = link.host;
  if (host.starts_with("www.")) host.erase(0, 4);
  // A bare "/" path with no query shows only the host.
  if (link.path.size() > 1 || link.query) host += "/\u2026";
  return host;
}

std::string linkChipTooltip(const MailUri& link) {
  std::string text = link.toString();
  const std::size_t cut = text::codePointPrefixBytes(text, kTooltipLimit);
  if (cut >= text.size()) return text;
  text.resize(cut);
  return text + "\u2026";
}

}  // namespace velmorin
