#include "core/html/mail_html_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/mail_html.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace velmorin::mailpolicy {
namespace {

// A name lower-cased without allocating. No listed name is long: a longer one reads as a name
// on no list.
class LowerName {
 public:
  explicit LowerName(std::string_view text) {
    if (text.size() > sizeof(buffer_)) return;
    for (std::size_t i = 0; i < text.size(); ++i) buffer_[i] = text::toAsciiLower(text[i]);
    size_ = text.size();
  }
  std::string_view view() const { return size_ == 0 ? std::string_view("\x01") : std::string_view(buffer_, size_); }

 private:
  char buffer_[40];
  std::size_t size_ = 0;
};

// The name lists below are sorted (checked at compile time) to keep them readable and free of
// repeats; lookups go through hash sets made from them.
using NameSet = std::unordered_set<std::string_view>;

// Whether `name` is on `list`, through a set made from the list on first use.
template <const auto& list>
bool listed(std::string_view name) {
  static const NameSet set(list.begin(), list.end());
  return set.contains(name);
}

template <std::size_t N>
constexpr bool isSorted(const std::array<std::string_view, N>& list) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(list[i - 1] < list[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Elements.

// Removed with their content in every namespace: they run code, embed other documents or
// resources, submit data, or change how the page loads.
constexpr std::array<std::string_view, 10> kBlocked = {"button", "embed", "form",   "iframe", "input",
                                                       "link",   "meta",  "object", "script", "style"};
static_assert(isSorted(kBlocked));

// HTML elements dropped with their content beyond those ten:
// - base changes the address every relative link and image resolves against;
// - frame, frameset and applet embed documents or programs; bgsound plays audio on opening;
//   source, track and param only feed embedded media or objects;
// - noframes and noembed hold raw text that a browser hides (unwrapped it would show as markup);
//   template and datalist content is never rendered either;
// - keygen is a form control; portal embeds a page.
constexpr std::array<std::string_view, 14> kHtmlDropped = {"applet",   "base",   "bgsound",  "datalist", "frame",
                                                           "frameset", "keygen", "noembed",  "noframes", "param",
                                                           "portal",   "source", "template", "track"};
static_assert(isSorted(kHtmlDropped));

// HTML elements written as they are: text structure, lists, tables, the presentational
// elements of older mail (font, center, big, marquee ...), image maps and the inert form
// controls that mail shows as content (select lists, text areas). Anything else (unknown names
// such as Office's o:p, media, canvas, dialog, noscript, picture ...) is unwrapped: its text and
// children stay. dialog in particular: an open one is laid out over the page.
constexpr std::array<std::string_view, 100> kHtmlKept = {
    "a",         "abbr",     "acronym",    "address", "area",    "article",  "aside",    "b",      "bdi",
    "bdo",       "big",      "blockquote", "br",      "caption", "center",   "cite",     "code",   "col",
    "colgroup",  "dd",       "del",        "details", "dfn",     "dir",      "div",      "dl",     "dt",
    "em",        "fieldset", "figcaption", "figure",  "font",    "footer",   "h1",       "h2",     "h3",
    "h4",        "h5",       "h6",         "header",  "hgroup",  "hr",       "i",        "img",    "ins",
    "kbd",       "label",    "legend",     "li",      "listing", "main",     "map",      "mark",   "marquee",
    "menu",      "meter",    "nav",        "nobr",    "ol",      "optgroup", "option",   "output", "p",
    "plaintext", "pre",      "progress",   "q",       "rb",      "rp",       "rt",       "rtc",    "ruby",
    "s",         "samp",     "search",     "section", "select",  "small",    "span",     "strike", "strong",
    "sub",       "summary",  "sup",        "table",   "tbody",   "td",       "textarea", "tfoot",  "th",
    "thead",     "time",     "title",      "tr",      "tt",      "u",        "ul",       "var",    "wbr",
    "xmp"};
static_assert(isSorted(kHtmlKept));

// SVG: shapes, text, gradients, clipping and masking stay (lower-cased names). Dropped with
// their content: script-like and animation elements (animate and set can write any attribute,
// href included, after the check), foreignObject (HTML under other parsing rules), and elements
// that load other documents or images by reference (feImage, cursor, font-face-uri,
// color-profile), plus mpath and discard, which only serve animation. Unknown SVG elements,
// filters included, are unwrapped.
constexpr std::array<std::string_view, 12> kSvgDropped = {
    "animate", "animatecolor", "animatemotion", "animatetransform", "color-profile", "cursor",
    "discard", "feimage",      "font-face-uri", "foreignobject",    "mpath",         "set"};
static_assert(isSorted(kSvgDropped));

constexpr std::array<std::string_view, 28> kSvgKept = {
    "a",       "circle",  "clippath",       "defs",           "desc",  "ellipse",  "g",
    "image",   "line",    "lineargradient", "marker",         "mask",  "metadata", "path",
    "pattern", "polygon", "polyline",       "radialgradient", "rect",  "stop",     "svg",
    "switch",  "symbol",  "text",           "textpath",       "title", "tspan",    "use"};
static_assert(isSorted(kSvgKept));

// MathML presentation markup stays. annotation-xml is dropped: it is where MathML holds HTML or
// SVG under different parsing rules, the usual place for markup that reads differently the
// second time. maction (interactive toggling) and unknown names are unwrapped.
constexpr std::array<std::string_view, 31> kMathKept = {
    "annotation", "math",   "menclose", "merror",  "mfenced",    "mfrac",       "mi",       "mmultiscripts",
    "mn",         "mo",     "mover",    "mpadded", "mphantom",   "mprescripts", "mroot",    "mrow",
    "ms",         "mspace", "msqrt",    "mstyle",  "msub",       "msubsup",     "msup",     "mtable",
    "mtd",        "mtext",  "mtr",      "munder",  "munderover", "none",        "semantics"};
static_assert(isSorted(kMathKept));

// ---------------------------------------------------------------------------------------------
// Attributes (lower-cased names).

// On every HTML element: presentation of old and new mail, text direction and language, and
// accessibility names. hidden stays because content hidden by it must stay hidden.
constexpr std::array<std::string_view, 24> kHtmlGlobalAttributes = {
    "align", "alt",   "background", "bgcolor",   "border", "class",  "clear",  "color",
    "dir",   "face",  "height",     "hidden",    "id",     "lang",   "nowrap", "role",
    "size",  "style", "title",      "translate", "type",   "valign", "width",  "xml:lang"};
static_assert(isSorted(kHtmlGlobalAttributes));

struct ElementAttributes {
  std::string_view element;
  std::string_view attributes;  // space-separated
};

// Attributes kept on particular HTML elements (beyond the global ones).
constexpr std::array<ElementAttributes, 30> kHtmlElementAttributes = {{
    {"a", "href name"},
    {"area", "href shape coords nohref"},
    {"blockquote", "cite"},
    {"col", "span char charoff"},
    {"colgroup", "span char charoff"},
    {"del", "cite datetime"},
    {"details", "open"},
    {"dl", "compact"},
    {"fieldset", "disabled name"},
    {"hr", "noshade"},
    {"img", "src hspace vspace usemap"},
    {"ins", "cite datetime"},
    {"li", "value"},
    {"map", "name"},
    {"marquee", "behavior direction loop scrollamount scrolldelay truespeed hspace vspace"},
    {"menu", "compact"},
    {"ol", "start reversed compact"},
    {"optgroup", "label disabled"},
    {"option", "value label selected disabled"},
    {"pre", "wrap"},
    {"q", "cite"},
    {"select", "name multiple disabled"},
    {"table", "cellpadding cellspacing frame rules summary bordercolor bordercolorlight bordercolordark"},
    {"tbody", "char charoff bordercolor"},
    {"td", "colspan rowspan abbr axis headers scope char charoff bordercolor bordercolorlight bordercolordark"},
    {"textarea", "name rows cols wrap readonly disabled placeholder"},
    {"tfoot", "char charoff bordercolor"},
    {"th", "colspan rowspan abbr axis headers scope char charoff bordercolor bordercolorlight bordercolordark"},
    {"thead", "char charoff bordercolor"},
    {"tr", "char charoff bordercolor bordercolorlight bordercolordark"},
}};

constexpr bool isSortedByElement() {
  for (std::size_t i = 1; i < kHtmlElementAttributes.size(); ++i) {
    if (!(kHtmlElementAttributes[i - 1].element < kHtmlElementAttributes[i].element)) return false;
  }
  return true;
}
static_assert(isSortedByElement());

// SVG presentation and geometry (lower-cased). The attributes that refer to other elements by
// url() (fill, stroke, clip-path, mask, marker-*) are checked as CSS values; href and
// xlink:href by the element (see below). Not listed, so removed: animation and event
// attributes, xml:base, requiredExtensions and the like, and filter (filter elements are not
// kept, and a reference to a missing one hides the element).
constexpr std::array<std::string_view, 100> kSvgAttributes = {"alignment-baseline",
                                                              "baseline-shift",
                                                              "class",
                                                              "clip-path",
                                                              "clip-rule",
                                                              "clippathunits",
                                                              "color",
                                                              "color-interpolation",
                                                              "cx",
                                                              "cy",
                                                              "d",
                                                              "direction",
                                                              "display",
                                                              "dominant-baseline",
                                                              "dx",
                                                              "dy",
                                                              "fill",
                                                              "fill-opacity",
                                                              "fill-rule",
                                                              "font-family",
                                                              "font-size",
                                                              "font-stretch",
                                                              "font-style",
                                                              "font-variant",
                                                              "font-weight",
                                                              "fx",
                                                              "fy",
                                                              "gradienttransform",
                                                              "gradientunits",
                                                              "height",
                                                              "href",
                                                              "id",
                                                              "image-rendering",
                                                              "lang",
                                                              "lengthadjust",
                                                              "letter-spacing",
                                                              "marker-end",
                                                              "marker-mid",
                                                              "marker-start",
                                                              "markerheight",
                                                              "markerunits",
                                                              "markerwidth",
                                                              "mask",
                                                              "maskcontentunits",
                                                              "maskunits",
                                                              "offset",
                                                              "opacity",
                                                              "orient",
                                                              "overflow",
                                                              "paint-order",
                                                              "pathlength",
                                                              "patterncontentunits",
                                                              "patterntransform",
                                                              "patternunits",
                                                              "points",
                                                              "preserveaspectratio",
                                                              "r",
                                                              "refx",
                                                              "refy",
                                                              "rotate",
                                                              "rx",
                                                              "ry",
                                                              "shape-rendering",
                                                              "spreadmethod",
                                                              "startoffset",
                                                              "stop-color",
                                                              "stop-opacity",
                                                              "stroke",
                                                              "stroke-dasharray",
                                                              "stroke-dashoffset",
                                                              "stroke-linecap",
                                                              "stroke-linejoin",
                                                              "stroke-miterlimit",
                                                              "stroke-opacity",
                                                              "stroke-width",
                                                              "style",
                                                              "text-anchor",
                                                              "text-decoration",
                                                              "text-rendering",
                                                              "textlength",
                                                              "transform",
                                                              "vector-effect",
                                                              "version",
                                                              "viewbox",
                                                              "visibility",
                                                              "width",
                                                              "word-spacing",
                                                              "writing-mode",
                                                              "x",
                                                              "x1",
                                                              "x2",
                                                              "xlink:href",
                                                              "xlink:title",
                                                              "xml:lang",
                                                              "xml:space",
                                                              "xmlns",
                                                              "xmlns:xlink",
                                                              "y",
                                                              "y1",
                                                              "y2"};
static_assert(isSorted(kSvgAttributes));

constexpr std::array<std::string_view, 54> kMathAttributes = {
    "accent",         "accentunder",   "bevelled",   "class",       "close",          "columnalign",
    "columnlines",    "columnspacing", "columnspan", "denomalign",  "depth",          "dir",
    "display",        "displaystyle",  "encoding",   "fence",       "form",           "frame",
    "framespacing",   "height",        "id",         "largeop",     "linethickness",  "lspace",
    "mathbackground", "mathcolor",     "mathsize",   "mathvariant", "maxsize",        "minsize",
    "movablelimits",  "notation",      "numalign",   "open",        "rowalign",       "rowlines",
    "rowspacing",     "rowspan",       "rspace",     "scriptlevel", "scriptminsize",  "scriptsizemultiplier",
    "separator",      "separators",    "stretchy",   "style",       "subscriptshift", "superscriptshift",
    "symmetric",      "voffset",       "width",      "xml:lang",    "xmlns",          "xmlns:xlink"};
static_assert(isSorted(kMathAttributes));

// The attributes each HTML element keeps beyond the global ones.
const std::unordered_map<std::string_view, NameSet>& htmlElementAttributeSets() {
  static const std::unordered_map<std::string_view, NameSet> sets = [] {
    std::unordered_map<std::string_view, NameSet> built;
    for (const ElementAttributes& e : kHtmlElementAttributes) {
      NameSet& names = built[e.element];
      std::size_t pos = 0;
      while (pos < e.attributes.size()) {
        std::size_t end = e.attributes.find(' ', pos);
        if (end == std::string_view::npos) end = e.attributes.size();
        names.insert(e.attributes.substr(pos, end - pos));
        pos = end + 1;
      }
    }
    return built;
  }();
  return sets;
}

const NameSet* htmlElementAttributes(std::string_view element) {
  const auto& sets = htmlElementAttributeSets();
  const auto found = sets.find(element);
  return found == sets.end() ? nullptr : &found->second;
}

bool attributeAllowed(Namespace ns, const NameSet* elementAttributes, std::string_view name) {
  switch (ns) {
    case Namespace::html:
      return listed<kHtmlGlobalAttributes>(name) || (name.starts_with("aria-") && name.size() > 5) ||
             (elementAttributes != nullptr && elementAttributes->contains(name));
    case Namespace::svg:
      return listed<kSvgAttributes>(name);
    case Namespace::math:
      return listed<kMathAttributes>(name);
  }
  return false;
}

bool isSvgUrlValued(std::string_view name) {
  return name == "fill" || name == "stroke" || name == "clip-path" || name == "mask" || name == "marker-start" ||
         name == "marker-mid" || name == "marker-end";
}

// ---------------------------------------------------------------------------------------------
// The style rule on the raw value: "(file|asset|javascript)\s*:", any letter case.

const text::Regex kNamesScriptOrLocalResourceRe("(file|asset|javascript)\\s*:", {.caseless = true});

bool namesScriptOrLocalResource(std::string_view value) {
  if (value.find(':') == std::string_view::npos) return false;
  return kNamesScriptOrLocalResourceRe.search(value).has_value();
}

// The first candidate of a srcset value: before its first comma, trimmed, up to white space.
std::string firstSrcsetCandidate(std::string_view srcset) {
  std::string_view candidate = text::trim(srcset.substr(0, srcset.find(',')));
  for (std::size_t pos = 0; pos < candidate.size();) {
    std::size_t length;
    if (text::isEcmaSpace(text::decodeUtf8At(candidate, pos, length))) return std::string(candidate.substr(0, pos));
    pos += length;
  }
  return std::string(candidate);
}

// ---------------------------------------------------------------------------------------------
// CSS: a tokenizer after CSS Syntax Level 3 and the declaration list of a style attribute.

// Past the end of the input (no code point has this value).
constexpr char32_t kEof = 0xFFFFFFFF;

bool isCssSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char32_t c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameStart(char32_t c) { return isLetter(c) || c == '_' || (c >= 0x80 && c != kEof); }
bool isNameChar(char32_t c) { return isNameStart(c) || isDigit(c) || c == '-'; }
bool isNonPrintable(char32_t c) { return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }

// The input as code points after the preprocessing of the syntax: CR, FF and CR LF become LF,
// NUL and ill-formed UTF-8 become U+FFFD.
std::u32string preprocess(std::string_view css) {
  std::u32string out;
  out.reserve(css.size());
  for (std::size_t pos = 0; pos < css.size();) {
    std::size_t length;
    char32_t c = text::decodeUtf8At(css, pos, length);
    pos += length;
    if (c == '\r') {
      if (pos < css.size() && css[pos] == '\n') ++pos;
      c = '\n';
    } else if (c == '\f') {
      c = '\n';
    } else if (c == 0) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

enum class Tok : std::uint8_t {
  whitespace,
  ident,
  function,
  atKeyword,
  hash,
  string,
  badString,
  url,
  badUrl,
  number,
  percentage,
  dimension,
  delim,
  colon,
  semicolon,
  comma,
  openSquare,
  closeSquare,
  openParen,
  closeParen,
  openCurly,
  closeCurly,
  cdo,
  cdc
};

// The tokens of one character, read and written as that character.
struct Punctuation {
  char32_t c;
  Tok type;
};
constexpr Punctuation kPunctuation[] = {{'(', Tok::openParen},   {')', Tok::closeParen}, {'[', Tok::openSquare},
                                        {']', Tok::closeSquare}, {'{', Tok::openCurly},  {'}', Tok::closeCurly},
                                        {',', Tok::comma},       {':', Tok::colon},      {';', Tok::semicolon}};

// Tokens are small and trivially copied: their texts are views of the input or of the
// decoded texts held beside it.
struct Token {
  Tok type = Tok::delim;
  std::u32string_view value;   // ident, function, at-keyword, hash, string and url: decoded; dimension: unit
  std::u32string_view number;  // number, percentage, dimension: as written (ASCII)
  char32_t delim = 0;
};

class Tokenizer {
 public:
  // `decoded` receives the decoded texts. Each decoded code point takes at least one of the
  // input, so room for the whole input means the buffer never moves and views of it stay
  // valid.
  Tokenizer(const std::u32string& in, std::u32string& decoded) : in_(in), decoded_(decoded) {
    decoded_.clear();
    decoded_.reserve(in_.size());
  }

  std::vector<Token> all() {
    std::vector<Token> tokens;
    tokens.reserve(in_.size());  // at most one per code point; pages are touched only as used
    while (true) {
      skipComments();
      if (pos_ >= in_.size()) break;
      tokens.push_back(next());
    }
    return tokens;
  }

 private:
  char32_t at(std::size_t i) const { return i < in_.size() ? in_[i] : kEof; }

  std::size_t mark() const { return decoded_.size(); }
  void push(char32_t c) {
    if (decoded_.size() < decoded_.capacity()) decoded_.push_back(c);  // always true (see above)
  }
  std::u32string_view since(std::size_t start) const { return std::u32string_view(decoded_).substr(start); }
  char32_t peek(std::size_t ahead = 0) const { return at(pos_ + ahead); }

  void skipComments() {
    while (peek() == '/' && peek(1) == '*') {
      const std::size_t end = in_.find(U"*/", pos_ + 2);
      pos_ = end == std::u32string::npos ? in_.size() : end + 2;
    }
  }

  static bool validEscape(char32_t c1, char32_t c2) { return c1 == '\\' && c2 != '\n' && c2 != kEof; }
  bool startsIdent(std::size_t i) const {
    const char32_t c1 = at(i);
    if (c1 == '-') return isNameStart(at(i + 1)) || at(i + 1) == '-' || validEscape(at(i + 1), at(i + 2));
    if (isNameStart(c1)) return true;
    return validEscape(c1, at(i + 1));
  }
  bool startsNumber(std::size_t i) const {
    const char32_t c1 = at(i);
    if (c1 == '+' || c1 == '-') return isDigit(at(i + 1)) || (at(i + 1) == '.' && isDigit(at(i + 2)));
    if (c1 == '.') return isDigit(at(i + 1));
    return isDigit(c1);
  }

  // After the backslash.
  char32_t consumeEscape() {
    const char32_t c = peek();
    if (c == kEof) return 0xFFFD;
    ++pos_;
    if (!isHexDigit(c)) return c;
    std::uint32_t value = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    for (int digits = 1; digits < 6 && isHexDigit(peek()); ++digits) {
      const char32_t d = in_[pos_++];
      value = value * 16 + (d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    if (isCssSpace(peek())) ++pos_;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0xFFFD;
    return value;
  }

  std::u32string_view consumeName() {
    const std::size_t start = mark();
    while (true) {
      const char32_t c = peek();
      if (isNameChar(c)) {
        push(c);
        ++pos_;
      } else if (validEscape(c, peek(1))) {
        ++pos_;
        push(consumeEscape());
      } else {
        return since(start);
      }
    }
  }

  std::u32string_view consumeNumber() {
    const std::size_t start = pos_;
    const auto take = [&] { ++pos_; };
    if (peek() == '+' || peek() == '-') take();
    while (isDigit(peek())) take();
    if (peek() == '.' && isDigit(peek(1))) {
      take();
      while (isDigit(peek())) take();
    }
    if ((peek() == 'e' || peek() == 'E') &&
        (isDigit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && isDigit(peek(2))))) {
      take();
      if (!isDigit(peek())) take();
      while (isDigit(peek())) take();
    }
    return std::u32string_view(in_).substr(start, pos_ - start);
  }

  Token numeric() {
    Token t;
    t.number = consumeNumber();
    if (startsIdent(pos_)) {
      t.type = Tok::dimension;
      t.value = consumeName();
    } else if (peek() == '%') {
      ++pos_;
      t.type = Tok::percentage;
    } else {
      t.type = Tok::number;
    }
    return t;
  }

  Token string(char32_t ending) {
    Token t;
    t.type = Tok::string;
    const std::size_t start = mark();
    while (true) {
      const char32_t c = peek();
      if (c == kEof) break;
      if (c == ending) {
        ++pos_;
        break;
      }
      if (c == '\n') {
        t.type = Tok::badString;
        break;
      }
      ++pos_;
      if (c == '\\') {
        if (peek() == kEof) continue;
        if (peek() == '\n') {
          ++pos_;
          continue;
        }
        push(consumeEscape());
      } else {
        push(c);
      }
    }
    t.value = since(start);
    return t;
  }

  void badUrlRemnants() {
    while (true) {
      const char32_t c = peek();
      if (c == kEof) return;
      ++pos_;
      if (c == ')') return;
      if (validEscape(c, peek())) consumeEscape();
    }
  }

  Token url() {
    const std::size_t start = mark();
    Token t;
    t.type = urlBody();
    t.value = since(start);
    return t;
  }

  // After "url(": the kind of token read, url or bad url; the text is pushed.
  Tok urlBody() {
    while (isCssSpace(peek())) ++pos_;
    while (true) {
      const char32_t c = peek();
      if (c == kEof) return Tok::url;
      if (c == ')') {
        ++pos_;
        return Tok::url;
      }
      if (isCssSpace(c)) {
        while (isCssSpace(peek())) ++pos_;
        if (peek() == ')' || peek() == kEof) continue;
        badUrlRemnants();
        return Tok::badUrl;
      }
      if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c)) {
        badUrlRemnants();
        return Tok::badUrl;
      }
      ++pos_;
      if (c == '\\') {
        if (validEscape(c, peek())) {
          push(consumeEscape());
        } else {
          badUrlRemnants();
          return Tok::badUrl;
        }
      } else {
        push(c);
      }
    }
  }

  Token identLike() {
    Token t;
    t.value = consumeName();
    if (peek() == '(') {
      ++pos_;
      const bool isUrl =
          t.value.size() == 3 && (t.value[0] | 0x20) == 'u' && (t.value[1] | 0x20) == 'r' && (t.value[2] | 0x20) == 'l';
      if (isUrl) {
        std::size_t look = pos_;
        while (isCssSpace(at(look))) ++look;
        if (at(look) != '"' && at(look) != '\'') return url();
        // Keep one white space before the quote as the syntax does (it becomes a token).
        while (isCssSpace(peek()) && isCssSpace(peek(1))) ++pos_;
      }
      t.type = Tok::function;
      return t;
    }
    t.type = Tok::ident;
    return t;
  }

  Token simple(Tok type) {
    Token t;
    t.type = type;
    return t;
  }

  // A hash or at-keyword token: its sign (at pos_) and the name after it.
  Token named(Tok type) {
    ++pos_;
    Token t;
    t.type = type;
    t.value = consumeName();
    return t;
  }

  Token delim(char32_t c) {
    Token t;
    t.type = Tok::delim;
    t.delim = c;
    return t;
  }

  Token next() {
    const char32_t c = peek();
    if (isCssSpace(c)) {
      while (isCssSpace(peek())) ++pos_;
      return simple(Tok::whitespace);
    }
    if (c == '"' || c == '\'') {
      ++pos_;
      return string(c);
    }
    if (isDigit(c)) return numeric();
    if (isNameStart(c)) return identLike();
    for (const Punctuation& p : kPunctuation) {
      if (c == p.c) {
        ++pos_;
        return simple(p.type);
      }
    }
    switch (c) {
      case '#':
        if (isNameChar(peek(1)) || validEscape(peek(1), peek(2))) return named(Tok::hash);
        break;
      case '+':
      case '.':
        if (startsNumber(pos_)) return numeric();
        break;
      case '-':
        if (startsNumber(pos_)) return numeric();
        if (peek(1) == '-' && peek(2) == '>') {
          pos_ += 3;
          return simple(Tok::cdc);
        }
        if (startsIdent(pos_)) return identLike();
        break;
      case '<':
        if (peek(1) == '!' && peek(2) == '-' && peek(3) == '-') {
          pos_ += 4;
          return simple(Tok::cdo);
        }
        break;
      case '@':
        if (startsIdent(pos_ + 1)) return named(Tok::atKeyword);
        break;
      case '\\':
        if (validEscape(c, peek(1))) return identLike();
        break;
      default:
        break;
    }
    ++pos_;
    return delim(c);
  }

  const std::u32string& in_;
  std::u32string& decoded_;
  std::size_t pos_ = 0;
};

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) text::appendUtf8(out, c);
  return out;
}

std::string lowerAscii32(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c >= 0x80) return {};  // no keyword the checks look for has other letters
    out.push_back(text::toAsciiLower(static_cast<char>(c)));
  }
  return out;
}

