/*
 * Checks the mail policy in two ways: table tests that call elementAction, cleanAttributes and
 * cleanStyle directly, and a comparison over corpora of real mail bodies. In the table tests, each
 * expected cleaned result is cleaned a second time and must not change, so the policy has to give
 * the same answer on its own output. The corpus comparison parses each body with
 * html5::parseFragment and walks the tree. It checks the policy's decision for every element and
 * attribute against a small local model: keptByTodaysRules, isPresentational and declarations. It
 * then prints a report of what was left out.
 */
#include "core/html/mail_html_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/html/html5_fragment.h"
#include "core/mail_html.h"
#include "core/text/unicode.h"
#include "support/corpora.h"

namespace velmorin::mailpolicy {

// Lets gtest print an Attribute in failure messages as name="value" instead of raw bytes. The
// value is written as it is, without escaping, so a quote inside it shows unchanged.
void PrintTo(const Attribute& a, std::ostream* os) { *os << a.name << "=\"" << a.value << '"'; }

namespace {

using Attrs = std::vector<Attribute>;

// Gives each action a name, so a failed EXPECT_EQ reads "keep" or "unwrap" rather than a number.
// The switch has no default, so a new enumerator can draw a compiler warning; "?" covers any value
// outside the three.
std::string str(ElementAction action) {
  switch (action) {
    case ElementAction::keep:
      return "keep";
    case ElementAction::unwrap:
      return "unwrap";
    case ElementAction::drop:
      return "drop";
  }
  return "?";
}

// Looks up elementAction by namespace and name. The same name can get different actions in
// different namespaces: "svg" is unwrapped in HTML but kept in SVG, and "script" is dropped in all
// three. The upper-case "STYLE" case expects the same drop as the lower-case name.
TEST(MailHtmlPolicy, ElementActions) {
  struct Case {
    Namespace ns;
    const char* name;
    ElementAction expected;
  };
  const Case cases[] = {
      // What mail is made of stays.
      {Namespace::html, "p", ElementAction::keep},
      {Namespace::html, "font", ElementAction::keep},
      {Namespace::html, "center", ElementAction::keep},
      {Namespace::html, "table", ElementAction::keep},
      {Namespace::html, "td", ElementAction::keep},
      {Namespace::html, "img", ElementAction::keep},
      {Namespace::html, "a", ElementAction::keep},
      {Namespace::html, "blockquote", ElementAction::keep},
      {Namespace::html, "marquee", ElementAction::keep},
      {Namespace::html, "select", ElementAction::keep},
      {Namespace::html, "option", ElementAction::keep},
      {Namespace::html, "title", ElementAction::keep},
      {Namespace::html, "map", ElementAction::keep},
      {Namespace::html, "area", ElementAction::keep},
      {Namespace::html, "xmp", ElementAction::keep},
      // Blocked by name in every namespace and letter case.
      {Namespace::html, "script", ElementAction::drop},
      {Namespace::html, "STYLE", ElementAction::drop},
      {Namespace::html, "iframe", ElementAction::drop},
      {Namespace::html, "object", ElementAction::drop},
      {Namespace::html, "embed", ElementAction::drop},
      {Namespace::html, "form", ElementAction::drop},
      {Namespace::html, "input", ElementAction::drop},
      {Namespace::html, "button", ElementAction::drop},
      {Namespace::html, "meta", ElementAction::drop},
      {Namespace::html, "link", ElementAction::drop},
      {Namespace::svg, "script", ElementAction::drop},
      {Namespace::svg, "style", ElementAction::drop},
      {Namespace::math, "script", ElementAction::drop},
      // Dangerous beyond those.
      {Namespace::html, "base", ElementAction::drop},
      {Namespace::html, "frame", ElementAction::drop},
      {Namespace::html, "frameset", ElementAction::drop},
      {Namespace::html, "applet", ElementAction::drop},
      {Namespace::html, "template", ElementAction::drop},
      {Namespace::html, "noembed", ElementAction::drop},
      {Namespace::html, "noframes", ElementAction::drop},
      {Namespace::html, "bgsound", ElementAction::drop},
      {Namespace::html, "source", ElementAction::drop},
      {Namespace::svg, "animate", ElementAction::drop},
      {Namespace::svg, "set", ElementAction::drop},
      {Namespace::svg, "animateMotion", ElementAction::drop},
      {Namespace::svg, "animateTransform", ElementAction::drop},
      {Namespace::svg, "foreignObject", ElementAction::drop},
      {Namespace::svg, "feImage", ElementAction::drop},
      {Namespace::math, "annotation-xml", ElementAction::drop},
      // Unknown or unneeded: the tag goes, the text stays.
      {Namespace::html, "noscript", ElementAction::unwrap},
      {Namespace::html, "o:p", ElementAction::unwrap},
      {Namespace::html, "x-tab", ElementAction::unwrap},
      {Namespace::html, "blink", ElementAction::unwrap},
      {Namespace::html, "video", ElementAction::unwrap},
      {Namespace::html, "audio", ElementAction::unwrap},
      {Namespace::html, "dialog", ElementAction::unwrap},
      {Namespace::html, "picture", ElementAction::unwrap},
      {Namespace::html, "svg", ElementAction::unwrap},  // an svg element is in the SVG namespace
      {Namespace::svg, "feGaussianBlur", ElementAction::unwrap},
      {Namespace::math, "maction", ElementAction::unwrap},
      // Kept foreign content.
      {Namespace::svg, "svg", ElementAction::keep},
      {Namespace::svg, "path", ElementAction::keep},
      {Namespace::svg, "linearGradient", ElementAction::keep},
      {Namespace::svg, "use", ElementAction::keep},
      {Namespace::svg, "a", ElementAction::keep},
      {Namespace::math, "math", ElementAction::keep},
      {Namespace::math, "mfrac", ElementAction::keep},
  };
  // The name is streamed with the result so that a failing row identifies itself.
  for (const Case& c : cases) {
    EXPECT_EQ(str(elementAction(c.ns, c.name)), str(c.expected)) << c.name;
  }
}

// The input and expected lists are compared as whole vectors, so the order of attributes matters.
// For example, the srcset case expects alt first and then the src made from the first candidate,
// appended at the end.
struct AttributeCase {
  Namespace ns;
  const char* element;
  Attrs input;
  Attrs expected;
};

// A case whose attributes all stay as they are.
AttributeCase kept(Namespace ns, const char* element, const Attrs& attributes) {
  // The expected list is the input itself.
  return {ns, element, attributes, attributes};
}

void expectCleaned(const AttributeCase& c) {
  std::string input;
  // Builds the tag text only for failure messages. Values are not escaped, so a value holding a
  // quote prints as is.
  for (const Attribute& a : c.input) input += " " + a.name + "=\"" + a.value + "\"";
  EXPECT_EQ(cleanAttributes(c.ns, c.element, c.input), c.expected) << "<" << c.element << input << ">";
  EXPECT_EQ(cleanAttributes(c.ns, c.element, c.expected), c.expected)
      << "cleaned again: <" << c.element << input << ">";
}

// Each case fixes one rule. Any attribute whose name starts with "on" goes, in any letter case;
// "one" goes as well. A javascript: scheme goes even with a leading space and mixed case. A
// protocol-relative value becomes https. "http:/path" and a bare "cid:" name no target and go,
// while "cid:part1" stays. A relative background goes. The style that holds a relative url and a
// script scheme goes whole, not just its bad declarations.
TEST(MailHtmlPolicy, RulesOfTheCleanStepStay) {
  const AttributeCase cases[] = {
      {Namespace::html, "div", {{"onclick", "x"}, {"ONLOAD", "x"}, {"one", "x"}, {"class", "c"}}, {{"class", "c"}}},
      {Namespace::html, "a", {{"href", "javascript:alert(1)"}}, {}},
      {Namespace::html, "a", {{"href", " JaVaScRiPt:alert(1)"}}, {}},
      {Namespace::html, "a", {{"href", "//evil.example/x"}}, {{"href", "https://evil.example/x"}}},
      kept(Namespace::html, "a", {{"href", "#top"}}),
      kept(Namespace::html, "a", {{"href", "mailto:a@b.example"}}),
      {Namespace::html, "a", {{"href", "http:/path"}}, {}},
      {Namespace::html, "img", {{"src", "cid:"}}, {}},
      kept(Namespace::html, "img", {{"src", "cid:part1"}}),
      {Namespace::html, "img", {{"src", "data:text/html;base64,AAAA"}}, {}},
      {Namespace::html, "img", {{"src", "//cdn.example/a.png"}}, {{"src", "https://cdn.example/a.png"}}},
      {Namespace::html,
       "img",
       {{"srcset", "https://a.example/x.png 2x, https://a.example/y.png 3x"}, {"alt", "a"}},
       {{"alt", "a"}, {"src", "https://a.example/x.png"}}},
      {Namespace::html, "img", {{"srcset", "javascript:x 1x"}}, {}},
      kept(Namespace::html, "td", {{"background", "https://a.example/bg.gif"}}),
      {Namespace::html, "td", {{"background", "bg.gif"}}, {}},
      {Namespace::html, "p", {{"style", "background: url(x) ; color: red; x: JavaScript :1"}}, {}},
      kept(Namespace::html, "p", {{"style", "color: red; font-family: file"}}),
  };
  for (const AttributeCase& c : cases) expectCleaned(c);
}

TEST(MailHtmlPolicy, AttributesThatLoadOrLinkAreChecked) {
  const AttributeCase cases[] = {
      // Pings, other documents and forms.
      {Namespace::html,
       "a",
       {{"href", "https://a.example/"}, {"ping", "https://track.example/"}},
       {{"href", "https://a.example/"}}},
      {Namespace::html, "video", {{"poster", "file:///etc/passwd"}}, {}},
      {Namespace::html, "video", {{"poster", "https://a.example/p.png"}}, {}},
      {Namespace::html, "div", {{"action", "https://a.example/"}, {"formaction", "https://a.example/"}}, {}},
      {Namespace::html, "img", {{"longdesc", "javascript:x"}, {"lowsrc", "https://a.example/x"}, {"dynsrc", "x"}}, {}},
      {Namespace::html, "a", {{"target", "_blank"}, {"rel", "opener"}, {"download", "x.exe"}}, {}},
      {Namespace::html, "blockquote", {{"cite", "javascript:x"}}, {}},
      kept(Namespace::html, "blockquote", {{"cite", "https://a.example/"}}),
      kept(Namespace::html, "img", {{"usemap", "#map"}}),
      {Namespace::html, "img", {{"usemap", "https://a.example/map"}}, {}},
      // A protocol-relative value must name a host once it is https.
      {Namespace::html, "a", {{"href", "//"}}, {}},
      {Namespace::html, "img", {{"src", "//"}, {"alt", "x"}}, {{"alt", "x"}}},
      {Namespace::html, "td", {{"background", "///x"}, {"style", "background: url(//)"}}, {}},
      // href only where it is a link.
      {Namespace::html, "span", {{"href", "https://a.example/"}}, {}},
      // SVG animation values and targets are on no element's list.
      {Namespace::svg,
       "rect",
       {{"attributeName", "href"},
        {"values", "javascript:alert(1)"},
        {"to", "javascript:x"},
        {"from", "x"},
        {"by", "x"},
        {"begin", "0s"},
        {"width", "10"}},
       {{"width", "10"}}},
      // SVG references stay in the document, but for links and images.
      {Namespace::svg, "use", {{"href", "https://evil.example/x.svg#a"}}, {}},
      kept(Namespace::svg, "use", {{"xlink:href", "#shape"}}),
      kept(Namespace::svg, "image", {{"href", "https://a.example/i.png"}}),
      {Namespace::svg, "a", {{"xlink:href", "javascript:alert(1)"}}, {}},
      kept(Namespace::svg, "a", {{"xlink:href", "https://a.example/"}}),
      {Namespace::svg,
       "svg",
       {{"xml:base", "https://evil.example/"}, {"xmlns:xlink", "http://www.w3.org/1999/xlink"}},
       {{"xmlns:xlink", "http://www.w3.org/1999/xlink"}}},
      {Namespace::svg,
       "rect",
       {{"fill", "url(#grad)"}, {"stroke", "red"}},
       {{"fill", "url(\"#grad\")"}, {"stroke", "red"}}},
      {Namespace::svg, "rect", {{"fill", "url(java\\73 cript:x)"}}, {}},
      {Namespace::svg, "rect", {{"fill", "url(file:///x#a)"}}, {}},
      {Namespace::svg,
       "rect",
       {{"mask", "url(https://a.example/m.svg#m)"}},
       {{"mask", "url(\"https://a.example/m.svg#m\")"}}},
      {Namespace::svg, "rect", {{"filter", "url(#f)"}}, {}},
      // MathML links nowhere.
      {Namespace::math, "mi", {{"href", "https://a.example/"}, {"mathcolor", "red"}}, {{"mathcolor", "red"}}},
  };
  // Every case is checked both ways, as in the tables above.
  for (const AttributeCase& c : cases) expectCleaned(c);
}

// Legacy presentational attributes on tables, fonts, images and lists stay byte for byte. Styles
// are rewritten: property names are lower-cased and the text is written as "name: value; ". Only
// the position declaration is removed from the full-screen overlay. When position:fixed is the
// whole style, the attribute itself goes, because nothing is left.
TEST(MailHtmlPolicy, PresentationOfMailStays) {
  const AttributeCase cases[] = {
      kept(Namespace::html, "table",
           {{"width", "100%"},
            {"border", "0"},
            {"cellpadding", "2"},
            {"cellspacing", "0"},
            {"bgcolor", "#FFFFFF"},
            {"align", "center"},
            {"bordercolor", "#000"},
            {"background", "https://a.example/t.gif"}}),
      kept(Namespace::html, "td",
           {{"valign", "top"}, {"colspan", "2"}, {"rowspan", "3"}, {"nowrap", ""}, {"height", "20"}}),
      kept(Namespace::html, "font", {{"face", "Arial, Helvetica"}, {"size", "2"}, {"color", "#333366"}}),
      kept(Namespace::html, "div",
           {{"class", "x"},
            {"id", "y"},
            {"dir", "rtl"},
            {"lang", "ar"},
            {"title", "t"},
            {"hidden", ""},
            {"aria-label", "l"}}),
      kept(Namespace::html, "img",
           {{"src", "https://a.example/a.gif"},
            {"alt", "A"},
            {"width", "1"},
            {"height", "1"},
            {"border", "0"},
            {"hspace", "4"}}),
      kept(Namespace::html, "a", {{"href", "https://a.example/"}, {"name", "top"}}),
      kept(Namespace::html, "ol", {{"start", "3"}, {"type", "a"}}),
      kept(Namespace::html, "hr", {{"noshade", ""}, {"size", "1"}, {"width", "80%"}}),
      kept(Namespace::html, "area", {{"shape", "rect"}, {"coords", "0,0,1,1"}, {"href", "https://a.example/"}}),
      {Namespace::html, "p", {{"style", "COLOR:#333;font-size:12px"}}, {{"style", "color: #333; font-size: 12px"}}},
      {Namespace::html,
       "p",
       {{"style", "position:fixed;top:0;left:0;width:100%;height:100%"}},
       {{"style", "top: 0; left: 0; width: 100%; height: 100%"}}},
      {Namespace::html, "p", {{"style", "position:fixed"}}, {}},
      kept(Namespace::svg, "svg", {{"viewBox", "0 0 10 10"}, {"width", "10"}}),
      kept(Namespace::svg, "path", {{"d", "M0 0L1 1"}, {"stroke-width", "2"}, {"fill", "none"}}),
  };
  for (const AttributeCase& c : cases) expectCleaned(c);
}

// An empty expected value means cleanStyle gives no style at all. This happens either because
// nothing readable is left or because the whole attribute is rejected.
struct StyleCase {
  const char* css;
  std::optional<std::string> expected;
};

// The cleaned style, and that cleaning what was written changes nothing.
void expectStyle(const StyleCase& c) {
  EXPECT_EQ(cleanStyle(c.css), c.expected) << c.css;
  // The second pass runs only when there is output to feed back in.
  if (c.expected) {
    EXPECT_EQ(cleanStyle(*c.expected), c.expected) << "written again: " << *c.expected;
  }
}

// Worked cases of the rewrite. "COLOR:Red;" becomes "color: Red": the name is lower-cased, the
// value keeps its case, and the trailing semicolon goes. Single quotes become double quotes. Empty
// declarations between ";;" vanish. "!IMPORTANT" is normalised. Bare url() arguments are quoted,
// and protocol-relative ones become https. Comments and escapes in a name are resolved ("c\olor"
// becomes "color"). An empty style, or one of only spaces and semicolons, gives nullopt.
TEST(MailHtmlPolicy, StylesKeepWhatMailUses) {
  const StyleCase cases[] = {
      {"color: red", "color: red"},
      {"COLOR:Red;", "color: Red"},
      {"  font-family: 'Arial', sans-serif ; ; font-size:10pt", "font-family: \"Arial\", sans-serif; font-size: 10pt"},
      {"margin:0 auto;padding:2px 4px", "margin: 0 auto; padding: 2px 4px"},
      {"mso-bidi-font-size:12.0pt;mso-fareast-language:EN-US",
       "mso-bidi-font-size: 12.0pt; mso-fareast-language: EN-US"},
      {"color: #fff !important", "color: #fff !important"},
      {"color: red!IMPORTANT", "color: red !important"},
      {"border:1px solid rgb(0, 0, 0)", "border: 1px solid rgb(0, 0, 0)"},
      {"font: bold 12px/1.5 Verdana", "font: bold 12px/1.5 Verdana"},
      {"width: calc(100% - 2px)", "width: calc(100% - 2px)"},
      {"background:url(https://a.example/x.png) no-repeat", "background: url(\"https://a.example/x.png\") no-repeat"},
      {"background-image: url( 'http://a.example/x.png' )", "background-image: url( \"http://a.example/x.png\" )"},
      {"background: url(cid:logo@x)", "background: url(\"cid:logo@x\")"},
      {"background: url(data:image/png;base64,AAAA)", "background: url(\"data:image/png;base64,AAAA\")"},
      {"background: url(//a.example/x.png)", "background: url(\"https://a.example/x.png\")"},
      {"background-image: -webkit-image-set(url(https://a.example/x.png) 1x)",
       "background-image: -webkit-image-set(url(\"https://a.example/x.png\") 1x)"},
      {"font-family: \xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91",
       "font-family: \xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91"},
      {"position: relative; top: -2px", "position: relative; top: -2px"},
      {"color:/**/red", "color: red"},
      {"c\\olor: red", "color: red"},
      {"", std::nullopt},
      {"   ;;  ", std::nullopt},
  };
  for (const StyleCase& c : cases) expectStyle(c);
}

TEST(MailHtmlPolicy, StylesLoseWhatIsDangerous) {
  const StyleCase cases[] = {
      // Positioning out of the flow of the body.
      {"position:fixed;top:0;left:0;z-index:9;color:red", "top: 0; left: 0; z-index: 9; color: red"},
      {"position: absolute", std::nullopt},
      {"position: STICKY", std::nullopt},
      {"position: -webkit-sticky", std::nullopt},
      {"position: fixed !important; color: red", "color: red"},
      {"position: \\66ixed", std::nullopt},
      {"posit\\69 on: fixed", std::nullopt},
      {"position: fi/**/xed", std::nullopt},
      {"position: var(--p); --p: fixed", std::nullopt},
      {"--p: fixed; color: red", "color: red"},
      {"color: env(x); width: attr(data-w)", std::nullopt},
      // Schemes hidden by escapes, newlines and comments.
      {"background: url(fil\\65:///etc/passwd)", std::nullopt},
      {"background: url(\"fil\\65:///etc/passwd\"); color: red", "color: red"},
      {"background: url(java\\73 cript:alert(1))", std::nullopt},
      {"background: url('java\\73 cript:alert(1)')", std::nullopt},
      {"background: url('java\\\nscript:alert(1)')", std::nullopt},
      {"background: url(/**/javascript:alert(1))", std::nullopt},
      {"background: url(\"\\6a avascript:x\")", std::nullopt},
      {"color: java\\73 cript:alert(1)", std::nullopt},  // decoded, it names a script: the style goes whole
      {"background: url(x.png); color: red", "color: red"},
      {"background: url(ftp://a.example/x.png)", std::nullopt},
      {"background: url(data:text/html,x)", std::nullopt},
      {"background: url(https:///x)", std::nullopt},
      {"background-image: image-set('https://a.example/x.png' 1x, 'file:///x' 2x)", std::nullopt},
      {"background-image: image-set(\"https://a.example/x.png\" 1x)",
       "background-image: image-set(\"https://a.example/x.png\" 1x)"},
      {"background: src(\"file:///x\")", std::nullopt},
      {"background: url(https://a.example/x.png format('x'))", std::nullopt},
      // Old engines' script hooks.
      {"width: expression(alert(1))", std::nullopt},
      {"width: EXPRESSION(alert(1))", std::nullopt},
      {"width: expr\\65ssion(alert(1))", std::nullopt},
      {"behavior: url(https://a.example/x.htc)", std::nullopt},
      {"-moz-binding: url(https://a.example/x.xml#b)", std::nullopt},
      {"-ms-behavior: url(x)", std::nullopt},
      // Rules and malformed values.
      {"@import url(https://a.example/x.css); color: red", "color: red"},
      {"@media all { p { color: red } } color: blue", std::nullopt},
      {"color: rgb(1, 2, 3; position: fixed", std::nullopt},
      {"color: red) ; position: fixed", std::nullopt},
      {"color: red { } ; x: y", "x: y"},
      {"font-family: \"Arial\ncolor: red", std::nullopt},
      {"background: url(a b)", std::nullopt},
      {"color: red\\", std::nullopt},
      {"color <!-- : red", std::nullopt},
      {"\xF0\x9F\x98\x80: red", std::nullopt},
  };
  for (const StyleCase& c : cases) expectStyle(c);
}

// Decoded text has to tokenize the same way when it is read again. "1\65 3px" stays escaped
// because "1e3px" would read as a number with an exponent. A comment is kept between "a" and "b"
// so the two identifiers do not merge into "ab". A line feed in a string is written as "\a " with
// a closing space. "-->" and "<!--" are split by a comment so that neither can appear in the
// output. Names that cannot read back as names drop the whole style.
TEST(MailHtmlPolicy, StylesAreWrittenSoTheyReadBackTheSame) {
  // Decoded text written back: tokens that would merge or change kind are kept apart.
  const StyleCase cases[] = {
      {"width: 1\\65 3px", "width: 1\\65 3px"},                  // a unit that would read as an exponent
      {"font-family: \\31 23", "font-family: \\31 23"},          // an identifier starting with a digit
      {"content: \"a\\\"b\\\\c\"", "content: \"a\\\"b\\\\c\""},  // quotes and backslashes in strings
      {"content: \"\\a\"", "content: \"\\a \""},                 // a line feed in a string
      {"font-family: a\\ b", "font-family: a\\ b"},              // an escaped space
      {"font-family: a\\0 b",
       "font-family: a\xEF\xBF\xBD"
       "b"},                               // NUL becomes U+FFFD
      {"color: a/**/b", "color: a/**/b"},  // two identifiers side by side
      {"margin: 1px/**/2px", "margin: 1px/**/2px"},
      {"x: -/**/1", "x: -/**/1"},
      {"x: #a/**/b", "x: #a/**/b"},
      {"x: \\-", "x: \\-"},
      {"font-family: a\x01", "font-family: a\x01"},  // a control character stays a token of its own
      {"font-family: \xFF\xFE", "font-family: \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a: b /**/ c", "a: b c"},                              // white space around a comment is one space
      {"a: x\x01\\-->", "a: x\x01--/**/>"},                   // "--" then ">" is no "-->"
      {"a: <!\\2d-", "a: <!/**/--"},                          // nor "<!" then "--" a "<!--"
      {"\\31 x: red; \\-: red; \\-\\31: red", std::nullopt},  // names that would not read back as names
  };
  for (const StyleCase& c : cases) expectStyle(c);
}

// `start` with `piece` appended until it is at least `n` bytes long.
std::string grown(std::string start, std::string_view piece, std::size_t n) {
  while (start.size() < n) start += piece;
  // The result can overshoot n by less than one piece. The piece must not be empty, or the loop
  // never ends.
  return start;
}

// Each style is at least 60,000 bytes. The only explicit check is the size bound: for 60,000 input
// bytes, at most 240,064 output bytes. Finishing at all is the check on time.
TEST(MailHtmlPolicy, WorstCaseInputsStayBounded) {
  // Each is a few tens of kilobytes of what makes a tokenizer or parser loop, backtrack or
  // nest; they must finish (in linear time: well under a second each) with output no larger
  // than a small multiple of the input.
  const std::size_t n = 60000;
  // Runs of brackets, backslashes and slashes, an unterminated comment, repeated url( and escape
  // openers, many small declarations, and a long number ending in "e" each exercise a separate
  // path through the tokenizer.
  const std::vector<std::string> styles = {
      std::string(n, '('),          std::string(n, ')'),
      std::string(n, '\\'),         std::string(n, '/'),
      "/*" + std::string(n, '*'),   grown("", "url(", n),
      grown("", "a:url( ", n),      grown("", "\\31 ", n),
      grown("x:", "a(b[", n),       grown("", "a:b;", n),
      grown("", "a:1e;", n),        grown("x:", "\"\\\n", n),
      "file" + std::string(n, ' '), "x:" + std::string(n, '1') + "e",
  };
  for (const std::string& css : styles) {
    const auto out = cleanStyle(css);
    // A nullopt result passes trivially. Only output that exists is measured.
    if (out) {
      EXPECT_LE(out->size(), 4 * css.size() + 64) << css.substr(0, 20);
    }
  }
  // Beyond the cap a style is dropped without being read.
  std::string huge;
  while (huge.size() < 2'000'000) huge += "color: red; ";
  // 166,667 copies of the 12-byte "color: red; " make 2,000,004 bytes. Every declaration would be
  // kept on its own, so nullopt here can only come from the size cap.
  EXPECT_EQ(cleanStyle(huge), std::nullopt);

  // Many attributes, each long.
  Attrs many;
  // Builds 15,000 attributes, 5,000 each of three kinds. The aN names are on no list, each style
  // ends in a run of "(", and each href is protocol-relative.
  for (int i = 0; i < 5000; ++i) {
    many.push_back({"a" + std::to_string(i), std::string(20, 'x')});
    many.push_back({"style", "color:red;" + std::string(20, '(')});
    many.push_back({"href", "//" + std::string(20, 'h')});
  }
  // The cases expect repeated names not to be merged. Every style keeps only "color: red", every
  // href is made https, and all aN attributes go. That leaves 5,000 times 2 = 10,000, still in
  // input order.
  const Attrs cleaned = cleanAttributes(Namespace::html, "a", many);
  ASSERT_EQ(cleaned.size(), 10000u);  // the styles' first declaration and the hrefs, made https
  // Steps by two because the cleaned list alternates style, href.
  for (std::size_t i = 0; i < cleaned.size(); i += 2) {
    EXPECT_EQ(cleaned[i], (Attribute{"style", "color: red"}));
    EXPECT_EQ(cleaned[i + 1], (Attribute{"href", "https://" + std::string(20, 'h')}));
  }
}

// ---------------------------------------------------------------------------------------------
// The corpus of real mail looks the same: what today's rules keep for the look of a message is
// still kept. Each body is parsed as the sanitiser parses it (an HTML fragment in a div), and
// for every element outside the blocked ones:
// - the element is kept, or it is one of a few that draw nothing of their own (unknown names
//   such as Office's o:p, noscript; unwrapped, their text stays) or nothing at all (base,
//   bgsound; dropped);
// - every attribute that today's rules keep is kept with its value, except attributes that do
//   not change how the message looks (link targets, names of form fields, attributes that
//   only old programs read), which are counted;
// - a style keeps every declaration, in order, except positioning out of the flow.

// HTML elements that the standard (current or obsolete) defines: an unwrapped one must be one of
// these only when the view draws nothing of its own for it.
bool isStandardHtmlElement(std::string_view name) {
  // std::less<> makes the set transparent, so contains can look up a string_view without building
  // a std::string. The lookup is case-sensitive, and every entry is lower case.
  static const std::set<std::string, std::less<>> names = {
      "a",        "abbr",      "acronym",  "address",  "applet",   "area",     "article",    "aside",   "audio",
      "b",        "base",      "basefont", "bdi",      "bdo",      "bgsound",  "big",        "blink",   "blockquote",
      "body",     "br",        "button",   "canvas",   "caption",  "center",   "cite",       "code",    "col",
      "colgroup", "data",      "datalist", "dd",       "del",      "details",  "dfn",        "dialog",  "dir",
      "div",      "dl",        "dt",       "em",       "embed",    "fieldset", "figcaption", "figure",  "font",
      "footer",   "form",      "frame",    "frameset", "h1",       "h2",       "h3",         "h4",      "h5",
      "h6",       "head",      "header",   "hgroup",   "hr",       "html",     "i",          "iframe",  "ilayer",
      "image",    "img",       "input",    "ins",      "isindex",  "kbd",      "keygen",     "label",   "layer",
      "legend",   "li",        "link",     "listing",  "main",     "map",      "mark",       "marquee", "menu",
      "menuitem", "meta",      "meter",    "multicol", "nav",      "nextid",   "nobr",       "noembed", "noframes",
      "nolayer",  "noscript",  "object",   "ol",       "optgroup", "option",   "output",     "p",       "param",
      "picture",  "plaintext", "pre",      "progress", "q",        "rb",       "rp",         "rt",      "rtc",
      "ruby",     "s",         "samp",     "script",   "search",   "section",  "select",     "slot",    "small",
      "source",   "spacer",    "span",     "strike",   "strong",   "style",    "sub",        "summary", "sup",
      "table",    "tbody",     "td",       "template", "textarea", "tfoot",    "th",         "thead",   "time",
      "title",    "tr",        "track",    "tt",       "u",        "ul",       "var",        "video",   "wbr",
      "xmp"};
  return names.contains(name);
}

// Whether an element of the parsed tree is one the view knows (for foreign content: one the tree
// construction knows by name).
bool isKnownElement(const html5::Fragment& f, const html5::Node& e) {
  // HTML elements are checked by name against the list. Foreign elements count as known when the
  // parser gave them a tag other than Tag::other.
  if (e.ns == html5::Namespace::html) return isStandardHtmlElement(f.name(e));
  return e.tag != html5::Tag::other;
}

Namespace namespaceOf(const html5::Node& element) {
  // Any namespace other than svg and mathml, HTML included, maps to the policy's html.
  switch (element.ns) {
    case html5::Namespace::svg:
      return Namespace::svg;
    case html5::Namespace::mathml:
      return Namespace::math;
    default:
      return Namespace::html;
  }
}

// An attribute's name as serialised, with the prefix of a foreign one.
std::string attributeName(const html5::Fragment& f, const html5::Attribute& a) {
  std::string name;
  // A prefixed attribute gets "xlink:", "xml:" or, for any other namespace, "xmlns:". This
  // produces names such as "xlink:href", the same spelling cleanAttributes is given.
  if (a.prefixed) {
    name = a.ns == html5::AttributeNamespace::xlink ? "xlink:"
           : a.ns == html5::AttributeNamespace::xml ? "xml:"
                                                    : "xmlns:";
  }
  // Appends the local name after the prefix, or after nothing when there is no prefix.
  return name += f.name(a);
}

// The declarations of a plain style, as "name: value" with the value lower-cased and without
// white space, quotes or backslashes (no escapes or comments in the corpus's
// property names; a quoted text runs to its closing quote, a line end or the end), and how many
// position out of the flow.
std::vector<std::string> declarations(std::string_view style, std::size_t& positioned) {
  // Worked example: "Font-Family: 'Arial', sans-serif; position:fixed" gives ["font-family:
  // arial,sans-serif"] and adds one to positioned. The quotes and spaces are stripped, and the
  // fixed declaration is counted rather than listed.
  std::vector<std::string> names;
  // While no colon has been seen this holds one part; afterwards it holds two, the name and the
  // value.
  std::vector<std::string> parts(1);  // the current declaration's name and value
  const auto finish = [&] {
    // A run without a colon, such as the spaces between ";;", is no declaration and is simply
    // discarded.
    if (parts.size() >= 2) {
      std::string name = text::toAsciiLower(parts[0]);
      std::string value = text::toAsciiLower(parts[1]);
      std::erase_if(name, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
      std::erase_if(value, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
      // Only ASCII letters, digits, '-' and '_' make a name. Anything else drops the declaration
      // from the comparison list.
      const bool isName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      });
      // Only absolute and fixed are counted here, and such a declaration is never added to the
      // list.
      if (name == "position" && (value == "absolute" || value == "fixed")) {
        ++positioned;
      } else if (isName && !value.empty()) {  // an empty value is no declaration
        // Quotes, white space and escapes of punctuation ('\.VnArial') as the writer may change
        // them (the corpus has no hex escapes).
        std::erase_if(value, [](char c) { return c == '"' || c == '\'' || c == '\\'; });
        names.push_back(name + ": " + value);
      }
    }
    // Resets to one empty part for the next declaration, whether or not anything was recorded.
    parts.assign(1, {});
  };
  char quote = 0;
  for (const char c : style) {
    if (quote != 0) {
      // A string ends at its own quote character or at a line end. A semicolon or colon inside it
      // neither splits the declaration nor starts the value.
      if (c == quote || c == '\n') quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      finish();
      continue;
    } else if (c == ':' && parts.size() == 1) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  finish();
  return names;
}

// Today's clean step for one attribute of a kept element: whether it stays.
bool keptByTodaysRules(const Attribute& a) {
  // Attribute names are compared in lower case; href, src and background values are passed on
  // unchanged. A value starting with "//" counts as kept for links and images without further
  // checks.
  const std::string name = text::toAsciiLower(a.name);
  if (name.starts_with("on") || name == "srcset") return false;
  if (name == "href") return a.value.starts_with("//") || isAllowedMailLink(a.value);
  if (name == "src" || name == "background") return a.value.starts_with("//") || isAllowedMailImage(a.value);
  if (name == "style") {
    const std::string value = text::toAsciiLower(a.value);
    for (std::size_t colon = value.find(':'); colon != std::string::npos; colon = value.find(':', colon + 1)) {
      // The text before the colon, with trailing white space removed. When only white space
      // precedes the colon, find_last_not_of returns npos and npos + 1 wraps to 0, giving an empty
      // string.
      const std::string before = value.substr(0, value.find_last_not_of(" \t\n\r\f", colon - 1) + 1);
      if (before.ends_with("file") || before.ends_with("asset") || before.ends_with("javascript")) return false;
    }
  }
  return true;
}

// Attributes that change how a message looks, by element ("*": any): what must survive.
bool isPresentational(const std::string& element, const std::string& attribute) {
  // Each entry is "element attribute". A "*" entry applies to every element, so "* width" covers
  // td and img alike.
  static const std::set<std::string> pairs = {"* align",
                                              "* alt",
                                              "* background",
                                              "* bgcolor",
                                              "* border",
                                              "* class",
                                              "* color",
                                              "* dir",
                                              "* height",
                                              "* hidden",
                                              "* id",
                                              "* lang",
                                              "* nowrap",
                                              "* style",
                                              "* title",
                                              "* valign",
                                              "* width",
                                              "a href",
                                              "a name",
                                              "area href",
                                              "area shape",
                                              "area coords",
                                              "img src",
                                              "img hspace",
                                              "img vspace",
                                              "img usemap",
                                              "map name",
                                              "font face",
                                              "font size",
                                              "hr size",
                                              "hr noshade",
                                              "br clear",
                                              "table cellpadding",
                                              "table cellspacing",
                                              "table bordercolor",
                                              "table bordercolorlight",
                                              "table bordercolordark",
                                              "table frame",
                                              "table rules",
                                              "td colspan",
                                              "td rowspan",
                                              "th colspan",
                                              "th rowspan",
                                              "td bordercolor",
                                              "tr bordercolor",
                                              "ol start",
                                              "ol type",
                                              "ul type",
                                              "li type",
                                              "li value",
                                              "marquee behavior",
                                              "marquee direction",
                                              "marquee loop",
                                              "marquee scrollamount",
                                              "marquee scrolldelay",
                                              "select size",
                                              "select multiple",
                                              "option selected",
                                              "textarea rows",
                                              "textarea cols",
                                              "textarea wrap",
                                              "details open"};
  // The caller passes the attribute name already lower-cased. The element name is used as the
  // parser gave it.
  return pairs.contains("* " + attribute) || pairs.contains(element + " " + attribute);
}

// Walks the subtree with an explicit stack, so very deep bodies do not deepen the call stack.
// Siblings are popped last-first, so the text comes out in reverse order. That is enough for the
// only use, which asks whether any non-space character exists.
std::string textOf(const html5::Fragment& f, std::uint32_t node) {
  std::string text;
  std::vector<std::uint32_t> stack = {node};
  while (!stack.empty()) {
    const html5::Node& n = f.nodes[stack.back()];
    stack.pop_back();
    if (n.kind == html5::NodeKind::text) {
      // A text node's content may be stored in several pieces; they are concatenated in the order
      // forEachPiece gives them.
      f.forEachPiece(n, [&](std::string_view piece) { text += piece; });
    } else if (n.kind == html5::NodeKind::element) {
      for (std::uint32_t c = n.firstChild; c != html5::kNoNode; c = f.nodes[c].next) stack.push_back(c);
    }
  }
  return text;
}

// The stack holds elements whose children are still to be examined. An element is judged when its
// parent is popped, and only elements that are not dropped are pushed. The children of a dropped
// or blocked element are therefore never examined, while those of an unwrapped element still are.
void expectBodiesLookTheSame(const std::vector<std::filesystem::path>& paths) {
  // Elements the view draws nothing of its own for (besides unknown names).
  const std::set<std::string> unwrappedKnown = {"noscript", "basefont", "blink", "ilayer", "nolayer"};
  const std::set<std::string> droppedKnown = {"base", "bgsound", "param"};

  // std::map keeps the names sorted, so the printed report has a fixed order.
  std::map<std::string, std::size_t> kept, unwrapped, dropped, droppedAttributes;
  std::size_t attributesKept = 0, styles = 0, stylesRewritten = 0, positioned = 0;
  // A body counts as changed if any element was dropped or unwrapped, any attribute was lost, or
  // any positioned declaration was left out.
  std::size_t bodiesChanged = 0;
  for (const auto& path : paths) {
    const std::string html = testing::readFile(path);
    const html5::Fragment f = html5::parseFragment(html);
    bool changed = false;
    // The walk starts from node 0 of the parsed fragment.
    std::vector<std::uint32_t> stack = {0};
    while (!stack.empty()) {
      const html5::Node& node = f.nodes[stack.back()];
      stack.pop_back();
      // Only element children are judged; text and other node kinds are skipped.
      for (std::uint32_t id = node.firstChild; id != html5::kNoNode; id = f.nodes[id].next) {
        const html5::Node& e = f.nodes[id];
        if (e.kind != html5::NodeKind::element) continue;
        const std::string name(f.name(e));
        const Namespace ns = namespaceOf(e);
        // Names blocked before the policy was consulted. They are skipped outright, so neither
        // they nor their contents take part in the comparison.
        const std::set<std::string> blockedToday = {"script", "style", "iframe", "object", "embed",
                                                    "form",   "input", "button", "meta",   "link"};
        if (blockedToday.contains(name)) continue;
        const ElementAction action = elementAction(ns, name);
        if (action == ElementAction::drop) {
          ++dropped[name];
          EXPECT_TRUE(droppedKnown.contains(name)) << name << " in " << path;
          changed = true;
          continue;
        }
        // The element is pushed before the unwrap branch, so the children of an unwrapped element
        // are still compared.
        stack.push_back(id);
        Attrs attributes;
        for (std::uint32_t j = 0; j < e.attributesCount; ++j) {
          // An element's attributes are a contiguous range of f.attributes starting at
          // attributesBegin.
          const html5::Attribute& a = f.attributes[e.attributesBegin + j];
          attributes.push_back({attributeName(f, a), std::string(f.value(a))});
        }
        if (action == ElementAction::unwrap) {
          ++unwrapped[name];
          // Only elements the view does not know: they draw nothing of their own.
          EXPECT_TRUE(!isKnownElement(f, e) || unwrappedKnown.contains(name)) << name << " in " << path;
          // One with a style of its own shapes no text (Office's VML shapes hold only white space).
          const bool styled = std::any_of(attributes.begin(), attributes.end(), [](const Attribute& a) {
            // A style that today's rules would remove anyway does not count as styling here.
            return text::toAsciiLower(a.name) == "style" && keptByTodaysRules(a);
          });
          if (styled) {
            EXPECT_EQ(textOf(f, id).find_first_not_of(" \t\n\r\f"), std::string::npos) << name << " in " << path;
          }
          changed = true;
          continue;
        }
        ++kept[name];
        const Attrs cleaned = cleanAttributes(ns, name, attributes);
        for (const Attribute& a : attributes) {
          if (!keptByTodaysRules(a)) continue;
          // With duplicate names, every original is compared against the first cleaned attribute
          // of that name. The name match is exact, including letter case.
          const auto now =
              std::find_if(cleaned.begin(), cleaned.end(), [&](const Attribute& c) { return c.name == a.name; });
          // The exact name "style" is compared here. A style written in any other case goes on to
          // the plain value comparison below.
          if (a.name == "style") {
            // Every declaration stays, in order, but for positioning out of the flow.
            ++styles;
            // The cleaned style's own positioned count is thrown away; only the original's count
            // is reported.
            std::size_t ignored = 0;
            std::size_t out = 0;
            const auto before = declarations(a.value, out);
            positioned += out;
            // A missing cleaned style compares as an empty list. A style of only "position:fixed"
            // passes this way: before is empty, positioned is one, and the attribute is gone.
            const auto after = now == cleaned.end() ? std::vector<std::string>{} : declarations(now->value, ignored);
            EXPECT_EQ(after, before) << a.value << " in " << path;
            // Counts any change in text, even when the declarations are equal. For example,
            // "COLOR:#333" written anew as "color: #333" counts.
            if (now == cleaned.end() || now->value != a.value) ++stylesRewritten;
            if (out > 0) changed = true;
            continue;
          }
          if (now == cleaned.end()) {
            changed = true;
            ++droppedAttributes[text::toAsciiLower(a.name)];
            // A lost attribute fails only when it is presentational. A lost target on a link is
            // just counted; a lost width fails.
            EXPECT_FALSE(isPresentational(name, text::toAsciiLower(a.name)))
                << "<" << name << " " << a.name << "=\"" << a.value << "\"> lost in " << path;
            continue;
          }
          ++attributesKept;
          // A kept attribute must keep its exact bytes.
          EXPECT_EQ(now->value, a.value) << name << " " << a.name << " in " << path;
        }
      }
    }
    if (changed) ++bodiesChanged;
  }
  std::ostringstream report;
  report << paths.size() << " bodies, " << bodiesChanged << " with something left out; kept elements:";
  std::size_t keptTotal = 0;
  for (const auto& [name, count] : kept) keptTotal += count;
  report << keptTotal << "; unwrapped:";
  for (const auto& [name, count] : unwrapped) report << ' ' << name << '=' << count;
  report << "; dropped:";
  for (const auto& [name, count] : dropped) report << ' ' << name << '=' << count;
  report << "\nattributes kept: " << attributesKept << "; left out (no effect on the look), most frequent:";
  std::vector<std::pair<std::size_t, std::string>> byCount;
  for (const auto& [name, count] : droppedAttributes) byCount.emplace_back(count, name);
  // Reverse iterators sort the pairs in descending order: highest count first, ties broken by name
  // in reverse order.
  std::sort(byCount.rbegin(), byCount.rend());
  // Only the twelve most frequent names are listed; the total number of distinct names follows
  // them.
  for (std::size_t i = 0; i < byCount.size() && i < 12; ++i)
    report << ' ' << byCount[i].second << '=' << byCount[i].first;
  report << " (" << byCount.size() << " names)";
  report << "\nstyles: " << styles << ", written anew (or dropped when empty): " << stylesRewritten
         << ", positioned declarations left out: " << positioned;
  // The report goes to standard output and asserts nothing.
  std::cout << report.str() << '\n';
}

TEST(MailHtmlPolicy, MailBodiesOfTheProjectLookTheSame) {
  const auto paths = testing::filesIn(testing::projectCorpus("mail-html"));
  // The project's own corpus must exist. Fewer than five bodies fail the test rather than skip it.
  ASSERT_GE(paths.size(), 5u);
  expectBodiesLookTheSame(paths);
}

TEST(MailHtmlPolicy, MailCorpusLooksTheSame) {
  const auto folder = testing::fullCorpus("mail-html");
  // The full corpus is optional: without it the test is skipped with a message. When it is
  // present, it must hold more than 600 bodies.
  if (!folder) GTEST_SKIP() << testing::noFullCorpus("mail-html");
  const auto paths = testing::filesIn(*folder);
  ASSERT_GT(paths.size(), 600u);
  expectBodiesLookTheSame(paths);
}

}  // namespace
}  // namespace velmorin::mailpolicy
