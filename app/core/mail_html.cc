#include "core/mail_html.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/ecma_text.h"
#include "core/html5_fragment.h"
#include "core/html5_mail_paths.h"
#include "core/mail_uri.h"

namespace velmorin {
namespace {

using ecma::kEcmaSpaceClass;

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool startsWithAsciiCaseless(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Nesting limit.
//
// The tree builder scans its stack of open elements for most start tags, so deeply nested
// input costs quadratic time (100,000 nested divs take about a minute). Before parsing, a light
// tag scanner follows an estimate of the open elements and drops the start tags (and their end
// tags) that would open elements deeper than kMaxNesting; the text inside them stays. Real mail
// stays far below that depth; browsers stop nesting at 512 too. Where the estimate is unsure
// it errs towards counting an element as open.

constexpr std::size_t kMaxNesting = 512;

// The tag lists below are all known to the parser's tag table, so a name is in a list exactly
// when its tag is.
bool isVoidNameTag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND: case GUMBO_TAG_BR:
    case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME: case GUMBO_TAG_HR: case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Start tags that leave SVG or MathML content (font is counted as one whatever its attributes).
bool isBreakoutTag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_BODY: case GUMBO_TAG_BR:
    case GUMBO_TAG_CENTER: case GUMBO_TAG_CODE: case GUMBO_TAG_DD: case GUMBO_TAG_DIV: case GUMBO_TAG_DL:
    case GUMBO_TAG_DT: case GUMBO_TAG_EM: case GUMBO_TAG_EMBED: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
    case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HR: case GUMBO_TAG_I: case GUMBO_TAG_IMG: case GUMBO_TAG_LI: case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MENU: case GUMBO_TAG_META: case GUMBO_TAG_NOBR: case GUMBO_TAG_OL: case GUMBO_TAG_P:
    case GUMBO_TAG_PRE: case GUMBO_TAG_RUBY: case GUMBO_TAG_S: case GUMBO_TAG_SMALL: case GUMBO_TAG_SPAN:
    case GUMBO_TAG_STRONG: case GUMBO_TAG_STRIKE: case GUMBO_TAG_SUB: case GUMBO_TAG_SUP: case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TT: case GUMBO_TAG_U: case GUMBO_TAG_UL: case GUMBO_TAG_VAR: case GUMBO_TAG_FONT:
      return true;
    default:
      return false;
  }
}

bool isIntegrationPointTag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_FOREIGNOBJECT: case GUMBO_TAG_DESC: case GUMBO_TAG_TITLE: case GUMBO_TAG_MI: case GUMBO_TAG_MO:
    case GUMBO_TAG_MN: case GUMBO_TAG_MS: case GUMBO_TAG_MTEXT: case GUMBO_TAG_ANNOTATION_XML:
      return true;
    default:
      return false;
  }
}

bool isRawTextNameTag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TITLE:
      return true;
    default:
      return false;
  }
}

// The parser compares each attribute with all earlier ones of its tag (quadratic in their
// number), so attributes past this many are dropped as well.
constexpr std::size_t kMaxAttributes = 256;

struct TagEnd {
  std::size_t end = std::string_view::npos;  // index of the '>'; npos when the input ends first
  bool selfClosing = false;                   // "/>" outside a value
  std::size_t excessAttributes = std::string_view::npos;  // where attribute kMaxAttributes + 1 starts
};

// Reads the attributes of a tag whose name ends at `pos`, as the tokenizer does.
TagEnd scanTagEnd(std::string_view html, std::size_t pos) {
  TagEnd tag;
  std::size_t attributes = 0;
  const auto startAttribute = [&] {
    if (++attributes == kMaxAttributes + 1) tag.excessAttributes = pos;
    ++pos;  // the first character belongs to the name, even '=' or a quote
    while (pos < html.size() && !isTagSpace(html[pos]) && html[pos] != '/' && html[pos] != '>' && html[pos] != '=') {
      ++pos;
    }
    while (pos < html.size() && isTagSpace(html[pos])) ++pos;
    if (pos >= html.size() || html[pos] != '=') return;
    ++pos;
    while (pos < html.size() && isTagSpace(html[pos])) ++pos;
    if (pos >= html.size()) return;
    if (html[pos] == '"' || html[pos] == '\'') {
      const std::size_t close = html.find(html[pos], pos + 1);
      pos = close == std::string_view::npos ? html.size() : close + 1;
    } else {
      while (pos < html.size() && !isTagSpace(html[pos]) && html[pos] != '>') ++pos;
    }
  };
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == '>') {
      tag.end = pos;
      return tag;
    }
    if (isTagSpace(c)) {
      ++pos;
    } else if (c == '/') {
      tag.selfClosing = pos + 1 < html.size() && html[pos + 1] == '>';
      ++pos;
    } else {
      tag.selfClosing = false;
      startAttribute();
    }
  }
  return tag;
}