// --- Writing tokens back (CSSOM serialisation), so that the text written is what was checked.

void appendHexEscape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned digit = (c >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += kHex[digit];
      started = true;
    }
  }
  out += ' ';
}

void appendNameChar(std::string& out, char32_t c) {
  if (c == 0) {
    text::appendUtf8(out, 0xFFFD);
  } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
    appendHexEscape(out, c);
  } else if (isNameChar(c)) {
    text::appendUtf8(out, c);
  } else {
    out += '\\';
    text::appendUtf8(out, c);
  }
}

void appendIdent(std::string& out, std::u32string_view ident) {
  for (std::size_t i = 0; i < ident.size(); ++i) {
    const char32_t c = ident[i];
    if (isDigit(c) && (i == 0 || (i == 1 && ident[0] == '-'))) {
      appendHexEscape(out, c);
    } else if (i == 0 && c == '-' && ident.size() == 1) {
      out += "\\-";
    } else {
      appendNameChar(out, c);
    }
  }
}

void appendString(std::string& out, std::u32string_view text) {
  out += '"';
  for (const char32_t c : text) {
    if (c == 0) {
      text::appendUtf8(out, 0xFFFD);
    } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
      appendHexEscape(out, c);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      text::appendUtf8(out, c);
    } else {
      text::appendUtf8(out, c);
    }
  }
  out += '"';
}

