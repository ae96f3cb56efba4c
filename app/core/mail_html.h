// Safe HTML from a message's HTML body, and the one link policy of the client.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/mail_models.h"

namespace velmorin {

// The body parsed as an HTML fragment (in a div), cleaned and serialised again: script, style,
// iframe, object, embed, form, input, button, meta and link elements removed with their
// content; noscript elements replaced by their content and comments left out (so that every
// parser, with scripting on or off, reads the output the same way); event-handler attributes
// removed; link, image and style values that are not allowed removed. The output reads back as
// itself: preparing it again changes nothing.
//
// The work and the output are bounded and linear in the input's length: none when the
// prepared HTML would pass kOutputBudgetBase + kOutputBudgetPerByte bytes per input byte, or its
// parsing passes its own budget (markup built to multiply itself); the body is then best shown
// as readable text (readableTextHtml).
std::optional<std::string> prepareMailHtmlBounded(std::string_view html);

constexpr std::size_t kOutputBudgetBase = 1 << 20;
constexpr std::size_t kOutputBudgetPerByte = 8;

// prepareMailHtmlBounded, or readableTextHtml when that gives none. Any input yields HTML
// (possibly empty).
std::string prepareMailHtml(std::string_view html);

// The body's readable text (stripHtmlToText) as HTML that keeps its line breaks.
std::string readableTextHtml(std::string_view html);

// Links the client follows: in-document anchors ("#..."), mailto: and tel: links, and http(s)
// links with a host.
bool isAllowedMailLink(std::string_view value);

// Image sources the client shows: cid: references to message parts, data:image/ URIs, and
// http(s) URLs with a host.
bool isAllowedMailImage(std::string_view value);

// Inline images of an HTML body: an img whose src is "cid:..." shows the bytes of an attachment.

// The attachments that may stand for an inline image by name or position: no content id, an
// image content type, downloadable; in message order.
std::vector<MailAttachment> inlineImageCandidates(const std::vector<MailAttachment>& attachments);

// How often "cid:" (any letter case) occurs in the raw HTML, markup included.
std::size_t countCidReferences(std::string_view rawHtml);

// The attachment that an img src beginning with "cid:" (any letter case) shows: by content id
// (downloadable attachments only), else an inline image candidate by file name (the whole
// reference, or its part before "@"), else the only candidate when the body has exactly one
// "cid:". None otherwise, and for a src that is no cid: reference.
std::optional<MailAttachment> resolveCidImage(std::string_view src, const std::vector<MailAttachment>& attachments,
                                              const std::vector<MailAttachment>& inlineCandidates,
                                              std::size_t cidCount);

}  // namespace velmorin