// The tag name starting at `start` (up to white space, "/" or ">"), ASCII lower-cased into `name`.
void lowerName(std::string_view html, std::size_t start, std::size_t& end, std::string& name) {
  end = start;
  while (end < html.size() && !isTagSpace(html[end]) && html[end] != '/' && html[end] != '>') ++end;
  name.assign(html.substr(start, end - start));
  for (char& c : name) c = asciiLower(c);
}

// html.find(needle, from) for non-decreasing `from`, each part of the text searched once.
struct NextOccurrence {
  std::string_view needle;
  std::size_t searchedFrom = std::string_view::npos;
  std::size_t found = std::string_view::npos;

  std::size_t find(std::string_view html, std::size_t from) {
    if (searchedFrom == std::string_view::npos || from < searchedFrom || (found != std::string_view::npos && from > found)) {
      searchedFrom = from;
      found = html.find(needle, from);
    }
    return found;
  }
};

// `html` with the tags removed that would nest deeper than kMaxNesting and the attributes past
// kMaxAttributes; `html` itself (no copy) when there are none.
std::string_view limitNesting(std::string_view html, std::string& storage) {
  struct Open {
    GumboTag tag;
    std::string name;  // other elements only
    bool foreign;
    bool integration;
    bool dropped;
  };
  std::vector<Open> stack;
  // How many of each name the estimate holds open: by tag, and by name for other elements.
  std::vector<std::size_t> tagCount(GUMBO_TAG_LAST + 1, 0);
  std::unordered_map<std::string, std::size_t> otherCount;
  std::string name;
  const auto count = [&](GumboTag tag, const std::string& other) -> std::size_t& {
    return tag == GUMBO_TAG_UNKNOWN ? otherCount[other] : tagCount[tag];
  };
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  // The comment ends found so far, so that a form missing from the text is not searched for at
  // every comment (which would take quadratic time).
  NextOccurrence nextDashes{"-->"};
  NextOccurrence nextBang{"--!>"};

  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos && pos + 1 < html.size()) {
    const std::size_t next = pos + 1;
    const char c = html[next];
    if (c == '!' || c == '?' || (c == '/' && next + 1 < html.size() && !isAsciiAlpha(html[next + 1]))) {
      if (html.substr(pos).starts_with("<!--")) {
        const std::size_t body = pos + 4;
        if (html.substr(body).starts_with(">")) {
          pos = body + 1;
        } else if (html.substr(body).starts_with("->")) {
          pos = body + 2;
        } else {
          const std::size_t dashes = nextDashes.find(html, body);
          const std::size_t bang = nextBang.find(html, body);
          if (dashes == std::string_view::npos && bang == std::string_view::npos) break;
          pos = dashes <= bang ? dashes + 3 : bang + 4;
        }
      } else {
        const std::size_t end = html.find('>', next);
        if (end == std::string_view::npos) break;
        pos = end + 1;
      }
      continue;
    }
    if (c == '/') {
      std::size_t nameEnd;
      lowerName(html, next + 1, nameEnd, name);
      const GumboTag nameTag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
      const TagEnd tag = scanTagEnd(html, nameEnd);
      const std::size_t end = tag.end;
      if (end == std::string_view::npos) break;
      bool droppedTag = false;
      const bool isOpen = nameTag == GUMBO_TAG_UNKNOWN
                              ? [&] {
                                  const auto found = otherCount.find(name);
                                  return found != otherCount.end() && found->second > 0;
                                }()
                              : tagCount[nameTag] > 0;
      if (isOpen) {
        while (true) {
          Open top = std::move(stack.back());
          stack.pop_back();
          --count(top.tag, top.name);
          if (top.tag == nameTag && (nameTag != GUMBO_TAG_UNKNOWN || top.name == name)) {
            if (top.dropped) cuts.emplace_back(pos, end + 1);
            droppedTag = top.dropped;
            break;
          }
        }
      }
      if (!droppedTag && tag.excessAttributes != std::string_view::npos) cuts.emplace_back(tag.excessAttributes, end);
      pos = end + 1;
      continue;
    }
    if (!isAsciiAlpha(c)) {
      pos = next;
      continue;
    }

    std::size_t nameEnd;
    lowerName(html, next, nameEnd, name);
    const GumboTag nameTag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    const TagEnd tag = scanTagEnd(html, nameEnd);
    const std::size_t end = tag.end;
    const bool selfClosing = tag.selfClosing;
    if (end == std::string_view::npos) break;
    pos = end + 1;
    const auto trimAttributes = [&] {
      if (tag.excessAttributes != std::string_view::npos) {
        cuts.emplace_back(tag.excessAttributes, selfClosing ? end - 1 : end);
      }
    };

    const bool foreignContext = !stack.empty() && stack.back().foreign && !stack.back().integration;
    bool foreign;
    if (foreignContext && !isBreakoutTag(nameTag)) {
      if (selfClosing) {
        trimAttributes();
        continue;
      }
      foreign = true;
    } else if (nameTag == GUMBO_TAG_SVG || nameTag == GUMBO_TAG_MATH) {
      foreign = true;
    } else {
      if (isVoidNameTag(nameTag)) {
        trimAttributes();
        continue;
      }
      foreign = false;
    }
    const bool dropped = stack.size() >= kMaxNesting;
    if (dropped) {
      cuts.emplace_back(next - 1, end + 1);
    } else {
      trimAttributes();
    }
    if (!foreign && !dropped && nameTag == GUMBO_TAG_PLAINTEXT) break;
    const bool rawText = !foreign && !dropped && isRawTextNameTag(nameTag);
    const std::string other = nameTag == GUMBO_TAG_UNKNOWN ? name : std::string();
    ++count(nameTag, other);
    stack.push_back(Open{nameTag, other, foreign, foreign && isIntegrationPointTag(nameTag), dropped});
    if (rawText) {
      // Skip the element's text up to its end tag, which the loop then reads.
      std::size_t close = pos;
      while ((close = html.find("</", close)) != std::string_view::npos) {
        const std::size_t after = close + 2 + name.size();
        if (startsWithAsciiCaseless(html.substr(close + 2), name) &&
            (after >= html.size() || isTagSpace(html[after]) || html[after] == '/' || html[after] == '>')) {
          break;
        }
        close += 2;
      }
      if (close == std::string_view::npos) break;
      pos = close;
    }
  }

  if (cuts.empty()) return html;
  storage.clear();
  storage.reserve(html.size());
  std::size_t done = 0;
  for (const auto& [start, stop] : cuts) {
    storage.append(html.substr(done, start - done));
    done = stop;
  }
  storage.append(html.substr(done));
  return storage;
}