void appendAscii(std::string& out, std::u32string_view ascii) {
  for (const char32_t c : ascii) out += static_cast<char>(c);
}

void appendToken(std::string& out, const Token& t) {
  switch (t.type) {
    case Tok::whitespace:
      out += ' ';
      break;
    case Tok::ident:
      appendIdent(out, t.value);
      break;
    case Tok::function:
      appendIdent(out, t.value);
      out += '(';
      break;
    case Tok::atKeyword:
      out += '@';
      appendIdent(out, t.value);
      break;
    case Tok::hash:
      out += '#';
      for (const char32_t c : t.value) appendNameChar(out, c);
      break;
    case Tok::string:
      appendString(out, t.value);
      break;
    case Tok::url:
      out += "url(";
      appendString(out, t.value);
      out += ')';
      break;
    case Tok::number:
      appendAscii(out, t.number);
      break;
    case Tok::percentage:
      appendAscii(out, t.number);
      out += '%';
      break;
    case Tok::dimension: {
      appendAscii(out, t.number);
      // A unit that would read as an exponent ("1e3") starts with an escape.
      const std::u32string_view unit = t.value;
      const bool exponentLike =
          !unit.empty() && (unit[0] == 'e' || unit[0] == 'E') && unit.size() > 1 &&
          (isDigit(unit[1]) || ((unit[1] == '+' || unit[1] == '-') && unit.size() > 2 && isDigit(unit[2])));
      if (exponentLike) {
        appendHexEscape(out, unit[0]);
        for (const char32_t c : unit.substr(1)) appendNameChar(out, c);
      } else {
        appendIdent(out, unit);
      }
      break;
    }
    case Tok::delim:
      text::appendUtf8(out, t.delim);
      break;
    case Tok::colon:
    case Tok::semicolon:
    case Tok::comma:
    case Tok::openSquare:
    case Tok::closeSquare:
    case Tok::openParen:
    case Tok::closeParen:
    case Tok::openCurly:
    case Tok::closeCurly:
      for (const Punctuation& p : kPunctuation) {
        if (p.type == t.type) out += static_cast<char>(p.c);
      }
      break;
    case Tok::badString:
    case Tok::badUrl:
    case Tok::cdo:
    case Tok::cdc:
      break;  // never written
  }
}

