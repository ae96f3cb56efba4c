/*
 * Tests for the mail HTML path: prepareMailHtml parses a fragment, removes anything outside its
 * allow-lists of elements, attributes, URL schemes and decoded CSS, and writes the tree back in
 * one fixed form. The link and image predicates, and the cid helpers that pair inline images with
 * attachments, are also checked directly. Most tests run the sanitiser twice and require the
 * second pass to change nothing. The corpus tests also require the shared fuzz checker
 * mailHtmlViolation to return an empty string. The full-corpus tests skip when that corpus is
 * absent.
 */
#include "core/mail_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "../../fuzz/mail_html_invariants.h"
#include "core/html/html5_fragment.h"
#include "support/corpora.h"
#include "support/sample_mail.h"

namespace velmorin {
namespace {

using testing::mailAttachment;

// One table row: the raw HTML and the exact string prepareMailHtml must return for it.
struct Case {
  std::string input;
  std::string expected;
};

TEST(PrepareMailHtml, CleanStep) {
  // Among the cases, protocol-relative URLs gain an https: prefix. An img with only srcset gets
  // its first candidate as src, while an existing src wins over srcset. A link whose value starts
  // with whitespace before the hash is dropped, but surrounding whitespace around an https URL is
  // kept as written.
  const Case cases[] = {
      {"<style>p{color:red}</style><p>Hi</p>", "<p>Hi</p>"},
      {"<table><tr><td>a<script>alert(1)</script></td></tr></table>",
       "<table><tbody><tr><td>a</td></tr></tbody></table>"},
      {"<iframe src=x>t</iframe><object>o</object><embed src=e><form><input><button>b</button></form>"
       "<meta charset=x><link rel=x>end",
       "end"},
      {"<svg><script>x</script><style>y</style><circle/></svg>", "<svg><circle></circle></svg>"},
      {"<a href=\"javascript:alert(1)\">text</a>", "<a>text</a>"},
      {"<a href=\" JaVaScRiPt:alert(1)\">t</a>", "<a>t</a>"},
      {"<a href=\"//evil.example/x\">t</a>", "<a href=\"https://evil.example/x\">t</a>"},
      {"<a href=\"#top\">t</a><a href=\"  #x\">u</a>", "<a href=\"#top\">t</a><a>u</a>"},
      {"<a href=\"mailto:\">m</a><a href=\"tel:+1 (555)\">t</a>",
       "<a href=\"mailto:\">m</a><a href=\"tel:+1 (555)\">t</a>"},
      {"<a href=\"http:/path\">a</a><a href=\"https://\">b</a><a href=\"/rel\">c</a><a href=\"data:text/html,x\">d</a>",
       "<a>a</a><a>b</a><a>c</a><a>d</a>"},
      {"<a href=\" https://ok.example \">a</a>", "<a href=\" https://ok.example \">a</a>"},
      {"<img src=\"cid:\"><img src=\"cid:part1\">", "<img><img src=\"cid:part1\">"},
      {"<img src=\"data:image/png;base64,AAAA\"><img src=\"data:text/html;base64,AAAA\"><img src=\" "
       "data:image/png,x\">",
       "<img src=\"data:image/png;base64,AAAA\"><img><img>"},
      {"<img src=\"DATA:IMAGE/GIF,x\">", "<img src=\"DATA:IMAGE/GIF,x\">"},
      {"<img srcset=\"https://i.example/a.png 600w, https://i.example/b.png 1200w\">",
       "<img src=\"https://i.example/a.png\">"},
      {"<img srcset=\"//i.example/a.png 2x\">", "<img src=\"https://i.example/a.png\">"},
      {"<img srcset=\"a.png 2x\" alt=x>", "<img alt=\"x\">"},
      {"<img src=\"https://i.example/s.png\" srcset=\"https://i.example/b.png 2x\">",
       "<img src=\"https://i.example/s.png\">"},
      {"<source srcset=\"x.png\"><p srcset=a>p</p>", "<p>p</p>"},
      {"<table><tr><td background=\"https://i.example/bg.png\">a</td><td background=\"bg.png\">b</td></tr></table>",
       "<table><tbody><tr><td background=\"https://i.example/bg.png\">a</td><td>b</td></tr></tbody></table>"},
      {"<img src=\"//cdn.example/a.png\"><img src=\"javascript:x\"><video src=\"file:///etc/passwd\"></video>",
       "<img src=\"https://cdn.example/a.png\"><img>"},
      {"<div style=\"background:url(JavaScript :alert(1))\">a</div><div "
       "style=\"background:url(https://i.example/x.png)\">b</div>",
       "<div>a</div><div style=\"background: url(&quot;https://i.example/x.png&quot;)\">b</div>"},
      {"<p style=\"x: FILE\xC2\xA0:y\">a</p><p style=\"asset:z\">b</p><p style=\"assets:z\">c</p>",
       "<p>a</p><p>b</p><p style=\"assets: z\">c</p>"},
      {"<p onclick=\"x\" ONLOAD=\"y\" onfoo=1 one=2 data-on=3 title=on>t</p>", "<p title=\"on\">t</p>"},
      {"<svg><a xlink:href=\"javascript:x\" href=\"https://ok.example\">s</a></svg>",
       "<svg><a href=\"https://ok.example\">s</a></svg>"},
      {"<svg viewbox=\"0 0 1 1\"><foreignobject><image xlink:href=\"https://i.example/a.svg\"/></foreignobject></svg>",
       "<svg viewBox=\"0 0 1 1\"></svg>"},  // foreignObject goes whole
      {"<!-- note --><p>x</p>", "<p>x</p>"},
  };
  // The streamed input names the failing case in the report, because the loop shares one EXPECT.
  for (const auto& c : cases) EXPECT_EQ(prepareMailHtml(c.input), c.expected) << c.input;
}

// Ways around the older rules (event handlers, links, image sources, a raw style rule) that the
// allow-list of elements, attributes and decoded CSS closes.
TEST(PrepareMailHtml, AllowListClosesBypasses) {
  // The CSS cases use backslash hex escapes that spell a blocked scheme only after decoding, so
  // they pass only if decoding happens before the scheme check. Position fixed and absolute are
  // removed while relative stays.
  const Case cases[] = {
      {"<a href=\"https://ok.example/\" ping=\"https://track.example/\">t</a>",
       "<a href=\"https://ok.example/\">t</a>"},
      {"<video poster=\"file:///etc/passwd\"></video>", ""},
      {"<svg><a><animate attributeName=\"href\" values=\"javascript:alert(1)\"></animate><text>x</text></a></svg>",
       "<svg><a><text>x</text></a></svg>"},
      {"<svg><a><set attributeName=\"href\" to=\"javascript:alert(1)\"></set><text>x</text></a></svg>",
       "<svg><a><text>x</text></a></svg>"},
      {"<base href=\"https://evil.example/\"><a href=\"https://ok.example/\">a</a>",
       "<a href=\"https://ok.example/\">a</a>"},
      {"<div style=\"background:url(fil\\65:///etc/passwd)\">a</div>", "<div>a</div>"},
      {"<div style=\"background:url(java\\73 cript:alert(1))\">a</div>", "<div>a</div>"},
      {"<div style=\"position:fixed;top:0;left:0;width:100%;height:100%\">Pay here</div>",
       "<div style=\"top: 0; left: 0; width: 100%; height: 100%\">Pay here</div>"},
      {"<div style=\"position:absolute\">a</div><div style=\"position:relative\">b</div>",
       "<div>a</div><div style=\"position: relative\">b</div>"},
  };
  for (const auto& c : cases) {
    const std::string once = prepareMailHtml(c.input);
    EXPECT_EQ(once, c.expected) << c.input;
    // Feeding the output back in must give the same string, so a stored result can be sanitised
    // again without drifting.
    EXPECT_EQ(prepareMailHtml(once), once) << c.input;
  }
}

TEST(PrepareMailHtml, Serialisation) {
  // Text escapes &, <, > and U+00A0 but not double quotes. Attributes are always double-quoted
  // with " escaped, and void elements lose their slash. Unknown names are unwrapped to their text,
  // and template and noembed vanish with their content.
  const Case cases[] = {
      // Fragment parsing in a div drops html, head and body tags but keeps their content.
      {"<html><head><title>T</title></head><body><p>b</p></body></html>", "<title>T</title><p>b</p>"},
      {"a & b < c > d \xC2\xA0 \"q\"", "a &amp; b &lt; c &gt; d &nbsp; \"q\""},
      {"<p title='a\"b&amp;c<d>\xC2\xA0'>x</p>", "<p title=\"a&quot;b&amp;c&lt;d&gt;&nbsp;\">x</p>"},
      {"<br/><hr><wbr><img alt=a/>", "<br><hr><wbr><img alt=\"a/\">"},
      {"<xmp>&lt;b&gt; </xmp><noembed><b></noembed>", "<xmp>&lt;b&gt; </xmp>"},
      {"<svg><xmp>&lt;</xmp></svg>", "<svg>&lt;</svg>"},
      {"<textarea><b>&amp;</textarea><title><i></title>",
       "<textarea>&lt;b&gt;&amp;</textarea><title>&lt;i&gt;</title>"},
      {"<Custom-Tag Data-X=1>c</Custom-Tag>", "c"},
      {"<Center Title=1>c</Center>", "<center title=\"1\">c</center>"},
      {"<template><td>t</td></template>", ""},
      {"<math><mi>x</mi></math>", "<math><mi>x</mi></math>"},
      {"<p>a<p>b", "<p>a</p><p>b</p>"},
      {"<b><i>x</b>y</i>", "<b><i>x</i></b><i>y</i>"},
      {"<a<b c=1>", ""},  // an unknown name: unwrapped
      {std::string("a\0b", 3), "ab"},
      {"", ""},
  };
  // The empty input maps to empty output, and the embedded NUL byte is removed rather than ending
  // the string.
  for (const auto& c : cases) EXPECT_EQ(prepareMailHtml(c.input), c.expected) << c.input;
}

TEST(PrepareMailHtml, OutputIsStable) {
  // Only stability and the fuzz rules are checked here, not exact text, since these shapes reparse
  // differently from how they were first built.
  const std::string inputs[] = {
      "<table><tr><td>a<p>b<table><td>c</table></td></tr></table>",
      "<p>a<div>b</p>c</div><ul><li>x<li>y</ul>",
      "<svg><desc><p>d</p></desc><title>t</title></svg><math><mtext><b>m</b></mtext></math>",
      "<select><option>a<option>b</select><noscript><p>n</p></noscript>",
      "<a href=//x.example>1</a><img srcset=\"//y.example/i.png 1x\"><!-- c -- d --!>",
      // Shapes the parser's own output does not reproduce in one round.
      "<h1><a><h6></a></h6></h1>",
      "<math></br><textarea><mtext><template><style></textarea><img src=x onerror=alert(1)>",
      "<math><mtext><table><mglyph><style><!--</style><img title=\"--&gt;&lt;img src=1 onerror=alert(1)&gt;\">",
      "<pre>\n\nx</pre><textarea>\n\ny</textarea>",
      // The parser's source text of the tag after an ignored "</>" starts with that "</>".
      "<svg></><q a=\"<img src=x onerror=alert(1)>\" onload=1>q</q></svg>",
      "<p title=\"a&#13;&#10;b&#20;c&#x81;\">&#13;&#1;</p>",
  };
  for (const auto& input : inputs) {
    const std::string once = prepareMailHtml(input);
    EXPECT_EQ(prepareMailHtml(once), once) << input;
    // An empty string from the checker means no rule was broken. Any other value is its
    // description and appears in the failure.
    EXPECT_EQ(testing::mailHtmlViolation(once), "") << input;
  }
}

TEST(PrepareMailHtml, DeepNestingKeepsEveryElementWithoutCrash) {
  std::string html;
  // 100000 unclosed-then-closed divs, far past the parser's nesting limit, with a paragraph after
  // them to prove parsing continues.
  for (int i = 0; i < 100000; ++i) html += "<div>";
  html += "deep";
  for (int i = 0; i < 100000; ++i) html += "</div>";
  html += "<p onclick=x>after</p>";
  const std::string prepared = prepareMailHtml(html);
  EXPECT_NE(prepared.find("deep"), std::string::npos);
  // The trailing paragraph must survive with onclick stripped, so the attribute filter still runs
  // after the deep subtree.
  EXPECT_TRUE(prepared.ends_with("<p>after</p>"));
  std::size_t depth = 0;
  // Searching from pos + 1 counts every "<div>" occurrence exactly once.
  for (std::size_t pos = prepared.find("<div>"); pos != std::string::npos; pos = prepared.find("<div>", pos + 1)) {
    ++depth;
  }
  EXPECT_EQ(depth, 100000u);  // past 512 levels beside their would-be parent, not dropped
  // The deep output must also be stable under a second pass.
  EXPECT_EQ(prepareMailHtml(prepared), prepared);

  // Unclosed, and other elements, deep inside SVG, and with self-closing tags.
  for (const std::string_view unit : {"<div>", "<b>", "<table><tr><td>", "<svg><g>", "<p/><span/>", "<li><ul>"}) {
    // Each unit is repeated 20000 times and never closed, covering table insertion, SVG content,
    // self-closing tags and list nesting at depth.
    std::string open;
    for (int i = 0; i < 20000; ++i) open.append(unit);
    open += "<img src=javascript:x onerror=y>";
    const std::string out = prepareMailHtml(open);
    EXPECT_EQ(testing::mailHtmlViolation(out), "") << unit;
    // The img at the very end must still be emitted, with its javascript src and onerror removed.
    EXPECT_NE(out.find("<img>"), std::string::npos) << unit;
  }
}

TEST(PrepareMailHtml, AttributesPastTheLimitAreDropped) {
  std::string html = "<p";
  // Each value is a quoted '>' so the tag must not end early. There are 50000 attributes, then
  // onclick, which falls past the limit.
  for (int i = 0; i < 50000; ++i) html += " a" + std::to_string(i) + "='>'";
  html += " onclick=x>text</p><svg><g";
  for (int i = 0; i < 300; ++i) html += " b" + std::to_string(i);
  html += "/><p>after</p>";
  const html5::Fragment f = html5::parseFragment(html);
  // Node 0 is the fragment root, and its first child is the p.
  const html5::Node& p = f.nodes[f.nodes[0].firstChild];
  ASSERT_EQ(p.attributesCount, html5::kMaxAttributes);
  // The last attribute kept is a255, so everything after it, onclick included, was never stored.
  EXPECT_EQ(f.name(f.attributes[p.attributesBegin + p.attributesCount - 1]), "a255");
  // p.next is the svg, and its first child is the g carrying 300 bare attributes.
  const html5::Node& g = f.nodes[f.nodes[p.next].firstChild];
  ASSERT_EQ(g.attributesCount, html5::kMaxAttributes);
  EXPECT_EQ(f.name(f.attributes[g.attributesBegin + g.attributesCount - 1]), "b255");
  // None of them is on the allow-list; the g is still self-closing, so "after" is outside svg.
  EXPECT_EQ(prepareMailHtml(html), "<p>text</p><svg><g></g></svg><p>after</p>");
}

TEST(PrepareMailHtml, NestingLimitKeepsScriptsInert) {
  // A script past the depth limit keeps its text inside it, and goes with it.
  std::string html;
  // 600 levels exceed the depth limit, so the script and title must still parse their bodies as
  // text.
  for (int i = 0; i < 600; ++i) html += "<div>";
  html += "<script><img src=x onerror=alert(1)></script><title><b onclick=1></title>";
  const std::string out = prepareMailHtml(html);
  EXPECT_EQ(testing::mailHtmlViolation(out), "");
  // The onerror text must be gone entirely, not merely escaped inside a kept element.
  EXPECT_EQ(out.find("onerror"), std::string::npos);
}

// Every payload follows our rules, and sanitising the output again changes nothing.
void expectPayloadsFollowOurRules(const std::filesystem::path& fixtures, std::size_t atLeast) {
  // The fixture file is a JSON array of objects, each with a string "payload".
  const auto cases = nlohmann::json::parse(testing::readFile(fixtures));
  // This guards against a truncated fixture file. The ASSERT ends only this helper, not the
  // calling test.
  ASSERT_GE(cases.size(), atLeast) << fixtures;
  for (const auto& fixture : cases) {
    const std::string payload = fixture.at("payload").get<std::string>();
    const std::string once = prepareMailHtml(payload);
    EXPECT_EQ(testing::mailHtmlViolation(once), "") << payload;
    // With EXPECT_TRUE on the comparison, a failure prints only the payload, not both long
    // outputs.
    EXPECT_TRUE(prepareMailHtml(once) == once) << payload;
  }
}

// The same for mail bodies: every `step`th file of the folder.
void expectBodiesFollowOurRules(const std::filesystem::path& folder, std::size_t step, std::size_t atLeast) {
  const auto paths = testing::filesIn(folder);
  std::size_t files = 0;
  // A step of 1 visits every file. Larger steps sample the folder at that stride.
  for (std::size_t i = 0; i < paths.size(); i += step) {
    const std::string once = prepareMailHtml(testing::readFile(paths[i]));
    EXPECT_EQ(testing::mailHtmlViolation(once), "") << paths[i];
    EXPECT_TRUE(prepareMailHtml(once) == once) << paths[i];
    ++files;
  }
  // Ensures the sampling actually read enough files, since an empty or missing folder would
  // otherwise pass silently.
  EXPECT_GE(files, atLeast) << folder;
}

TEST(PrepareMailHtml, XssPayloadsOfTheProjectFollowOurRules) {
  // The corpus kept with the project, which must hold at least 25 payloads.
  expectPayloadsFollowOurRules(testing::projectCorpus("xss") / "payloads.json", 25);
}

TEST(PrepareMailHtml, XssPayloadsFollowOurRules) {
  const auto folder = testing::fullCorpus("xss");
  // fullCorpus yields nothing when the large corpus is not present, and the test is then skipped
  // with the reason from noFullCorpus.
  if (!folder) GTEST_SKIP() << testing::noFullCorpus("xss");
  expectPayloadsFollowOurRules(*folder / "dompurify-fixtures.json", 200);
}

TEST(PrepareMailHtml, MailBodiesOfTheProjectFollowOurRules) {
  expectBodiesFollowOurRules(testing::projectCorpus("mail-html"), 1, 5);
}

TEST(PrepareMailHtml, MailCorpusFollowsOurRules) {
  // Every third message of the corpus (the whole of it is the benchmark's and fuzzer's).
  const auto folder = testing::fullCorpus("mail-html");
  if (!folder) GTEST_SKIP() << testing::noFullCorpus("mail-html");
  // Every third file, at least 150 in all.
  expectBodiesFollowOurRules(*folder, 3, 150);
}

TEST(MailLinkPolicy, Links) {
  // A value starting with a hash is accepted whatever follows it, even a scheme-like text.
  EXPECT_TRUE(isAllowedMailLink("#"));
  EXPECT_TRUE(isAllowedMailLink("#javascript:x"));
  EXPECT_FALSE(isAllowedMailLink(" #x"));  // the hash test uses the untrimmed value
  // mailto: and tel: are accepted with nothing or anything after them, in any case.
  EXPECT_TRUE(isAllowedMailLink("mailto:"));
  EXPECT_TRUE(isAllowedMailLink("MAILTO:a@b.example?subject=x y"));
  EXPECT_TRUE(isAllowedMailLink("tel:"));
  // Leading NBSP and trailing tab are trimmed before the http check.
  EXPECT_TRUE(isAllowedMailLink("\xC2\xA0https://a.example\t"));
  EXPECT_TRUE(isAllowedMailLink("HTTP://A.EXAMPLE"));
  EXPECT_TRUE(isAllowedMailLink("https://user@a.example:8443/p?q#f"));
  // http and https need a slash pair and a non-empty host. A port must be numeric and a bracketed
  // host must be a valid address.
  EXPECT_FALSE(isAllowedMailLink("http:/path"));
  EXPECT_FALSE(isAllowedMailLink("http://"));
  EXPECT_FALSE(isAllowedMailLink("https://:80/"));
  EXPECT_FALSE(isAllowedMailLink("http://a.example:port/"));
  EXPECT_FALSE(isAllowedMailLink("http://[zz]/"));
  // Protocol-relative and relative forms fail here, even though prepareMailHtml rewrites the
  // former to https first.
  EXPECT_FALSE(isAllowedMailLink("//a.example"));
  EXPECT_FALSE(isAllowedMailLink("/relative"));
  EXPECT_FALSE(isAllowedMailLink("javascript:alert(1)"));
  // The newline is not stripped, so the scheme does not read as javascript and the value is simply
  // rejected.
  EXPECT_FALSE(isAllowedMailLink("java\nscript:alert(1)"));
  EXPECT_FALSE(isAllowedMailLink("data:text/html,x"));
  EXPECT_FALSE(isAllowedMailLink("file:///etc/passwd"));
  EXPECT_FALSE(isAllowedMailLink("ftp://a.example"));
  EXPECT_FALSE(isAllowedMailLink(""));
}

TEST(MailLinkPolicy, Images) {
  // cid: is matched in any case after trimming, and needs a non-empty rest that does not begin
  // with two slashes.
  EXPECT_TRUE(isAllowedMailImage("cid:a@b"));
  EXPECT_TRUE(isAllowedMailImage(" CID:x "));
  EXPECT_FALSE(isAllowedMailImage("cid:"));
  EXPECT_FALSE(isAllowedMailImage("cid://host"));
  // data: is accepted only for image types in any case. Unlike cid, it gets no trimming, so a
  // leading space rejects it.
  EXPECT_TRUE(isAllowedMailImage("data:image/png;base64,AA"));
  EXPECT_TRUE(isAllowedMailImage("Data:Image/svg+xml,<svg/>"));
  EXPECT_FALSE(isAllowedMailImage(" data:image/png;base64,AA"));
  EXPECT_FALSE(isAllowedMailImage("data:text/html,x"));
  // https images need a host. Relative paths and non-image schemes are refused.
  EXPECT_TRUE(isAllowedMailImage("https://i.example/a.png"));
  EXPECT_FALSE(isAllowedMailImage("https:///a.png"));
  EXPECT_FALSE(isAllowedMailImage("a.png"));
  EXPECT_FALSE(isAllowedMailImage("mailto:a@b"));
  EXPECT_FALSE(isAllowedMailImage("javascript:x"));
  EXPECT_FALSE(isAllowedMailImage(""));
}

// Wires the helpers the way a caller would. Candidates come from the attachments and the reference
// count from the raw HTML, and only the matched attachment's id is returned.
std::optional<std::string> resolvedId(std::string_view src, const std::vector<MailAttachment>& attachments,
                                      std::string_view rawHtml) {
  const auto found = resolveCidImage(src, attachments, inlineImageCandidates(attachments), countCidReferences(rawHtml));
  if (!found) return std::nullopt;
  return found->id;
}

TEST(CidImages, CandidatesAndCount) {
  // Only attachments 1 and 5 are image types with no content id and not flagged false. The type
  // match ignores case, and they keep attachment order.
  const std::vector<MailAttachment> attachments{
      mailAttachment("1", "a.png", "IMAGE/PNG", ""),       mailAttachment("2", "b.png", "image/png", "b@x"),
      mailAttachment("3", "c.pdf", "application/pdf", ""), mailAttachment("4", "d.png", "image/png", "", false),
      mailAttachment("5", "e.gif", "image/gif", ""),
  };
  std::vector<std::string> ids;
  for (const auto& a : inlineImageCandidates(attachments)) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "5"}));
  // Counts "cid:" in any case anywhere in the text, giving 3 here. "cidd:" and "ci d:" do not
  // match.
  EXPECT_EQ(countCidReferences("<img src=cid:a><img src=\"CID:b\"> Cid:c cidd: ci d:"), 3u);
  EXPECT_EQ(countCidReferences(""), 0u);
}