// ---------------------------------------------------------------------------------------------
// Cleaning and serialisation, in one walk over the tree with an explicit stack.

bool isBlocked(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_FORM: case GUMBO_TAG_INPUT: case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_META: case GUMBO_TAG_LINK:
      return true;
    default:
      return false;
  }
}

bool isVoidTag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND: case GUMBO_TAG_BR:
    case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME: case GUMBO_TAG_HR: case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

bool serializesAsVoid(const GumboElement& element) {
  return element.tag_namespace == GUMBO_NAMESPACE_HTML && isVoidTag(element.tag);
}

bool isRawTextTag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

bool hasRawTextContent(const GumboElement& element) {
  return element.tag_namespace == GUMBO_NAMESPACE_HTML && isRawTextTag(element.tag);
}

// The tag name as the tokenizer read it from the element's source text: the name after the
// first "<" and letter, up to white space, "/" or ">"; ASCII lower-cased, with NUL and invalid
// UTF-8 as U+FFFD. The source text is raw input (it can hold more than the tag, such as an
// ignored "</>" before it), so nothing of it is copied unchecked. Empty when no name is found.
std::string tagNameFromSource(const GumboElement& element) {
  const std::string_view source(element.original_tag.data == nullptr ? "" : element.original_tag.data,
                                element.original_tag.length);
  std::size_t start = 0;
  while (start + 1 < source.size() && !(source[start] == '<' && isAsciiAlpha(source[start + 1]))) ++start;
  if (start + 1 >= source.size()) return {};
  std::string name;
  for (std::size_t pos = start + 1; pos < source.size();) {
    const char c = source[pos];
    if (isTagSpace(c) || c == '/' || c == '>') break;
    std::size_t length;
    const char32_t decoded = ecma::decodeUtf8At(source, pos, length);
    if (decoded == 0) {
      ecma::appendUtf8(name, 0xFFFD);
    } else if (decoded < 0x80) {
      name += asciiLower(c);
    } else {
      ecma::appendUtf8(name, decoded);
    }
    pos += length;
  }
  return name;
}

// The serialised tag name; empty when there is none to write (the element is then left out
// and its content kept).
std::string tagName(const GumboElement& element) {
  if (element.tag_namespace == GUMBO_NAMESPACE_HTML && element.tag != GUMBO_TAG_UNKNOWN) {
    return gumbo_normalized_tagname(element.tag);
  }
  std::string name = tagNameFromSource(element);
  if (name.empty()) name = gumbo_normalized_tagname(element.tag);
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    const GumboStringPiece piece{name.data(), name.size()};
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
  }
  return name;
}

// Escapes for text and attribute values. Beyond the usual ones, carriage returns and control
// characters are written as references: the parser would otherwise turn a raw CR into a line
// feed and raw controls into U+FFFD, and the output would not survive being prepared again.
// Bytes that appendEscaped may replace.
constexpr auto kEscapeCandidate = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  for (const unsigned char c : {'&', '<', '>', '"'}) table[c] = true;
  table[0x7F] = true;
  table[0xC2] = true;
  return table;
}();