// Two tokens written side by side that would read back as others get an empty comment between
// them (the pairs of the syntax's serialisation table).
bool needsSeparator(const Token& a, const Token& b) {
  const auto bIs = [&](std::initializer_list<Tok> types) {
    return std::find(types.begin(), types.end(), b.type) != types.end();
  };
  const bool bDelim = b.type == Tok::delim;
  const bool bIdentish = bIs({Tok::ident, Tok::function, Tok::url, Tok::badUrl});
  const bool bNumeric = bIs({Tok::number, Tok::percentage, Tok::dimension});
  switch (a.type) {
    case Tok::ident:
      // "--" then ">" would read as "-->".
      if (a.value == U"--" && bDelim && b.delim == '>') return true;
      return bIdentish || bNumeric || (bDelim && b.delim == '-') || bIs({Tok::cdc, Tok::openParen});
    case Tok::atKeyword:
    case Tok::hash:
    case Tok::dimension:
      return bIdentish || bNumeric || (bDelim && b.delim == '-') || b.type == Tok::cdc;
    case Tok::number:
      return bIdentish || bNumeric || (bDelim && b.delim == '%');
    case Tok::delim:
      switch (a.delim) {
        case '#':
        case '-':
          return bIdentish || bNumeric || (bDelim && b.delim == '-');
        case '@':
          return bIdentish || (bDelim && b.delim == '-') || b.type == Tok::cdc;
        case '.':
        case '+':
          return bNumeric;
        case '/':
          return bDelim && b.delim == '*';
        case '!':
          return b.type == Tok::ident && b.value.starts_with(U"--");  // "<!--"
        default:
          return false;
      }
    default:
      return false;
  }
}

