// The HTML parser of message bodies: the HTML5 tokenizer and tree construction for a fragment
// parsed in a div element (every insertion mode reachable from "in body": tables, select,
// template, SVG and MathML content, the adoption agency), built into a compact tree, and the
// HTML serialisation of such a tree.
//
// Everything is iterative. Work and memory are bounded for every input: the list of active
// formatting elements holds at most kMaxFormattingEntries elements after its last marker,
// elements deeper than kMaxTreeDepth are attached beside their would-be parent instead of
// inside it (so the tree is never deeper than that and no text is lost), a tag keeps at most
// kMaxAttributes attributes, and parsing stops with `overBudget` set once its work passes a
// fixed multiple of the input's length (or its copies of elements pass their budget).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin::html5 {

constexpr std::uint32_t kNoNode = UINT32_MAX;
constexpr std::size_t kMaxTreeDepth = 512;
constexpr std::size_t kMaxFormattingEntries = 12;
constexpr std::size_t kMaxAttributes = 256;

enum class Namespace : std::uint8_t { html, svg, mathml };
enum class NodeKind : std::uint8_t { element, text, comment };
// The namespace of an attribute of foreign content; `prefixed` tells whether it is written with
// its prefix ("xlink:href", but "xmlns" alone).
enum class AttributeNamespace : std::uint8_t { none, xlink, xml, xmlns };

// Element names the tree construction rules know; every other name is `other`.
enum class Tag : std::uint8_t {
  other,
  a,
  address,
  annotation_xml,
  applet,
  area,
  article,
  aside,
  b,
  base,
  basefont,
  bgsound,
  big,
  blockquote,
  body,
  br,
  button,
  caption,
  center,
  code,
  col,
  colgroup,
  dd,
  desc,
  details,
  dialog,
  dir,
  div,
  dl,
  dt,
  em,
  embed,
  fieldset,
  figcaption,
  figure,
  font,
  footer,
  foreignobject,
  form,
  frame,
  frameset,
  h1,
  h2,
  h3,
  h4,
  h5,
  h6,
  head,
  header,
  hgroup,
  hr,
  html,
  i,
  iframe,
  image,
  img,
  input,
  keygen,
  li,
  link,
  listing,
  main,
  malignmark,
  marquee,
  math,
  menu,
  meta,
  mglyph,
  mi,
  mn,
  mo,
  ms,
  mtext,
  nav,
  nobr,
  noembed,
  noframes,
  noscript,
  object,
  ol,
  optgroup,
  option,
  p,
  param,
  plaintext,
  pre,
  rb,
  rp,
  rt,
  rtc,
  ruby,
  s,
  script,
  search,
  section,
  select,
  small,
  source,
  span,
  strike,
  strong,
  style,
  sub,
  summary,
  sup,
  svg,
  table,
  tbody,
  td,
  template_,
  textarea,
  tfoot,
  th,
  thead,
  title,
  tr,
  track,
  tt,
  u,
  ul,
  var,
  wbr,
  xmp,
  count_
};

// The tag of a lower-case element name.
Tag tagOfName(std::string_view lowerName);

struct Node {
  NodeKind kind = NodeKind::element;
  Namespace ns = Namespace::html;
  Tag tag = Tag::other;
  bool htmlIntegrationPoint = false;  // foreign elements that hold HTML content
  std::uint32_t parent = kNoNode;
  std::uint32_t firstChild = kNoNode;
  std::uint32_t lastChild = kNoNode;
  std::uint32_t prev = kNoNode;
  std::uint32_t next = kNoNode;
  std::uint32_t attributesBegin = 0;  // elements: range in Fragment::attributes (clones share it)
  std::uint32_t attributesCount = 0;
  // Text and comments: their first piece of text; elements: the local name as written.
  std::uint32_t textBegin = 0;
  std::uint32_t textLength = 0;
  std::uint32_t morePieces = kNoNode;  // text: further pieces in Fragment::pieces
  std::uint32_t lastPiece = kNoNode;
};