void appendEscaped(std::string& out, std::string_view text, bool attribute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t done = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Most bytes are written as they are.
    if (!kEscapeCandidate[c]) continue;
    std::string_view replacement;
    std::size_t width = 1;
    char reference[8] = "&#x00;";
    if (c == '&') {
      replacement = "&amp;";
    } else if (c == '<') {
      replacement = "&lt;";
    } else if (c == '>') {
      replacement = "&gt;";
    } else if (c == '"' && attribute) {
      replacement = "&quot;";
    } else if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f') || c == 0x7F) {
      reference[3] = kHex[c >> 4];
      reference[4] = kHex[c & 0xF];
      replacement = reference;
    } else if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next == 0xA0) {
        replacement = "&nbsp;";
        width = 2;
      } else if (next >= 0x80 && next <= 0x9F) {
        reference[3] = kHex[next >> 4];
        reference[4] = kHex[next & 0xF];
        replacement = reference;
        width = 2;
      }
    }
    if (replacement.empty()) continue;
    out.append(text.substr(done, i - done));
    out.append(replacement);
    done = i + width;
    i += width - 1;
  }
  out.append(text.substr(done));
}

struct Attribute {
  std::string name;  // as serialised (with its namespace prefix)
  std::string localName;
  std::string value;
};

const ecma::Regex& dangerousStyleRe() {
  static const ecma::Regex re("(file|asset|javascript)[" + std::string(kEcmaSpaceClass) + "]*:", {.caseless = true});
  return re;
}

// The first candidate of a srcset value: before its first comma, trimmed, up to white space.
std::string firstSrcsetCandidate(std::string_view srcset) {
  std::string_view candidate = ecma::trimSpace(srcset.substr(0, srcset.find(',')));
  for (std::size_t pos = 0; pos < candidate.size();) {
    std::size_t length;
    if (ecma::isEcmaSpace(ecma::decodeUtf8At(candidate, pos, length))) return std::string(candidate.substr(0, pos));
    pos += length;
  }
  return std::string(candidate);
}

// A name the tokenizer can have read, so that it reads back the same. The parser only makes
// such names; this guards the serialisation against anything else.
bool isWritableAttributeName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (isTagSpace(c) || c == '/' || c == '>' || c == '\0' || (c == '=' && i > 0)) return false;
  }
  return ecma::utf16Length(name) > 0 && ecma::toUtf8(ecma::toUtf16(name)) == name;
}

// The attribute rules for one element, in their order.
std::vector<Attribute> cleanAttributes(const GumboElement& element) {
  std::vector<Attribute> attributes;
  attributes.reserve(element.attributes.length);
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* source = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (!isWritableAttributeName(source->name)) continue;
    Attribute attribute{source->name, source->name, source->value};
    switch (source->attr_namespace) {
      case GUMBO_ATTR_NAMESPACE_XLINK: attribute.name = "xlink:" + attribute.name; break;
      case GUMBO_ATTR_NAMESPACE_XML: attribute.name = "xml:" + attribute.name; break;
      case GUMBO_ATTR_NAMESPACE_XMLNS:
        if (attribute.name != "xmlns") attribute.name = "xmlns:" + attribute.name;
        break;
      default: break;
    }
    // Event handlers.
    if (attribute.name.size() >= 2 && asciiLower(attribute.name[0]) == 'o' && asciiLower(attribute.name[1]) == 'n') {
      continue;
    }
    attributes.push_back(std::move(attribute));
  }
  const auto find = [&](std::string_view name) {
    return std::find_if(attributes.begin(), attributes.end(), [&](const Attribute& a) { return a.name == name; });
  };
  const auto eraseIf = [&](auto predicate) {
    attributes.erase(std::remove_if(attributes.begin(), attributes.end(), predicate), attributes.end());
  };

  // Links. An xlink:href is a link too.
  eraseIf([](Attribute& a) {
    if (a.localName != "href") return false;
    if (a.value.starts_with("//")) {
      a.value = "https:" + a.value;
      return false;
    }
    return !isAllowedMailLink(a.value);
  });

  // Image fallback from srcset.
  if (element.tag == GUMBO_TAG_IMG && element.tag_namespace == GUMBO_NAMESPACE_HTML && find("src") == attributes.end()) {
    if (const auto srcset = find("srcset"); srcset != attributes.end()) {
      std::string candidate = firstSrcsetCandidate(srcset->value);
      if (candidate.starts_with("//")) candidate = "https:" + candidate;
      if (isAllowedMailImage(candidate)) attributes.push_back(Attribute{"src", "src", std::move(candidate)});
    }
  }

  // Image sources; srcset always goes; styles that name a script or local resource go.
  eraseIf([](Attribute& a) {
    if (a.name == "src" || a.name == "background") {
      if (a.value.starts_with("//")) {
        a.value = "https:" + a.value;
        return false;
      }
      return !isAllowedMailImage(a.value);
    }
    if (a.name == "srcset") return true;
    if (a.name == "style") return dangerousStyleRe().search(a.value).has_value();
    return false;
  });
  return attributes;
}

void appendStartTag(std::string& out, const GumboElement& element, const std::string& name) {
  out += '<';
  out += name;
  for (const Attribute& attribute : cleanAttributes(element)) {
    out += ' ';
    out += attribute.name;
    out += "=\"";
    appendEscaped(out, attribute.value, true);
    out += '"';
  }
  out += '>';
}

