// The sanitiser's parser on hostile input: the standard's tree where older parsers differ, one
// meaning for every reader of the output, references beyond Unicode, and bounded work and
// output for inputs built to multiply themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../fuzz/mail_html_invariants.h"
#include "core/html/html5_fragment.h"
#include "core/mail_html.h"
#include "support/sample_mail.h"

namespace velmorin {
namespace {

std::string tree(std::string_view html, bool scripting = false) {
  return html5::dumpTree(html5::parseFragment(html, {.scripting = scripting}));
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(MailHtmlParser, CurrentStandardWhereOlderParsersDiffer) {
  const std::pair<std::string, std::string> cases[] = {
      // dialog and search are closed by their end tags.
      {"<dialog><p>foo</dialog>bar", "| <dialog>\n|   <p>\n|     \"foo\"\n| \"bar\"\n"},
      {"<search><p>foo</search>bar", "| <search>\n|   <p>\n|     \"foo\"\n| \"bar\"\n"},
      // menuitem and isindex are ordinary elements.
      {"<menuitem>a<p>b", "| <menuitem>\n|   \"a\"\n|   <p>\n|     \"b\"\n"},
      {"<isindex prompt=x>", "| <isindex>\n|   prompt=\"x\"\n"},
      // A select keeps hr and other content.
      {"<select><option>a<hr><option>b</select>",
       "| <select>\n|   <option>\n|     \"a\"\n|   <hr>\n|   <option>\n|     \"b\"\n"},
      // A link around a table.
      {"<a><table><a></table>x", "| <a>\n|   <a>\n|   <table>\n| <a>\n|   \"x\"\n"},
      // An end tag that names no open element does not close an unknown one.
      {"<g></path>X", "| <g>\n|   \"X\"\n"},
      {"<svg><g></path>X", "| <svg svg>\n|   <svg g>\n|     \"X\"\n"},
  };
  for (const auto& [html, expected] : cases) EXPECT_EQ(tree(html), expected) << html;
  // And the prepared output keeps those shapes (less the elements the allow-list leaves out:
  // dialog, menuitem and unknown names unwrapped, isindex dropped).
  const std::pair<std::string, std::string> prepared[] = {
      {"<dialog><p>foo</dialog>bar", "<p>foo</p>bar"},
      {"<search><p>foo</search>bar", "<search><p>foo</p></search>bar"},
      {"<menuitem>a<p>b", "a<p>b</p>"},
      {"<isindex prompt=x>", ""},
      {"<select><option>a<hr></select>", "<select><option>a</option><hr></select>"},
      {"<g></path>X", "X"},
  };
  for (const auto& [html, expected] : prepared) EXPECT_EQ(prepareMailHtml(html), expected) << html;
}

TEST(MailHtmlParser, OneMeaningForEveryParser) {
  // With scripting on, noscript content is raw text; with it off, markup. The output has neither
  // noscript nor comments, so both parsers read the same harmless tree.
  const std::string payloads[] = {
      "<noscript><!--</noscript><img src=x onerror=alert(1)>--></noscript>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<noscript><style></noscript><img src=x onerror=alert(1)></style></noscript>",
      "<!--<img src=x onerror=alert(1)>--><p>a</p>",
      "<svg><title><noscript><!--</noscript><img src=x onerror=alert(1)>--></noscript></title></svg>",
  };
  for (const std::string& payload : payloads) {
    const std::string prepared = prepareMailHtml(payload);
    EXPECT_EQ(testing::mailHtmlViolation(prepared), "") << payload << "\n" << prepared;
    EXPECT_EQ(tree(prepared, false), tree(prepared, true)) << prepared;
    EXPECT_EQ(prepared.find("<!--"), std::string::npos) << prepared;
  }
  EXPECT_EQ(prepareMailHtml("<noscript><p>Enable images</p></noscript>x"), "<p>Enable images</p>x");
  EXPECT_EQ(prepareMailHtml("a<!-- note -->b"), "ab");
}

TEST(MailHtmlParser, PlaintextIsStable) {
  const std::string inputs[] = {
      "<plaintext>x",
      "<p>a<plaintext>b</plaintext>c",
      "<svg><title><plaintext>a</plaintext>b",
      "<table><tr><td>x</td><plaintext>y</table>",
      "<div><b>c<plaintext>&lt;<b>",
  };
  for (const std::string& input : inputs) {
    const std::string once = prepareMailHtml(input);
    EXPECT_EQ(prepareMailHtml(once), once) << input;
    EXPECT_LE(once.size(), input.size() + 40) << input;
  }
  EXPECT_EQ(prepareMailHtml("<plaintext>x"), "<plaintext>x");
  EXPECT_EQ(prepareMailHtml("<p>a<plaintext>b</plaintext>c"), "<p>a</p><plaintext>b</plaintext>c");
}

TEST(MailHtmlParser, NumericReferencesBeyondUnicode) {
  const std::pair<std::string, std::string> cases[] = {
      {"a&#11111111111;b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a&#xFFFFFFFF;bcd",
       "a\xEF\xBF\xBD"
       "bcd"},
      {"a&#x110000;b&#0;c&#xD800;d",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"
       "d"},
      {"<p title=\"&#99999999999999999999;x\">",
       "<p title=\"\xEF\xBF\xBD"
       "x\"></p>"},
      {"&#x80;&#150;&#x10FFFF;", "\xE2\x82\xAC\xE2\x80\x93\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [input, expected] : cases) {
    const std::string once = prepareMailHtml(input);
    EXPECT_EQ(once, expected) << input;
    EXPECT_EQ(testing::mailHtmlShapeViolation(input, once), "") << input;
  }
}

// `<p>` + `formatting` elements `<b aN="xxxxxxxxxx">` with distinct attribute names + `paragraphs` times
// `<p>x</p>`.
std::string formattingBomb(int formatting, int paragraphs) {
  std::string html = "<p>";
  for (int i = 0; i < formatting; ++i) html += "<b a" + std::to_string(i) + "=\"xxxxxxxxxx\">";
  for (int i = 0; i < paragraphs; ++i) html += "<p>x</p>";
  return html;
}

TEST(MailHtmlParser, OutputStaysLinearForFormattingBombs) {
  // 400 open formatting elements reopened in each of 1,000 paragraphs made 287 MB of output.
  const std::string bomb = formattingBomb(400, 1000);
  const auto start = std::chrono::steady_clock::now();
  const std::string prepared = prepareMailHtml(bomb);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LE(prepared.size(), kOutputBudgetBase + kOutputBudgetPerByte * bomb.size());
  EXPECT_EQ(count(prepared, "x</"), 1000u) << "every paragraph's text survives";
  EXPECT_EQ(testing::mailHtmlShapeViolation(bomb, prepared), "");
  // A generous bound, far from the seconds the unbounded parser took.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 5);
}

TEST(MailHtmlParser, BoundingKeepsEveryParagraph) {
  // 1,000 formatting elements and 3,000 paragraphs (45 KB) came out as one paragraph.
  const std::string bomb = formattingBomb(1000, 3000);
  const auto prepared = prepareMailHtmlBounded(bomb);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(count(*prepared, "x</"), 3000u);
}

TEST(MailHtmlParser, DeepNestingGoesBesideInsteadOfDropping) {
  // Past 512 levels, elements are placed beside their would-be parent: nothing is dropped.
  std::string html;
  for (int i = 0; i < 1000; ++i) html += "<div>" + std::to_string(i) + " ";
  const std::string prepared = prepareMailHtml(html);
  for (int i = 0; i < 1000; i += 37) EXPECT_NE(prepared.find(std::to_string(i) + " "), std::string::npos) << i;
  EXPECT_EQ(count(prepared, "<div>"), 1000u);
  EXPECT_EQ(prepareMailHtml(prepared), prepared);
  const html5::Fragment fragment = html5::parseFragment(prepared);
  std::size_t deepest = 0;
  for (const html5::Node& node : fragment.nodes) {
    std::size_t depth = 0;
    for (std::uint32_t p = node.parent; p != html5::kNoNode; p = fragment.nodes[p].parent) ++depth;
    deepest = std::max(deepest, depth);
  }
  EXPECT_LE(deepest, html5::kMaxTreeDepth + 1);
}

TEST(MailHtmlParser, NestedTablesAreStable) {
  for (const int depth : {300, 2000}) {
    std::string html;
    for (int i = 0; i < depth; ++i) html += "<table><tr><td>" + std::to_string(i);
    const std::string once = prepareMailHtml(html);
    EXPECT_EQ(prepareMailHtml(once), once) << depth;
    EXPECT_NE(once.find(std::to_string(depth - 1)), std::string::npos) << depth;
  }
}

TEST(MailHtmlParser, WorstCasesStayWithinBudgets) {
  // Shapes that cost quadratic time or output in a naive parser, each about 100 KB (the
  // benchmark runs larger ones).
  const std::pair<std::string_view, int> units[] = {
      {"<b><p>x</p>", 9000},  {"<div>", 20000},           {"</x>", 25000},
      {"<table>a", 12000},    {"<p><span><div>", 7000},   {"<a><p>", 16000},
      {"<svg><title>", 8000}, {"<select><option>", 6000}, {"<b x=1><i y=2><table>", 4500},
  };
  for (const auto& [unit, times] : units) {
    std::string html;
    for (int i = 0; i < times; ++i) html.append(unit);
    const auto start = std::chrono::steady_clock::now();
    const std::string prepared = prepareMailHtml(html);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::mailHtmlShapeViolation(html, prepared), "") << unit;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 10) << unit;
  }
}

TEST(MailHtmlParser, OverBudgetIsSignalledAndReadable) {
  // A long tag with many attributes reopened in every paragraph: past the output budget the
  // body is prepared as its readable text.
  const std::string html = testing::overBudgetHtml(3000, "y");
  EXPECT_FALSE(prepareMailHtmlBounded(html).has_value());
  const std::string prepared = prepareMailHtml(html);
  EXPECT_TRUE(prepared.starts_with("<div style=\"white-space: pre-wrap\">")) << prepared.substr(0, 80);
  EXPECT_NE(prepared.find("y2999"), std::string::npos);
  EXPECT_EQ(testing::mailHtmlShapeViolation(html, prepared), "");
}

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

TEST(MailHtmlParser, GeneratedTagSoupKeepsThePromises) {
  // Random mixtures of the pieces mail and hostile markup are made of, misnested on purpose:
  // the output is clean for parsers with scripting on and off, valid, bounded and stable.
  const char* pieces[] = {
      "<b>",
      "</b>",
      "<i>",
      "</i>",
      "<a href=\"https://x.example\">",
      "</a>",
      "<font size=2>",
      "</font>",
      "<p>",
      "</p>",
      "<div>",
      "</div>",
      "<span>",
      "</span>",
      "<table>",
      "</table>",
      "<tr>",
      "</tr>",
      "<td>",
      "</td>",
      "<th>",
      "<tbody>",
      "</tbody>",
      "<caption>",
      "<colgroup>",
      "<col>",
      "<ul>",
      "<li>",
      "</li>",
      "</ul>",
      "<dl>",
      "<dt>",
      "<dd>",
      "<h1>",
      "</h1>",
      "<h3>",
      "<br>",
      "</br>",
      "<hr>",
      "<img src=x onerror=y>",
      "<form>",
      "</form>",
      "<input>",
      "<button>",
      "</button>",
      "<center>",
      "<pre>",
      "\n",
      "text",
      " ",
      "&amp;",
      "&nbsp;",
      "<!--c-->",
      "<!--",
      "-->",
      "<nobr>",
      "<u>",
      "</u>",
      "<s>",
      "<em>",
      "<object>",
      "</object>",
      "<marquee>",
      "<xmp>x</xmp>",
      "<style>s</style>",
      "<script>x</script>",
      "<title>t</title>",
      "<textarea>\nx</textarea>",
      "<noscript>",
      "</noscript>",
      "<plaintext>",
      "<svg>",
      "</svg>",
      "<math>",
      "</math>",
      "<mi>",
      "<mtext>",
      "<desc>",
      "<foreignObject>",
      "<g>",
      "</g>",
      "</path>",
      "<select>",
      "</select>",
      "<option>",
      "<optgroup>",
      "<template>",
      "</template>",
      "<dialog>",
      "</dialog>",
      "<search>",
      "<![CDATA[x]]>",
      "<annotation-xml encoding=text/html>",
      "<frameset>",
      "<body>",
      "<html>",
      "<head>",
      "&#11111111111;",
      "&#x80;",
      "&notin",
      "<a href=javascript:x>",
      "<p style=\"x:expression(javascript:y)\">",
      "<image srcset=\"//i.example/a 1x\">",
      "<listing>",
      "<ruby>",
      "<rt>",
      "<rp>",
      "<applet>",
      "<iframe>x</iframe>",
  };
  constexpr std::size_t kPieces = sizeof(pieces) / sizeof(pieces[0]);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int n = 0; n < 3000; ++n) {
    std::string html;
    const std::size_t length = 2 + next() % 40;
    for (std::size_t i = 0; i < length; ++i) html += pieces[next() % kPieces];
    const std::string prepared = prepareMailHtml(html);
    ASSERT_EQ(testing::mailHtmlViolation(prepared), "") << html << "\n" << prepared;
    ASSERT_EQ(testing::mailHtmlShapeViolation(html, prepared), "") << html << "\n" << prepared;
  }
}

}  // namespace
}  // namespace velmorin

