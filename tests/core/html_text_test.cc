#include "core/html_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/text/unicode.h"
#include "features/mail/reading_pane_state.h"

namespace velmorin {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(DecodeMailEntities, NumericAndNamedReferences) {
  const Case cases[] = {
      {"&#65;&#x42;", "AB"},
      {"&#X42;", "&#X42;"},      // only a lower-case x opens a hexadecimal reference
      {"&#0;", "&#0;"},          // zero stays
      {"&#55296;", "&#55296;"},  // a surrogate stays
      {"&#xDFFF;", "&#xDFFF;"},
      {"&#1114112;", "&#1114112;"},        // above U+10FFFF stays
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself decodes
      {"&#99999999999999999999999;", "&#99999999999999999999999;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#00065;", "A"},
      {"&#65", "&#65"},   // no semicolon: no reference
      {"&nbsp;", " "},    // a plain space, not U+00A0
      {"&amp;lt;", "<"},  // decoded twice by the fixed order
      {"&amp;quot;", "\""},
      {"&amp;#39;", "'"},
      {"&amp;nbsp;", "&nbsp;"},
      {"&amp;#65;", "&#65;"},  // the numeric pass ran before &amp;
      {"&#38;amp;", "&"},      // ... so its result is decoded by the named pass
      {"&lt;b&gt; &quot;x&quot; &#39;y&apos;", "<b> \"x\" 'y'"},
      {"&mdash; &euro; &AMP;", "&mdash; &euro; &AMP;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeMailEntities(c.input), c.expected) << c.input;
}

TEST(StripHtmlToText, Markup) {
  const Case cases[] = {
      {"a<br>b", "a\nb"},
      {"a<BR/>b", "a\nb"},
      {"a<br />b", "a\nb"},
      {"a<br\xC2\xA0/>b", "a\nb"},  // ECMAScript \s includes the no-break space
      {"a<br class=x>b", "ab"},     // a br with an attribute is an ordinary tag
      {"<p>one</p><p>two</p>", "one\ntwo"},
      {"<p>one</p >two", "onetwo"},  // not a block end
      {"<DIV>a</DIV><h1>b</H1><li>c</li>d", "a\nb\nc\nd"},
      {"<h7>a</h7>b", "ab"},
      {"<STYLE>p{}</style>text", "text"},
      {"<style type=\"x\">a</STYLE>b<script>c</script >d</script>e", "be"},
      {"<script>alert(1)", "alert(1)"},  // unclosed: only the opening tag goes
      {"<script>a</style>b", "ab"},      // the closing tag must have the same name
      {"<scripts>x</scripts></script>y", "y"},
      {"<\xC5\xBF"
       "cript>x</\xC5\xBF"
       "cript>y",
       "xy"},                               // U+017F does not fold to s
      {"<a title=\"x>y\">z</a>", "y\">z"},  // a greater-than sign ends the tag early
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      {"a\n\n\n\n\nb", "a\n\nb"},
      {"a\n  \n  \nb", "a\n  \n  \nb"},  // lines are not trimmed
      {"  <p>x</p>\xC2\xA0\n", "x"},
      {"&nbsp;x&nbsp;", "x"},
      {"<b>a &amp; b</b>", "a & b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stripHtmlToText(c.input), c.expected) << c.input;
}

// How the time grows with the number of openings: BM_StripHtmlToText_UnclosedScriptsGrowLinearly.
TEST(StripHtmlToText, ManyUnclosedScriptsKeepTheirText) {
  std::string html = "</script>";
  for (int i = 0; i < 20000; ++i) html += "<script><style>";
  html += "end";
  EXPECT_EQ(stripHtmlToText(html), "end");
}

// Shapes that make a backtracking pass retry from every position to the end of the text; each
// is a quarter of a megabyte, so a quadratic pass would not finish in any reasonable time.
TEST(StripHtmlToText, HostileShapesKeepTheirText) {
  const auto repeated = [](std::string_view unit) {
    std::string out;
    while (out.size() < 256 * 1024) out.append(unit);
    return out;
  };
  const std::string lt = repeated("<");
  const std::string ltA = repeated("<a ");
  const std::string scriptNoEnd = repeated("<script");
  const std::string brNoEnd = repeated("<br ");
  const std::string bareRefs = repeated("&#");
  const std::string hexNoEnd = repeated("&#x1");
  const std::string closeNoEnd = repeated("</p");
  const std::vector<Case> cases{
      {lt, lt},  // "<" with no ">" is text
      {ltA, std::string(text::trim(ltA))},
      {"a" + repeated("<style>") + "b", "ab"},  // no closing tag: the openings go as plain tags
      {scriptNoEnd, scriptNoEnd},
      {brNoEnd, std::string(text::trim(brNoEnd))},
      {bareRefs, bareRefs},
      {hexNoEnd, hexNoEnd},
      {closeNoEnd, closeNoEnd},
      {"a" + repeated("\n") + "b", "a\n\nb"},
      {repeated("<b>x</b>"), std::string(repeated("<b>x</b>").size() / 8, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(stripHtmlToText(c.input), c.expected) << c.input.substr(0, 16);
}

TEST(TidyMailText, LineEndsAndBlankLines) {
  const Case cases[] = {
      {"a  \r\nb\t\r\n\r\n\r\n\r\nc", "a\nb\n\nc"},
      {"a\n \n\t\n\xC2\xA0\nb", "a\n\nb"},  // white-space-only lines empty, then collapse
      {"a\rb", "a\rb"},                     // a lone carriage return stays
      {"a\r\r\nb", "a\nb"},
      {"\xEF\xBB\xBF  text \xE2\x80\xA8", "text"},
      {"a \xC2\x85\nb", "a\nb"},  // U+0085 is Unicode white space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tidyMailText(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace velmorin