// The parser drops one line feed right after the start tag of pre, textarea and listing, so a
// text that starts with one needs another in front.
bool startsWithLineFeed(const GumboElement& element) {
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML ||
      (element.tag != GUMBO_TAG_PRE && element.tag != GUMBO_TAG_TEXTAREA && element.tag != GUMBO_TAG_LISTING) ||
      element.children.length == 0) {
    return false;
  }
  const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
  return (first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) && first->v.text.text[0] == '\n';
}

// Raw text (of xmp, noembed, noframes, plaintext) that would end its element early. The parser
// makes no such text; if it ever did, the text is escaped instead.
bool closesRawText(std::string_view text, std::string_view elementName) {
  for (std::size_t pos = text.find("</"); pos != std::string_view::npos; pos = text.find("</", pos + 1)) {
    if (startsWithAsciiCaseless(text.substr(pos + 2), elementName)) return true;
  }
  return false;
}

// Comment text that reads back as the same comment. The parser makes no other; anything else
// is left out.
bool isWritableComment(std::string_view text) {
  return !text.starts_with('>') && !text.starts_with("->") && text.find("-->") == std::string_view::npos &&
         text.find("--!>") == std::string_view::npos && !text.ends_with("<!-") &&
         ecma::toUtf8(ecma::toUtf16(text)) == text;
}

bool isHeading(GumboTag tag) { return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6; }

// Start tags that close an open p element (in button scope).
bool closesParagraph(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL: case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_FORM: case GUMBO_TAG_LI:
    case GUMBO_TAG_DD: case GUMBO_TAG_DT: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_TABLE: case GUMBO_TAG_HR:
    case GUMBO_TAG_XMP:
      return true;
    default:
      return isHeading(tag);
  }
}

bool isScopeBoundary(GumboTag tag, bool html) {
  if (!html) return true;
  switch (tag) {
    case GUMBO_TAG_HTML: case GUMBO_TAG_TABLE: case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_MARQUEE: case GUMBO_TAG_OBJECT: case GUMBO_TAG_APPLET: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_BUTTON:
      return true;
    default:
      return false;
  }
}

// Watches the serialised tree for shapes that the parser does not build from explicit tags
// (misnesting repair can make them: a heading right inside a heading, a link inside a link, a
// block inside a paragraph) and for foreign content, whose parsing rules give more such cases.
// Their output may parse into another tree.
class ShapeWatch {
 public:
  // Called for each element before its content; false once a shape may not read back.
  void enter(GumboTag tag, bool html, GumboTag parentTag, bool parentHtml) {
    if (!html || (closesParagraph(tag) && segments_.back().paragraphs > 0) ||
        (tag == GUMBO_TAG_A && segments_.back().links > 0) ||
        (isHeading(tag) && parentHtml && isHeading(parentTag))) {
      stable_ = false;
    }
    if (isScopeBoundary(tag, html)) segments_.push_back({});
    if (html && tag == GUMBO_TAG_P) ++segments_.back().paragraphs;
    if (html && tag == GUMBO_TAG_A) ++segments_.back().links;
  }
  void enter(const GumboElement& element, const GumboElement& parent) {
    enter(element.tag, element.tag_namespace == GUMBO_NAMESPACE_HTML, parent.tag,
          parent.tag_namespace == GUMBO_NAMESPACE_HTML);
  }
  void leave(GumboTag tag, bool html) {
    if (html && tag == GUMBO_TAG_A) --segments_.back().links;
    if (html && tag == GUMBO_TAG_P) --segments_.back().paragraphs;
    if (isScopeBoundary(tag, html)) segments_.pop_back();
  }
  void leave(const GumboElement& element) { leave(element.tag, element.tag_namespace == GUMBO_NAMESPACE_HTML); }
  bool stable() const { return stable_; }

 private:
  // Open p and a elements since the last scope boundary (which is also where the parser stops
  // looking for an open link).
  struct Segment {
    int paragraphs = 0;
    int links = 0;
  };
  std::vector<Segment> segments_{Segment{}};
  bool stable_ = true;
};

// Serialises the cleaned tree under `root`. `reshaped` is set when the tree has a shape that
// its serialisation may not reproduce (see ShapeWatch).
std::string serializeCleaned(const GumboNode* root, bool& reshaped) {
  ShapeWatch watch;
  std::string out;
  struct Frame {
    const GumboNode* node;
    unsigned next;
    std::string name;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{root, 0, {}});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboElement& parent = frame.node->v.element;
    if (frame.next >= parent.children.length) {
      if (stack.size() > 1) {
        watch.leave(parent);
        if (!frame.name.empty()) {
          out += "</";
          out += frame.name;
          out += '>';
        }
      }
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(parent.children.data[frame.next++]);
    switch (child->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& element = child->v.element;
        if (isBlocked(element.tag)) break;
        std::string name = tagName(element);
        if (!name.empty()) {
          appendStartTag(out, element, name);
          if (startsWithLineFeed(element)) out += '\n';
          if (serializesAsVoid(element)) break;
        }
        watch.enter(element, parent);
        stack.push_back(Frame{child, 0, std::move(name)});
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (hasRawTextContent(parent) && !closesRawText(child->v.text.text, frame.name)) {
          out += child->v.text.text;
        } else {
          appendEscaped(out, child->v.text.text, false);
        }
        break;
      case GUMBO_NODE_COMMENT:
        if (!isWritableComment(child->v.text.text)) break;
        out += "<!--";
        out += child->v.text.text;
        out += "-->";
        break;
      default:
        break;
    }
  }
  reshaped = !watch.stable();
  return out;
}

