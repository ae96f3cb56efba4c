// The fast parser behind prepareMailHtml against the general parser: wherever the fast one does
// not decline, the prepared HTML must be byte for byte the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../fuzz/mail_html_invariants.h"
#include "core/html5_mail_paths.h"
#include "core/mail_html.h"

namespace velmorin {
namespace {

std::string corporaDir() {
  const char* env = std::getenv("VELMORIN_CORPORA_DIR");
  return env != nullptr ? env : VELMORIN_CORPORA_DIR;
}

// Compares the two parsers on `html`; true when the fast one took it.
bool sameAsGeneralParser(const std::string& html) {
  const std::string expected = html5::prepareMailHtmlWithGumbo(html);
  EXPECT_EQ(prepareMailHtml(html), expected) << html.substr(0, 300);
  const auto fast = html5::prepareMailHtmlFastOnly(html);
  if (!fast) return false;
  EXPECT_EQ(*fast, expected) << html.substr(0, 300);
  return true;
}

TEST(MailHtmlParser, SameTreesForMailShapes) {
  // Each of these must be taken by the fast parser and give what the general parser gives.
  const std::string cases[] = {
      // Implied end tags, paragraphs, lists, headings.
      "<p>a<p>b<div>c</div>d",
      "<p>1<ul><li>2<p>3<li>4</ul>5</p>",
      "<dl><dt>a<dd>b<dt>c</dl><h1>x<h2>y</h1>z",
      "<li>a<li>b<div><li>c</div>",
      "</p>x</li></h3></div></span>",
      "<button>a<button>b</button>",
      "<p>a<main>b</main>c",
      "<pre>\nx</pre><pre>\n\ny</pre><listing>\nz</listing><textarea>\nt&amp;</textarea>",
      // Formatting elements and the adoption agency.
      "<b>1<p>2</b>3</p>",
      "<b>1<p>2<i>3</b>4",
      "<a href=\"https://a.example\">1<a href=\"https://b.example\">2</a>",
      "<a>1<table><tr><td>2</a>3</td></tr></table>",
      "<font color=red><font color=red><font color=red><font color=red>x</font>y",
      "<b>a<div>b<i>c</div>d</b>e",
      "<nobr>a<nobr>b</nobr>",
      "<div><b>a</div>b",
      "<foo><bar>x</foo>y</bar>",
      "<p><font></p></p><center><b></center></p>",
      "<font><x><font><font><font></font></font></font></font>z",
      "<FONT><FONT SIZE=2><FONT><FONT SIZE=2><FONT><FONT SIZE=2><FONT SIZE=2></FONT></FONT></FONT></FONT></FONT></FONT>x",
      "<div><font a=1><font a=1><font a=1><font a=1></div>x<div><font><font><font><font a=1></div>y",
      "<font><table><applet></table></font>x",
      "<p a=1 a=2 b=3 c c d e=4 e f/g>",
      // Tables: implied tbody and tr, cells, captions, column groups, foster parenting.
      "<table><tr><td>a<td>b<tr><th>c</table>",
      "<table>a<tr>b<td>c</table>",
      "<table><b>x<tr><td>y</table>z",
      "<table><tr><td>a</td></tr><p>stray</table>",
      "<table><caption>c<table><td>x</table>",
      "<table><colgroup><col><col> <tr><td>x</table>",
      "<table><col span=2>  x<tbody><tr><td>1</td></tr></tbody><tfoot><tr><td>2</table>",
      "<table><tr><td>a<table><tr><td>b</td></tr></table>c</td></tr></table>",
      "<td>x</td><tr><table></table>",
      "<table><form><tr><td><input type=HIDDEN><input>x</table>",
      "<table><script>s</script><style>t</style><tr><td>x</table>",
      "<table></table>after<p>x",
      "<table><tr><td><b>x</table>y",
      "<center><table><tr><td><font>a</td><td>b</font></table></center>",
      // Forms, raw text and comments.
      "<form><form>x</form>y</form>",
      "<p><form>a</p>b</form>c",
      "<style>p{}</style><title>a&amp;<b></title><xmp><i>&amp;</xmp><iframe><p></iframe>q",
      "<noembed><b></noembed><noframes>&lt;</noframes>x",
      "<script>if (a < b) x = '</scr' + 'ipt>';</script>y",
      "<script>x</script ><style>y</style/>z",
      "<!-- a -- b --><!----><!--x--->",
      "<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"><!x>",
      "</ not a tag><//><a</a>",
      // Character references.
      "a &amp; &lt;b&gt; &nbsp;&copy;&reg;&trade;&eacute;&hellip; &#169; &#xA9; &#150;&#146;",
      "&notit; &notin; &amp &ampx &AMP; &unknown; & &# &#x; &#65 &Aacute",
      "<a href=\"/x?a=1&b=2&amp;c=3&copy=4&notit=5\" title='&quot;&#39;'>l</a>",
      "<img alt=a&ampb src=x&lt=1 title=&amp>",
      // Attributes and tag names.
      "<DIV CLASS=A Id=b class=c>x</DIV><P style = 'color:red' >y",
      "<img src=\"//i.example/a.png\" srcset=\"x 1x\"><img srcset=\"https://i.example/b.png 2x\">",
      "<a href=javascript:alert(1) onclick=x ONMOUSEOVER=y>z</a><div style=\"background:url(javascript:x)\">s</div>",
      "<p a b=1 c='2' d=\"3\"/e>x</p><br/><hr/><img/>",
      "<o:p>x</o:p><st1:place>y</st1:place><x-y>z</x-y>",
      "<image src=https://i.example/x.png><isindex2>",
      "<p>\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80</p>",
      "a\r\nb\rc<p title=\"x\r\ny\">d</p>",
      "<html><head><title>T</title><meta charset=x></head><body bgcolor=white><p>b</p></body></html>",
      "<body><frameset><frame></frameset><head><col><caption>x",
      "<marquee>m<b>b</marquee>c<object>o</object><applet>a</applet>",
      "<option>1<option>2<optgroup>3",
      "<select><option>a<option>b</select><table><tr><td><select><td>x</table>",
      "<select><optgroup><option>a</optgroup><input>b",
      "a\x01" "b\x0B\xC2\x92" "c\xEF\xB7\x90<p title=\"\x7F\">",
      "&#9;&#10;x&#13;&#12;<pre>&#10;y</pre><table>&#9;<tr><td>z</table>",
      "<!----><!---><!-->x<!----->y<!---z-->",
      "<script><!-- if (a) x(); //--></script>after",
      "<noscript><p>n</noscript>",
      "<h1><a><h6></a></h6></h1>",
  };
  for (const auto& html : cases) {
    EXPECT_TRUE(sameAsGeneralParser(html)) << "declined: " << html;
  }
}

TEST(MailHtmlParser, DeclinesWhatItDoesNotReproduce) {
  // These go to the general parser; the result is the same either way.
  const std::string cases[] = {
      "<svg><g/></svg>",
      "<math><mi>x</mi></math>",
      "<template><td>t</td></template>",
      "<plaintext><b>",
      std::string("a\0b", 3),
      "bad \xC3 utf-8",
      "<!--a--!>b-->",
      "<b><i><u><s><em><div>x</b>y",
      "<ruby>a<rb>b<rt>c</ruby>",
      "<a><font><b><m><l><h1><a></font>",
      "<t\x01x>y</t\x01x>",
      "<script><!--<script></script>x</script>",
      "&#0; &#x110000;",
      "<div",
      "<!-- open",
  };
  for (const auto& html : cases) {
    EXPECT_FALSE(sameAsGeneralParser(html)) << "taken: " << html;
  }
}

TEST(MailHtmlParser, SameOutputOnTheMailCorpus) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(corporaDir() + "/mail-html")) {
    paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_GT(paths.size(), 500u);
  std::size_t taken = 0;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (sameAsGeneralParser(content.str())) ++taken;
  }
  // The fast parser must carry real mail, or the comparison above proves little.
  EXPECT_GT(taken * 10, paths.size() * 9) << taken << " of " << paths.size();
}