bool isOpening(Tok type) {
  return type == Tok::function || type == Tok::openParen || type == Tok::openSquare || type == Tok::openCurly;
}

Tok closingOf(Tok type) {
  switch (type) {
    case Tok::openSquare:
      return Tok::closeSquare;
    case Tok::openCurly:
      return Tok::closeCurly;
    default:
      return Tok::closeParen;
  }
}

// Whether a url() value may load: an http(s) image with a host, cid:, data:image/, or an
// in-document reference (SVG paint servers and clip paths: url(#id)). A protocol-relative value
// is made https, as in attributes; the new text is kept in `rewritten`, whose elements never
// move.
bool allowCssUrl(std::u32string_view& value, std::deque<std::u32string>& rewritten) {
  if (value.starts_with(U"#")) return true;
  std::string text = toUtf8(value);
  const bool protocolRelative = text.starts_with("//");
  if (protocolRelative) text.insert(0, "https:");
  if (!isAllowedMailImage(text)) return false;
  if (protocolRelative) {
    rewritten.push_back(U"https:" + std::u32string(value));
    value = rewritten.back();
  }
  return true;
}

bool isImageSetFunction(std::string_view lowerName) {
  return lowerName == "image-set" || lowerName == "-webkit-image-set" || lowerName == "image" ||
         lowerName == "-webkit-image" || lowerName == "cross-fade" || lowerName == "-webkit-cross-fade";
}