// ---------------------------------------------------------------------------------------------
// The same cleaning and serialisation over the fast parser's tree.

bool isAsciiText(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isWritableAttributeNameQuick(std::string_view name) {
  if (!isAsciiText(name)) return isWritableAttributeName(name);
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (isTagSpace(c) || c == '/' || c == '>' || c == '\0' || (c == '=' && i > 0)) return false;
  }
  return true;
}

bool endsWithAsciiCaseless(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && startsWithAsciiCaseless(text.substr(text.size() - suffix.size()), suffix);
}

// "(file|asset|javascript)\s*:" without the regex engine for ASCII values (any other value
// goes to the engine, whose caseless matching also folds some non-ASCII letters).
bool isDangerousStyle(std::string_view value) {
  if (value.find(':') == std::string_view::npos) return false;
  if (!isAsciiText(value)) return dangerousStyleRe().search(value).has_value();
  for (std::size_t colon = value.find(':'); colon != std::string_view::npos; colon = value.find(':', colon + 1)) {
    std::size_t end = colon;
    while (end > 0 && (isTagSpace(value[end - 1]) || value[end - 1] == '\r' || value[end - 1] == '\v')) --end;
    const std::string_view before = value.substr(0, end);
    if (endsWithAsciiCaseless(before, "file") || endsWithAsciiCaseless(before, "asset") ||
        endsWithAsciiCaseless(before, "javascript")) {
      return true;
    }
  }
  return false;
}

class FragmentWriter {
 public:
  explicit FragmentWriter(const html5::Fragment& fragment) : f_(fragment) {}

  std::string write(bool& reshaped) {
    std::string out;
    out.reserve(f_.chars.size() * 2 + 64);
    struct Frame {
      std::uint32_t node;
      std::uint32_t next;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{0, f_.nodes[0].firstChild});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const html5::Node& parent = f_.nodes[frame.node];
      if (frame.next == html5::kNoNode) {
        if (stack.size() > 1) {
          watch_.leave(parent.tag, true);
          out += "</";
          out += name(parent);
          out += '>';
        }
        stack.pop_back();
        continue;
      }
      const std::uint32_t id = frame.next;
      const html5::Node& child = f_.nodes[id];
      frame.next = child.next;
      switch (child.kind) {
        case html5::NodeKind::element: {
          if (isBlocked(child.tag)) break;
          startTag(out, child);
          if (startsWithLineFeed(child)) out += '\n';
          if (isVoidTag(child.tag)) break;
          watch_.enter(child.tag, true, parent.tag, true);
          stack.push_back(Frame{id, child.firstChild});
          break;
        }
        case html5::NodeKind::text: {
          const std::string_view text = f_.text(child);
          if (stack.size() > 1 && isRawTextTag(parent.tag) && !closesRawText(text, name(parent))) {
            out += text;
          } else {
            appendEscaped(out, text, false);
          }
          break;
        }
        case html5::NodeKind::comment: {
          const std::string_view text = f_.text(child);
          if (!isWritableComment(text)) break;
          out += "<!--";
          out += text;
          out += "-->";
          break;
        }
      }
    }
    reshaped = !watch_.stable();
    return out;
  }

 private:
  struct Kept {
    std::string_view name;
    std::string_view value;
    bool httpsPrefix = false;
  };

  std::string_view name(const html5::Node& element) const {
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    return f_.text(element);
  }

  bool startsWithLineFeed(const html5::Node& element) const {
    if (element.tag != GUMBO_TAG_PRE && element.tag != GUMBO_TAG_TEXTAREA && element.tag != GUMBO_TAG_LISTING) {
      return false;
    }
    if (element.firstChild == html5::kNoNode) return false;
    const html5::Node& first = f_.nodes[element.firstChild];
    return first.kind == html5::NodeKind::text && f_.text(first).starts_with('\n');
  }

  // The attribute rules for one element, in their order (as cleanAttributes).
  void startTag(std::string& out, const html5::Node& element) {
    kept_.clear();
    for (std::uint32_t i = 0; i < element.attributesCount; ++i) {
      const html5::Attribute& a = f_.attributes[element.attributesBegin + i];
      const std::string_view attributeName = f_.name(a);
      if (!isWritableAttributeNameQuick(attributeName)) continue;
      if (attributeName.size() >= 2 && asciiLower(attributeName[0]) == 'o' && asciiLower(attributeName[1]) == 'n') {
        continue;
      }
      kept_.push_back(Kept{attributeName, f_.value(a)});
    }
    std::size_t kept = 0;
    for (Kept& a : kept_) {
      if (a.name == "href") {
        if (a.value.starts_with("//")) {
          a.httpsPrefix = true;
        } else if (!isAllowedMailLink(a.value)) {
          continue;
        }
      }
      kept_[kept++] = a;
    }
    kept_.resize(kept);

    srcFallback_.clear();
    bool fallback = false;
    if (element.tag == GUMBO_TAG_IMG) {
      const auto has = [&](std::string_view n) {
        return std::find_if(kept_.begin(), kept_.end(), [&](const Kept& a) { return a.name == n; });
      };
      if (has("src") == kept_.end()) {
        if (const auto srcset = has("srcset"); srcset != kept_.end()) {
          srcFallback_ = firstSrcsetCandidate(srcset->value);
          if (srcFallback_.starts_with("//")) srcFallback_ = "https:" + srcFallback_;
          fallback = isAllowedMailImage(srcFallback_);
        }
      }
    }

    out += '<';
    out += name(element);
    const auto write = [&](std::string_view attributeName, std::string_view value, bool httpsPrefix) {
      out += ' ';
      out += attributeName;
      out += "=\"";
      if (httpsPrefix) out += "https:";
      appendEscaped(out, value, true);
      out += '"';
    };
    for (Kept& a : kept_) {
      if (a.name == "src" || a.name == "background") {
        if (a.value.starts_with("//")) {
          a.httpsPrefix = true;
        } else if (!isAllowedMailImage(a.value)) {
          continue;
        }
      } else if (a.name == "srcset") {
        continue;
      } else if (a.name == "style" && isDangerousStyle(a.value)) {
        continue;
      }
      write(a.name, a.value, a.httpsPrefix);
    }
    if (fallback) write("src", srcFallback_, false);
    out += '>';
  }

  const html5::Fragment& f_;
  ShapeWatch watch_;
  std::vector<Kept> kept_;
  std::string srcFallback_;
};