TEST(MailHtmlParser, SameOutputOnXssPayloads) {
  std::ifstream in(corporaDir() + "/xss/dompurify-fixtures.json");
  ASSERT_TRUE(in) << corporaDir();
  const auto fixtures = nlohmann::json::parse(in);
  std::size_t taken = 0;
  for (const auto& fixture : fixtures) {
    const std::string payload = fixture.at("payload").get<std::string>();
    if (sameAsGeneralParser(payload)) {
      ++taken;
      EXPECT_EQ(testing::mailHtmlViolation(prepareMailHtml(payload)), "") << payload;
    }
  }
  EXPECT_GT(taken, fixtures.size() / 2);
}

TEST(MailHtmlParser, SameOutputOnGeneratedTagSoup) {
  // Random mixtures of the pieces mail markup is made of, misnested on purpose.
  const char* pieces[] = {
      "<b>", "</b>", "<i>", "</i>", "<a href=\"https://x.example\">", "</a>", "<font size=2>", "</font>", "<p>",
      "</p>", "<div>", "</div>", "<span>", "</span>", "<table>", "</table>", "<tr>", "</tr>", "<td>", "</td>",
      "<th>", "<tbody>", "</tbody>", "<caption>", "<colgroup>", "<col>", "<ul>", "<li>", "</li>", "</ul>",
      "<ol>", "<dl>", "<dt>", "<dd>", "<h1>", "</h1>", "<h3>", "<br>", "</br>", "<hr>", "<img src=x>",
      "<form>", "</form>", "<input>", "<button>", "</button>", "<center>", "<pre>", "\n", "text", " ",
      "&amp;", "&nbsp;", "<!--c-->", "<nobr>", "<u>", "</u>", "<s>", "<em>", "</em>", "<strong>", "<object>",
      "</object>", "<marquee>", "<xmp>x</xmp>", "<style>s</style>", "<script>x</script>", "<title>t</title>",
      "<textarea>\nx</textarea>", "<o:p>", "</o:p>", "<blockquote>", "</blockquote>", "<option>", "<big>",
      "<code>", "<tt>", "<small>", "<strike>", "</td></tr>", "<tfoot>", "<thead>", "</caption>", "<body>",
      "</body>", "<html>", "</html>", "<head>", "</head>", "<meta>", "<applet>", "</applet>", "<listing>",
      "<address>", "</address>", "<h6>", "</h6>", "<frameset>", "<image>", "<wbr>", "<nav>", "</nav>",
  };
  constexpr std::size_t kPieces = sizeof(pieces) / sizeof(pieces[0]);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::size_t taken = 0;
  constexpr int kInputs = 3000;
  for (int n = 0; n < kInputs; ++n) {
    std::string html;
    const std::size_t length = 2 + next() % 40;
    for (std::size_t i = 0; i < length; ++i) html += pieces[next() % kPieces];
    if (sameAsGeneralParser(html)) ++taken;
  }
  EXPECT_GT(taken, static_cast<std::size_t>(kInputs) / 2);
}