struct Declaration {
  std::string name;        // lower case
  std::span<Token> value;  // in the style's tokens
  bool important = false;
};

// Checks one declaration's value in place (rewriting url values where needed); false when the
// declaration must go.
bool checkValue(Declaration& d, std::deque<std::u32string>& rewritten) {
  if (d.name.empty() || d.name.starts_with("--") || d.name == "behavior" || d.name == "-ms-behavior" ||
      d.name == "-moz-binding" || d.name == "binding") {
    return false;
  }
  // The open blocks, and for each whether its strings are addresses (url(), src(), image-set()).
  std::vector<Tok> open;
  std::vector<bool> holdsUrls;
  const std::span<Token> v = d.value;
  for (std::size_t i = 0; i < v.size(); ++i) {
    Token& t = v[i];
    switch (t.type) {
      case Tok::badString:
      case Tok::badUrl:
      case Tok::cdo:
      case Tok::cdc:
      case Tok::atKeyword:
      case Tok::openCurly:
      case Tok::closeCurly:
      case Tok::semicolon:
        return false;
      case Tok::delim:
        if (t.delim == '\\') return false;
        break;
      case Tok::url:
        if (!allowCssUrl(t.value, rewritten)) return false;
        break;
      case Tok::string:
        if (!holdsUrls.empty() && holdsUrls.back() && !allowCssUrl(t.value, rewritten)) return false;
        break;
      case Tok::function: {
        const std::string name = lowerAscii32(t.value);
        if (name.empty() || name == "expression" || name == "var" || name == "env" || name == "attr" ||
            name.ends_with("expression")) {
          return false;
        }
        if (name == "url" || name == "src") {
          // Only url("...") with one string: any other argument could be a url in another form.
          std::size_t j = i + 1;
          while (j < v.size() && v[j].type == Tok::whitespace) ++j;
          if (j >= v.size() || v[j].type != Tok::string) return false;
          ++j;
          while (j < v.size() && v[j].type == Tok::whitespace) ++j;
          if (j >= v.size() || v[j].type != Tok::closeParen) return false;
        }
        open.push_back(Tok::function);
        holdsUrls.push_back(name == "url" || name == "src" || isImageSetFunction(name));
        break;
      }
      case Tok::openParen:
      case Tok::openSquare:
        open.push_back(t.type);
        holdsUrls.push_back(false);
        break;
      case Tok::closeParen:
      case Tok::closeSquare:
        if (open.empty() || closingOf(open.back()) != t.type) return false;
        open.pop_back();
        holdsUrls.pop_back();
        break;
      default:
        break;
    }
  }
  // An unclosed block would take whatever is written after it.
  if (!open.empty()) return false;

  if (d.name == "position") {
    std::string keyword;
    for (const Token& t : v) {
      if (t.type == Tok::whitespace) continue;
      if (t.type != Tok::ident || !keyword.empty()) return false;
      keyword = lowerAscii32(t.value);
    }
    // fixed, absolute and sticky take an element out of the flow of the body: laid over the
    // rest of the message, one link can catch every click.
    return keyword == "static" || keyword == "relative" || keyword == "inherit" || keyword == "initial" ||
           keyword == "unset";
  }
  return true;
}