bool isHttp(const MailUri& uri) { return uri.scheme == "http" || uri.scheme == "https"; }

// What the link and image rules need to know of a URI reference, read without building it: the
// same reading as parseMailUri (whose parts are never empty for non-empty text), for values
// without an IP literal host; none for those.
struct UriShape {
  bool valid = false;
  std::string_view scheme;  // as written
  bool hasHost = false;
  bool hasPath = false;
};

std::size_t findUriDelimiter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' || text[i] == '?' || text[i] == '#') return i;
  }
  return std::string_view::npos;
}

std::optional<UriShape> uriShape(std::string_view text) {
  UriShape shape;
  const std::size_t colon = text.find(':');
  const std::size_t delimiter = findUriDelimiter(text);
  std::string_view rest = text;
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
    const std::string_view scheme = text.substr(0, colon);
    if (scheme.empty() || !isAsciiAlpha(scheme[0])) return shape;
    for (const char c : scheme) {
      if (!isAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return shape;
    }
    shape.scheme = scheme;
    rest = text.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(findUriDelimiter(rest), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return std::nullopt;
    const std::size_t portColon = authority.find(':');
    const std::string_view host = authority.substr(0, portColon);
    if (host.find_first_of("[]") != std::string_view::npos) return shape;
    if (portColon != std::string_view::npos) {
      for (const char c : authority.substr(portColon + 1)) {
        if (!(c >= '0' && c <= '9')) return shape;
      }
    }
    shape.hasHost = !host.empty();
  }
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  shape.hasPath = !rest.empty();
  shape.valid = true;
  return shape;
}

bool schemeIs(std::string_view scheme, std::string_view lowerName) {
  return scheme.size() == lowerName.size() && startsWithAsciiCaseless(scheme, lowerName);
}

}  // namespace

bool isAllowedMailLink(std::string_view value) {
  if (value.starts_with('#')) return true;
  const std::string_view trimmed = ecma::trimSpace(value);
  if (const auto shape = uriShape(trimmed)) {
    if (!shape->valid) return false;
    if (schemeIs(shape->scheme, "mailto") || schemeIs(shape->scheme, "tel")) return true;
    return (schemeIs(shape->scheme, "http") || schemeIs(shape->scheme, "https")) && shape->hasHost;
  }
  const auto uri = parseMailUri(trimmed);
  if (!uri) return false;
  if (uri->scheme == "mailto" || uri->scheme == "tel") return true;
  return isHttp(*uri) && !uri->host.empty();
}

bool isAllowedMailImage(std::string_view value) {
  const std::string_view trimmed = ecma::trimSpace(value);
  if (const auto shape = uriShape(trimmed)) {
    if (!shape->valid) return false;
    if (schemeIs(shape->scheme, "cid")) return shape->hasPath;
    if (schemeIs(shape->scheme, "data")) return startsWithAsciiCaseless(value, "data:image/");
    return (schemeIs(shape->scheme, "http") || schemeIs(shape->scheme, "https")) && shape->hasHost;
  }
  const auto uri = parseMailUri(trimmed);
  if (!uri) return false;
  if (uri->scheme == "cid") return !uri->path.empty();
  if (uri->scheme == "data") return startsWithAsciiCaseless(value, "data:image/");
  return isHttp(*uri) && !uri->host.empty();
}

