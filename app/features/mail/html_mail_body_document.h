// The document the HTML body view loads: the prepared body inside a page of our own, with
// inline `cid:` images pointed at addresses the view serves itself. GTK-free.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/models/mail_models.h"

namespace velmorin {

struct MailBodyDocument {
  struct InlineImage {
    std::string url;  // what the document asks for
    MailAttachment attachment;
  };
  std::string html;
  // One entry per attachment shown inline, in order of first use.
  std::vector<InlineImage> inlineImages;
  // The body was too large or too intricate to prepare as HTML within its budget
  // (prepareMailHtmlBounded): `html` shows its readable text instead.
  bool readableText = false;
};

// `rawHtml` prepared by the sanitiser (or its readable text, see `readableText`); each img whose src is a `cid:`
// reference that resolves to an attachment gets `urlPrefix` followed by a number for that attachment as its src (the
// same number for the same attachment); one that does not resolve is replaced by a 22 pixel
// `brokenImageUrl` picture whose tooltip is its alt text, or its src when it has no alt.
MailBodyDocument buildMailBodyDocument(std::string_view rawHtml, const std::vector<MailAttachment>& attachments,
                                       std::string_view urlPrefix, std::string_view brokenImageUrl);

// `body` inside the page: the page's style sheet, and a content security policy that allows no
// scripts, frames, objects, fonts or connections (only images and inline styles), unless
// `contentPolicy` is false.
std::string wrapMailBodyDocument(std::string_view body, bool contentPolicy = true);

}  // namespace velmorin