std::vector<Declaration> parseDeclarations(std::vector<Token>& tokens) {
  std::vector<Declaration> declarations;
  std::size_t i = 0;
  const std::size_t n = tokens.size();
  // Skips to the ';' that ends the current item at the top level (or the end), passing over
  // nested blocks; returns the index after the item's last token.
  const auto itemEnd = [&](std::size_t from) {
    std::vector<Tok> open;
    std::size_t j = from;
    for (; j < n; ++j) {
      const Tok type = tokens[j].type;
      if (open.empty() && type == Tok::semicolon) break;
      if (isOpening(type)) {
        open.push_back(type);
      } else if (!open.empty() && type == closingOf(open.back())) {
        open.pop_back();
      }
    }
    return j;
  };
  while (i < n) {
    const Token& t = tokens[i];
    if (t.type == Tok::whitespace || t.type == Tok::semicolon) {
      ++i;
      continue;
    }
    const std::size_t end = itemEnd(i);
    if (t.type == Tok::ident) {
      std::size_t j = i + 1;
      while (j < end && tokens[j].type == Tok::whitespace) ++j;
      if (j < end && tokens[j].type == Tok::colon) {
        Declaration d;
        // A property name is written as it reads: a letter or "_" first, or "-" and one of
        // those (an escape could make it start with a digit, or be "-" alone).
        const std::u32string_view name = t.value;
        const auto letter = [](char32_t c) { return isLetter(c) || c == '_'; };
        const bool identStart =
            !name.empty() && (letter(name[0]) || (name[0] == '-' && name.size() > 1 && letter(name[1])));
        for (const char32_t c : identStart ? name : std::u32string_view()) {
          if (c >= 0x80 || !(isLetter(c) || isDigit(c) || c == '-' || c == '_')) {
            d.name.clear();
            break;
          }
          d.name.push_back(text::toAsciiLower(static_cast<char>(c)));
        }
        std::size_t first = j + 1;
        std::size_t last = end;
        while (first < last && tokens[first].type == Tok::whitespace) ++first;
        while (last > first && tokens[last - 1].type == Tok::whitespace) --last;
        // "!important" at the end.
        if (last > first && tokens[last - 1].type == Tok::ident &&
            lowerAscii32(tokens[last - 1].value) == "important") {
          std::size_t bang = last - 1;
          while (bang > first && tokens[bang - 1].type == Tok::whitespace) --bang;
          if (bang > first && tokens[bang - 1].type == Tok::delim && tokens[bang - 1].delim == '!') {
            d.important = true;
            last = bang - 1;
            while (last > first && tokens[last - 1].type == Tok::whitespace) --last;
          }
        }
        d.value = std::span<Token>(tokens).subspan(first, last - first);
        if (!d.name.empty() && !d.value.empty()) declarations.push_back(std::move(d));
      }
    }
    // Anything else (at-rules such as @import, stray tokens) is no declaration and goes.
    i = end;
  }
  return declarations;
}

std::string writeDeclarations(const std::vector<Declaration>& declarations) {
  std::string out;
  for (const Declaration& d : declarations) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ": ";
    const Token* previous = nullptr;
    for (const Token& t : d.value) {
      // White space on both sides of a comment is one space.
      if (previous != nullptr && previous->type == Tok::whitespace && t.type == Tok::whitespace) continue;
      if (previous != nullptr && needsSeparator(*previous, t)) out += "/**/";
      appendToken(out, t);
      previous = &t;
    }
    if (d.important) out += " !important";
  }
  return out;
}

// Inline styles of real mail are a few hundred bytes; a longer one is dropped whole rather than
// tokenised (its tokens would take many times its size in memory).
constexpr std::size_t kMaxStyleBytes = 64 * 1024;

// A style read and checked. Tokens view the texts held here, so it is filled in place and
// never moved.
struct Style {
  std::u32string input;
  std::u32string decoded;
  std::deque<std::u32string> rewritten;
  std::vector<Token> tokens;
  std::vector<Declaration> declarations;
};