namespace {

enum class Parser { fastOrGumbo, gumbo, fastOnly };

// One round of preparation; none only when `parser` is fastOnly and the fast parser declined.
std::optional<std::string> prepareOnce(std::string_view html, bool& reshaped, Parser parser) {
  std::string limited;
  const std::string_view source = limitNesting(html, limited);

  if (parser != Parser::gumbo) {
    if (const auto fragment = html5::parseFragment(source)) return FragmentWriter(*fragment).write(reshaped);
    if (parser == Parser::fastOnly) return std::nullopt;
  }

  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  // The parser leaves some fields of its fragment document unset (among them the quirks mode,
  // which decides whether a table closes an open paragraph); zeroed memory makes them read as
  // the defaults every time instead of as whatever the heap held.
  options.allocator = [](void*, std::size_t size) { return std::calloc(1, size); };
  options.deallocator = [](void*, void* pointer) { std::free(pointer); };
  GumboOutput* output = gumbo_parse_with_options(&options, source.data(), source.size());
  std::string prepared = serializeCleaned(output->root, reshaped);
  // The parser frees its tree recursively; the nesting limit keeps that shallow.
  gumbo_destroy_output(&options, output);
  return prepared;
}

// Misnested or foreign markup can give a tree whose serialisation parses into another tree.
// Such output is prepared again until it is stable, so that what the view parses is exactly
// what was cleaned (the rounds are few: each one leaves a shape closer to what the parser
// builds from explicit tags).
std::optional<std::string> prepareWith(std::string_view html, Parser parser) {
  bool reshaped = false;
  std::optional<std::string> prepared = prepareOnce(html, reshaped, parser);
  for (int round = 0; prepared && reshaped && round < 4; ++round) {
    std::optional<std::string> again = prepareOnce(*prepared, reshaped, parser);
    if (!again) return std::nullopt;
    if (*again == *prepared) break;
    prepared = std::move(again);
  }
  return prepared;
}

}  // namespace

std::string prepareMailHtml(std::string_view html) { return *prepareWith(html, Parser::fastOrGumbo); }

namespace html5 {

std::string prepareMailHtmlWithGumbo(std::string_view html) { return *prepareWith(html, Parser::gumbo); }

std::optional<std::string> prepareMailHtmlFastOnly(std::string_view html) {
  return prepareWith(html, Parser::fastOnly);
}

}  // namespace html5

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded `text`; none for a malformed escape or bytes that are not UTF-8.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t length;
    const char32_t c = ecma::decodeUtf8At(out, pos, length);
    if (c == 0xFFFD && !std::string_view(out).substr(pos).starts_with("\xEF\xBF\xBD")) return std::nullopt;
    pos += length;
  }
  return out;
}

}  // namespace

std::vector<MailAttachment> inlineImageCandidates(const std::vector<MailAttachment>& attachments) {
  std::vector<MailAttachment> candidates;
  for (const MailAttachment& attachment : attachments) {
    if (attachment.contentId.empty() && ecma::toLowerCase(attachment.contentType).starts_with("image/") &&
        attachment.downloadable) {
      candidates.push_back(attachment);
    }
  }
  return candidates;
}

std::size_t countCidReferences(std::string_view rawHtml) {
  std::size_t count = 0;
  for (std::size_t pos = rawHtml.find(':'); pos != std::string_view::npos; pos = rawHtml.find(':', pos + 1)) {
    if (pos >= 3 && startsWithAsciiCaseless(rawHtml.substr(pos - 3), "cid:")) ++count;
  }
  return count;
}

std::optional<MailAttachment> resolveCidImage(std::string_view src, const std::vector<MailAttachment>& attachments,
                                              const std::vector<MailAttachment>& inlineCandidates,
                                              std::size_t cidCount) {
  if (!startsWithAsciiCaseless(src, "cid:")) return std::nullopt;
  const std::string_view reference = src.substr(4);
  std::string key = percentDecode(reference).value_or(std::string(reference));
  // "^[<]|[>]$": one leading "<" and one trailing ">".
  if (key.starts_with('<')) key.erase(0, 1);
  if (key.ends_with('>')) key.pop_back();
  key = ecma::toLowerCase(key);

  for (const MailAttachment& attachment : attachments) {
    if (attachment.downloadable && ecma::toLowerCase(attachment.contentId) == key) return attachment;
  }
  const std::string_view localPart = std::string_view(key).substr(0, key.find('@'));
  for (const MailAttachment& candidate : inlineCandidates) {
    const std::string name = ecma::toLowerCase(candidate.filename);
    if (name == key || name == localPart) return candidate;
  }
  if (cidCount == 1 && inlineCandidates.size() == 1) return inlineCandidates.front();
  return std::nullopt;
}

}  // namespace velmorin