struct Attribute {
  AttributeNamespace ns = AttributeNamespace::none;
  bool prefixed = false;
  std::uint32_t nameBegin = 0;  // the local name
  std::uint32_t nameLength = 0;
  std::uint32_t valueBegin = 0;
  std::uint32_t valueLength = 0;
};

struct TextPiece {
  std::uint32_t begin = 0;
  std::uint32_t length = 0;
  std::uint32_t next = kNoNode;
};

// The parsed fragment: nodes[0] is the html element whose children are the fragment's nodes.
// Names, values and texts live in `chars`.
struct Fragment {
  std::vector<Node> nodes;
  std::vector<Attribute> attributes;
  std::vector<TextPiece> pieces;
  std::string chars;
  bool overBudget = false;  // parsing stopped early: the work passed its budget

  std::string_view name(const Node& element) const { return slice(element.textBegin, element.textLength); }
  std::string_view name(const Attribute& a) const { return slice(a.nameBegin, a.nameLength); }
  std::string_view value(const Attribute& a) const { return slice(a.valueBegin, a.valueLength); }
  // The whole text of a text or comment node.
  std::string text(const Node& node) const;
  // Calls `f` with each piece of a text or comment node's text, in order.
  template <typename F>
  void forEachPiece(const Node& node, F&& f) const {
    f(slice(node.textBegin, node.textLength));
    for (std::uint32_t p = node.morePieces; p != kNoNode; p = pieces[p].next)
      f(slice(pieces[p].begin, pieces[p].length));
  }
  // The value of the attribute `localName` (no namespace) of an element, if any.
  std::optional<std::string_view> attribute(const Node& element, std::string_view localName) const;
  // Replaces an element's attributes (the old range stays for any clone that shares it).
  void setAttributes(std::uint32_t element, const std::vector<std::pair<std::string, std::string>>& attributes);

  std::string_view slice(std::uint32_t begin, std::uint32_t length) const {
    return std::string_view(chars).substr(begin, length);
  }
};

struct ParseOptions {
  bool scripting = false;  // noscript content is raw text when on
  // Work allowed per byte of input, beyond a fixed allowance.
  std::size_t workPerByte = 64;
  // Parsing stops once the elements it copies (reopened formatting elements, the adoption
  // agency's copies) would add more than this many bytes to the serialisation.
  std::size_t cloneBudget = SIZE_MAX;
};

// The fragment of `html` (any bytes: invalid UTF-8 reads as U+FFFD) in a div element.
Fragment parseFragment(std::string_view html, const ParseOptions& options = {});

// What the serialiser writes of an element.
enum class ElementAction : std::uint8_t { write, drop, unwrap };

struct WrittenAttribute {
  std::string_view name;  // the qualified name
  std::string_view value;
  std::string_view valuePrefix;  // written in front of the value
};

struct SerializeHooks {
  // Whether to write an element (with its content), leave it out with its content, or write its
  // content only. Every element is written when unset.
  std::function<ElementAction(const Fragment&, const Node&)> element;
  // The attributes to write of an element; its own when unset.
  std::function<void(const Fragment&, const Node&, std::vector<WrittenAttribute>&)> attributes;
  bool comments = true;  // write comments
};

// The HTML serialisation of the fragment's nodes (comments that would not read back left out);
// none when the output would pass `budget` bytes. `mayReshape` is set when the written tree has
// a shape that the parser may not build from the output (misnesting repairs, foster parenting,
// foreign content out of place, depth near the limit, a plaintext element): only then can
// parsing the output give another tree.
std::optional<std::string> serializeFragment(const Fragment& fragment, const SerializeHooks& hooks,
                                             std::size_t budget = SIZE_MAX, bool* mayReshape = nullptr);

// The html5lib test format of the fragment's nodes ("| <p>" lines, two spaces a level).
std::string dumpTree(const Fragment& fragment);

}  // namespace velmorin::html5