TEST(MailHtmlParser, GeneralParserDoesNotDependOnHeapContents) {
  // Freed blocks full of ones, which the allocator hands out again: the general parser used to
  // read its quirks mode from such memory, and then kept the table inside the paragraph.
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> blocks;
    for (std::size_t size = 16; size <= 512; size += 8) {
      auto* block = static_cast<std::uint32_t*>(std::malloc(size));
      std::fill(block, block + size / 4, 1u);
      blocks.push_back(block);
    }
    for (void* block : blocks) std::free(block);
    EXPECT_EQ(html5::prepareMailHtmlWithGumbo("<p>a<table><tr><td>b</td></tr></table>"),
              "<p>a</p><table><tbody><tr><td>b</td></tr></tbody></table>");
  }
}

TEST(MailHtmlParser, NestingLimitSkipsCommentsOfEitherEnd) {
  // Markup inside comments (closed by "-->" or by "--!>", in either order) opens nothing.
  for (const std::string_view comments : {"<!-- <span><span> --!><!-- <span> -->", "<!-- <span> --><!-- <span><span> --!>"}) {
    std::string html;
    for (int i = 0; i < 511; ++i) html += "<div>";
    html += comments;
    html += "<div>x</div>";
    const std::string prepared = prepareMailHtml(html);
    std::size_t divs = 0;
    for (std::size_t pos = prepared.find("<div>"); pos != std::string::npos; pos = prepared.find("<div>", pos + 1)) ++divs;
    EXPECT_EQ(divs, 512u) << comments;
    EXPECT_NE(prepared.find("<div>x</div>"), std::string::npos) << comments;
  }
}

TEST(MailHtmlParser, DeepNestingStaysIterative) {
  // 100,000 nested elements, and 20,000 of other nestings; no recursion anywhere.
  const std::pair<std::string_view, int> nestings[] = {
      {"<div>", 100000}, {"<b>", 20000}, {"<table><tr><td>", 20000}, {"<li><ul>", 20000}, {"<font><p>", 20000}};
  for (const auto& [unit, count] : nestings) {
    std::string html;
    for (int i = 0; i < count; ++i) html.append(unit);
    html += "deep<img src=javascript:x onerror=y>";
    EXPECT_TRUE(sameAsGeneralParser(html)) << unit;
    EXPECT_EQ(testing::mailHtmlViolation(prepareMailHtml(html)), "") << unit;
  }
}

}  // namespace
}  // namespace velmorin
