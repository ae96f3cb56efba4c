// Plain-text helpers of the reading pane: tidying a text body and splitting it into plain text
// and links.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/mail_uri.h"

namespace velmorin {

// One piece of a linkified body: plain text, or a link shown as a chip.
struct LinkifiedSegment {
  std::string text;             // the plain text; empty for a link
  std::optional<MailUri> link;  // set for a link
  bool isLink() const { return link.has_value(); }
  bool operator==(const LinkifiedSegment&) const = default;
};

// `text` split into plain segments and the http(s) and mailto links in it that the link policy
// allows. Angle brackets around a link are dropped; punctuation after it stays as text.
std::vector<LinkifiedSegment> linkifiedBody(std::string_view text);

}  // namespace velmorin
