// Sample mail for tests and benchmarks: attachments, and bodies of a chosen size built from one
// repeated unit (a size is met to within one unit). GTK-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/models/mail_models.h"

namespace velmorin::testing {

inline MailAttachment mailAttachment(std::string id, std::string filename, std::string contentType,
                                     std::string contentId, bool downloadable = true) {
  MailAttachment a;
  a.id = std::move(id);
  a.filename = std::move(filename);
  a.contentType = std::move(contentType);
  a.contentId = std::move(contentId);
  a.downloadable = downloadable;
  return a;
}

// `unit` again and again, up to at least `bytes`.
inline std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out.append(unit);
  return out;
}

// A newsletter: paragraphs with formatting and one link each.
inline std::string newsletterHtml(std::size_t bytes) {
  std::string html;
  for (int i = 0; html.size() < bytes; ++i) {
    html += "<p>Paragraph " + std::to_string(i) + " of the newsletter, <b>with</b> <a href=\"https://example.org/" +
            std::to_string(i) + "\">a link</a> and <i>some</i> text.</p>";
  }
  return html;
}

// A plain-text report: short lines, each with a link.
inline std::string reportText(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "Line " + std::to_string(i) + " of the report, see https://example.org/r/" + std::to_string(i) +
            " for details.\n";
  }
  return text;
}

// One paragraph without a line break.
inline std::string oneParagraph(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "word" + std::to_string(i) + " ";
  return text;
}

// 400 formatting elements with distinct attributes, open before paragraphs up to `bytes`: each
// paragraph reopens them all.
inline std::string reopenedFormatting(std::size_t bytes) {
  std::string html = "<p>";
  for (int i = 0; i < 400; ++i) html += "<b a" + std::to_string(i) + "=\"xxxxxxxxxx\">";
  while (html.size() < bytes) html += "<p>x</p>";
  return html;
}

// Twelve long formatting tags, each with 256 attributes, reopened in every one of `paragraphs`
// paragraphs ("<p>x0</p>", ... with `word` for x): as HTML this passes the sanitiser's output
// budget.
inline std::string overBudgetHtml(int paragraphs, const std::string& word = "x") {
  std::string html = "<p>";
  for (int b = 0; b < 12; ++b) {
    html += "<b";
    for (int i = 0; i < 256; ++i) html += " a" + std::to_string(i) + "=" + std::to_string(b);
    html += ">";
  }
  for (int i = 0; i < paragraphs; ++i) html += "<p>" + word + std::to_string(i) + "</p>";
  return html;
}

}  // namespace velmorin::testing
