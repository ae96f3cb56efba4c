/*
 * Builds the page the HTML body view loads. buildMailBodyDocument runs the raw HTML through the
 * bounded sanitiser. If that gives up, the page holds the body's readable text and is flagged.
 * Otherwise it parses the prepared HTML again, collects its img elements in document order, and
 * rewrites each `cid:` src either to a numbered address under the view's prefix or to a
 * broken-image picture. It writes the tree out only if something changed. wrapMailBodyDocument
 * then places the body inside a fixed page with the style sheet and, by default, a content
 * security policy.
 */
#include "features/mail/html_mail_body_document.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "core/html/html5_fragment.h"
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

// The prefix matches in any letter case, so "CID:part1" and "Cid:x" pass. A value shorter than
// four characters fails before any index is read.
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

}  // namespace

MailBodyDocument buildMailBodyDocument(std::string_view rawHtml, const std::vector<MailAttachment>& attachments,
                                       std::string_view urlPrefix, std::string_view brokenImageUrl) {
  // Both are worked out once from the raw input and handed to every resolveCidImage call below.
  const std::vector<MailAttachment> candidates = inlineImageCandidates(attachments);
  const std::size_t cidCount = countCidReferences(rawHtml);
  std::optional<std::string> prepared = prepareMailHtmlBounded(rawHtml);

  MailBodyDocument document;
  // On this path inlineImages stays empty: no `cid:` address is served for a readable-text page.
  if (!prepared) {
    document.readableText = true;
    document.html = wrapMailBodyDocument(readableTextHtml(rawHtml));
    return document;
  }

  // The prepared text is parsed again as the page will parse it, the cid: images are pointed at
  // the view's addresses in that tree, and the tree is written out again (the prepared text
  // reads back as itself, so nothing else changes).
  html5::Fragment fragment = html5::parseFragment(*prepared);
  bool changed = false;
  // The elements in document order.
  std::vector<std::uint32_t> images;
  // Pre-order walk from the fragment root, node 0. It descends to a first child when there is one;
  // otherwise it climbs until some node has a next sibling. Climbing back to node 0 ends the walk,
  // so nothing outside the root is visited. Images are only collected here, so the walk finishes
  // before any setAttributes call changes the tree.
  for (std::uint32_t id = fragment.nodes[0].firstChild; id != html5::kNoNode;) {
    const html5::Node& n = fragment.nodes[id];
    if (n.kind == html5::NodeKind::element && n.ns == html5::Namespace::html && n.tag == html5::Tag::img) {
      images.push_back(id);
    }
    if (n.firstChild != html5::kNoNode) {
      id = n.firstChild;
      continue;
    }
    while (id != html5::kNoNode && fragment.nodes[id].next == html5::kNoNode) {
      id = fragment.nodes[id].parent;
      if (id == 0) id = html5::kNoNode;
    }
    if (id != html5::kNoNode) id = fragment.nodes[id].next;
  }
  for (const std::uint32_t id : images) {
    const html5::Node& element = fragment.nodes[id];
    const std::optional<std::string_view> src = fragment.attribute(element, "src");
    if (!src || !startsWithCid(*src)) continue;

    const std::optional<MailAttachment> attachment = resolveCidImage(*src, attachments, candidates, cidCount);
    std::vector<std::pair<std::string, std::string>> replaced;
    if (attachment) {
      // Each attachment gets one number, its position in inlineImages. For example, images of
      // attachments A, B, A get prefix+"0", prefix+"1" and prefix+"0" again.
      auto found = std::find_if(
          document.inlineImages.begin(), document.inlineImages.end(),
          [&](const MailBodyDocument::InlineImage& image) { return image.attachment.id == attachment->id; });
      if (found == document.inlineImages.end()) {
        document.inlineImages.push_back(
            {std::string(urlPrefix) + std::to_string(document.inlineImages.size()), *attachment});
        found = std::prev(document.inlineImages.end());
      }
      // A resolved image keeps every attribute in its order; only a src outside any namespace
      // takes the new address.
      for (std::uint32_t i = 0; i < element.attributesCount; ++i) {
        const html5::Attribute& a = fragment.attributes[element.attributesBegin + i];
        const bool isSrc = a.ns == html5::AttributeNamespace::none && fragment.name(a) == "src";
        replaced.emplace_back(std::string(fragment.name(a)), isSrc ? found->url : std::string(fragment.value(a)));
      }
    } else {
      // An unresolved image keeps only its id among the old attributes. Its alt is emptied, and
      // the old alt, or else the `cid:` src, becomes the tooltip.
      const std::optional<std::string_view> alt = fragment.attribute(element, "alt");
      const std::optional<std::string_view> imageId = fragment.attribute(element, "id");
      replaced.emplace_back("src", std::string(brokenImageUrl));
      if (imageId) replaced.emplace_back("id", std::string(*imageId));
      replaced.emplace_back("class", "velmorin-broken-image");
      replaced.emplace_back("alt", "");
      replaced.emplace_back("title", std::string(alt ? *alt : *src));
    }
    fragment.setAttributes(id, replaced);
    changed = true;
  }
  // When no image was rewritten, the prepared text is used unchanged. If serialisation yields
  // nothing, the body is empty.
  std::string body = changed ? html5::serializeFragment(fragment, {}).value_or(std::string()) : std::move(*prepared);

  document.html = wrapMailBodyDocument(body);
  return document;
}

std::string wrapMailBodyDocument(std::string_view body, bool contentPolicy) {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
  // With default-src 'none', only images (cid, data, http, https) and inline styles may load. Base
  // URLs and form targets are refused.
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
