#include "features/mail/html_mail_body_document.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <optional>

#include "core/mail_html.h"

namespace velmorin {

namespace {

// The look of every body: the card's text style, images no wider than the card, link colour.
// The page never scrolls vertically (the view is as tall as its content).
constexpr const char* kStyleSheet =
    "html{overflow-y:hidden;overflow-x:auto;background-color:#FFFFFF}"
    "body{margin:14px 18px;color:#202126;font-size:15px;line-height:1.55;font-family:sans-serif;"
    "overflow-wrap:break-word}"
    "img{max-width:100%;height:auto}"
    "a{color:#405BDD}"
    "img.velmorin-broken-image{width:22px;height:22px;vertical-align:middle}"
    // An inline image whose bytes are still on their way: a box 48 high with a small spinner.
    "img.velmorin-loading{min-width:48px;min-height:48px;background:url(\"data:image/svg+xml,"
    "%3Csvg xmlns='http://www.w3.org/2000/svg' width='20' height='20' viewBox='0 0 20 20'%3E"
    "%3Ccircle cx='10' cy='10' r='8' fill='none' stroke='%23405BDD' stroke-width='2' "
    "stroke-linecap='round' stroke-dasharray='34 16'%3E%3CanimateTransform attributeName='transform' "
    "type='rotate' from='0 10 10' to='360 10 10' dur='0.9s' repeatCount='indefinite'/%3E"
    "%3C/circle%3E%3C/svg%3E\") center/20px 20px no-repeat}";

bool startsWithCid(std::string_view value) {
  if (value.size() < 4) return false;
  const std::string_view prefix = "cid:";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string escapeAttribute(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A replacement of the source text between two offsets.
struct Edit {
  std::size_t start;
  std::size_t end;
  std::string text;
};

}  // namespace

MailBodyDocument buildMailBodyDocument(std::string_view rawHtml, const std::vector<MailAttachment>& attachments,
                                       std::string_view urlPrefix, std::string_view brokenImageUrl) {
  const std::vector<MailAttachment> candidates = inlineImageCandidates(attachments);
  const std::size_t cidCount = countCidReferences(rawHtml);
  const std::string prepared = prepareMailHtml(rawHtml);

  MailBodyDocument document;
  std::vector<Edit> edits;

  // The prepared text is parsed again as the page will parse it; the parser reports where each
  // tag and attribute value stands in the text, so only those pieces are rewritten.
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, prepared.data(), prepared.size());
  const char* base = prepared.data();
  const auto offsetOf = [&](const GumboStringPiece& piece) { return static_cast<std::size_t>(piece.data - base); };
  const auto inSource = [&](const GumboStringPiece& piece) {
    return piece.data != nullptr && piece.length > 0 && piece.data >= base &&
           piece.data + piece.length <= base + prepared.size();
  };

  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    for (unsigned i = element.children.length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
    if (element.tag != GUMBO_TAG_IMG || element.tag_namespace != GUMBO_NAMESPACE_HTML) continue;
    const GumboAttribute* src = gumbo_get_attribute(&element.attributes, "src");
    if (src == nullptr || !startsWithCid(src->value)) continue;

    const std::optional<MailAttachment> attachment = resolveCidImage(src->value, attachments, candidates, cidCount);
    if (attachment) {
      if (!inSource(src->original_value)) continue;
      auto found = std::find_if(
          document.inlineImages.begin(), document.inlineImages.end(),
          [&](const MailBodyDocument::InlineImage& image) { return image.attachment.id == attachment->id; });
      if (found == document.inlineImages.end()) {
        document.inlineImages.push_back(
            {std::string(urlPrefix) + std::to_string(document.inlineImages.size()), *attachment});
        found = std::prev(document.inlineImages.end());
      }
      const std::size_t start = offsetOf(src->original_value);
      edits.push_back({start, start + src->original_value.length, "\"" + escapeAttribute(found->url) + "\""});
    } else {
      if (!inSource(element.original_tag)) continue;
      const GumboAttribute* alt = gumbo_get_attribute(&element.attributes, "alt");
      const GumboAttribute* id = gumbo_get_attribute(&element.attributes, "id");
      const std::string_view tooltip = alt != nullptr ? alt->value : src->value;
      std::string tag = "<img src=\"" + escapeAttribute(brokenImageUrl) + "\"";
      if (id != nullptr) tag += " id=\"" + escapeAttribute(id->value) + "\"";
      tag += " class=\"velmorin-broken-image\" alt=\"\" title=\"" + escapeAttribute(tooltip) + "\">";
      const std::size_t start = offsetOf(element.original_tag);
      edits.push_back({start, start + element.original_tag.length, std::move(tag)});
    }
  }
  gumbo_destroy_output(&options, output);

  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::string body;
  body.reserve(prepared.size());
  std::size_t done = 0;
  for (const Edit& edit : edits) {
    if (edit.start < done) continue;  // never overlapping; kept safe all the same
    body.append(prepared, done, edit.start - done);
    body += edit.text;
    done = edit.end;
  }
  body.append(prepared, done, std::string::npos);

  document.html = wrapMailBodyDocument(body);
  return document;
}

std::string wrapMailBodyDocument(std::string_view body, bool contentPolicy) {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
  if (contentPolicy) {
    html +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "img-src cid: data: http: https:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">";
  }
  html += "<style>";
  html += kStyleSheet;
  html += "</style></head><body>";
  html += body;
  html += "</body></html>";
  return html;
}

}  // namespace velmorin