namespace velmorin {
namespace {

TEST(MailHtmlParser, ProtocolRelativeValuesThatMakeNoValidAddressGo) {
  // "//" + value becomes "https://" + value; when that is no address with a host, a second
  // preparation would remove it, so the first one does.
  const std::pair<std::string, std::string> cases[] = {
      {"<img src=\"//cid:x\">", "<img>"},
      {"<a href=\"//:80/x\">a</a>", "<a>a</a>"},
      {"<img src=\"//i.example/a.png\"><a href=\"//l.example\">b</a>",
       "<img src=\"https://i.example/a.png\"><a href=\"https://l.example\">b</a>"},
  };
  for (const auto& [html, expected] : cases) {
    const std::string once = prepareMailHtml(html);
    EXPECT_EQ(once, expected) << html;
    EXPECT_EQ(prepareMailHtml(once), once) << html;
  }
}

TEST(MailHtmlParser, ReadableTextFallbackIsValidAndStable) {
  // Deep tables whose output keeps changing, with bytes that are not UTF-8, a no-break space and
  // a carriage return: the readable text is valid and prepares to itself.
  std::string html;
  for (int i = 0; i < 200; ++i) html += "<table><tr><td>" + std::to_string(i) + "<tr><tr><td>";
  html += "bad \xE0\xB0 \xFF byte\xC2\xA0space&#13;<b>&amp;</b>";
  const std::string prepared = prepareMailHtml(html);
  EXPECT_EQ(testing::mailHtmlShapeViolation(html, prepared), "");
  EXPECT_EQ(testing::mailHtmlViolation(prepared), "");
  EXPECT_NE(prepared.find("byte"), std::string::npos);
  const std::string text = readableTextHtml("a\xFF<b>b\xC2\xA0&amp;</b>\r\n");
  EXPECT_EQ(text,
            "<div style=\"white-space: pre-wrap\">a\xEF\xBF\xBD"
            "b&nbsp;&amp;</div>");
  EXPECT_EQ(prepareMailHtml(text), text);
}

}  // namespace
}  // namespace velmorin
