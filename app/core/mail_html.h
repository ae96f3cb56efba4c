// Safe HTML from a message's HTML body, and the one link policy of the client.
#pragma once

#include <string>
#include <string_view>

namespace velmorin {

// The body parsed as an HTML fragment (in a div), cleaned and serialised again: script, style,
// iframe, object, embed, form, input, button, meta and link elements removed with their
// content; event-handler attributes removed; link, image and style values that are not allowed
// removed. Any input yields HTML (possibly empty), in time linear in its length.
std::string prepareMailHtml(std::string_view html);

// Links the client follows: in-document anchors ("#..."), mailto: and tel: links, and http(s)
// links with a host.
bool isAllowedMailLink(std::string_view value);

// Image sources the client shows: cid: references to message parts, data:image/ URIs, and
// http(s) URLs with a host.
bool isAllowedMailImage(std::string_view value);

}  // namespace velmorin