TEST(CidImages, Resolution) {
  const std::vector<MailAttachment> attachments{
      mailAttachment("plain", "logo.png", "image/png", "logo@mail"),
      mailAttachment("bracketed", "x.png", "image/png", "<photo@mail>"),
      mailAttachment("locked", "lock.png", "image/png", "lock@mail", false),
      mailAttachment("byname", "banner.jpg", "image/jpeg", ""),
  };
  // Two references in the raw HTML, so the single-pair fallback cannot apply to these cases.
  const std::string raw = "<img src=cid:a><img src=cid:b>";
  EXPECT_EQ(resolvedId("cid:logo@mail", attachments, raw), "plain");
  // Percent escapes are decoded, then angle brackets and case are ignored on the src side,
  // matching the stored id logo@mail.
  EXPECT_EQ(resolvedId("CID:%3CLOGO@MAIL%3E", attachments, raw), "plain");  // brackets and case
  EXPECT_EQ(resolvedId("cid:<LOGO@MAIL>", attachments, raw), "plain");
  // Brackets are stripped only from the src, so an id stored with brackets never matches.
  EXPECT_EQ(resolvedId("cid:photo@mail", attachments, raw), std::nullopt);  // stored with brackets
  EXPECT_EQ(resolvedId("cid:lock@mail", attachments, raw), std::nullopt);   // not downloadable
  // Without a content-id match, a candidate's filename is compared case-insensitively, also when
  // the src adds an @ suffix.
  EXPECT_EQ(resolvedId("cid:BANNER.JPG", attachments, raw), "byname");
  EXPECT_EQ(resolvedId("cid:banner.jpg@01D2", attachments, raw), "byname");
  EXPECT_EQ(resolvedId("cid:%zz", attachments, raw), std::nullopt);  // malformed escape: undecoded
  // The value must begin with cid:, so a URL that merely contains it does not resolve.
  EXPECT_EQ(resolvedId("https://x/cid:logo@mail", attachments, raw), std::nullopt);

  // The only cid reference and the only candidate go together, whatever the name.
  const std::vector<MailAttachment> single{mailAttachment("only", "IMG_0001.JPG", "image/jpeg", "")};
  // With exactly one reference and one candidate, they pair regardless of names. Two references
  // leave the same src unresolved.
  EXPECT_EQ(resolvedId("cid:part1.abc@x", single, "<img src=\"cid:part1.abc@x\">"), "only");
  EXPECT_EQ(resolvedId("cid:part1.abc@x", single, "<img src=cid:a><img src=cid:b>"), std::nullopt);
  const std::vector<MailAttachment> lockedOnly{mailAttachment("only", "a.jpg", "image/jpeg", "", false)};
  // An attachment flagged false is no candidate, so even a matching name and a single reference
  // find nothing.
  EXPECT_EQ(resolvedId("cid:a.jpg", lockedOnly, "cid:a.jpg"), std::nullopt);
  // A percent sign that decodes to broken UTF-8 falls back to the text as written.
  const std::vector<MailAttachment> percent{mailAttachment("pct", "a.png", "image/png", "%ff@x")};
  // %FF decodes to invalid UTF-8, so the written text is kept and matches the stored %ff@x
  // ignoring case.
  EXPECT_EQ(resolvedId("cid:%FF@X", percent, raw), "pct");
}

}  // namespace
}  // namespace velmorin
