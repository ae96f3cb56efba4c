// Readable plain text from message bodies: character references and HTML markup. Pattern-based
// on purpose (no HTML parsing); every function accepts any text and never fails.
#pragma once

#include <string>
#include <string_view>

namespace velmorin {

// Numeric character references (decimal, or hexadecimal with a lower-case x) to characters,
// then seven named entities in a fixed order: &nbsp; (to a plain space), &amp;, &lt;, &gt;,
// &quot;, &#39;, &apos;. No other named entity is decoded.
std::string decodeMailEntities(std::string_view text);

// An HTML body to plain text: script and style elements removed, br and the ends of block
// elements as line feeds, other tags removed, entities decoded, blank-line runs collapsed to
// one blank line, trimmed.
std::string stripHtmlToText(std::string_view html);

// CR LF pairs to line feeds, trailing white space removed from every line, at most one blank
// line in a row, trimmed.
std::string tidyMailText(std::string_view text);

}  // namespace velmorin
