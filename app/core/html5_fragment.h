// A fast HTML parser for message bodies: the HTML5 tokenizer and the tree construction rules
// that mail markup reaches, for a fragment parsed in a div element, built into a compact tree.
//
// It reproduces the tree that the general parser (gumbo) builds, including that parser's own
// ways with misnested markup, and declines any input that reaches a construct it does not
// reproduce exactly (foreign content, template, select, plaintext, character references or
// code points with special handling, unterminated tags and the like). The caller then uses the
// general parser. Everything is iterative; the tree is built in time linear in the input for
// a bounded nesting depth.
#pragma once

#include <gumbo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin::html5 {

constexpr std::uint32_t kNoNode = UINT32_MAX;

enum class NodeKind : std::uint8_t { element, text, comment };

struct Node {
  NodeKind kind = NodeKind::element;
  GumboTag tag = GUMBO_TAG_UNKNOWN;  // elements
  bool open = false;                 // on the stack of open elements (while parsing)
  std::uint32_t parent = kNoNode;
  std::uint32_t firstChild = kNoNode;
  std::uint32_t lastChild = kNoNode;
  std::uint32_t prev = kNoNode;
  std::uint32_t next = kNoNode;
  std::uint32_t attributesBegin = 0;  // elements: range in Fragment::attributes
  std::uint32_t attributesCount = 0;
  std::uint32_t textBegin = 0;  // text and comments: their text; unknown elements: the tag name
  std::uint32_t textLength = 0;
};

struct Attribute {
  std::uint32_t nameBegin;
  std::uint32_t nameLength;
  std::uint32_t valueBegin;
  std::uint32_t valueLength;
};

// The parsed fragment: nodes[0] is the html element whose children are the fragment's nodes.
// Names, values and texts live in `chars`.
struct Fragment {
  std::vector<Node> nodes;
  std::vector<Attribute> attributes;
  std::string chars;

  std::string_view text(const Node& node) const { return std::string_view(chars).substr(node.textBegin, node.textLength); }
  std::string_view name(const Attribute& a) const { return std::string_view(chars).substr(a.nameBegin, a.nameLength); }
  std::string_view value(const Attribute& a) const { return std::string_view(chars).substr(a.valueBegin, a.valueLength); }
};

// The fragment of `html` in a div element; none when the input needs the general parser.
// `html` must already be free of the tags that the nesting limit removes.
std::optional<Fragment> parseFragment(std::string_view html);

}  // namespace velmorin::html5