// Reads `css` into `style`, keeping the safe declarations; false when none is left.
bool readStyle(std::string_view css, Style& style) {
  if (css.size() > kMaxStyleBytes) return false;
  style.input = preprocess(css);
  style.tokens = Tokenizer(style.input, style.decoded).all();
  style.declarations = parseDeclarations(style.tokens);
  std::erase_if(style.declarations, [&](Declaration& d) { return !checkValue(d, style.rewritten); });
  return !style.declarations.empty();
}

// An SVG attribute that takes a CSS value with url() references: the value as one declaration
// of that property, written back from its decoded form; none to drop it.
std::optional<std::string> cleanCssValuedAttribute(std::string_view name, std::string_view value) {
  if (value.find_first_of("(\\/") == std::string_view::npos) return std::string(value);
  std::string css(name);
  css += ':';
  css += value;
  Style style;
  if (!readStyle(css, style) || style.declarations.size() != 1 || style.declarations.front().name != name ||
      style.declarations.front().important) {
    return std::nullopt;
  }
  std::string written = writeDeclarations(style.declarations);
  written.erase(0, name.size() + 2);
  if (namesScriptOrLocalResource(written)) return std::nullopt;
  return written;
}

bool isHref(std::string_view lowerName) { return lowerName == "href" || lowerName == "xlink:href"; }

}  // namespace

ElementAction elementAction(Namespace ns, std::string_view localName) {
  const LowerName lowered(localName);
  const std::string_view name = lowered.view();
  if (listed<kBlocked>(name)) return ElementAction::drop;
  switch (ns) {
    case Namespace::html:
      if (listed<kHtmlDropped>(name)) return ElementAction::drop;
      return listed<kHtmlKept>(name) ? ElementAction::keep : ElementAction::unwrap;
    case Namespace::svg:
      if (listed<kSvgDropped>(name)) return ElementAction::drop;
      return listed<kSvgKept>(name) ? ElementAction::keep : ElementAction::unwrap;
    case Namespace::math:
      if (name == "annotation-xml") return ElementAction::drop;
      return listed<kMathKept>(name) ? ElementAction::keep : ElementAction::unwrap;
  }
  return ElementAction::unwrap;
}

std::vector<Attribute> cleanAttributes(Namespace ns, std::string_view localName, std::vector<Attribute> attributes) {
  const LowerName loweredElement(localName);
  const std::string_view element = loweredElement.view();
  const NameSet* elementAttributes = ns == Namespace::html ? htmlElementAttributes(element) : nullptr;

  // An img without src shows the first candidate of its srcset (added last).
  std::optional<Attribute> srcFallback;
  if (ns == Namespace::html && element == "img") {
    const auto named = [&](std::string_view name) {
      return std::find_if(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.name == name; });
    };
    if (named("src") == attributes.end()) {
      if (const auto srcset = named("srcset"); srcset != attributes.end()) {
        std::string candidate = firstSrcsetCandidate(srcset->value);
        if (candidate.starts_with("//")) candidate.insert(0, "https:");
        if (isAllowedMailImage(candidate)) srcFallback = Attribute{"src", std::move(candidate)};
      }
    }
  }

  // The rules for one attribute; false to leave it out. Whatever the allow-list refuses goes
  // first, so the value rules only run for attributes that could stay.
  const auto keep = [&](Attribute& a) {
    const LowerName lowered(a.name);
    const std::string_view name = lowered.view();
    // Event handlers: any name that begins with "on" (none is on a list, but the rule stands
    // on its own). srcset is on no list either.
    if (name.starts_with("on") || !attributeAllowed(ns, elementAttributes, name)) return false;
    // A protocol-relative value is made https; it must then be an allowed value too (with a
    // host), so that cleaning the result again keeps it.
    if (isHref(name)) {
      if (a.value.starts_with("//")) a.value.insert(0, "https:");
      if (!isAllowedMailLink(a.value)) return false;
      if (ns != Namespace::svg || element == "a") return true;
      // Other SVG references stay inside the document (so that use cannot pull in another
      // document's elements), but for an image, which loads as images do.
      if (a.value.starts_with('#')) return true;
      return element == "image" && isAllowedMailImage(a.value);
    }
    if (name == "src" || name == "background") {
      if (a.value.starts_with("//")) a.value.insert(0, "https:");
      return isAllowedMailImage(a.value);
    }
    if (name == "style") {
      // A style naming a script or a local resource goes whole; the rest keeps its safe
      // declarations.
      if (namesScriptOrLocalResource(a.value)) return false;
      auto style = cleanStyle(a.value);
      if (!style) return false;
      a.value = std::move(*style);
      return true;
    }
    if (ns == Namespace::html) {
      // A quotation's source is shown nowhere but is a link all the same.
      if (name == "cite") return isAllowedMailLink(a.value);
      // An image map in this document only.
      if (name == "usemap") return a.value.starts_with('#');
      return true;
    }
    if (ns == Namespace::svg && isSvgUrlValued(name)) {
      auto value = cleanCssValuedAttribute(name, a.value);
      if (!value) return false;
      a.value = std::move(*value);
    }
    return true;
  };

  std::size_t kept = 0;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (!keep(attributes[i])) continue;
    if (kept != i) attributes[kept] = std::move(attributes[i]);
    ++kept;
  }
  attributes.resize(kept);
  if (srcFallback) attributes.push_back(std::move(*srcFallback));
  return attributes;
}

std::optional<std::string> cleanStyle(std::string_view css) {
  Style style;
  if (!readStyle(css, style)) return std::nullopt;
  std::string written = writeDeclarations(style.declarations);
  // Escapes can spell a scheme that the raw text hides ("java\73 cript:"); the decoded text is
  // held to the same rule as the raw one.
  if (namesScriptOrLocalResource(written)) return std::nullopt;
  return written;
}

}  // namespace velmorin::mailpolicy
