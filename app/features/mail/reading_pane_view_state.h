// What the reading pane derives from a loaded message before drawing it: the readable text,
// the smart card's value, the long-link count, the listed attachments, and the texts of
// attachment sizes and link chips. Pure functions; they never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/mail_models.h"
#include "core/text/mail_uri.h"
#include "features/mail/reading_pane_state.h"

namespace velmorin {

// Below this pane height the reply panel takes its compact form.
inline constexpr int kReadingCompactBelow = 760;

struct ReadingContent {
  bool hasHtml = false;               // the HTML body is not blank
  std::string readableText;           // what the text view shows (may be empty)
  std::optional<std::string> code;    // a verification code, exactly as written
  std::optional<std::string> amount;  // looked for only when there is no code
  std::size_t longLinks = 0;
  std::vector<MailAttachment> listedAttachments;  // those without a content id, in order
};

// The text body, or the text of the HTML body when the text body is blank; tidied and then
// entity-decoded (an HTML-derived text is thus decoded twice).
std::string readableMailText(const MailMessage& message);

ReadingContent readingContent(const MailMessage& message);

// A text body shows at most this many links as chips; later ones read as their address, so a
// body of tens of thousands of links does not become as many widgets.
inline constexpr std::size_t kMaxLinkChips = 300;

// The text view lays a paragraph out whole, in time that grows steeply with its length: a
// paragraph longer than this is broken at a space (or, with none, anywhere) for display.
inline constexpr std::size_t kMaxShownParagraph = 2048;

// Everything the pane derives from a message before drawing its body: its content, and the
// readable text split into plain text and links (at most kMaxLinkChips of them, paragraphs of
// at most kMaxShownParagraph bytes). Pure and
// self-contained, so a large message is prepared away from the main loop.
struct PreparedBody {
  ReadingContent content;
  std::shared_ptr<const std::vector<LinkifiedSegment>> segments;
};
PreparedBody prepareBody(const MailMessage& message);

// The smart card: a verification code (copied without hyphens and spaces), else an amount.
struct SmartCardValue {
  bool isCode = false;
  std::string shown;
  std::string copyValue;
  bool operator==(const SmartCardValue&) const = default;
};
std::optional<SmartCardValue> smartCardValue(const ReadingContent& content);

// "1023 B", "2 KB" (rounded), "1.5 MB" (one decimal); a negative size counts as 0.
std::string attachmentSizeText(std::int64_t sizeBytes);

bool isMailtoLink(const MailUri& link);
// The address of a mailto link; else the host without a leading "www.", followed by "/…"
// when the link has a path longer than "/" or a query.
std::string linkChipLabel(const MailUri& link);
// The link's text, cut to 200 characters and an ellipsis when longer.
std::string linkChipTooltip(const MailUri& link);

}  // namespace velmorin
