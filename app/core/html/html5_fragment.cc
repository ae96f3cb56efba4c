/*
 * Parses an HTML fragment into a flat Fragment, and writes such a tree back out as HTML or as a
 * line-per-node dump. parseFragment first turns line breaks into line feeds and bad UTF-8 into
 * U+FFFD. A TreeBuilder then pulls tokens one at a time from a Tokenizer and applies
 * insertion-mode rules to a stack of open elements and a list of active formatting elements.
 * Names, attribute texts and node texts all go into the shared Fragment::chars and are referred to
 * by offset and length. Tokenizer and builder add to one work counter; passing its budget, or the
 * clone budget, throws OverBudget, which parseFragment catches, keeping the tree built so far and
 * setting overBudget. serializeFragment walks the tree with an explicit stack and models the
 * parser's open-element state to report whether its output could read back as a different tree.
 */
#include "core/html/html5_fragment.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/html/html5_entities.h"
#include "core/text/unicode.h"

namespace velmorin::html5 {
namespace {

// Names of the tags, in the order of the Tag enumeration.
constexpr std::string_view kTagNames[] = {"",           "a",
                                          "address",    "annotation-xml",
                                          "applet",     "area",
                                          "article",    "aside",
                                          "b",          "base",
                                          "basefont",   "bgsound",
                                          "big",        "blockquote",
                                          "body",       "br",
                                          "button",     "caption",
                                          "center",     "code",
                                          "col",        "colgroup",
                                          "dd",         "desc",
                                          "details",    "dialog",
                                          "dir",        "div",
                                          "dl",         "dt",
                                          "em",         "embed",
                                          "fieldset",   "figcaption",
                                          "figure",     "font",
                                          "footer",     "foreignobject",
                                          "form",       "frame",
                                          "frameset",   "h1",
                                          "h2",         "h3",
                                          "h4",         "h5",
                                          "h6",         "head",
                                          "header",     "hgroup",
                                          "hr",         "html",
                                          "i",          "iframe",
                                          "image",      "img",
                                          "input",      "keygen",
                                          "li",         "link",
                                          "listing",    "main",
                                          "malignmark", "marquee",
                                          "math",       "menu",
                                          "meta",       "mglyph",
                                          "mi",         "mn",
                                          "mo",         "ms",
                                          "mtext",      "nav",
                                          "nobr",       "noembed",
                                          "noframes",   "noscript",
                                          "object",     "ol",
                                          "optgroup",   "option",
                                          "p",          "param",
                                          "plaintext",  "pre",
                                          "rb",         "rp",
                                          "rt",         "rtc",
                                          "ruby",       "s",
                                          "script",     "search",
                                          "section",    "select",
                                          "small",      "source",
                                          "span",       "strike",
                                          "strong",     "style",
                                          "sub",        "summary",
                                          "sup",        "svg",
                                          "table",      "tbody",
                                          "td",         "template",
                                          "textarea",   "tfoot",
                                          "th",         "thead",
                                          "title",      "tr",
                                          "track",      "tt",
                                          "u",          "ul",
                                          "var",        "wbr",
                                          "xmp"};
// A missing or extra name fails the build, but the order is not checked: a name out of place would
// make tagOfName and createElementOfTag map names to the wrong Tag.
static_assert(std::size(kTagNames) == static_cast<std::size_t>(Tag::count_));

bool isAsciiAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(int c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
// The HTML space characters: tab, line feed, form feed, carriage return and space. Vertical tab is
// not one of them, so it ends names and values only as a control byte (see endOfWord), not as
// whitespace.
bool isSpace(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }
// True for an empty text too, since all_of over an empty range is true; inTableText then inserts
// nothing, as insertText ignores empty text.
bool isSpaceText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return isSpace(c); });
}
// Only `a` is lowered, so `lower` must already be lower case: ("DocType", "doctype") matches, but
// nothing ever matches a second argument with capitals.
bool equalsCaseless(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) { return text::toAsciiLower(x) == y; });
}

using text::appendUtf8;

// U+FFFD in UTF-8, three bytes long; takeNameRun steps over the two bytes after the first when it
// inserts one.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The end of the run from `pos` of bytes above the space that are none of `stops`: a name or an
// unquoted value.
std::size_t endOfWord(std::string_view text, std::size_t pos, std::string_view stops) {
  // Stops at any byte at or below the space, so NUL, every other control byte and all whitespace
  // end the run and are left to the caller one at a time. Bytes 0x80 and above count as above the
  // space because the comparison is unsigned.
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) > ' ' &&
         stops.find(text[pos]) == std::string_view::npos) {
    ++pos;
  }
  return pos;
}

// Replaces every NUL in `text` from `from` on with U+FFFD.
void replaceNuls(std::string& text, std::size_t from = 0) {
  // Each search restarts at i, the first byte of the U+FFFD just inserted, which holds no NUL, so
  // the scan moves on past it. Each replacement makes the string two bytes longer.
  for (std::size_t i = text.find('\0', from); i != std::string::npos; i = text.find('\0', i)) {
    text.replace(i, 1, kReplacement);
  }
}

// Appends one input character, a NUL as U+FFFD.
void appendCharacter(std::string& out, int c) {
  if (c == '\0') {
    out += kReplacement;
  } else {
    out += static_cast<char>(c);
  }
}

// Appends one character of a tag or attribute name: lower-case, a NUL as U+FFFD.
void appendNameCharacter(std::string& name, int c) {
  if (c == '\0') {
    name += kReplacement;
  } else {
    name += text::toAsciiLower(static_cast<char>(c));
  }
}

// The first position from `pos` of one of three bytes, or the end; eight bytes at a time.
std::size_t findAny(std::string_view text, std::size_t pos, char a, char b, char c) {
  const char* data = text.data();
  const std::size_t n = text.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  // Each pattern repeats its byte in all eight lanes, e.g. '<' gives 0x3C3C3C3C3C3C3C3C; XOR with
  // the input makes exactly the lanes holding that byte zero.
  const std::uint64_t pa = kOnes * static_cast<unsigned char>(a);
  const std::uint64_t pb = kOnes * static_cast<unsigned char>(b);
  const std::uint64_t pc = kOnes * static_cast<unsigned char>(c);
  // The usual zero-lane test: subtracting 1 from a lane borrows into its top bit only when the
  // lane was zero, and ~x masks out lanes whose top bit was already set, so the result is non-zero
  // exactly when some lane is zero.
  const auto hasZero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
  while (pos + 8 <= n) {
    std::uint64_t x;
    // memcpy reads eight bytes at any alignment; the byte order does not matter since every lane
    // is tested the same way.
    std::memcpy(&x, data + pos, 8);
    // On a hit the word is not skipped: the byte loop below finds the exact position inside it.
    if (hasZero(x ^ pa) || hasZero(x ^ pb) || hasZero(x ^ pc)) break;
    pos += 8;
  }
  while (pos < n && data[pos] != a && data[pos] != b && data[pos] != c) ++pos;
  return pos;
}

// The input stream: line breaks as line feeds, and bytes that are not UTF-8 as U+FFFD. `out`
// stays empty when the input needs no change.
void normalizeInput(std::string_view text, std::string& out) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  // `done` marks how far the input has been copied to `out`. Clean stretches are copied only when
  // a replacement follows them, so input that needs nothing is never copied.
  const auto* done = begin;
  // Copies the clean stretch [done, at), then `with`, and moves `done` past the `length` replaced
  // bytes. Every `with` is non-empty, so `out` is empty only before the first replacement and the
  // reserve happens just once.
  const auto replace = [&](const unsigned char* at, std::size_t length, std::string_view with) {
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(reinterpret_cast<const char*>(done), static_cast<std::size_t>(at - done));
    out.append(with);
    done = at + length;
  };
  for (const auto* p = begin; p < end;) {
    // Fast path: skips eight bytes at a time while all of them are ASCII (no top bit) and none is
    // a carriage return, the only two cases that need a closer look.
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      if ((x & 0x8080808080808080u) != 0) break;
      // No carriage return among eight ASCII bytes: (x ^ 0x0D..) has no zero byte.
      const std::uint64_t y = x ^ 0x0D0D0D0D0D0D0D0Du;
      if (((y - 0x0101010101010101u) & ~y & 0x8080808080808080u) != 0) break;
      p += 8;
    }
    // The fast path may have reached the end of the input exactly.
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c == '\r') {
        // CR LF becomes one LF and a lone CR becomes LF: "a\r\nb" and "a\rb" both give "a\nb".
        // Scanning resumes at `done`, just past the replaced bytes.
        replace(p, p + 1 < end && p[1] == '\n' ? 2 : 1, "\n");
        p = done;
      } else {
        ++p;
      }
      continue;
    }
    char32_t code;
    int length;
    // Lead bytes: C2-DF start two-byte sequences (C0 and C1 could only give overlong forms), E0-EF
    // three-byte ones and F0-F4 four-byte ones. Stray continuation bytes 80-BF and the bytes C0,
    // C1 and F5-FF fall to the else branch and each becomes one U+FFFD.
    if (c >= 0xC2 && c <= 0xDF) {
      code = c & 0x1F;
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      code = c & 0x0F;
      length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      code = c & 0x07;
      length = 4;
    } else {
      replace(p, 1, kReplacement);
      p = done;
      continue;
    }
    int valid = 1;
    // Collects continuation bytes (10xxxxxx) until the sequence is complete, the input ends or a
    // byte is not a continuation; `valid` counts the bytes read, the lead byte included.
    while (valid < length && p + valid < end && (p[valid] & 0xC0) == 0x80) {
      code = (code << 6) | (p[valid] & 0x3F);
      ++valid;
    }
    // Rejects truncated sequences, overlong three- and four-byte forms, values above U+10FFFF and
    // UTF-16 surrogates. Two-byte overlongs never get this far, because C0 and C1 are already
    // excluded. Example: ED A0 80 decodes to 0xD800 and is rejected.
    if (valid < length || (length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      // One U+FFFD for the longest start of a valid sequence (at least one byte).
      int bad = 1;
      // The second byte joins the replaced run only if it is a continuation allowed right after
      // this lead (E0 needs A0-BF, ED 80-9F, F0 90-BF, F4 80-8F). Example: E0 80 80 gives bad = 1,
      // so each of the three bytes becomes its own U+FFFD, while E2 82 followed by 'x' gives bad =
      // 2 and one U+FFFD before the 'x'.
      if (length >= 2 && p + 1 < end && (p[1] & 0xC0) == 0x80) {
        const unsigned char second = p[1];
        const bool okSecond = !((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
                                (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F));
        if (okSecond) {
          bad = 2;
          // Only a four-byte lead can have a third byte in the replaced run. A three-byte lead
          // with a good second byte and a third continuation is a valid sequence and never gets
          // here.
          if (length == 4 && p + 2 < end && (p[2] & 0xC0) == 0x80) bad = 3;
        }
      }
      replace(p, static_cast<std::size_t>(bad), kReplacement);
      p = done;
      continue;
    }
    p += length;
  }
  // Appends the tail after the last replacement. When nothing was replaced, `out` stays empty and
  // the caller keeps its original view.
  if (done != begin) out.append(reinterpret_cast<const char*>(done), static_cast<std::size_t>(end - done));
}

// Code points that numeric references in the 0x80-0x9F range stand for (0: themselves).
constexpr char32_t kC1Replacements[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Thrown when the work passes its budget.
struct OverBudget {};

// ---------------------------------------------------------------------------------------------
// Tokenizer.

enum class TokenType : std::uint8_t { characters, nullCharacter, startTag, endTag, comment, doctype, eof };

// One token from the tokenizer. Tag names and attributes are already stored in the fragment.
// `text` views the tokenizer's own text_ or comment_ buffer, so it stays valid only until the
// tokenizer runs again.
struct Token {
  TokenType type = TokenType::eof;
  Tag tag = Tag::other;
  std::uint32_t nameBegin = 0;  // tags: the lower-case name in Fragment::chars
  std::uint32_t nameLength = 0;
  std::uint32_t attributesBegin = 0;  // start tags: range in Fragment::attributes
  std::uint32_t attributesCount = 0;
  bool selfClosing = false;
  std::string_view text;  // characters and comments
};

// The tokenizer states. All DOCTYPE states are folded into `doctype`, and there are no character
// reference states, because characterReference reads a whole reference at once.
enum class State : std::uint8_t {
  data,
  rcdata,
  rawtext,
  scriptData,
  plaintext,
  tagOpen,
  endTagOpen,
  tagName,
  rcdataLessThan,
  rcdataEndTagOpen,
  rcdataEndTagName,
  rawtextLessThan,
  rawtextEndTagOpen,
  rawtextEndTagName,
  scriptLessThan,
  scriptEndTagOpen,
  scriptEndTagName,
  scriptEscapeStart,
  scriptEscapeStartDash,
  scriptEscaped,
  scriptEscapedDash,
  scriptEscapedDashDash,
  scriptEscapedLessThan,
  scriptEscapedEndTagOpen,
  scriptEscapedEndTagName,
  scriptDoubleEscapeStart,
  scriptDoubleEscaped,
  scriptDoubleEscapedDash,
  scriptDoubleEscapedDashDash,
  scriptDoubleEscapedLessThan,
  scriptDoubleEscapeEnd,
  beforeAttributeName,
  attributeName,
  afterAttributeName,
  beforeAttributeValue,
  attributeValueDouble,
  attributeValueSingle,
  attributeValueUnquoted,
  afterAttributeValueQuoted,
  selfClosingStartTag,
  bogusComment,
  markupDeclarationOpen,
  commentStart,
  commentStartDash,
  comment,
  commentLessThan,
  commentLessThanBang,
  commentLessThanBangDash,
  commentLessThanBangDashDash,
  commentEndDash,
  commentEnd,
  commentEndBang,
  doctype,
  cdataSection
};

// Produces tokens on demand. run() drives the state machine, gathering character data in text_ and
// completing at most one other token into pending_; next() hands out the gathered text first and
// the pending token on the following call. Tag names and kept attributes are copied into the
// fragment when a tag is emitted. The tree builder changes the state for raw text elements and
// tells the tokenizer when CDATA sections are allowed.
class Tokenizer {
 public:
  // `work` is the tree builder's counter, which the builder checks against its budget; the
  // tokenizer only adds to it.
  Tokenizer(std::string_view input, Fragment& out, std::size_t& work) : in_(input), out_(out), work_(work) {}

  // Takes effect on the next run(). The tree builder calls it right after inserting a raw text
  // element, before it pulls the next token.
  void setState(State state) { state_ = state; }
  void setCdataAllowed(bool allowed) { cdataAllowed_ = allowed; }

  // Characters come before anything else: when run() gathered text, that text goes out now and
  // pending_ waits for the next call. If run() reached the end with text in hand, pending_ becomes
  // an eof token. After the end every call yields eof, since run() then returns false with no
  // text.
  void next(Token& token) {
    if (havePending_) {
      token = pending_;
      havePending_ = false;
      return;
    }
    // text_ is cleared only here, so a characters token handed out by the previous call stays
    // valid until this call.
    text_.clear();
    const bool complete = run();
    if (!text_.empty()) {
      token = Token{};
      token.type = TokenType::characters;
      token.text = text_;
      havePending_ = true;
      if (!complete) pending_ = Token{};
      return;
    }
    token = complete ? pending_ : Token{};
  }

 private:
  // -1 past the end, otherwise the byte as 0-255, so a NUL reads as 0 and is never mistaken for
  // the end.
  int peek(std::size_t ahead = 0) const {
    return pos_ + ahead < in_.size() ? static_cast<unsigned char>(in_[pos_ + ahead]) : -1;
  }

  // Runs the state machine until it completes a token other than characters (in pending_; true)
  // or reaches the end (false). Characters go to text_.
  bool run();

  // Resets the tag under construction. The first letter of the name is not consumed by the caller;
  // tagName reads it with the rest of the name.
  void startTag(bool end) {
    tagIsEnd_ = end;
    tagName_.clear();
    selfClosing_ = false;
    attributes_.clear();
    attributeCount_ = 0;
  }

  // Finishes the previous attribute first, so every attribute goes through finishAttribute once
  // before the next one starts. attributeCount_ counts every attribute read, kept or not.
  void startAttribute() {
    finishAttribute();
    ++attributeCount_;
    keepAttribute_ = false;
    attributeName_.clear();
    attributeValue_.clear();
    haveAttribute_ = true;
    nameFinished_ = false;
  }

  // Decides whether the attribute being read is kept (not a repeated name, not past the limit).
  void finishAttributeName() {
    // Runs once per attribute, when its name is complete: at the character after the name or, at
    // the latest, from finishAttribute.
    if (!haveAttribute_ || nameFinished_) return;
    nameFinished_ = true;
    // Past kMaxAttributes further attributes are still read but never kept.
    if (attributes_.size() >= kMaxAttributes) return;
    // The duplicate check is a linear scan, so charging a quarter of the kept count per check
    // tracks its cost. Example: with 40 attributes kept, the next name adds 10 to work_.
    work_ += attributes_.size() / 4;
    for (const auto& [name, value] : attributes_) {
      // The first occurrence wins: <a x=1 x=2> keeps only x=1.
      if (name == attributeName_) return;
    }
    keepAttribute_ = true;
  }

  void finishAttribute() {
    if (!haveAttribute_) return;
    finishAttributeName();
    // The strings are cleared after the move, so the next attribute starts from empty whatever
    // state the move left them in.
    if (keepAttribute_) attributes_.emplace_back(std::move(attributeName_), std::move(attributeValue_));
    attributeName_.clear();
    attributeValue_.clear();
    haveAttribute_ = false;
  }

  // Completes the current tag token into pending_; the tokenizer goes back to data.
  void emitTag() {
    state_ = State::data;
    // Finishes the last attribute first, so an attribute that ends right at ">" is kept.
    finishAttribute();
    Token& t = pending_;
    t = Token{};
    t.type = tagIsEnd_ ? TokenType::endTag : TokenType::startTag;
    // The name is copied for start and end tags alike: end tags need it to match elements of
    // unknown names (anyOtherEndTag, foreign content).
    t.nameBegin = static_cast<std::uint32_t>(out_.chars.size());
    out_.chars += tagName_;
    t.nameLength = static_cast<std::uint32_t>(tagName_.size());
    t.tag = tagOfName(tagName_);
    t.selfClosing = selfClosing_;
    t.attributesBegin = static_cast<std::uint32_t>(out_.attributes.size());
    // End tags keep no attributes: their attributesCount stays 0, although the tokenizer parsed
    // them.
    if (!tagIsEnd_) {
      for (const auto& [name, value] : attributes_) {
        Attribute a;
        a.nameBegin = static_cast<std::uint32_t>(out_.chars.size());
        out_.chars += name;
        a.nameLength = static_cast<std::uint32_t>(name.size());
        a.valueBegin = static_cast<std::uint32_t>(out_.chars.size());
        out_.chars += value;
        a.valueLength = static_cast<std::uint32_t>(value.size());
        out_.attributes.push_back(a);
      }
      t.attributesCount = static_cast<std::uint32_t>(attributes_.size());
      // Only start tags set lastStartTag_, which the rcdata, rawtext and script states use to
      // recognise their closing tag.
      lastStartTag_ = tagName_;
    }
    work_ += attributes_.size() + 1;
  }

  // Completes the comment into pending_; the tokenizer goes back to data.
  void emitComment() {
    emitToken(TokenType::comment);
    pending_.text = comment_;
  }

  // A token that carries nothing but its type into pending_; the tokenizer goes back to data.
  void emitToken(TokenType type) {
    state_ = State::data;
    pending_ = Token{};
    pending_.type = type;
  }

  // Takes the input up to `end` as one run of text, appended to `into` when given.
  bool takeRun(std::size_t end, std::string* into) {
    // Returns false for an empty run, so the caller goes on to handle the byte at pos_; after a
    // run the caller restarts the state. With a null `into` the run is skipped but still charged,
    // one step per 16 bytes.
    if (end <= pos_) return false;
    if (into != nullptr) into->append(in_.substr(pos_, end - pos_));
    work_ += (end - pos_) / 16;
    pos_ = end;
    return true;
  }

  // Takes the input up to `end` into a tag or attribute name (see appendNameCharacter).
  bool takeNameRun(std::size_t end, std::string& name) {
    // Like takeRun but into a name: each byte is lowered and each NUL replaced. After a
    // replacement, i skips the two extra bytes of U+FFFD so that they are not rescanned.
    if (end <= pos_) return false;
    const std::size_t at = name.size();
    name.append(in_.substr(pos_, end - pos_));
    for (std::size_t i = at; i < name.size(); ++i) {
      if (name[i] == '\0') {
        name.replace(i, 1, kReplacement);
        i += 2;
      } else {
        name[i] = text::toAsciiLower(name[i]);
      }
    }
    pos_ = end;
    return true;
  }

  // The script states after "<!--" come in two families of the same shape: escaped, and
  // double escaped (inside a nested "<script"), which keeps its "<" as text.
  struct EscapeFamily {
    State escaped;
    State dash;
    State dashDash;
    State lessThan;
    // True for the double escaped family, where "<" goes to the text at once. The escaped family
    // holds it back until the next character shows whether an end tag follows.
    bool lessThanIsText;
  };
  static constexpr EscapeFamily kEscaped{State::scriptEscaped, State::scriptEscapedDash, State::scriptEscapedDashDash,
                                         State::scriptEscapedLessThan, false};
  static constexpr EscapeFamily kDoubleEscaped{State::scriptDoubleEscaped, State::scriptDoubleEscapedDash,
                                               State::scriptDoubleEscapedDashDash, State::scriptDoubleEscapedLessThan,
                                               true};

  // One character `c` (not the end) in a state of `family`.
  void escapedScript(int c, const EscapeFamily& family) {
    ++pos_;
    if (c == '-') {
      text_ += '-';
      // The first dash moves escaped to dash; any later dash lands in dashDash and stays there, so
      // "---" still lets a following ">" end the escape.
      state_ = state_ == family.escaped ? family.dash : family.dashDash;
    } else if (c == '<') {
      if (family.lessThanIsText) text_ += '<';
      state_ = family.lessThan;
    } else if (c == '>' && state_ == family.dashDash) {
      text_ += '>';
      state_ = State::scriptData;
    } else {
      // Any other character, NUL written as U+FFFD, resets the dash count.
      appendCharacter(text_, c);
      state_ = family.escaped;
    }
  }

  // The end tag closes the raw text only when it names the last start tag; before any start tag no
  // end tag qualifies. Example: inside <title>, "</titl>" is not appropriate and stays text.
  bool appropriateEndTag() const { return !lastStartTag_.empty() && tagName_ == lastStartTag_; }

  // After "&" (consumed): appends the reference's text to `out`, or "&" when there is none.
  // `attribute`: in an attribute value.
  void characterReference(std::string& out, bool attribute);

  std::string_view in_;
  Fragment& out_;
  std::size_t& work_;
  std::size_t pos_ = 0;
  State state_ = State::data;
  bool cdataAllowed_ = false;
  std::string text_;
  Token pending_;
  bool havePending_ = false;

  bool tagIsEnd_ = false;
  std::string tagName_;
  bool selfClosing_ = false;
  std::vector<std::pair<std::string, std::string>> attributes_;
  std::size_t attributeCount_ = 0;
  std::string attributeName_;
  std::string attributeValue_;
  bool haveAttribute_ = false;
  bool keepAttribute_ = false;
  bool nameFinished_ = false;
  std::string lastStartTag_;
  std::string temp_;  // the temporary buffer of the end tag and escape states
  std::string comment_;
};

void Tokenizer::characterReference(std::string& out, bool attribute) {
  const int c = peek();
  // A numeric reference is decimal, or hexadecimal after x or X. At least one digit must follow,
  // or nothing is consumed.
  if (c == '#') {
    std::size_t p = pos_ + 1;
    const bool hex = p < in_.size() && (in_[p] == 'x' || in_[p] == 'X');
    if (hex) ++p;
    const std::size_t digits = p;
    std::uint64_t value = 0;
    // Digits are read as far as they go; the clamp below keeps long runs from overflowing, so
    // "&#99999999999999999999;" ends at 0x110000 and then becomes U+FFFD.
    while (p < in_.size()) {
      const char d = in_[p];
      int digit;
      if (isAsciiDigit(d)) {
        digit = d - '0';
      } else if (hex && d >= 'a' && d <= 'f') {
        digit = d - 'a' + 10;
      } else if (hex && d >= 'A' && d <= 'F') {
        digit = d - 'A' + 10;
      } else {
        break;
      }
      // Past the last code point the value only matters as "too large".
      value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit), 0x110000);
      ++p;
    }
    // No digits: "&#" or "&#x" stays as written, and pos_ has not moved.
    if (p == digits) {
      out += '&';  // "&#" or "&#x" stays as it is
      return;
    }
    // The semicolon is optional: "&#65x" gives "A" followed by "x".
    if (p < in_.size() && in_[p] == ';') ++p;
    char32_t code = static_cast<char32_t>(value);
    // Zero, values past U+10FFFF (the clamped 0x110000 among them) and surrogates become U+FFFD,
    // e.g. "&#0;" and "&#xD800;".
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      code = 0xFFFD;
    } else if (code >= 0x80 && code <= 0x9F && kC1Replacements[code - 0x80] != 0) {
      code = kC1Replacements[code - 0x80];
    }
    appendUtf8(out, code);
    pos_ = p;
    return;
  }
  // A named reference needs an ASCII letter or digit right after "&". Otherwise "&" is literal
  // text and pos_ stays on the next character.
  if (!isAsciiAlnum(c)) {
    out += '&';
    return;
  }
  // The candidate run is at most 32 letters and digits; the first try is that whole run with its
  // semicolon.
  std::size_t end = pos_;
  while (end < in_.size() && isAsciiAlnum(in_[end]) && end - pos_ < 32) ++end;
  const std::string_view run = in_.substr(pos_, end - pos_);
  // With the semicolon the whole run must be a name in the table: "&name;" consumes the run and
  // the semicolon.
  if (end < in_.size() && in_[end] == ';') {
    if (const auto text = namedCharacterReference(in_.substr(pos_, end - pos_ + 1))) {
      out.append(*text);
      pos_ = end + 1;
      return;
    }
  }
  // The longest name without a semicolon (they are all at most six letters long).
  for (std::size_t length = std::min<std::size_t>(run.size(), 6); length > 1; --length) {
    // Tries prefixes from six characters down to two: if "abc" is in the table without a
    // semicolon, "&abcd" gives its text followed by "d".
    const auto text = namedCharacterReference(run.substr(0, length));
    if (!text) continue;
    const std::size_t after = pos_ + length;
    // In an attribute value a semicolon-less match followed by a letter, digit or "=" is left
    // alone: only "&" is written and the letters are read as ordinary value text, which keeps
    // query strings such as "?x=1&abc=2" intact.
    if (attribute && after < in_.size() && (isAsciiAlnum(in_[after]) || in_[after] == '=')) {
      out += '&';
      return;
    }
    out.append(*text);
    pos_ = after;
    return;
  }
  // No prefix matched: only "&" is text, and the letters are read again as ordinary text.
  out += '&';
}

bool Tokenizer::run() {
  const std::size_t n = in_.size();
  while (true) {
    int c = peek();
    switch (state_) {
      case State::data: {
        // Runs of ordinary text at once.
        if (takeRun(findAny(in_, pos_, '<', '&', '\0'), &text_)) continue;
        // Reached only after an empty run, so c is the byte at pos_: "<", "&", NUL or -1 for the
        // end.
        if (c < 0) return false;
        ++pos_;
        if (c == '<') {
          state_ = State::tagOpen;
        } else if (c == '&') {
          characterReference(text_, false);
        } else {  // NUL: a token of its own, after the text before it
          // The text gathered so far goes out first: next() returns it and keeps this token
          // pending.
          emitToken(TokenType::nullCharacter);
          return true;
        }
        break;
      }
      case State::rcdata:
      case State::rawtext:
      case State::plaintext: {
        // rcdata stops at "<", "&" and NUL, rawtext at "<" and NUL, and plaintext only at NUL,
        // because nothing ends plaintext.
        std::size_t p = pos_;
        while (p < n && in_[p] != '\0' && (state_ == State::plaintext || in_[p] != '<') &&
               (state_ != State::rcdata || in_[p] != '&')) {
          ++p;
        }
        if (takeRun(p, &text_)) continue;
        if (c < 0) return false;
        ++pos_;
        if (c == '\0') {
          // Unlike data, these states write a NUL into the text as U+FFFD instead of making a
          // token of it.
          text_ += kReplacement;
        } else if (c == '&') {
          characterReference(text_, false);
        } else {
          // Only rcdata and rawtext get here, since a plaintext run never stops at "<".
          state_ = state_ == State::rcdata ? State::rcdataLessThan : State::rawtextLessThan;
        }
        break;
      }
      // Script data goes one byte at a time with no fast run; every byte other than "<" is text.
      case State::scriptData:
        if (c < 0) return false;
        ++pos_;
        if (c == '<') {
          state_ = State::scriptLessThan;
        } else {
          appendCharacter(text_, c);
        }
        break;
      case State::tagOpen:
        if (c == '!') {
          ++pos_;
          state_ = State::markupDeclarationOpen;
        } else if (c == '/') {
          ++pos_;
          state_ = State::endTagOpen;
        } else if (isAsciiAlpha(c)) {
          startTag(false);
          state_ = State::tagName;
        } else if (c == '?') {
          comment_.clear();
          state_ = State::bogusComment;
        } else {
          // Any other character: "<" is text and the character is read again in data, so "a < b"
          // keeps "< b".
          text_ += '<';
          state_ = State::data;
        }
        break;
      case State::endTagOpen:
        if (isAsciiAlpha(c)) {
          startTag(true);
          state_ = State::tagName;
        } else if (c == '>') {
          ++pos_;
          state_ = State::data;
        } else if (c < 0) {
          text_ += "</";
          state_ = State::data;
        } else {
          // Anything else starts a bogus comment at this character: "</3>" gives a comment "3".
          comment_.clear();
          state_ = State::bogusComment;
        }
        break;
      case State::tagName: {
        // The end of input inside a tag drops the tag: run() returns false with no pending token.
        if (c < 0) return false;
        // endOfWord stops at whitespace, control bytes, "/" and ">", so a plain name is taken as
        // one run; the byte code below handles the stopper, and NUL or another control byte
        // through appendNameCharacter.
        if (takeNameRun(endOfWord(in_, pos_, "/>"), tagName_)) continue;
        ++pos_;
        if (isSpace(c)) {
          state_ = State::beforeAttributeName;
        } else if (c == '/') {
          state_ = State::selfClosingStartTag;
        } else if (c == '>') {
          emitTag();
          return true;
        } else {
          appendNameCharacter(tagName_, c);
        }
        break;
      }
      case State::rcdataLessThan:
      case State::rawtextLessThan:
        if (c == '/') {
          ++pos_;
          // temp_ collects the end tag name as written, so that it can be given back as text if
          // the tag turns out not to be appropriate.
          temp_.clear();
          state_ = state_ == State::rcdataLessThan ? State::rcdataEndTagOpen : State::rawtextEndTagOpen;
        } else {
          text_ += '<';
          state_ = state_ == State::rcdataLessThan ? State::rcdata : State::rawtext;
        }
        break;
      case State::rcdataEndTagOpen:
      case State::rawtextEndTagOpen:
      case State::scriptEndTagOpen:
      case State::scriptEscapedEndTagOpen:
        // Four end-tag-open states share this code; the nested conditionals map each to its name
        // state or, on failure, back to its content state.
        if (isAsciiAlpha(c)) {
          startTag(true);
          state_ = state_ == State::rcdataEndTagOpen    ? State::rcdataEndTagName
                   : state_ == State::rawtextEndTagOpen ? State::rawtextEndTagName
                   : state_ == State::scriptEndTagOpen  ? State::scriptEndTagName
                                                        : State::scriptEscapedEndTagName;
        } else {
          // Not a letter: "</" becomes text and the byte is read again in the content state.
          text_ += "</";
          state_ = state_ == State::rcdataEndTagOpen    ? State::rcdata
                   : state_ == State::rawtextEndTagOpen ? State::rawtext
                   : state_ == State::scriptEndTagOpen  ? State::scriptData
                                                        : State::scriptEscaped;
        }
        break;
      case State::rcdataEndTagName:
      case State::rawtextEndTagName:
      case State::scriptEndTagName:
      case State::scriptEscapedEndTagName: {
        const State back = state_ == State::rcdataEndTagName    ? State::rcdata
                           : state_ == State::rawtextEndTagName ? State::rawtext
                           : state_ == State::scriptEndTagName  ? State::scriptData
                                                                : State::scriptEscaped;
        // Only an appropriate end tag can be ended by whitespace, "/" or ">"; otherwise those
        // bytes, like any non-letter, end the attempt.
        if ((isSpace(c) || c == '/' || c == '>') && appropriateEndTag()) {
          ++pos_;
          if (c == '>') {
            emitTag();
            return true;
          }
          // After whitespace or "/" the tag goes on through the ordinary attribute states, so
          // attributes or "/>" may still follow.
          state_ = c == '/' ? State::selfClosingStartTag : State::beforeAttributeName;
        } else if (isAsciiAlpha(c)) {
          ++pos_;
          // The name is lowered for the comparison, while temp_ keeps the original case for giving
          // the text back.
          tagName_ += text::toAsciiLower(static_cast<char>(c));
          temp_ += static_cast<char>(c);
        } else {
          // Example: "</b x" inside <style> gives back "</b" as text and resumes rawtext at the
          // space.
          text_ += "</";
          text_ += temp_;
          state_ = back;
        }
        break;
      }
      case State::scriptLessThan:
        if (c == '/') {
          ++pos_;
          temp_.clear();
          state_ = State::scriptEndTagOpen;
        } else if (c == '!') {
          // The "<!" stays in the text; scriptEscapeStart then checks for the two dashes of
          // "<!--".
          ++pos_;
          text_ += "<!";
          state_ = State::scriptEscapeStart;
        } else {
          text_ += '<';
          state_ = State::scriptData;
        }
        break;
      case State::scriptEscapeStart:
      case State::scriptEscapeStartDash:
        // After "<!-" the state waits for one more dash; after "<!--" it is scriptEscapedDashDash
        // as if two dashes had just been read, so "<!-->" closes the escape at once.
        if (c == '-') {
          ++pos_;
          text_ += '-';
          state_ = state_ == State::scriptEscapeStart ? State::scriptEscapeStartDash : State::scriptEscapedDashDash;
        } else {
          // Without the dashes the byte is read again as plain script data.
          state_ = State::scriptData;
        }
        break;
      case State::scriptEscaped:
      case State::scriptEscapedDash:
      case State::scriptEscapedDashDash:
        if (c < 0) return false;
        escapedScript(c, kEscaped);
        break;
      case State::scriptEscapedLessThan:
        if (c == '/') {
          ++pos_;
          temp_.clear();
          state_ = State::scriptEscapedEndTagOpen;
        } else if (isAsciiAlpha(c)) {
          temp_.clear();
          text_ += '<';
          state_ = State::scriptDoubleEscapeStart;
        } else {
          text_ += '<';
          state_ = State::scriptEscaped;
        }
        break;
      case State::scriptDoubleEscapeStart:
      case State::scriptDoubleEscapeEnd:
        // A name ended by whitespace, "/" or ">" is checked against "script": it enters the double
        // escape from the start state and leaves it from the end state, and other names leave the
        // state as it was. The ending byte is text either way.
        if (isSpace(c) || c == '/' || c == '>') {
          ++pos_;
          text_ += static_cast<char>(c);
          const bool isScript = temp_ == "script";
          if (state_ == State::scriptDoubleEscapeStart) {
            state_ = isScript ? State::scriptDoubleEscaped : State::scriptEscaped;
          } else {
            state_ = isScript ? State::scriptEscaped : State::scriptDoubleEscaped;
          }
        } else if (isAsciiAlpha(c)) {
          ++pos_;
          // temp_ holds the name lowered, so "<SCRIPT" counts as "script", while the text keeps
          // the original case.
          temp_ += text::toAsciiLower(static_cast<char>(c));
          text_ += static_cast<char>(c);
        } else {
          // Any other byte ends the name without a switch and is read again.
          state_ = state_ == State::scriptDoubleEscapeStart ? State::scriptEscaped : State::scriptDoubleEscaped;
        }
        break;
      case State::scriptDoubleEscaped:
      case State::scriptDoubleEscapedDash:
      case State::scriptDoubleEscapedDashDash:
        if (c < 0) return false;
        escapedScript(c, kDoubleEscaped);
        break;
      case State::scriptDoubleEscapedLessThan:
        if (c == '/') {
          ++pos_;
          temp_.clear();
          // The "/" is text at once: inside the double escape even "</script" is script text, and
          // scriptDoubleEscapeEnd only decides whether the escape ends.
          text_ += '/';
          state_ = State::scriptDoubleEscapeEnd;
        } else {
          state_ = State::scriptDoubleEscaped;
        }
        break;
      case State::beforeAttributeName:
        if (isSpace(c)) {
          ++pos_;
        } else if (c == '/' || c == '>' || c < 0) {
          // "/", ">" and the end of input are left to afterAttributeName, which consumes them
          // itself.
          state_ = State::afterAttributeName;
        } else if (c == '=') {
          // A leading "=" becomes the first character of a name: "<a =x>" gives an attribute named
          // "=x" with an empty value.
          ++pos_;
          startAttribute();
          attributeName_ += '=';
          state_ = State::attributeName;
        } else {
          startAttribute();
          state_ = State::attributeName;
        }
        break;
      case State::attributeName: {
        // Attribute names also stop at "="; quotes and "<" stay part of the name.
        if (takeNameRun(endOfWord(in_, pos_, "/>="), attributeName_)) continue;
        // The end of input finishes the name and moves to afterAttributeName, which then ends the
        // run without a token.
        if (isSpace(c) || c == '/' || c == '>' || c < 0) {
          finishAttributeName();
          state_ = State::afterAttributeName;
        } else if (c == '=') {
          ++pos_;
          finishAttributeName();
          state_ = State::beforeAttributeValue;
        } else {
          ++pos_;
          appendNameCharacter(attributeName_, c);
        }
        break;
      }
      case State::afterAttributeName:
        if (c < 0) return false;
        if (isSpace(c)) {
          ++pos_;
        } else if (c == '/') {
          ++pos_;
          state_ = State::selfClosingStartTag;
        } else if (c == '=') {
          ++pos_;
          state_ = State::beforeAttributeValue;
        } else if (c == '>') {
          ++pos_;
          emitTag();
          return true;
        } else {
          // A new name starts without a value for the previous attribute, which keeps an empty
          // value.
          startAttribute();
          state_ = State::attributeName;
        }
        break;
      case State::beforeAttributeValue:
        if (isSpace(c)) {
          ++pos_;
        } else if (c == '"') {
          ++pos_;
          state_ = State::attributeValueDouble;
        } else if (c == '\'') {
          ++pos_;
          state_ = State::attributeValueSingle;
        } else if (c == '>') {
          // ">" right after "=" ends the tag; the attribute keeps an empty value.
          ++pos_;
          emitTag();
          return true;
        } else {
          // Anything else starts an unquoted value and is read again there.
          state_ = State::attributeValueUnquoted;
        }
        break;
      case State::attributeValueDouble:
      case State::attributeValueSingle: {
        const char quote = state_ == State::attributeValueDouble ? '"' : '\'';
        // For an attribute that is not kept (a repeated name or past the limit) the run is skipped
        // with a null target instead of being stored.
        if (takeRun(findAny(in_, pos_, quote, '&', '\0'), keepAttribute_ ? &attributeValue_ : nullptr)) continue;
        if (c < 0) return false;
        ++pos_;
        if (c == quote) {
          state_ = State::afterAttributeValueQuoted;
        } else if (c == '&') {
          // References in a dropped attribute are still read, into temp_, so the input is consumed
          // the same way; temp_ is cleared right after.
          characterReference(keepAttribute_ ? attributeValue_ : temp_, true);
          temp_.clear();
        } else {
          attributeValue_ += kReplacement;
        }
        break;
      }
      case State::attributeValueUnquoted: {
        // The run stops at whitespace and other control bytes, at ">" and at "&"; quotes, "<", "="
        // and "`" stay in the value. A NUL, being a control byte, also ends the run and is
        // appended below as U+FFFD.
        const std::size_t p = endOfWord(in_, pos_, ">&");
        if (p > pos_) {
          const std::size_t at = attributeValue_.size();
          attributeValue_.append(in_.substr(pos_, p - pos_));
          replaceNuls(attributeValue_, at);
          pos_ = p;
          continue;
        }
        if (c < 0) return false;
        ++pos_;
        if (isSpace(c)) {
          state_ = State::beforeAttributeName;
        } else if (c == '&') {
          characterReference(keepAttribute_ ? attributeValue_ : temp_, true);
          temp_.clear();
        } else if (c == '>') {
          emitTag();
          return true;
        } else {
          appendCharacter(attributeValue_, c);
        }
        break;
      }
      case State::afterAttributeValueQuoted:
        if (c < 0) return false;
        if (isSpace(c)) {
          ++pos_;
          state_ = State::beforeAttributeName;
        } else if (c == '/') {
          ++pos_;
          state_ = State::selfClosingStartTag;
        } else if (c == '>') {
          ++pos_;
          emitTag();
          return true;
        } else {
          // A character right after the closing quote, as in a="1"b, starts the next attribute
          // without being consumed here.
          state_ = State::beforeAttributeName;
        }
        break;
      case State::selfClosingStartTag:
        if (c < 0) return false;
        if (c == '>') {
          ++pos_;
          selfClosing_ = true;
          emitTag();
          return true;
        }
        // A "/" not followed by ">" is ignored, and the byte is read again where an attribute name
        // may start.
        state_ = State::beforeAttributeName;
        break;
      case State::bogusComment: {
        // Everything up to the next ">" or the end is the comment, NULs replaced; comment_ was
        // cleared by the state that chose this one.
        const std::size_t close = in_.find('>', pos_);
        const std::size_t end = close == std::string_view::npos ? n : close;
        takeRun(end, &comment_);
        pos_ = close == std::string_view::npos ? n : close + 1;
        replaceNuls(comment_);
        emitComment();
        return true;
      }
      case State::markupDeclarationOpen: {
        const std::string_view rest = in_.substr(pos_);
        if (rest.starts_with("--")) {
          pos_ += 2;
          comment_.clear();
          state_ = State::commentStart;
        } else if (rest.size() >= 7 && equalsCaseless(rest.substr(0, 7), "doctype")) {
          pos_ += 7;
          state_ = State::doctype;
        } else if (rest.starts_with("[CDATA[") && cdataAllowed_) {
          pos_ += 7;
          state_ = State::cdataSection;
        } else {
          comment_.clear();
          state_ = State::bogusComment;
        }
        break;
      }
      case State::commentStart:
        if (c == '-') {
          ++pos_;
          state_ = State::commentStartDash;
        } else if (c == '>') {
          ++pos_;
          emitComment();
          return true;
        } else {
          state_ = State::comment;
        }
        break;
      case State::commentStartDash:
        if (c == '-') {
          ++pos_;
          state_ = State::commentEnd;
        } else if (c == '>' || c < 0) {
          // At the end nothing is consumed; the comment is still emitted with what it holds.
          if (c > 0) ++pos_;
          emitComment();
          return true;
        } else {
          comment_ += '-';
          state_ = State::comment;
        }
        break;
      case State::comment: {
        // comment_ grows by whole runs up to the next "<", "-" or NUL.
        if (takeRun(findAny(in_, pos_, '<', '-', '\0'), &comment_)) continue;
        // An unterminated comment is still emitted with the text read so far.
        if (c < 0) {
          emitComment();
          return true;
        }
        ++pos_;
        if (c == '<') {
          comment_ += '<';
          state_ = State::commentLessThan;
        } else if (c == '-') {
          // The dash is held back until commentEndDash sees what follows it.
          state_ = State::commentEndDash;
        } else {
          comment_ += kReplacement;
        }
        break;
      }
      case State::commentLessThan:
        if (c == '!') {
          ++pos_;
          comment_ += '!';
          state_ = State::commentLessThanBang;
        } else if (c == '<') {
          ++pos_;
          comment_ += '<';
        } else {
          state_ = State::comment;
        }
        break;
      case State::commentLessThanBang:
        if (c == '-') {
          ++pos_;
          state_ = State::commentLessThanBangDash;
        } else {
          state_ = State::comment;
        }
        break;
      case State::commentLessThanBangDash:
        if (c == '-') {
          ++pos_;
          state_ = State::commentLessThanBangDashDash;
        } else {
          // Only one dash after "<!": the dash is handled like a comment's first closing dash.
          state_ = State::commentEndDash;
        }
        break;
      // After "<!--" inside a comment, commentEnd gets the next byte without consuming anything
      // here, so that byte decides whether the comment ends.
      case State::commentLessThanBangDashDash:
        state_ = State::commentEnd;
        break;
      case State::commentEndDash:
        if (c == '-') {
          ++pos_;
          state_ = State::commentEnd;
        } else if (c < 0) {
          emitComment();
          return true;
        } else {
          comment_ += '-';
          state_ = State::comment;
        }
        break;
      case State::commentEnd:
        if (c == '>' || c < 0) {
          if (c > 0) ++pos_;
          emitComment();
          return true;
        }
        if (c == '!') {
          ++pos_;
          state_ = State::commentEndBang;
        } else if (c == '-') {
          ++pos_;
          comment_ += '-';
        } else {
          // Two dashes not followed by ">" are text: "a--b" stays whole in the comment.
          comment_ += "--";
          state_ = State::comment;
        }
        break;
      case State::commentEndBang:
        if (c == '-') {
          ++pos_;
          // "--!" followed by a dash is text, and that dash may start the end again.
          comment_ += "--!";
          state_ = State::commentEndDash;
        } else if (c == '>' || c < 0) {
          // "--!>" also ends the comment.
          if (c > 0) ++pos_;
          emitComment();
          return true;
        } else {
          comment_ += "--!";
          state_ = State::comment;
        }
        break;
      case State::doctype: {
        // Every state of a DOCTYPE ends at the next ">" or at the end; the tree builder ignores it.
        const std::size_t close = in_.find('>', pos_);
        pos_ = close == std::string_view::npos ? n : close + 1;
        emitToken(TokenType::doctype);
        return true;
      }
      case State::cdataSection: {
        const std::size_t close = in_.find("]]>", pos_);
        const std::size_t end = close == std::string_view::npos ? n : close;
        // The section's text, up to "]]>" or the end, goes straight into the character data, with
        // no reference or NUL handling, and the tokenizer returns to data.
        text_.append(in_.substr(pos_, end - pos_));
        pos_ = close == std::string_view::npos ? n : close + 3;
        state_ = State::data;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Tree construction.

enum class Mode : std::uint8_t {
  inBody,
  text,
  inTable,
  inTableText,
  inCaption,
  inColumnGroup,
  inTableBody,
  inRow,
  inCell,
  inTemplate
};

// The kinds of scope: normal, list item (also bounded by ol and ul), button (also bounded by
// button) and table (bounded only by html, table and template, plus foreign boundaries).
enum class Scope : std::uint8_t { normal, listItem, button, table };

// Markers in the list of formatting elements reuse kNoNode, a value no node id reaches, because
// newNode stops below it.
constexpr std::uint32_t kMarker = kNoNode;

// A fold expression: true when `tag` equals any of the listed values.
template <typename T, typename... Tags>
bool isOneOf(T tag, Tags... tags) {
  return ((tag == tags) || ...);
}

// Relies on h1 to h6 being consecutive in Tag, as they are in kTagNames.
bool isHeading(Tag tag) { return tag >= Tag::h1 && tag <= Tag::h6; }

// Start tags that every mode hands to the "in head" rules.
bool isHeadStartTag(Tag tag) {
  return isOneOf(tag, Tag::base, Tag::basefont, Tag::bgsound, Tag::link, Tag::meta, Tag::noframes, Tag::script,
                 Tag::style, Tag::template_, Tag::title);
}

// The elements that go into the list of active formatting elements.
bool isFormattingTag(Tag tag) {
  return isOneOf(tag, Tag::a, Tag::b, Tag::big, Tag::code, Tag::em, Tag::font, Tag::i, Tag::nobr, Tag::s, Tag::small,
                 Tag::strike, Tag::strong, Tag::tt, Tag::u);
}

// The special HTML elements: they end the li and dd/dt walks and the search in anyOtherEndTag, and
// the adoption agency looks for the first of them above its element.
bool isSpecialHtml(Tag tag) {
  switch (tag) {
    case Tag::address:
    case Tag::applet:
    case Tag::area:
    case Tag::article:
    case Tag::aside:
    case Tag::base:
    case Tag::basefont:
    case Tag::bgsound:
    case Tag::blockquote:
    case Tag::body:
    case Tag::br:
    case Tag::button:
    case Tag::caption:
    case Tag::center:
    case Tag::col:
    case Tag::colgroup:
    case Tag::dd:
    case Tag::details:
    case Tag::dir:
    case Tag::div:
    case Tag::dl:
    case Tag::dt:
    case Tag::embed:
    case Tag::fieldset:
    case Tag::figcaption:
    case Tag::figure:
    case Tag::footer:
    case Tag::form:
    case Tag::frame:
    case Tag::frameset:
    case Tag::h1:
    case Tag::h2:
    case Tag::h3:
    case Tag::h4:
    case Tag::h5:
    case Tag::h6:
    case Tag::head:
    case Tag::header:
    case Tag::hgroup:
    case Tag::hr:
    case Tag::html:
    case Tag::iframe:
    case Tag::img:
    case Tag::input:
    case Tag::keygen:
    case Tag::li:
    case Tag::link:
    case Tag::listing:
    case Tag::main:
    case Tag::marquee:
    case Tag::menu:
    case Tag::meta:
    case Tag::nav:
    case Tag::noembed:
    case Tag::noframes:
    case Tag::noscript:
    case Tag::object:
    case Tag::ol:
    case Tag::p:
    case Tag::param:
    case Tag::plaintext:
    case Tag::pre:
    case Tag::script:
    case Tag::search:
    case Tag::section:
    case Tag::select:
    case Tag::source:
    case Tag::style:
    case Tag::summary:
    case Tag::table:
    case Tag::tbody:
    case Tag::td:
    case Tag::template_:
    case Tag::textarea:
    case Tag::tfoot:
    case Tag::th:
    case Tag::thead:
    case Tag::title:
    case Tag::tr:
    case Tag::track:
    case Tag::ul:
    case Tag::wbr:
    case Tag::xmp:
      return true;
    default:
      return false;
  }
}

// The MathML text integration points.
bool isMathText(const Node& n) {
  return n.ns == Namespace::mathml && isOneOf(n.tag, Tag::mi, Tag::mo, Tag::mn, Tag::ms, Tag::mtext);
}

// The MathML and SVG elements that are both special and the bounds of every scope.
bool isForeignBoundary(const Node& n) {
  if (n.ns == Namespace::mathml) {
    return isOneOf(n.tag, Tag::mi, Tag::mo, Tag::mn, Tag::ms, Tag::mtext, Tag::annotation_xml);
  }
  return isOneOf(n.tag, Tag::foreignobject, Tag::desc, Tag::title);
}

// Foreign elements count as special only when they are among the foreign scope boundaries.
bool isSpecial(const Node& n) { return n.ns == Namespace::html ? isSpecialHtml(n.tag) : isForeignBoundary(n); }

// An open element at which the search for an element in `scope` stops.
bool isScopeBoundary(const Node& n, Scope scope) {
  // Foreign boundaries end every kind of scope, the table scope included.
  if (n.ns != Namespace::html) return isForeignBoundary(n);
  if (scope == Scope::table) return isOneOf(n.tag, Tag::html, Tag::table, Tag::template_);
  if (isOneOf(n.tag, Tag::applet, Tag::caption, Tag::html, Tag::table, Tag::td, Tag::th, Tag::marquee, Tag::object,
              Tag::template_, Tag::select)) {
    return true;
  }
  // The list item and button scopes add their own boundaries to the normal set.
  if (scope == Scope::listItem) return isOneOf(n.tag, Tag::ol, Tag::ul);
  if (scope == Scope::button) return n.tag == Tag::button;
  return false;
}

// The elements whose end generateImpliedEndTags supplies when nothing else needs them open.
bool isImpliedEndTag(Tag tag) {
  return isOneOf(tag, Tag::dd, Tag::dt, Tag::li, Tag::optgroup, Tag::option, Tag::p, Tag::rb, Tag::rp, Tag::rt,
                 Tag::rtc);
}

// A start tag in foreign content that closes the foreign elements: one of a list of HTML names,
// or font with a color, face or size attribute (`attributesBegin`, `count` in `f`).
bool isBreakout(const Fragment& f, Tag tag, std::uint32_t attributesBegin, std::uint32_t count) {
  if (isOneOf(tag, Tag::b, Tag::big, Tag::blockquote, Tag::body, Tag::br, Tag::center, Tag::code, Tag::dd, Tag::div,
              Tag::dl, Tag::dt, Tag::em, Tag::embed, Tag::h1, Tag::h2, Tag::h3, Tag::h4, Tag::h5, Tag::h6, Tag::head,
              Tag::hr, Tag::i, Tag::img, Tag::li, Tag::listing, Tag::menu, Tag::meta, Tag::nobr, Tag::ol, Tag::p,
              Tag::pre, Tag::ruby, Tag::s, Tag::small, Tag::span, Tag::strong, Tag::strike, Tag::sub, Tag::sup,
              Tag::table, Tag::tt, Tag::u, Tag::ul, Tag::var)) {
    return true;
  }
  // font breaks out only with one of these attributes: <svg><font color=red> leaves the svg, while
  // <svg><font> stays inside it.
  if (tag != Tag::font) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view name = f.name(f.attributes[attributesBegin + i]);
    if (name == "color" || name == "face" || name == "size") return true;
  }
  return false;
}

// A name as the tokenizer lowered it, and the mixed-case form it takes in SVG.
struct SvgName {
  std::string_view lower;
  std::string_view adjusted;
};

constexpr SvgName kSvgTagNames[] = {{"altglyph", "altGlyph"},
                                    {"altglyphdef", "altGlyphDef"},
                                    {"altglyphitem", "altGlyphItem"},
                                    {"animatecolor", "animateColor"},
                                    {"animatemotion", "animateMotion"},
                                    {"animatetransform", "animateTransform"},
                                    {"clippath", "clipPath"},
                                    {"feblend", "feBlend"},
                                    {"fecolormatrix", "feColorMatrix"},
                                    {"fecomponenttransfer", "feComponentTransfer"},
                                    {"fecomposite", "feComposite"},
                                    {"feconvolvematrix", "feConvolveMatrix"},
                                    {"fediffuselighting", "feDiffuseLighting"},
                                    {"fedisplacementmap", "feDisplacementMap"},
                                    {"fedistantlight", "feDistantLight"},
                                    {"fedropshadow", "feDropShadow"},
                                    {"feflood", "feFlood"},
                                    {"fefunca", "feFuncA"},
                                    {"fefuncb", "feFuncB"},
                                    {"fefuncg", "feFuncG"},
                                    {"fefuncr", "feFuncR"},
                                    {"fegaussianblur", "feGaussianBlur"},
                                    {"feimage", "feImage"},
                                    {"femerge", "feMerge"},
                                    {"femergenode", "feMergeNode"},
                                    {"femorphology", "feMorphology"},
                                    {"feoffset", "feOffset"},
                                    {"fepointlight", "fePointLight"},
                                    {"fespecularlighting", "feSpecularLighting"},
                                    {"fespotlight", "feSpotLight"},
                                    {"fetile", "feTile"},
                                    {"feturbulence", "feTurbulence"},
                                    {"foreignobject", "foreignObject"},
                                    {"glyphref", "glyphRef"},
                                    {"lineargradient", "linearGradient"},
                                    {"radialgradient", "radialGradient"},
                                    {"textpath", "textPath"}};

constexpr SvgName kSvgAttributeNames[] = {{"attributename", "attributeName"},
                                          {"attributetype", "attributeType"},
                                          {"basefrequency", "baseFrequency"},
                                          {"baseprofile", "baseProfile"},
                                          {"calcmode", "calcMode"},
                                          {"clippathunits", "clipPathUnits"},
                                          {"diffuseconstant", "diffuseConstant"},
                                          {"edgemode", "edgeMode"},
                                          {"filterunits", "filterUnits"},
                                          {"glyphref", "glyphRef"},
                                          {"gradienttransform", "gradientTransform"},
                                          {"gradientunits", "gradientUnits"},
                                          {"kernelmatrix", "kernelMatrix"},
                                          {"kernelunitlength", "kernelUnitLength"},
                                          {"keypoints", "keyPoints"},
                                          {"keysplines", "keySplines"},
                                          {"keytimes", "keyTimes"},
                                          {"lengthadjust", "lengthAdjust"},
                                          {"limitingconeangle", "limitingConeAngle"},
                                          {"markerheight", "markerHeight"},
                                          {"markerunits", "markerUnits"},
                                          {"markerwidth", "markerWidth"},
                                          {"maskcontentunits", "maskContentUnits"},
                                          {"maskunits", "maskUnits"},
                                          {"numoctaves", "numOctaves"},
                                          {"pathlength", "pathLength"},
                                          {"patterncontentunits", "patternContentUnits"},
                                          {"patterntransform", "patternTransform"},
                                          {"patternunits", "patternUnits"},
                                          {"pointsatx", "pointsAtX"},
                                          {"pointsaty", "pointsAtY"},
                                          {"pointsatz", "pointsAtZ"},
                                          {"preservealpha", "preserveAlpha"},
                                          {"preserveaspectratio", "preserveAspectRatio"},
                                          {"primitiveunits", "primitiveUnits"},
                                          {"refx", "refX"},
                                          {"refy", "refY"},
                                          {"repeatcount", "repeatCount"},
                                          {"repeatdur", "repeatDur"},
                                          {"requiredextensions", "requiredExtensions"},
                                          {"requiredfeatures", "requiredFeatures"},
                                          {"specularconstant", "specularConstant"},
                                          {"specularexponent", "specularExponent"},
                                          {"spreadmethod", "spreadMethod"},
                                          {"startoffset", "startOffset"},
                                          {"stddeviation", "stdDeviation"},
                                          {"stitchtiles", "stitchTiles"},
                                          {"surfacescale", "surfaceScale"},
                                          {"systemlanguage", "systemLanguage"},
                                          {"tablevalues", "tableValues"},
                                          {"targetx", "targetX"},
                                          {"targety", "targetY"},
                                          {"textlength", "textLength"},
                                          {"viewbox", "viewBox"},
                                          {"viewtarget", "viewTarget"},
                                          {"xchannelselector", "xChannelSelector"},
                                          {"ychannelselector", "yChannelSelector"},
                                          {"zoomandpan", "zoomAndPan"}};

template <std::size_t N>
std::string_view adjustedName(const SvgName (&table)[N], std::string_view lower) {
  for (const SvgName& entry : table) {
    if (entry.lower == lower) return entry.adjusted;
  }
  return {};
}

// Builds the tree from tokens. Node 0, an html element, is the root and the bottom of open_; the
// modes treat it as the context element, and loops that pop stop at a stack size of 1. dispatch
// sends each token to the foreign content rules or to the current mode, and a handler that sets
// reprocess_ has the same token handled again. work_ counts steps of tokenizer and builder
// together and is checked against budget_ for every token and every reprocessing pass.
class TreeBuilder {
 public:
  // The budget grows with the input: with a workPerByte of 50, a 20,000-byte input gets 1,000,000
  // + 1,000,000 steps. cloneBudget_ separately limits what copies of elements may add to the
  // written output.
  TreeBuilder(std::string_view input, Fragment& out, const ParseOptions& options)
      : f_(out),
        tokenizer_(input, out, work_),
        scripting_(options.scripting),
        budget_(1'000'000 + options.workPerByte * input.size()),
        cloneBudget_(options.cloneBudget) {
    // The root gets its name in chars and is pushed as the only open element; openFlags_ gets one
    // entry per node, kept in step by newNode.
    Node root;
    root.tag = Tag::html;
    root.textBegin = static_cast<std::uint32_t>(f_.chars.size());
    f_.chars += "html";
    root.textLength = 4;
    f_.nodes.push_back(root);
    openFlags_.push_back(0);
    push(0);
  }

  void run() {
    Token token;
    while (true) {
      const Node& adjusted = f_.nodes[current()];
      // CDATA is allowed only while a foreign element is current; the root alone never allows it.
      tokenizer_.setCdataAllowed(open_.size() > 1 && adjusted.ns != Namespace::html);
      tokenizer_.next(token);
      // Each token costs one step, so even input that yields many small tokens reaches the budget.
      if (++work_ > budget_) throw OverBudget{};
      // The line feed skip set by pre, listing and textarea applies only if the very next token is
      // characters; any other token just clears it.
      if (skipNewline_) {
        skipNewline_ = false;
        if (token.type == TokenType::characters && token.text.starts_with('\n')) {
          token.text.remove_prefix(1);
          // A token that was only that line feed is dropped altogether.
          if (token.text.empty()) continue;
        }
      }
      dispatch(token);
      // eof is dispatched before the loop ends, so the modes can close templates and text
      // elements; then all open elements but the root are popped, which still lets open options
      // refresh a selectedcontent copy.
      if (token.type == TokenType::eof) break;
    }
    while (open_.size() > 1) pop();
  }

 private:
  // --- Nodes and the tree.

  Node& node(std::uint32_t id) { return f_.nodes[id]; }
  std::uint32_t current() const { return open_.back(); }
  bool isHtml(std::uint32_t id, Tag tag) const {
    const Node& n = f_.nodes[id];
    return n.ns == Namespace::html && n.tag == tag;
  }
  // Tag::other for foreign elements, so HTML-only checks never match an svg or math element of the
  // same name.
  Tag htmlTag(std::uint32_t id) const {
    const Node& n = f_.nodes[id];
    return n.ns == Namespace::html ? n.tag : Tag::other;
  }

  std::uint32_t newNode() {
    // Ids are 32-bit and kNoNode is reserved, so running out of ids counts as over budget.
    if (f_.nodes.size() >= kNoNode - 1) throw OverBudget{};
    f_.nodes.emplace_back();
    openFlags_.push_back(0);
    ++work_;
    return static_cast<std::uint32_t>(f_.nodes.size() - 1);
  }

  // Unlinks the node from its parent's child list; a node with no parent is left as it is. Its own
  // children stay with it.
  void detach(std::uint32_t child) {
    Node& c = node(child);
    if (c.parent == kNoNode) return;
    Node& p = node(c.parent);
    if (c.prev != kNoNode)
      node(c.prev).next = c.next;
    else
      p.firstChild = c.next;
    if (c.next != kNoNode)
      node(c.next).prev = c.prev;
    else
      p.lastChild = c.prev;
    c.parent = c.prev = c.next = kNoNode;
  }

  // Inserts `child` into `parent` before `before` (at the end for kNoNode).
  void insertInto(std::uint32_t parent, std::uint32_t child, std::uint32_t before) {
    // Detaching first turns this into a move when the child already has a parent, as the adoption
    // agency needs.
    detach(child);
    Node& c = node(child);
    c.parent = parent;
    if (before == kNoNode) {
      Node& p = node(parent);
      c.prev = p.lastChild;
      if (p.lastChild != kNoNode)
        node(p.lastChild).next = child;
      else
        p.firstChild = child;
      node(parent).lastChild = child;
    } else {
      Node& b = node(before);
      c.next = before;
      c.prev = b.prev;
      if (b.prev != kNoNode)
        node(b.prev).next = child;
      else
        node(parent).firstChild = child;
      node(before).prev = child;
    }
  }

  struct Place {
    std::uint32_t parent;
    std::uint32_t before;
  };

  // `element`: the place of an element, which goes beside its would-be parent past the depth
  // limit (text and comments still go inside, so that raw text stays in its element).
  Place appropriatePlace(std::uint32_t overrideTarget = kNoNode, bool element = false) {
    const std::uint32_t target = overrideTarget != kNoNode ? overrideTarget : current();
    Place place{target, kNoNode};
    // Foster parenting applies only while a table mode hands a token to the body rules and the
    // target is a table part.
    if (fosterParenting_ && isOneOf(htmlTag(target), Tag::table, Tag::tbody, Tag::tfoot, Tag::thead, Tag::tr)) {
      std::size_t lastTable = SIZE_MAX;
      std::size_t lastTemplate = SIZE_MAX;
      // Searches down from the top for whichever comes first, a template or a table.
      for (std::size_t i = open_.size(); i-- > 0;) {
        ++work_;
        if (isHtml(open_[i], Tag::template_)) {
          lastTemplate = i;
          break;
        }
        if (isHtml(open_[i], Tag::table)) {
          lastTable = i;
          break;
        }
      }
      // A template above any open table takes the content at its end.
      if (lastTemplate != SIZE_MAX) {
        place = {open_[lastTemplate], kNoNode};
      } else if (lastTable == SIZE_MAX) {
        // No table is open: the content goes into the root.
        place = {open_[0], kNoNode};
      } else if (node(open_[lastTable]).parent != kNoNode) {
        // Before the table, in the table's parent.
        place = {node(open_[lastTable]).parent, open_[lastTable]};
      } else {
        // A table without a parent: into the element just below it on the stack.
        place = {open_[lastTable - 1], kNoNode};
      }
    }
    // Past the depth limit, nodes go beside their would-be parent instead of inside it.
    if (element && place.before == kNoNode && open_.size() > kMaxTreeDepth && node(place.parent).parent != kNoNode) {
      // The element is still pushed on open_, so its children are placed beside it in turn and the
      // tree stops growing deeper while the stack goes on growing.
      place.parent = node(place.parent).parent;
    }
    return place;
  }

  // Text joins a text node right before the insertion point, and only otherwise makes a new node.
  // Foster parented text therefore merges with text already standing before the table.
  void insertText(std::string_view text) {
    if (text.empty()) return;
    const Place place = appropriatePlace();
    const std::uint32_t previous = place.before != kNoNode ? node(place.before).prev : node(place.parent).lastChild;
    work_ += text.size() / 16;
    if (previous != kNoNode && node(previous).kind == NodeKind::text) {
      Node& t = node(previous);
      const auto end = static_cast<std::uint32_t>(f_.chars.size());
      // lastEnd refers to the length of the node's last stretch (its first one, or its last
      // piece), so lengthening it updates the node in place.
      std::uint32_t& lastEnd = t.lastPiece == kNoNode ? t.textLength : f_.pieces[t.lastPiece].length;
      const std::uint32_t lastBegin = t.lastPiece == kNoNode ? t.textBegin : f_.pieces[t.lastPiece].begin;
      f_.chars.append(text);
      // `end` is the size of chars before the append: the new text continues the last stretch only
      // if nothing else was added to chars since. Example: "ab" at 10-11 and then "cd" at 12-13
      // give one stretch of length 4.
      if (lastBegin + lastEnd == end) {
        lastEnd += static_cast<std::uint32_t>(text.size());
      } else {
        // Otherwise a new piece is chained: morePieces holds the first piece, lastPiece the tail.
        f_.pieces.push_back(TextPiece{end, static_cast<std::uint32_t>(text.size()), kNoNode});
        const auto piece = static_cast<std::uint32_t>(f_.pieces.size() - 1);
        if (t.lastPiece == kNoNode)
          t.morePieces = piece;
        else
          f_.pieces[t.lastPiece].next = piece;
        t.lastPiece = piece;
      }
      return;
    }
    const std::uint32_t id = newNode();
    Node& t = node(id);
    t.kind = NodeKind::text;
    t.textBegin = static_cast<std::uint32_t>(f_.chars.size());
    t.textLength = static_cast<std::uint32_t>(text.size());
    f_.chars.append(text);
    insertInto(place.parent, id, place.before);
  }

  // Comments go at the appropriate place, foster parented like text when a table mode asks for it.
  void insertComment(const Token& token) {
    constexpr std::uint32_t parent = kNoNode;
    const std::uint32_t id = newNode();
    Node& c = node(id);
    c.kind = NodeKind::comment;
    c.textBegin = static_cast<std::uint32_t>(f_.chars.size());
    c.textLength = static_cast<std::uint32_t>(token.text.size());
    f_.chars.append(token.text);
    if (parent != kNoNode) {
      insertInto(parent, id, kNoNode);
    } else {
      const Place place = appropriatePlace();
      insertInto(place.parent, id, place.before);
    }
  }

  // Names and attributes are not copied: the element refers to the token's ranges in chars and
  // attributes. HTML integration points are fixed here: svg foreignObject, desc and title, and
  // MathML annotation-xml with an encoding of text/html or application/xhtml+xml in any case.
  std::uint32_t createElement(const Token& token, Namespace ns) {
    const std::uint32_t id = newNode();
    Node& e = node(id);
    e.ns = ns;
    e.tag = token.tag;
    e.textBegin = token.nameBegin;
    e.textLength = token.nameLength;
    e.attributesBegin = token.attributesBegin;
    e.attributesCount = token.attributesCount;
    if (ns == Namespace::svg) {
      e.htmlIntegrationPoint = isOneOf(token.tag, Tag::foreignobject, Tag::desc, Tag::title);
    } else if (ns == Namespace::mathml && token.tag == Tag::annotation_xml) {
      if (const auto encoding = f_.attribute(e, "encoding")) {
        node(id).htmlIntegrationPoint =
            equalsCaseless(*encoding, "text/html") || equalsCaseless(*encoding, "application/xhtml+xml");
      }
    }
    return id;
  }

  // For elements the builder makes on its own (implied tbody, tr, colgroup or p): the name comes
  // from kTagNames and the attribute range stays empty.
  std::uint32_t createElementOfTag(Tag tag) {
    Token token;
    token.tag = tag;
    token.nameBegin = static_cast<std::uint32_t>(f_.chars.size());
    f_.chars += kTagNames[static_cast<std::size_t>(tag)];
    token.nameLength = static_cast<std::uint32_t>(kTagNames[static_cast<std::size_t>(tag)].size());
    return createElement(token, Namespace::html);
  }

  std::uint32_t cloneElement(std::uint32_t id) {
    // What the copy at least adds to the serialisation: its tags and attributes.
    const Node& original = node(id);
    // Example: a clone of <b class="x"> counts 2*1+5 = 7 for "<b></b>" and 5+1+4 = 10 for '
    // class="x"', 17 in all.
    std::size_t size = 2 * original.textLength + 5;
    for (std::uint32_t i = 0; i < original.attributesCount; ++i) {
      const Attribute& a = f_.attributes[original.attributesBegin + i];
      size += a.nameLength + a.valueLength + 4;
    }
    cloneOutput_ += size;
    if (cloneOutput_ > cloneBudget_) throw OverBudget{};
    // The clone shares the original's name and attribute ranges and starts without children.
    const std::uint32_t clone = newNode();
    Node& c = node(clone);
    // `e` is looked up after newNode, whose push into f_.nodes may move the vector; `original` is
    // not used past that point.
    const Node& e = node(id);
    c.ns = e.ns;
    c.tag = e.tag;
    c.htmlIntegrationPoint = e.htmlIntegrationPoint;
    c.textBegin = e.textBegin;
    c.textLength = e.textLength;
    c.attributesBegin = e.attributesBegin;
    c.attributesCount = e.attributesCount;
    return clone;
  }

  // Places and pushes an element; options and selectedcontent elements are also registered with
  // their select.
  std::uint32_t insertElement(std::uint32_t id) {
    const Place place = appropriatePlace(kNoNode, true);
    insertInto(place.parent, id, place.before);
    push(id);
    const Node& e = node(id);
    if (e.ns == Namespace::html && (e.tag == Tag::option || (e.tag == Tag::other && f_.name(e) == "selectedcontent"))) {
      selectInserted(id);
    }
    return id;
  }

  // --- A select's selectedcontent element shows a copy of its selected option's content.

  std::uint32_t ancestorSelect(std::uint32_t id) {
    // Walks up the tree, not the stack: the nearest select ancestor, or kNoNode.
    for (std::uint32_t p = node(id).parent; p != kNoNode; p = node(p).parent) {
      ++work_;
      if (isHtml(p, Tag::select)) return p;
    }
    return kNoNode;
  }

  void selectInserted(std::uint32_t id) {
    const std::uint32_t select = ancestorSelect(id);
    if (select == kNoNode) return;
    if (node(id).tag == Tag::option) {
      // The first option of a select is selected until a later option with a selected attribute
      // takes over; the last such option wins.
      if (f_.attribute(node(id), "selected") || !selectedOption_.contains(select)) selectedOption_[select] = id;
    } else {
      // emplace keeps the first selectedcontent of a select; later ones are not tracked.
      selectedContent_.emplace(select, id);
    }
  }

  // When the selected option of a select with a selectedcontent is popped, the selectedcontent's
  // children are replaced by a deep copy of the option's children.
  void optionClosed(std::uint32_t option) {
    const std::uint32_t select = ancestorSelect(option);
    const auto content = selectedContent_.find(select);
    if (content == selectedContent_.end()) return;
    const auto selected = selectedOption_.find(select);
    if (selected == selectedOption_.end() || selected->second != option) return;
    const std::uint32_t target = content->second;
    while (node(target).firstChild != kNoNode) detach(node(target).firstChild);
    // A deep copy of the option's children.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> todo;  // (source, copy's parent)
    // Children are pushed last first, so that taking from the back copies them in document order;
    // the same holds at each level below.
    for (std::uint32_t c = node(option).lastChild; c != kNoNode; c = node(c).prev) todo.emplace_back(c, target);
    while (!todo.empty()) {
      const auto [source, parent] = todo.back();
      todo.pop_back();
      std::uint32_t copy;
      if (node(source).kind == NodeKind::element) {
        // Element copies go through cloneElement and so count against the clone budget.
        copy = cloneElement(source);
        for (std::uint32_t c = node(source).lastChild; c != kNoNode; c = node(c).prev) todo.emplace_back(c, copy);
      } else {
        // Text and comment copies get one stretch of chars, their pieces joined.
        const std::string text = f_.text(node(source));
        copy = newNode();
        Node& n = node(copy);
        n.kind = node(source).kind;
        n.textBegin = static_cast<std::uint32_t>(f_.chars.size());
        n.textLength = static_cast<std::uint32_t>(text.size());
        f_.chars += text;
        work_ += text.size() / 16;
      }
      insertInto(parent, copy, kNoNode);
    }
  }

  std::uint32_t insertHtml(const Token& token) { return insertElement(createElement(token, Namespace::html)); }
  std::uint32_t insertHtmlOfTag(Tag tag) { return insertElement(createElementOfTag(tag)); }

  // --- The stack of open elements.

  void push(std::uint32_t id) {
    // openFlags_ and openCount_ make "is this node open" and "is an element with this tag open"
    // checks constant time; every push, pop and removal updates both. Only HTML elements are
    // counted per tag.
    open_.push_back(id);
    openFlags_[id] = 1;
    if (node(id).ns == Namespace::html) ++openCount_[static_cast<std::size_t>(node(id).tag)];
  }
  std::uint32_t pop() {
    const std::uint32_t id = open_.back();
    open_.pop_back();
    openFlags_[id] = 0;
    if (node(id).ns == Namespace::html) --openCount_[static_cast<std::size_t>(node(id).tag)];
    // Popping an option may refresh a selectedcontent copy; the map check skips the search when no
    // select has one.
    if (isHtml(id, Tag::option) && !selectedContent_.empty()) optionClosed(id);
    return id;
  }
  // Removes an entry from anywhere in the stack; the cost is charged as the number of entries that
  // move down.
  void removeFromStack(std::size_t index) {
    const std::uint32_t id = open_[index];
    work_ += open_.size() - index;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
    openFlags_[id] = 0;
    if (node(id).ns == Namespace::html) --openCount_[static_cast<std::size_t>(node(id).tag)];
  }
  std::size_t stackIndex(std::uint32_t id) {
    // openFlags_ answers "not open" at once; otherwise the stack is searched from the top.
    if (!openFlags_[id]) return SIZE_MAX;
    for (std::size_t i = open_.size(); i-- > 0;) {
      ++work_;
      if (open_[i] == id) return i;
    }
    return SIZE_MAX;
  }
  bool hasOpen(Tag tag) const { return openCount_[static_cast<std::size_t>(tag)] > 0; }
  // Pops up to and including the first HTML element with this tag; the root is never popped, so if
  // none is open everything above the root goes.
  void popUntil(Tag tag) {
    while (open_.size() > 1) {
      if (isHtml(pop(), tag)) return;
    }
  }
  void popUntilHeading() {
    while (open_.size() > 1) {
      if (isHeading(htmlTag(pop()))) return;
    }
  }

  bool isBoundary(std::uint32_t id, Scope scope) const { return isScopeBoundary(f_.nodes[id], scope); }

  // hasOpen answers the common negative case without a walk. Example: with root, table, td, p
  // open, inScope(p) is true; with root, p, table, td it is false, since td is a boundary above
  // the p.
  bool inScope(Tag tag, Scope scope = Scope::normal) {
    if (!hasOpen(tag)) return false;
    for (std::size_t i = open_.size(); i-- > 0;) {
      ++work_;
      if (isHtml(open_[i], tag)) return true;
      if (isBoundary(open_[i], scope)) return false;
    }
    return false;
  }
  bool headingInScope() {
    for (std::size_t i = open_.size(); i-- > 0;) {
      ++work_;
      if (isHeading(htmlTag(open_[i]))) return true;
      if (isBoundary(open_[i], Scope::normal)) return false;
    }
    return false;
  }
  bool elementInScope(std::uint32_t id) {
    for (std::size_t i = open_.size(); i-- > 0;) {
      ++work_;
      if (open_[i] == id) return true;
      if (isBoundary(open_[i], Scope::normal)) return false;
    }
    return false;
  }

  // Pops while the current element has an implied end tag, stopping at `except` or the root;
  // `thoroughly` adds the table parts, for closing a template. Tag::count_ means no exception,
  // since no element has it.
  void generateImpliedEndTags(Tag except = Tag::count_, bool thoroughly = false) {
    while (open_.size() > 1) {
      const Tag tag = htmlTag(current());
      if (tag == except) return;
      const bool implied =
          isImpliedEndTag(tag) || (thoroughly && isOneOf(tag, Tag::caption, Tag::colgroup, Tag::tbody, Tag::td,
                                                         Tag::tfoot, Tag::th, Tag::thead, Tag::tr));
      if (!implied) return;
      pop();
    }
  }

  // Closes the innermost p: implied end tags other than p first, then everything up to and
  // including the p.
  void closeParagraph() {
    generateImpliedEndTags(Tag::p);
    popUntil(Tag::p);
  }
  void closeParagraphInButtonScope() {
    if (inScope(Tag::p, Scope::button)) closeParagraph();
  }

  // --- The list of active formatting elements.

  std::size_t formattingIndex(std::uint32_t id) const {
    // Searches the whole list, across markers; a marker never equals a node id.
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      if (formatting_[i] == id) return i;
    }
    return SIZE_MAX;
  }

  bool sameAttributes(const Node& a, const Node& b) {
    if (a.attributesCount != b.attributesCount) return false;
    // Clones share the attribute range of their original, so equal begins mean equal attributes
    // without a comparison.
    if (a.attributesBegin == b.attributesBegin) return true;
    work_ += a.attributesCount;
    const auto pair = [&](const Attribute& x) { return std::make_pair(f_.name(x), f_.value(x)); };
    std::vector<std::pair<std::string_view, std::string_view>> x;
    std::vector<std::pair<std::string_view, std::string_view>> y;
    for (std::uint32_t i = 0; i < a.attributesCount; ++i) {
      x.push_back(pair(f_.attributes[a.attributesBegin + i]));
      y.push_back(pair(f_.attributes[b.attributesBegin + i]));
    }
    // Pairs are compared in order first, then sorted, so the same attributes in another order also
    // count as equal.
    if (x == y) return true;
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
  }

  void pushFormatting(std::uint32_t id) {
    // At most three equal elements after the last marker, and at most kMaxFormattingEntries in all
    // (the earliest go first).
    std::size_t equal = 0;
    std::size_t earliestEqual = SIZE_MAX;
    std::size_t entries = 0;
    const Node& e = node(id);
    // Counts the entries after the last marker, and among them the ones equal to the new element:
    // same namespace, tag, name and attributes.
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      const std::uint32_t other = formatting_[i];
      if (other == kMarker) break;
      ++entries;
      const Node& o = node(other);
      if (o.ns == e.ns && o.tag == e.tag && f_.name(o) == f_.name(e) && sameAttributes(o, e)) {
        ++equal;
        earliestEqual = i;
      }
    }
    // With three equal entries already, the earliest goes, so at most three remain with the new
    // one: four <b> tags in a row leave the last three in the list.
    if (equal >= 3) {
      formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliestEqual));
      --entries;
    }
    if (entries >= kMaxFormattingEntries) {
      // The earliest entry after the last marker.
      std::size_t i = formatting_.size();
      while (i > 0 && formatting_[i - 1] != kMarker) --i;
      // i is the first entry after the last marker, or 0 without a marker.
      formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    formatting_.push_back(id);
  }

  // Reopens formatting elements that were closed but are still listed. It goes back to just after
  // the last entry that is open or a marker, then clones each later entry, inserts the clone at
  // the current position and puts it in the entry's place. Example: [b, i] both closed with p
  // current gives a clone of b in p and a clone of i inside it.
  void reconstructFormatting() {
    if (formatting_.empty()) return;
    std::size_t i = formatting_.size() - 1;
    // Nothing to do when the last entry is a marker or still open.
    if (formatting_[i] == kMarker || openFlags_[formatting_[i]]) return;
    while (i > 0) {
      const std::uint32_t entry = formatting_[i - 1];
      if (entry == kMarker || openFlags_[entry]) break;
      --i;
    }
    for (; i < formatting_.size(); ++i) {
      const std::uint32_t clone = cloneElement(formatting_[i]);
      insertElement(clone);
      formatting_[i] = clone;
    }
  }

  // Removes entries up to and including the last marker, or all of them when there is none.
  void clearFormattingToMarker() {
    while (!formatting_.empty()) {
      const std::uint32_t entry = formatting_.back();
      formatting_.pop_back();
      if (entry == kMarker) return;
    }
  }

  // False when the token is to be handled as "any other end tag".
  bool adoptionAgency(const Token& token) {
    const Tag subject = token.tag;
    // Shortcut: the current element has this tag and is not listed, so it is simply popped.
    if (isHtml(current(), subject) && formattingIndex(current()) == SIZE_MAX) {
      pop();
      return true;
    }
    // At most eight rounds; each one moves content under fresh clones.
    for (int outer = 0; outer < 8; ++outer) {
      std::size_t fi = SIZE_MAX;
      // The last entry with this tag after the last marker; finding none makes the caller treat
      // the tag as an ordinary end tag.
      for (std::size_t i = formatting_.size(); i-- > 0;) {
        if (formatting_[i] == kMarker) break;
        if (isHtml(formatting_[i], subject)) {
          fi = i;
          break;
        }
      }
      if (fi == SIZE_MAX) return false;
      const std::uint32_t fe = formatting_[fi];
      const std::size_t si = stackIndex(fe);
      // Listed but no longer open: the stale entry goes and the token is done.
      if (si == SIZE_MAX) {
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(fi));
        return true;
      }
      // Open but out of scope: the end tag is ignored.
      if (!elementInScope(fe)) return true;
      std::size_t fbi = SIZE_MAX;
      // fb is the first special element above fe on the stack, if there is one.
      for (std::size_t i = si + 1; i < open_.size(); ++i) {
        ++work_;
        const Node& n = node(open_[i]);
        if (isSpecial(n)) {
          fbi = i;
          break;
        }
      }
      // No special element above: fe and everything above it are popped and its entry dropped.
      // Example: <b><i>x</b> pops i and b, and later text reopens i through reconstructFormatting.
      if (fbi == SIZE_MAX) {
        while (open_.size() > si) pop();
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(fi));
        return true;
      }
      const std::uint32_t fb = open_[fbi];
      // The element just below fe on the stack; si is at least 1, since the root is never listed.
      const std::uint32_t commonAncestor = open_[si - 1];
      // The bookmark marks where the copy of fe will go in the list.
      std::size_t bookmark = fi;
      std::uint32_t lastNode = fb;
      std::size_t nodeIndex = fbi;
      // Walks down the stack from fb towards fe. Elements that are not listed leave the stack;
      // from the fourth step on, listed ones are dropped from the list and leave the stack too.
      // Each remaining one is replaced by a clone in the stack and the list, and the chain built
      // so far (lastNode) moves into that clone.
      for (int inner = 1;; ++inner) {
        --nodeIndex;
        std::uint32_t n = open_[nodeIndex];
        if (n == fe) break;
        std::size_t nfi = formattingIndex(n);
        work_ += formatting_.size();
        if (inner > 3 && nfi != SIZE_MAX) {
          formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(nfi));
          if (nfi < bookmark) --bookmark;
          nfi = SIZE_MAX;
        }
        if (nfi == SIZE_MAX) {
          // removeFromStack shifts the entries above down by one, and nodeIndex is decremented at
          // the top of the loop anyway, so the next step reaches the element that was below.
          removeFromStack(nodeIndex);
          continue;
        }
        const std::uint32_t clone = cloneElement(n);
        formatting_[nfi] = clone;
        // The clone takes n's place by direct assignment, so the open flags are swapped by hand;
        // the per-tag count is unchanged, since both have the same tag.
        openFlags_[n] = 0;
        open_[nodeIndex] = clone;
        openFlags_[clone] = 1;
        n = clone;
        // The first clone next to fb moves the bookmark to just after its entry.
        if (lastNode == fb) bookmark = nfi + 1;
        insertInto(n, lastNode, kNoNode);
        lastNode = n;
      }
      // The chain goes into commonAncestor, or into its foster place when that is a table part.
      const Place place = appropriatePlace(commonAncestor);
      insertInto(place.parent, lastNode, place.before);
      // A clone of fe takes all of fb's children and becomes fb's only child; it replaces fe in
      // the list at the bookmark and on the stack right above fb.
      const std::uint32_t replacement = cloneElement(fe);
      while (node(fb).firstChild != kNoNode) {
        ++work_;
        insertInto(replacement, node(fb).firstChild, kNoNode);
      }
      insertInto(fb, replacement, kNoNode);
      const std::size_t feIndex = formattingIndex(fe);
      formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(feIndex));
      if (feIndex < bookmark) --bookmark;
      // min keeps the insert position inside the list.
      formatting_.insert(formatting_.begin() + static_cast<std::ptrdiff_t>(std::min(bookmark, formatting_.size())),
                         replacement);
      removeFromStack(stackIndex(fe));
      const std::size_t fbIndex = stackIndex(fb);
      open_.insert(open_.begin() + static_cast<std::ptrdiff_t>(fbIndex + 1), replacement);
      openFlags_[replacement] = 1;
      // push() is not used, so count and flag are set by hand; the replacement is an HTML element
      // like fe, whose tag the end token matched.
      ++openCount_[static_cast<std::size_t>(node(replacement).tag)];
      work_ += open_.size() - fbIndex;
    }
    // After eight rounds the token counts as handled.
    return true;
  }

  // --- Modes.

  void resetInsertionMode() {
    // The mode follows the innermost open element that has one; reaching the root gives inBody.
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (i == 0) {
        mode_ = Mode::inBody;  // the context element, a div
        return;
      }
      const std::uint32_t id = open_[i];
      switch (htmlTag(id)) {
        case Tag::td:
        case Tag::th:
          mode_ = Mode::inCell;
          return;
        case Tag::tr:
          mode_ = Mode::inRow;
          return;
        case Tag::tbody:
        case Tag::thead:
        case Tag::tfoot:
          mode_ = Mode::inTableBody;
          return;
        case Tag::caption:
          mode_ = Mode::inCaption;
          return;
        case Tag::colgroup:
          mode_ = Mode::inColumnGroup;
          return;
        case Tag::table:
          mode_ = Mode::inTable;
          return;
        case Tag::template_:
          // A template takes the mode stored for it on templateModes_.
          mode_ = templateModes_.back();
          return;
        case Tag::body:
          mode_ = Mode::inBody;
          return;
        default:
          break;
      }
    }
  }

  // Handles one token until no handler asks for reprocessing; each extra pass costs a step, so a
  // cycle of mode changes ends at the budget.
  void dispatch(Token& token) {
    while (true) {
      reprocess_ = false;
      if (useForeignRules(token)) {
        foreignContent(token);
      } else {
        byMode(token);
      }
      if (!reprocess_) return;
      if (++work_ > budget_) throw OverBudget{};
    }
  }

  // Foreign rules apply only when a foreign element other than the root is current and the token
  // is not eof. MathML text integration points take characters and most start tags by the mode's
  // rules, annotation-xml does so for an svg start tag, and HTML integration points for start tags
  // and characters.
  bool useForeignRules(const Token& token) const {
    if (open_.size() <= 1) return false;
    const Node& n = f_.nodes[current()];
    if (n.ns == Namespace::html || token.type == TokenType::eof) return false;
    const bool start = token.type == TokenType::startTag;
    const bool characters = token.type == TokenType::characters || token.type == TokenType::nullCharacter;
    if (isMathText(n)) {
      if ((start && !isOneOf(token.tag, Tag::mglyph, Tag::malignmark)) || characters) return false;
    }
    if (n.ns == Namespace::mathml && n.tag == Tag::annotation_xml && start && token.tag == Tag::svg) return false;
    if (n.htmlIntegrationPoint && (start || characters)) return false;
    return true;
  }

  void byMode(Token& token) {
    switch (mode_) {
      case Mode::inBody:
        inBody(token);
        break;
      case Mode::text:
        text(token);
        break;
      case Mode::inTable:
        inTable(token);
        break;
      case Mode::inTableText:
        inTableText(token);
        break;
      case Mode::inCaption:
        inCaption(token);
        break;
      case Mode::inColumnGroup:
        inColumnGroup(token);
        break;
      case Mode::inTableBody:
        inTableBody(token);
        break;
      case Mode::inRow:
        inRow(token);
        break;
      case Mode::inCell:
        inCell(token);
        break;
      case Mode::inTemplate:
        inTemplate(token);
        break;
    }
  }

  // Rewrites attribute names of foreign elements in place: MathML definitionurl and the SVG
  // mixed-case names get new text in chars, and xlink:, xml: and xmlns: names get a namespace,
  // with the prefix cut off their range.
  void adjustAttributes(const Token& token, Namespace ns) {
    for (std::uint32_t i = 0; i < token.attributesCount; ++i) {
      Attribute& a = f_.attributes[token.attributesBegin + i];
      const std::string_view name = f_.name(a);
      if (ns == Namespace::mathml && name == "definitionurl") {
        // Only nameBegin moves: the new name has the same length as the lowered one, so nameLength
        // still fits.
        a.nameBegin = static_cast<std::uint32_t>(f_.chars.size());
        f_.chars += "definitionURL";
        continue;
      }
      if (ns == Namespace::svg) {
        const std::string_view adjusted = adjustedName(kSvgAttributeNames, name);
        if (!adjusted.empty()) {
          a.nameBegin = static_cast<std::uint32_t>(f_.chars.size());
          f_.chars += adjusted;
          continue;
        }
      }
      // prefix() narrows the name to the part after the prefix and sets `prefixed`, which
      // attributePrefix uses to write the prefix back.
      const auto prefix = [&](std::string_view p, AttributeNamespace attributeNs) {
        if (name.size() > p.size() && name.starts_with(p)) {
          a.ns = attributeNs;
          a.prefixed = true;
          a.nameBegin += static_cast<std::uint32_t>(p.size());
          a.nameLength -= static_cast<std::uint32_t>(p.size());
          return true;
        }
        return false;
      };
      // Example: xlink:href becomes href in the xlink namespace; xlink:foo keeps its name and no
      // namespace.
      if (name.starts_with("xlink:")) {
        const std::string_view local = name.substr(6);
        if (isOneOfName(local, {"actuate", "arcrole", "href", "role", "show", "title", "type"})) {
          prefix("xlink:", AttributeNamespace::xlink);
        }
      } else if (name == "xml:lang" || name == "xml:space") {
        prefix("xml:", AttributeNamespace::xml);
      } else if (name == "xmlns") {
        // xmlns keeps its name and gets the xmlns namespace, with `prefixed` left false.
        a.ns = AttributeNamespace::xmlns;
      } else if (name == "xmlns:xlink") {
        prefix("xmlns:", AttributeNamespace::xmlns);
      }
    }
  }

  static bool isOneOfName(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // Foreign start tags get their attributes adjusted and, in SVG, their mixed-case name; a
  // self-closing one is popped at once, so it gets no children.
  std::uint32_t insertForeign(Token& token, Namespace ns) {
    adjustAttributes(token, ns);
    if (ns == Namespace::svg) {
      const std::string_view adjusted = adjustedName(kSvgTagNames, f_.slice(token.nameBegin, token.nameLength));
      if (!adjusted.empty()) {
        // The token is pointed at the adjusted name appended to chars; the element then takes that
        // range.
        token.nameBegin = static_cast<std::uint32_t>(f_.chars.size());
        f_.chars += adjusted;
        token.nameLength = static_cast<std::uint32_t>(adjusted.size());
      }
    }
    const std::uint32_t id = insertElement(createElement(token, ns));
    if (token.selfClosing) pop();
    return id;
  }

  void foreignContent(Token& token) {
    switch (token.type) {
      case TokenType::nullCharacter:
        // In foreign content a NUL becomes U+FFFD text, where the body rules drop it.
        insertText(kReplacement);
        return;
      case TokenType::characters:
        // The text is copied only when it holds a NUL.
        if (token.text.find('\0') == std::string_view::npos) {
          insertText(token.text);
        } else {
          std::string text(token.text);
          replaceNuls(text);
          insertText(text);
        }
        return;
      case TokenType::comment:
        insertComment(token);
        return;
      case TokenType::doctype:
        return;
      case TokenType::startTag: {
        const Tag t = token.tag;
        // A breakout start tag pops the foreign elements and goes to the current mode.
        if (isBreakout(f_, t, token.attributesBegin, token.attributesCount)) {
          breakOut(token);
          return;
        }
        // Other start tags take the current element's namespace: <svg><circle> gives an SVG
        // circle.
        insertForeign(token, node(current()).ns);
        return;
      }
      case TokenType::endTag: {
        // </br> and </p> also break out.
        if (token.tag == Tag::br || token.tag == Tag::p) {
          breakOut(token);
          return;
        }
        const std::string_view name = f_.slice(token.nameBegin, token.nameLength);
        // Walks down from the current element: a name that matches ignoring case closes that
        // element and all above, so </foreignobject> closes an element named foreignObject. Before
        // stepping down to an HTML element, the token goes to the current mode instead.
        for (std::size_t i = open_.size() - 1; i > 0; --i) {
          ++work_;
          const std::uint32_t id = open_[i];
          if (equalsCaseless(f_.name(node(id)), name)) {
            while (open_.size() > i) pop();
            return;
          }
          if (node(open_[i - 1]).ns == Namespace::html) {
            byMode(token);
            return;
          }
        }
        return;
      }
      case TokenType::eof:
        return;
    }
  }

  // Pops until the current element is HTML, an HTML integration point or a MathML text integration
  // point, then lets the current mode handle the token.
  void breakOut(Token& token) {
    while (open_.size() > 1) {
      const Node& n = node(current());
      if (n.ns == Namespace::html || n.htmlIntegrationPoint || isMathText(n)) break;
      pop();
    }
    byMode(token);
  }

  // Inserts a raw text or RCDATA element, switches the tokenizer and enters text mode;
  // originalMode_ records the mode to return to after its end tag.
  void genericText(const Token& token, State state) {
    insertHtml(token);
    tokenizer_.setState(state);
    originalMode_ = mode_;
    mode_ = Mode::text;
  }

  // The "in head" rules for the tokens that other modes hand to them.
  void inHead(Token& token) {
    if (token.type == TokenType::startTag) {
      switch (token.tag) {
        case Tag::base:
        case Tag::basefont:
        case Tag::bgsound:
        case Tag::link:
        case Tag::meta:
          insertHtml(token);
          // Void head elements are popped right away.
          pop();
          return;
        case Tag::title:
          genericText(token, State::rcdata);
          return;
        case Tag::noframes:
        case Tag::style:
          genericText(token, State::rawtext);
          return;
        case Tag::script:
          genericText(token, State::scriptData);
          return;
        // A template pushes a marker and a template mode of its own.
        case Tag::template_:
          insertHtml(token);
          formatting_.push_back(kMarker);
          mode_ = Mode::inTemplate;
          templateModes_.push_back(Mode::inTemplate);
          return;
        default:
          return;
      }
    }
    if (token.type == TokenType::endTag && token.tag == Tag::template_) {
      // A template end tag with no open template is ignored; otherwise everything up to it closes,
      // table parts included, with its formatting entries and template mode.
      if (!hasOpen(Tag::template_)) return;
      generateImpliedEndTags(Tag::count_, true);
      popUntil(Tag::template_);
      clearFormattingToMarker();
      templateModes_.pop_back();
      resetInsertionMode();
    }
  }

  // Walks down from the current element: the first HTML element with the token's tag (and, for
  // unknown tags, the same name) closes with all above it. A special element on the way ends the
  // search and the tag is ignored: </span> with a div open inside the span does nothing.
  void anyOtherEndTag(const Token& token) {
    const std::string_view name = f_.slice(token.nameBegin, token.nameLength);
    for (std::size_t i = open_.size(); i-- > 0;) {
      ++work_;
      const std::uint32_t id = open_[i];
      const Node& n = node(id);
      if (n.ns == Namespace::html && n.tag == token.tag && (token.tag != Tag::other || f_.name(n) == name)) {
        generateImpliedEndTags(token.tag == Tag::other ? Tag::count_ : token.tag);
        // Implied end tags never pop an element of another name than these.
        while (open_.size() > i) pop();
        return;
      }
      if (isSpecial(n)) return;
    }
  }

  // Formatting elements closed early are reopened before the text goes in.
  void inBodyCharacters(std::string_view text) {
    reconstructFormatting();
    insertText(text);
  }

  void inBody(Token& token) {
    switch (token.type) {
      case TokenType::nullCharacter:
        // A NUL in body is dropped.
        return;
      case TokenType::characters:
        inBodyCharacters(token.text);
        return;
      case TokenType::comment:
        insertComment(token);
        return;
      case TokenType::doctype:
        return;
      case TokenType::eof:
        // At the end of input, open templates still get their end rules.
        if (!templateModes_.empty()) inTemplate(token);
        return;
      case TokenType::startTag:
        inBodyStart(token);
        return;
      case TokenType::endTag:
        inBodyEnd(token);
        return;
    }
  }

  void inBodyStart(Token& token) {
    const Tag t = token.tag;
    if (isHeadStartTag(t)) {
      inHead(token);
      return;
    }
    if (isHeading(t)) {
      closeParagraphInButtonScope();
      // A heading right inside a heading closes the outer one, so <h1><h2> gives two siblings.
      if (isHeading(htmlTag(current()))) pop();
      insertHtml(token);
      return;
    }
    switch (t) {
      // Document-level and table tags are ignored in body.
      case Tag::html:
      case Tag::body:
      case Tag::frameset:
      case Tag::caption:
      case Tag::col:
      case Tag::colgroup:
      case Tag::frame:
      case Tag::head:
      case Tag::tbody:
      case Tag::td:
      case Tag::tfoot:
      case Tag::th:
      case Tag::thead:
      case Tag::tr:
        return;
      case Tag::address:
      case Tag::article:
      case Tag::aside:
      case Tag::blockquote:
      case Tag::center:
      case Tag::details:
      case Tag::dialog:
      case Tag::dir:
      case Tag::div:
      case Tag::dl:
      case Tag::fieldset:
      case Tag::figcaption:
      case Tag::figure:
      case Tag::footer:
      case Tag::header:
      case Tag::hgroup:
      case Tag::main:
      case Tag::menu:
      case Tag::nav:
      case Tag::ol:
      case Tag::p:
      case Tag::search:
      case Tag::section:
      case Tag::summary:
      case Tag::ul:
        closeParagraphInButtonScope();
        insertHtml(token);
        return;
      case Tag::pre:
      case Tag::listing:
        closeParagraphInButtonScope();
        insertHtml(token);
        // The first line feed after <pre> or <listing> is dropped (see run).
        skipNewline_ = true;
        return;
      case Tag::form: {
        const bool inTemplate = hasOpen(Tag::template_);
        // Outside templates one form at a time: a <form> while the form pointer is set is ignored.
        if (form_ != kNoNode && !inTemplate) return;
        closeParagraphInButtonScope();
        const std::uint32_t id = insertHtml(token);
        if (!inTemplate) form_ = id;
        return;
      }
      case Tag::li:
      case Tag::dd:
      case Tag::dt: {
        // Walks down from the top, not to the root, for an li to close, or a dd or dt for those
        // two; special elements other than address, div and p end the walk. Example: <li>a<li>b
        // gives two sibling items.
        for (std::size_t i = open_.size(); i-- > 1;) {
          ++work_;
          const std::uint32_t id = open_[i];
          const Tag nodeTag = htmlTag(id);
          if ((t == Tag::li && nodeTag == Tag::li) || (t != Tag::li && isOneOf(nodeTag, Tag::dd, Tag::dt))) {
            generateImpliedEndTags(nodeTag);
            popUntil(nodeTag);
            break;
          }
          if (isSpecial(node(id)) && !isOneOf(nodeTag, Tag::address, Tag::div, Tag::p)) break;
        }
        closeParagraphInButtonScope();
        insertHtml(token);
        return;
      }
      case Tag::plaintext:
        closeParagraphInButtonScope();
        insertHtml(token);
        tokenizer_.setState(State::plaintext);
        return;
      case Tag::button:
        // A nested <button> closes the open one first.
        if (inScope(Tag::button)) {
          generateImpliedEndTags();
          popUntil(Tag::button);
        }
        reconstructFormatting();
        insertHtml(token);
        return;
      case Tag::a: {
        // An a still listed after the last marker is closed as if by </a>, then taken out of the
        // list and the stack if the agency left it there, so <a>1<a>2 gives two sibling links.
        for (std::size_t i = formatting_.size(); i-- > 0;) {
          const std::uint32_t entry = formatting_[i];
          if (entry == kMarker) break;
          if (isHtml(entry, Tag::a)) {
            // The end token reuses the start tag's name range.
            Token end;
            end.type = TokenType::endTag;
            end.tag = Tag::a;
            end.nameBegin = token.nameBegin;
            end.nameLength = token.nameLength;
            if (!adoptionAgency(end)) anyOtherEndTag(end);
            if (const std::size_t fi = formattingIndex(entry); fi != SIZE_MAX) {
              formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(fi));
            }
            if (const std::size_t si = stackIndex(entry); si != SIZE_MAX) removeFromStack(si);
            break;
          }
        }
        reconstructFormatting();
        pushFormatting(insertHtml(token));
        return;
      }
      case Tag::nobr:
        reconstructFormatting();
        // A nobr already in scope is closed as if by </nobr>, and formatting is reopened before
        // the new one.
        if (inScope(Tag::nobr)) {
          Token end = token;
          end.type = TokenType::endTag;
          if (!adoptionAgency(end)) anyOtherEndTag(end);
          reconstructFormatting();
        }
        pushFormatting(insertHtml(token));
        return;
      case Tag::applet:
      case Tag::marquee:
      case Tag::object:
        reconstructFormatting();
        insertHtml(token);
        // The marker keeps outer formatting elements from being reopened inside.
        formatting_.push_back(kMarker);
        return;
      case Tag::table:
        closeParagraphInButtonScope();
        insertHtml(token);
        mode_ = Mode::inTable;
        return;
      case Tag::input:
        // An input inside a select closes the select first.
        if (inScope(Tag::select)) popUntil(Tag::select);
        [[fallthrough]];
      case Tag::area:
      case Tag::br:
      case Tag::embed:
      case Tag::img:
      case Tag::keygen:
      case Tag::wbr:
        reconstructFormatting();
        insertHtml(token);
        pop();
        return;
      case Tag::param:
      case Tag::source:
      case Tag::track:
        insertHtml(token);
        pop();
        return;
      case Tag::hr:
        closeParagraphInButtonScope();
        // hr inside a select closes open options and optgroups first.
        if (inScope(Tag::select)) generateImpliedEndTags();
        insertHtml(token);
        pop();
        return;
      case Tag::image:
        // <image> is read again as <img>: a new name is appended to chars and the token
        // reprocessed.
        token.tag = Tag::img;
        token.nameBegin = static_cast<std::uint32_t>(f_.chars.size());
        f_.chars += "img";
        token.nameLength = 3;
        reprocess_ = true;
        return;
      case Tag::textarea:
        insertHtml(token);
        // textarea is RCDATA and also drops a leading line feed; unlike genericText callers it
        // closes no paragraph.
        skipNewline_ = true;
        tokenizer_.setState(State::rcdata);
        originalMode_ = mode_;
        mode_ = Mode::text;
        return;
      case Tag::xmp:
        closeParagraphInButtonScope();
        reconstructFormatting();
        genericText(token, State::rawtext);
        return;
      case Tag::iframe:
      case Tag::noembed:
        genericText(token, State::rawtext);
        return;
      case Tag::noscript:
        // With scripting on, noscript content is raw text; without it, noscript is inserted as an
        // ordinary element below and its content parsed as markup.
        if (scripting_) {
          genericText(token, State::rawtext);
          return;
        }
        break;
      case Tag::select:
        // A <select> inside a select closes it and is otherwise ignored.
        if (inScope(Tag::select)) {
          popUntil(Tag::select);
          return;
        }
        reconstructFormatting();
        insertHtml(token);
        return;
      case Tag::option:
        if (inScope(Tag::select)) {
          // Inside a select, option closes open options but not an optgroup, while optgroup closes
          // both.
          generateImpliedEndTags(Tag::optgroup);
        } else if (isHtml(current(), Tag::option)) {
          pop();
        }
        reconstructFormatting();
        insertHtml(token);
        return;
      case Tag::optgroup:
        if (inScope(Tag::select)) {
          generateImpliedEndTags();
        } else if (isHtml(current(), Tag::option)) {
          pop();
        }
        reconstructFormatting();
        insertHtml(token);
        return;
      case Tag::rb:
      case Tag::rtc:
        // rb and rtc close all implied ends inside a ruby.
        if (inScope(Tag::ruby)) generateImpliedEndTags();
        insertHtml(token);
        return;
      case Tag::rp:
      case Tag::rt:
        // rp and rt close implied ends except an rtc, so they can stay inside one.
        if (inScope(Tag::ruby)) generateImpliedEndTags(Tag::rtc);
        insertHtml(token);
        return;
      case Tag::math:
        reconstructFormatting();
        insertForeign(token, Namespace::mathml);
        return;
      case Tag::svg:
        reconstructFormatting();
        insertForeign(token, Namespace::svg);
        return;
      default:
        break;
    }
    // All other start tags, unknown names included, are inserted as ordinary elements after
    // reopening formatting.
    reconstructFormatting();
    const std::uint32_t element = insertHtml(token);
    if (isFormattingTag(t)) pushFormatting(element);  // a and nobr have their own rules above
  }

  void inBodyEnd(Token& token) {
    const Tag t = token.tag;
    if (isHeading(t)) {
      // Any open heading in scope closes on any heading end tag: <h1>x</h2> closes the h1.
      if (!headingInScope()) return;
      generateImpliedEndTags();
      popUntilHeading();
      return;
    }
    // Formatting end tags run the adoption agency; when it finds no entry they are handled like
    // unknown end tags.
    if (isFormattingTag(t)) {
      if (!adoptionAgency(token)) anyOtherEndTag(token);
      return;
    }
    switch (t) {
      case Tag::template_:
        inHead(token);
        return;
      case Tag::body:
      case Tag::html:
        return;
      case Tag::address:
      case Tag::article:
      case Tag::aside:
      case Tag::blockquote:
      case Tag::button:
      case Tag::center:
      case Tag::details:
      case Tag::dialog:
      case Tag::dir:
      case Tag::div:
      case Tag::dl:
      case Tag::fieldset:
      case Tag::figcaption:
      case Tag::figure:
      case Tag::footer:
      case Tag::header:
      case Tag::hgroup:
      case Tag::listing:
      case Tag::main:
      case Tag::menu:
      case Tag::nav:
      case Tag::ol:
      case Tag::pre:
      case Tag::search:
      case Tag::section:
      case Tag::summary:
      case Tag::ul:
      case Tag::select:
        // Block end tags close their element and everything above it when it is in scope;
        // otherwise they are ignored.
        if (!inScope(t)) return;
        generateImpliedEndTags();
        popUntil(t);
        return;
      case Tag::form:
        // Outside templates the form pointer is cleared and only that form leaves the stack,
        // wherever it stands; inside a template the form closes like a block.
        if (!hasOpen(Tag::template_)) {
          const std::uint32_t id = form_;
          form_ = kNoNode;
          if (id == kNoNode || !elementInScope(id)) return;
          generateImpliedEndTags();
          removeFromStack(stackIndex(id));
        } else {
          if (!inScope(Tag::form)) return;
          generateImpliedEndTags();
          popUntil(Tag::form);
        }
        return;
      case Tag::p:
        // A </p> with no p in button scope first inserts an empty p, so "</p>" alone gives
        // <p></p>.
        if (!inScope(Tag::p, Scope::button)) insertHtmlOfTag(Tag::p);
        closeParagraph();
        return;
      case Tag::li:
        // li closes only within list item scope, so an ol or ul in between hides an outer li.
        if (!inScope(Tag::li, Scope::listItem)) return;
        generateImpliedEndTags(Tag::li);
        popUntil(Tag::li);
        return;
      case Tag::dd:
      case Tag::dt:
        if (!inScope(t)) return;
        generateImpliedEndTags(t);
        popUntil(t);
        return;
      case Tag::applet:
      case Tag::marquee:
      case Tag::object:
        if (!inScope(t)) return;
        generateImpliedEndTags();
        popUntil(t);
        clearFormattingToMarker();
        return;
      // </br> acts as <br> with no attributes: the start token gets an empty range at the end of
      // the attribute list.
      case Tag::br: {
        Token start;
        start.type = TokenType::startTag;
        start.tag = Tag::br;
        start.nameBegin = token.nameBegin;
        start.nameLength = token.nameLength;
        start.attributesBegin = static_cast<std::uint32_t>(f_.attributes.size());
        reconstructFormatting();
        insertHtml(start);
        pop();
        return;
      }
      default:
        anyOtherEndTag(token);
        return;
    }
  }

  // Text mode for raw text and RCDATA elements: characters go in, and the element's end tag or the
  // end of input pops it.
  void text(Token& token) {
    if (token.type == TokenType::characters) {
      insertText(token.text);
      return;
    }
    // At the end of input the token is reprocessed in the original mode.
    if (token.type == TokenType::eof) {
      pop();
      mode_ = originalMode_;
      reprocess_ = true;
      return;
    }
    // Any end tag ends it: in these states the tokenizer emits only the end tag that matches the
    // element.
    if (token.type == TokenType::endTag) {
      pop();
      mode_ = originalMode_;
    }
  }

  // Pops until the current element is one of `tags`, a template or html; the root is an html
  // element, so it always stops there.
  void clearStackTo(std::initializer_list<Tag> tags) {
    while (open_.size() > 1) {
      const Tag tag = htmlTag(current());
      if (tag == Tag::template_ || tag == Tag::html || std::find(tags.begin(), tags.end(), tag) != tags.end()) return;
      pop();
    }
  }

  // Body rules with foster parenting on, for the duration of this token only.
  void inTableAnythingElse(Token& token) {
    fosterParenting_ = true;
    inBody(token);
    fosterParenting_ = false;
  }

  void inTable(Token& token) {
    const Tag t = token.tag;
    switch (token.type) {
      case TokenType::characters:
      case TokenType::nullCharacter:
        // Text directly in a table part is collected by inTableText, which decides whether it can
        // stay (all whitespace) or must be foster parented.
        if (isOneOf(htmlTag(current()), Tag::table, Tag::tbody, Tag::template_, Tag::tfoot, Tag::thead, Tag::tr)) {
          pendingTableText_.clear();
          originalMode_ = mode_;
          mode_ = Mode::inTableText;
          reprocess_ = true;
          return;
        }
        break;
      case TokenType::comment:
        insertComment(token);
        return;
      case TokenType::doctype:
        return;
      case TokenType::eof:
        inBody(token);
        return;
      case TokenType::startTag:
        switch (t) {
          case Tag::caption:
            clearStackTo({Tag::table});
            formatting_.push_back(kMarker);
            insertHtml(token);
            mode_ = Mode::inCaption;
            return;
          case Tag::colgroup:
            clearStackTo({Tag::table});
            insertHtml(token);
            mode_ = Mode::inColumnGroup;
            return;
          case Tag::col:
            clearStackTo({Tag::table});
            // A col outside a colgroup gets an implied colgroup and is reprocessed inside it.
            insertHtmlOfTag(Tag::colgroup);
            mode_ = Mode::inColumnGroup;
            reprocess_ = true;
            return;
          case Tag::tbody:
          case Tag::tfoot:
          case Tag::thead:
            clearStackTo({Tag::table});
            insertHtml(token);
            mode_ = Mode::inTableBody;
            return;
          case Tag::td:
          case Tag::th:
          case Tag::tr:
            clearStackTo({Tag::table});
            // td, th or tr directly in a table get an implied tbody and are reprocessed.
            insertHtmlOfTag(Tag::tbody);
            mode_ = Mode::inTableBody;
            reprocess_ = true;
            return;
          case Tag::table:
            // A nested <table> closes the open table and is reprocessed, so <table><table> gives
            // sibling tables.
            if (!inScope(Tag::table, Scope::table)) return;
            popUntil(Tag::table);
            resetInsertionMode();
            reprocess_ = true;
            return;
          case Tag::style:
          case Tag::script:
          case Tag::template_:
            inHead(token);
            return;
          case Tag::input: {
            // A Node built only for its attribute range, so that f_.attribute can read the token's
            // type.
            const Node probe = [&] {
              Node n;
              n.attributesBegin = token.attributesBegin;
              n.attributesCount = token.attributesCount;
              return n;
            }();
            const auto type = f_.attribute(probe, "type");
            // Only <input type=hidden>, in any case, stays in the table; any other input is foster
            // parented.
            if (!type || !equalsCaseless(*type, "hidden")) break;
            insertHtml(token);
            pop();
            return;
          }
          case Tag::form:
            if (hasOpen(Tag::template_) || form_ != kNoNode) return;
            // A form in a table sets the form pointer but is popped at once, so it gets no
            // children there.
            form_ = insertHtml(token);
            pop();
            return;
          default:
            break;
        }
        break;
      case TokenType::endTag:
        switch (t) {
          case Tag::table:
            if (!inScope(Tag::table, Scope::table)) return;
            popUntil(Tag::table);
            resetInsertionMode();
            return;
          case Tag::body:
          case Tag::caption:
          case Tag::col:
          case Tag::colgroup:
          case Tag::html:
          case Tag::tbody:
          case Tag::td:
          case Tag::tfoot:
          case Tag::th:
          case Tag::thead:
          case Tag::tr:
            return;
          case Tag::template_:
            inHead(token);
            return;
          default:
            break;
        }
        break;
    }
    inTableAnythingElse(token);
  }

  // Gathers all characters up to the next other token. Text with anything but whitespace is foster
  // parented through the body rules; pure whitespace goes into the table. The other token is then
  // reprocessed in the original mode.
  void inTableText(Token& token) {
    // NULs between table parts are dropped.
    if (token.type == TokenType::nullCharacter) return;
    if (token.type == TokenType::characters) {
      pendingTableText_.append(token.text);
      return;
    }
    if (!isSpaceText(pendingTableText_)) {
      fosterParenting_ = true;
      inBodyCharacters(pendingTableText_);
      fosterParenting_ = false;
    } else {
      insertText(pendingTableText_);
    }
    pendingTableText_.clear();
    mode_ = originalMode_;
    reprocess_ = true;
  }

  void inCaption(Token& token) {
    const Tag t = token.tag;
    const bool start = token.type == TokenType::startTag;
    const bool end = token.type == TokenType::endTag;
    if (end && t == Tag::caption) {
      if (!inScope(Tag::caption, Scope::table)) return;
      generateImpliedEndTags();
      popUntil(Tag::caption);
      clearFormattingToMarker();
      mode_ = Mode::inTable;
      return;
    }
    // Table structure start tags and </table> close the caption first and are reprocessed in table
    // mode.
    if ((start && isOneOf(t, Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::td, Tag::tfoot, Tag::th,
                          Tag::thead, Tag::tr)) ||
        (end && t == Tag::table)) {
      if (!inScope(Tag::caption, Scope::table)) return;
      generateImpliedEndTags();
      popUntil(Tag::caption);
      clearFormattingToMarker();
      mode_ = Mode::inTable;
      reprocess_ = true;
      return;
    }
    if (end && isOneOf(t, Tag::body, Tag::col, Tag::colgroup, Tag::html, Tag::tbody, Tag::td, Tag::tfoot, Tag::th,
                       Tag::thead, Tag::tr)) {
      return;
    }
    inBody(token);
  }

  void inColumnGroup(Token& token) {
    const Tag t = token.tag;
    switch (token.type) {
      case TokenType::characters: {
        // Leading whitespace stays in the colgroup; the rest closes it and is reprocessed.
        std::size_t spaces = 0;
        while (spaces < token.text.size() && isSpace(token.text[spaces])) ++spaces;
        insertText(token.text.substr(0, spaces));
        if (spaces == token.text.size()) return;
        token.text.remove_prefix(spaces);
        break;
      }
      case TokenType::comment:
        insertComment(token);
        return;
      case TokenType::doctype:
        return;
      case TokenType::startTag:
        if (t == Tag::html) {
          inBody(token);
          return;
        }
        if (t == Tag::col) {
          insertHtml(token);
          pop();
          return;
        }
        if (t == Tag::template_) {
          inHead(token);
          return;
        }
        break;
      case TokenType::endTag:
        if (t == Tag::colgroup) {
          if (!isHtml(current(), Tag::colgroup)) return;
          pop();
          mode_ = Mode::inTable;
          return;
        }
        if (t == Tag::col) return;
        if (t == Tag::template_) {
          inHead(token);
          return;
        }
        break;
      case TokenType::eof:
        inBody(token);
        return;
      default:
        break;
    }
    // Anything else closes the colgroup and is reprocessed; if the current element is not a
    // colgroup (a template, say), the token is ignored.
    if (!isHtml(current(), Tag::colgroup)) return;
    pop();
    mode_ = Mode::inTable;
    reprocess_ = true;
  }

  void inTableBody(Token& token) {
    const Tag t = token.tag;
    const bool start = token.type == TokenType::startTag;
    const bool end = token.type == TokenType::endTag;
    if (start && t == Tag::tr) {
      clearStackTo({Tag::tbody, Tag::tfoot, Tag::thead});
      insertHtml(token);
      mode_ = Mode::inRow;
      return;
    }
    // A cell with no row gets an implied tr.
    if (start && (t == Tag::th || t == Tag::td)) {
      clearStackTo({Tag::tbody, Tag::tfoot, Tag::thead});
      insertHtmlOfTag(Tag::tr);
      mode_ = Mode::inRow;
      reprocess_ = true;
      return;
    }
    if (end && isOneOf(t, Tag::tbody, Tag::tfoot, Tag::thead)) {
      if (!inScope(t, Scope::table)) return;
      clearStackTo({Tag::tbody, Tag::tfoot, Tag::thead});
      pop();
      mode_ = Mode::inTable;
      return;
    }
    if ((start && isOneOf(t, Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::tfoot, Tag::thead)) ||
        (end && t == Tag::table)) {
      // Table-level tags close the open section first and are reprocessed in table mode; with no
      // section in table scope they are ignored.
      if (!inScope(Tag::tbody, Scope::table) && !inScope(Tag::thead, Scope::table) &&
          !inScope(Tag::tfoot, Scope::table)) {
        return;
      }
      clearStackTo({Tag::tbody, Tag::tfoot, Tag::thead});
      pop();
      mode_ = Mode::inTable;
      reprocess_ = true;
      return;
    }
    if (end && isOneOf(t, Tag::body, Tag::caption, Tag::col, Tag::colgroup, Tag::html, Tag::td, Tag::th, Tag::tr)) {
      return;
    }
    inTable(token);
  }

  void inRow(Token& token) {
    const Tag t = token.tag;
    const bool start = token.type == TokenType::startTag;
    const bool end = token.type == TokenType::endTag;
    if (start && (t == Tag::th || t == Tag::td)) {
      clearStackTo({Tag::tr});
      insertHtml(token);
      mode_ = Mode::inCell;
      // Each cell starts a marker, so formatting from outside is not reopened inside it.
      formatting_.push_back(kMarker);
      return;
    }
    if (end && t == Tag::tr) {
      if (!inScope(Tag::tr, Scope::table)) return;
      clearStackTo({Tag::tr});
      pop();
      mode_ = Mode::inTableBody;
      return;
    }
    if ((start && isOneOf(t, Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::tfoot, Tag::thead, Tag::tr)) ||
        (end && t == Tag::table)) {
      if (!inScope(Tag::tr, Scope::table)) return;
      clearStackTo({Tag::tr});
      pop();
      mode_ = Mode::inTableBody;
      reprocess_ = true;
      return;
    }
    if (end && isOneOf(t, Tag::tbody, Tag::tfoot, Tag::thead)) {
      // A section end tag closes the row and is reprocessed only when both the section and a row
      // are in table scope.
      if (!inScope(t, Scope::table) || !inScope(Tag::tr, Scope::table)) return;
      clearStackTo({Tag::tr});
      pop();
      mode_ = Mode::inTableBody;
      reprocess_ = true;
      return;
    }
    if (end && isOneOf(t, Tag::body, Tag::caption, Tag::col, Tag::colgroup, Tag::html, Tag::td, Tag::th)) return;
    inTable(token);
  }

  // Closes whichever cell is open: pops to the first td or th, clears formatting back to the
  // cell's marker and returns to row mode.
  void closeCell() {
    generateImpliedEndTags();
    while (open_.size() > 1) {
      const Tag tag = htmlTag(pop());
      if (tag == Tag::td || tag == Tag::th) break;
    }
    clearFormattingToMarker();
    mode_ = Mode::inRow;
  }

  void inCell(Token& token) {
    const Tag t = token.tag;
    const bool start = token.type == TokenType::startTag;
    const bool end = token.type == TokenType::endTag;
    if (end && (t == Tag::td || t == Tag::th)) {
      if (!inScope(t, Scope::table)) return;
      generateImpliedEndTags();
      popUntil(t);
      clearFormattingToMarker();
      mode_ = Mode::inRow;
      return;
    }
    if (start && isOneOf(t, Tag::caption, Tag::col, Tag::colgroup, Tag::tbody, Tag::td, Tag::tfoot, Tag::th, Tag::thead,
                         Tag::tr)) {
      // A table structure tag inside a cell closes the cell first and is reprocessed in the row.
      if (!inScope(Tag::td, Scope::table) && !inScope(Tag::th, Scope::table)) return;
      closeCell();
      reprocess_ = true;
      return;
    }
    if (end && isOneOf(t, Tag::body, Tag::caption, Tag::col, Tag::colgroup, Tag::html)) return;
    if (end && isOneOf(t, Tag::table, Tag::tbody, Tag::tfoot, Tag::thead, Tag::tr)) {
      if (!inScope(t, Scope::table)) return;
      closeCell();
      reprocess_ = true;
      return;
    }
    inBody(token);
  }

  // Replaces the top template mode and reprocesses the token in it: the first content of a
  // template decides how the rest is parsed.
  void switchTemplateMode(Mode mode) {
    templateModes_.pop_back();
    templateModes_.push_back(mode);
    mode_ = mode;
    reprocess_ = true;
  }

  void inTemplate(Token& token) {
    const Tag t = token.tag;
    switch (token.type) {
      case TokenType::characters:
      case TokenType::nullCharacter:
      case TokenType::comment:
      case TokenType::doctype:
        inBody(token);
        return;
      case TokenType::startTag:
        if (isHeadStartTag(t)) {
          inHead(token);
          return;
        }
        switch (t) {
          case Tag::caption:
          case Tag::colgroup:
          case Tag::tbody:
          case Tag::tfoot:
          case Tag::thead:
            switchTemplateMode(Mode::inTable);
            return;
          case Tag::col:
            switchTemplateMode(Mode::inColumnGroup);
            return;
          case Tag::tr:
            switchTemplateMode(Mode::inTableBody);
            return;
          case Tag::td:
          case Tag::th:
            switchTemplateMode(Mode::inRow);
            return;
          default:
            // Any other start tag switches the template to body rules.
            switchTemplateMode(Mode::inBody);
            return;
        }
      case TokenType::endTag:
        // Other end tags are ignored.
        if (t == Tag::template_) inHead(token);
        return;
      case TokenType::eof:
        // At the end each open template closes in turn, eof being reprocessed until none is open.
        if (!hasOpen(Tag::template_)) return;
        popUntil(Tag::template_);
        clearFormattingToMarker();
        templateModes_.pop_back();
        resetInsertionMode();
        reprocess_ = true;
        return;
    }
  }

  Fragment& f_;
  std::size_t work_ = 0;
  // Holds a reference to work_, declared before it.
  Tokenizer tokenizer_;
  bool scripting_;
  std::size_t budget_;
  std::size_t cloneBudget_;
  std::size_t cloneOutput_ = 0;
  std::vector<std::uint32_t> open_;
  // One byte per node: 1 while it is on open_.
  std::vector<std::uint8_t> openFlags_;
  // Open HTML elements per tag, for hasOpen.
  std::array<std::uint32_t, static_cast<std::size_t>(Tag::count_)> openCount_{};
  // The list of active formatting elements: node ids and kMarker entries.
  std::vector<std::uint32_t> formatting_;
  // One mode per open template, the innermost last.
  std::vector<Mode> templateModes_;
  std::unordered_map<std::uint32_t, std::uint32_t> selectedContent_;  // select -> its selectedcontent
  std::unordered_map<std::uint32_t, std::uint32_t> selectedOption_;   // select -> its selected option
  // Characters gathered by inTableText.
  std::string pendingTableText_;
  Mode mode_ = Mode::inBody;
  // The mode to return to after text or table text mode.
  Mode originalMode_ = Mode::inBody;
  // The form pointer outside templates; kNoNode when unset.
  std::uint32_t form_ = kNoNode;
  bool reprocess_ = false;
  // Set by pre, listing and textarea; consumed by the next token.
  bool skipNewline_ = false;
  // Set only around inTableAnythingElse and foster parented table text; read by appropriatePlace.
  bool fosterParenting_ = false;
};

}  // namespace

Tag tagOfName(std::string_view lowerName) {
  // Open addressing on a small hash of the length and three letters.
  constexpr std::size_t kSlots = 1024;
  const auto hash = [](std::string_view name) {
    // Example: "br" hashes to (2*131 + 98*31 + 114*7 + 114) % 1024 = 4212 % 1024 = 116.
    return (name.size() * 131 + static_cast<unsigned char>(name[0]) * 31 +
            static_cast<unsigned char>(name[name.size() / 2]) * 7 + static_cast<unsigned char>(name.back())) %
           kSlots;
  };
  // Built once, on first use; linear probing puts each name in the next free slot. A value of 0
  // marks an empty slot, which is why kTagNames[0], the empty name, is not stored.
  static const std::array<std::uint8_t, kSlots> table = [&] {
    std::array<std::uint8_t, kSlots> slots{};
    for (std::size_t i = 1; i < std::size(kTagNames); ++i) {
      std::size_t slot = hash(kTagNames[i]);
      while (slots[slot] != 0) slot = (slot + 1) % kSlots;
      slots[slot] = static_cast<std::uint8_t>(i);
    }
    return slots;
  }();
  // No name in kTagNames is longer than 14 bytes ("annotation-xml"); the empty check also keeps
  // hash from reading name[0] of an empty name.
  if (lowerName.empty() || lowerName.size() > 14) return Tag::other;
  // Probing ends at the first empty slot; the table has more slots than names, so one always
  // exists.
  for (std::size_t slot = hash(lowerName);; slot = (slot + 1) % kSlots) {
    const std::uint8_t entry = table[slot];
    if (entry == 0) return Tag::other;
    if (kTagNames[entry] == lowerName) return static_cast<Tag>(entry);
  }
}

}  // namespace velmorin::html5

namespace velmorin::html5 {

// Joins all pieces of a text or comment node into one string.
std::string Fragment::text(const Node& node) const {
  std::string out;
  forEachPiece(node, [&](std::string_view piece) { out.append(piece); });
  return out;
}

// Only attributes with no namespace match, so xlink:href is not found as "href"; the first match
// is returned.
std::optional<std::string_view> Fragment::attribute(const Node& element, std::string_view localName) const {
  for (std::uint32_t i = 0; i < element.attributesCount; ++i) {
    const Attribute& a = attributes[element.attributesBegin + i];
    if (a.ns == AttributeNamespace::none && name(a) == localName) return value(a);
  }
  return std::nullopt;
}

// Gives the element a new attribute range at the end of the list, with the texts appended to
// chars; the old attribute entries stay in the arrays.
void Fragment::setAttributes(std::uint32_t element, const std::vector<std::pair<std::string, std::string>>& list) {
  Node& e = nodes[element];
  e.attributesBegin = static_cast<std::uint32_t>(attributes.size());
  e.attributesCount = static_cast<std::uint32_t>(list.size());
  for (const auto& [n, v] : list) {
    Attribute a;
    a.nameBegin = static_cast<std::uint32_t>(chars.size());
    chars += n;
    a.nameLength = static_cast<std::uint32_t>(n.size());
    a.valueBegin = static_cast<std::uint32_t>(chars.size());
    chars += v;
    a.valueLength = static_cast<std::uint32_t>(v.size());
    attributes.push_back(a);
  }
}

Fragment parseFragment(std::string_view html, const ParseOptions& options) {
  std::string normalized;
  normalizeInput(html, normalized);
  // `normalized` stays empty when nothing needed changing, and the original view is parsed then.
  if (!normalized.empty()) html = normalized;
  Fragment fragment;
  // The reserves are estimates: about one node per 12 input bytes, and chars a little above the
  // input size.
  fragment.nodes.reserve(html.size() / 12 + 8);
  fragment.chars.reserve(html.size() + html.size() / 8 + 64);
  // On OverBudget the tree as built so far is returned, with overBudget set.
  try {
    TreeBuilder builder(html, fragment, options);
    builder.run();
  } catch (const OverBudget&) {
    fragment.overBudget = true;
  }
  return fragment;
}

namespace {

// Elements written without content or an end tag.
bool isVoid(const Node& e) {
  return e.ns == Namespace::html && isOneOf(e.tag, Tag::area, Tag::base, Tag::basefont, Tag::bgsound, Tag::br, Tag::col,
                                            Tag::embed, Tag::frame, Tag::hr, Tag::img, Tag::input, Tag::keygen,
                                            Tag::link, Tag::meta, Tag::param, Tag::source, Tag::track, Tag::wbr);
}

// Elements whose text is written unescaped; textarea and title are not among them, so their text
// is escaped.
bool holdsRawText(const Node& e) {
  return e.ns == Namespace::html &&
         isOneOf(e.tag, Tag::style, Tag::script, Tag::xmp, Tag::iframe, Tag::noembed, Tag::noframes, Tag::plaintext);
}

// Bytes that appendEscaped may replace.
constexpr auto kEscapeCandidate = [] {
  std::array<bool, 256> table{};
  // A lookup table, so that appendEscaped passes over all other bytes with one test; 0xC2 is
  // listed as the first byte of U+00A0.
  for (const unsigned char c : {'&', '<', '>', '"', '\r', '\0', '\xC2'}) table[c] = true;
  return table;
}();

// Copies text to `out` in stretches between escapes: &, < and > always, " only in attributes, a
// carriage return as &#13;, C2 A0 as &nbsp;, while a NUL is dropped. Example: a<b gives a&lt;b.
void appendEscaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t done = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kEscapeCandidate[c]) continue;
    std::string_view replacement;
    std::size_t width = 1;
    switch (c) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        // `continue` leaves `done` where it was, so the quote is copied with the next stretch.
        if (!attribute) continue;
        replacement = "&quot;";
        break;
      case '\r':
        replacement = "&#13;";
        break;  // a raw one would read back as a line feed
      case '\0':
        break;  // never in a parsed tree; left out
      default:
        // A C2 not followed by A0 is the start of another character and stays.
        if (i + 1 >= n || static_cast<unsigned char>(text[i + 1]) != 0xA0) continue;
        replacement = "&nbsp;";
        width = 2;
        break;
    }
    out.append(text.substr(done, i - done));
    out.append(replacement);
    done = i + width;
    // i skips the second byte of a two-byte match.
    i += width - 1;
  }
  out.append(text.substr(done));
}

// Comment text that reads back as the same comment.
bool isWritableComment(std::string_view text) {
  // Example: "a-->b" is refused, since the comment would end after "a"; so is ">x", as "<!-->"
  // alone is a complete comment.
  return !text.starts_with('>') && !text.starts_with("->") && text.find("-->") == std::string_view::npos &&
         text.find("--!>") == std::string_view::npos && !text.ends_with("<!-") && !text.ends_with('-');
}

std::string_view attributePrefix(const Attribute& a) {
  // Gives back the prefix adjustAttributes cut off; plain xmlns is not prefixed and gets none.
  if (!a.prefixed) return {};
  switch (a.ns) {
    case AttributeNamespace::xlink:
      return "xlink:";
    case AttributeNamespace::xml:
      return "xml:";
    case AttributeNamespace::xmlns:
      return "xmlns:";
    default:
      return {};
  }
}

}  // namespace

namespace {

// What the parser would do with the written elements, as far as it can differ from inserting
// each one into its written parent: the state of the open elements that its rules look at.
struct OpenState {
  const Node* element = nullptr;  // none: the context element (a div)
  // The number of written elements open, compared with kMaxTreeDepth.
  std::uint32_t depth = 0;
  bool paragraphInButtonScope = false;
  bool linkSinceMarker = false;  // an a element in the list of active formatting elements
  bool nobrInScope = false;
  bool listItemReachable = false;    // the li start tag's walk up the stack finds an li
  bool definitionReachable = false;  // the same for dd and dt
  bool selectInScope = false;
  bool rubyInScope = false;
  // Whether anything has been written inside this element yet; the pre line feed rule depends on
  // it.
  bool wroteChild = false;
};

bool isHtmlTag(const Node* e, Tag tag) { return e != nullptr && e->ns == Namespace::html && e->tag == tag; }
Tag htmlTagOf(const Node* e) { return e != nullptr && e->ns == Namespace::html ? e->tag : Tag::other; }

// Start tags that close an open p in button scope.
bool closesParagraph(Tag tag) {
  return isOneOf(tag, Tag::address, Tag::article, Tag::aside, Tag::blockquote, Tag::center, Tag::details, Tag::dialog,
                 Tag::dir, Tag::div, Tag::dl, Tag::fieldset, Tag::figcaption, Tag::figure, Tag::footer, Tag::header,
                 Tag::hgroup, Tag::main, Tag::menu, Tag::nav, Tag::ol, Tag::p, Tag::search, Tag::section, Tag::summary,
                 Tag::ul, Tag::h1, Tag::h2, Tag::h3, Tag::h4, Tag::h5, Tag::h6, Tag::pre, Tag::listing, Tag::form,
                 Tag::li, Tag::dd, Tag::dt, Tag::plaintext, Tag::table, Tag::hr, Tag::xmp);
}

// True when the parser, reading the start tag of `e` with the open elements `open`, may do
// something else than insert it into the innermost of them.
bool mayReshapeElement(const Fragment& f, const Node& e, const OpenState& open) {
  const Node* p = open.element;
  // Near the depth limit the parser starts to place elements beside their parent, so anything that
  // deep counts as possibly reshaped, with a margin of eight levels.
  if (open.depth + 1 >= kMaxTreeDepth - 8) return true;
  // The namespace the parser gives the element's start tag below `p`.
  const std::string_view name = f.name(e);
  const bool mathText = p != nullptr && isMathText(*p);
  const bool mathGlyph = e.tag == Tag::mglyph || e.tag == Tag::malignmark;
  Namespace expected;
  // Below HTML, integration points and MathML text points (except for mglyph and malignmark), only
  // svg and math start foreign content.
  if (p == nullptr || p->ns == Namespace::html || p->htmlIntegrationPoint || (mathText && !mathGlyph)) {
    expected = name == "svg" ? Namespace::svg : name == "math" ? Namespace::mathml : Namespace::html;
  } else if (mathText) {
    expected = Namespace::mathml;
  } else if (p->ns == Namespace::mathml && p->tag == Tag::annotation_xml && name == "svg") {
    expected = Namespace::svg;
  } else {
    // In foreign content a breakout tag would leave it.
    if (isBreakout(f, e.tag, e.attributesBegin, e.attributesCount)) return true;
    expected = p->ns;
  }
  // An element whose namespace differs from what its written name would get, such as an
  // SVG-namespace div under an HTML div, cannot read back the same.
  if (e.ns != expected) return true;
  // Other foreign elements keep their place.
  if (e.ns != Namespace::html) return false;
  const Tag t = e.tag;
  const Tag pt = htmlTagOf(p);
  // The body rules ignore these tags or give them special handling, so they always count.
  if (isOneOf(t, Tag::template_, Tag::html, Tag::head, Tag::body, Tag::frameset, Tag::frame, Tag::image)) return true;
  if (closesParagraph(t) && open.paragraphInButtonScope) return true;
  // A heading right inside another would close it.
  if (t >= Tag::h1 && t <= Tag::h6 && pt >= Tag::h1 && pt <= Tag::h6) return true;
  if (t == Tag::li && open.listItemReachable) return true;
  if ((t == Tag::dd || t == Tag::dt) && open.definitionReachable) return true;
  if (t == Tag::a && open.linkSinceMarker) return true;
  if (t == Tag::nobr && open.nobrInScope) return true;
  if (t == Tag::select && open.selectInScope) return true;
  // option, optgroup, hr and input close things when a select or option is open: with a select in
  // scope, whenever the current element has an implied end tag (and input always); otherwise when
  // the current element is an option, hr excepted.
  if ((t == Tag::option || t == Tag::optgroup || t == Tag::hr || t == Tag::input) &&
      (open.selectInScope ? isImpliedEndTag(pt) || t == Tag::input : pt == Tag::option && t != Tag::hr)) {
    return true;
  }
  // Ruby parts close implied ends inside a ruby, except rp and rt inside an rtc.
  if (open.rubyInScope && (t == Tag::rb || t == Tag::rtc || t == Tag::rp || t == Tag::rt) && isImpliedEndTag(pt) &&
      !((t == Tag::rp || t == Tag::rt) && pt == Tag::rtc)) {
    return true;
  }
  // Table structure: only the parts the table modes insert where they stand.
  switch (pt) {
    case Tag::table:
      if (!isOneOf(t, Tag::caption, Tag::colgroup, Tag::tbody, Tag::thead, Tag::tfoot)) return true;
      break;
    case Tag::tbody:
    case Tag::thead:
    case Tag::tfoot:
      if (t != Tag::tr) return true;
      break;
    case Tag::tr:
      if (t != Tag::td && t != Tag::th) return true;
      break;
    case Tag::colgroup:
      if (t != Tag::col) return true;
      break;
    default:
      break;
  }
  // And the reverse: table parts stand only where the table modes put them directly.
  if (isOneOf(t, Tag::caption, Tag::colgroup, Tag::tbody, Tag::thead, Tag::tfoot) && pt != Tag::table) return true;
  if (t == Tag::tr && !isOneOf(pt, Tag::tbody, Tag::thead, Tag::tfoot)) return true;
  if ((t == Tag::td || t == Tag::th) && pt != Tag::tr) return true;
  if (t == Tag::col && pt != Tag::colgroup) return true;
  return false;
}

// The state that children of `e` see, derived from its parent's. Button scope boundaries hide p,
// nobr, select and ruby; cells, captions, applet, marquee, object and template start a marker,
// hiding an outer a. The li and dd/dt walks pass through non-special elements and address, div and
// p.
OpenState openedBy(const Fragment& f, const Node& e, const OpenState& parent) {
  (void)f;
  OpenState s = parent;
  s.element = &e;
  s.depth = parent.depth + 1;
  s.wroteChild = false;
  const bool html = e.ns == Namespace::html;
  const Tag t = html ? e.tag : Tag::other;
  if (isScopeBoundary(e, Scope::button)) {
    s.paragraphInButtonScope = false;
    s.nobrInScope = false;
    s.selectInScope = false;
    s.rubyInScope = false;
  }
  if (html && isOneOf(t, Tag::td, Tag::th, Tag::caption, Tag::applet, Tag::marquee, Tag::object, Tag::template_)) {
    s.linkSinceMarker = false;
  }
  // The flags are set after the resets: select is itself a scope boundary, yet its children see it
  // in scope.
  if (t == Tag::p) s.paragraphInButtonScope = true;
  if (t == Tag::a) s.linkSinceMarker = true;
  if (t == Tag::nobr) s.nobrInScope = true;
  if (t == Tag::select) s.selectInScope = true;
  if (t == Tag::ruby) s.rubyInScope = true;
  const bool passes = !isSpecial(e) || isOneOf(t, Tag::address, Tag::div, Tag::p);
  s.listItemReachable = t == Tag::li || (passes && parent.listItemReachable);
  s.definitionReachable = t == Tag::dd || t == Tag::dt || (passes && parent.definitionReachable);
  return s;
}

}  // namespace

// Writes the fragment's children, not the root, as HTML. A stack of frames walks the tree depth
// first, and each written element pushes an OpenState so mayReshapeElement can judge each start
// tag against what the parser would have open. Hooks may replace attributes, drop or unwrap
// elements and turn on comments. Returns nullopt once the output passes `budget`; *mayReshape,
// when given, tells whether the output may read back as a different tree.
std::optional<std::string> serializeFragment(const Fragment& f, const SerializeHooks& hooks, std::size_t budget,
                                             bool* mayReshape) {
  std::string out;
  out.reserve(std::min(budget, f.chars.size() + f.chars.size() / 2 + 64));
  std::vector<WrittenAttribute> attributes;
  std::vector<std::string> qualified;  // storage for prefixed names
  struct Frame {
    std::uint32_t node;
    std::uint32_t next;
    bool written;  // its start tag was written, so its end tag is due
  };
  // The root frame is never written, so neither is its end tag; an empty fragment gives an empty
  // output.
  std::vector<Frame> stack{Frame{0, f.nodes.empty() ? kNoNode : f.nodes[0].firstChild, false}};
  // The written elements that are open, with what the parser would know of them.
  std::vector<OpenState> open{OpenState{}};
  bool reshape = false;
  std::uint32_t plaintext = kNoNode;
  std::size_t plaintextAt = 0;
  std::size_t contentEnd = 0;  // where the last thing other than an end tag ends

  // Every attribute is written double-quoted and escaped; valuePrefix goes before the escaped
  // value as is.
  const auto startTag = [&](const Node& e) {
    out += '<';
    out += f.name(e);
    attributes.clear();
    if (hooks.attributes) {
      hooks.attributes(f, e, attributes);
    } else {
      qualified.clear();
      // Reserving to the attribute count keeps `qualified` from reallocating during the pushes,
      // which would move its strings and break the views already in `attributes`.
      qualified.reserve(e.attributesCount);
      for (std::uint32_t i = 0; i < e.attributesCount; ++i) {
        const Attribute& a = f.attributes[e.attributesBegin + i];
        const std::string_view prefix = attributePrefix(a);
        if (prefix.empty()) {
          attributes.push_back(WrittenAttribute{f.name(a), f.value(a), {}});
        } else {
          qualified.push_back(std::string(prefix) + std::string(f.name(a)));
          attributes.push_back(WrittenAttribute{qualified.back(), f.value(a), {}});
        }
      }
    }
    for (const WrittenAttribute& a : attributes) {
      out += ' ';
      out += a.name;
      out += "=\"";
      out += a.valuePrefix;
      appendEscaped(out, a.value, true);
      out += '"';
    }
    out += '>';
  };

  while (!stack.empty()) {
    // Checked once per step, so the output may pass the budget by one step's worth before the loop
    // notices; the check at the end catches that.
    if (out.size() > budget) return std::nullopt;
    Frame& frame = stack.back();
    // Children done: write the end tag if the start tag was written, and drop its open state.
    if (frame.next == kNoNode) {
      if (frame.written) {
        out += "</";
        out += f.name(f.nodes[frame.node]);
        out += '>';
        open.pop_back();
      }
      stack.pop_back();
      continue;
    }
    const std::uint32_t id = frame.next;
    const Node& child = f.nodes[id];
    // frame.next is advanced first, since the pushes below may reallocate the stack and leave
    // `frame` dangling.
    frame.next = child.next;
    const Node& parent = f.nodes[frame.node];
    const bool parentWritten = frame.written;
    OpenState& state = open.back();
    switch (child.kind) {
      case NodeKind::element: {
        const ElementAction action = hooks.element ? hooks.element(f, child) : ElementAction::write;
        // The element and its content are left out.
        if (action == ElementAction::drop) break;
        if (action == ElementAction::unwrap) {
          // Its content now stands where the element stood, which can read back differently
          // (text in a table is foster parented, a list item closes an open one, ...).
          if (child.firstChild != kNoNode) reshape = true;
          // An unwrapped element gets a frame with `written` false: its children are visited, but
          // no end tag or OpenState is added, and they are judged against the enclosing element's
          // state.
          stack.push_back(Frame{id, child.firstChild, false});
          break;
        }
        if (child.ns == Namespace::html && child.tag == Tag::plaintext && plaintext == kNoNode) {
          // Nothing ends a plaintext element: it is written last, after which the input ends.
          plaintext = id;
          plaintextAt = out.size();
          reshape = true;
          break;
        }
        // Once set, reshape stays true and no further checks are made.
        if (!reshape) reshape = mayReshapeElement(f, child, state);
        state.wroteChild = true;
        startTag(child);
        contentEnd = out.size();
        // Void elements have no content or end tag and push no state.
        if (isVoid(child)) break;
        open.push_back(openedBy(f, child, state));
        stack.push_back(Frame{id, child.firstChild, true});
        break;
      }
      case NodeKind::text: {
        // The pre, textarea and listing check uses the innermost written element.
        const Node* written = state.element;
        const bool raw = parentWritten && holdsRawText(parent);
        bool first = true;
        f.forEachPiece(child, [&](std::string_view piece) {
          if (piece.empty()) return;
          // The parser drops one line feed right after these start tags.
          if (first && !state.wroteChild && piece.front() == '\n' &&
              (isHtmlTag(written, Tag::pre) || isHtmlTag(written, Tag::textarea) || isHtmlTag(written, Tag::listing))) {
            // An extra line feed is written for the parser to drop, so the text's own leading line
            // feed survives: text "\nx" in a pre is written as "<pre>\n\nx".
            out += '\n';
          }
          first = false;
          state.wroteChild = true;
          // Text other than whitespace written directly in a table part would be foster parented
          // when read back.
          if (!reshape &&
              isOneOf(htmlTagOf(written), Tag::table, Tag::tbody, Tag::thead, Tag::tfoot, Tag::tr, Tag::colgroup) &&
              !isSpaceText(piece)) {
            reshape = true;
          }
          // Raw text elements get their text as is; everything else is escaped.
          if (raw) {
            out += piece;
          } else {
            appendEscaped(out, piece, false);
          }
        });
        contentEnd = out.size();
        break;
      }
      case NodeKind::comment: {
        // Comments are written only when hooks.comments is set, and only those that read back the
        // same.
        if (!hooks.comments) break;
        const std::string text = f.text(child);
        if (!isWritableComment(text)) break;
        out += "<!--";
        out += text;
        out += "-->";
        state.wroteChild = true;
        contentEnd = out.size();
        break;
      }
    }
  }
  if (plaintext != kNoNode) {
    // If only end tags were written after the plaintext element's place, the output is cut back to
    // that place; otherwise the element follows all the rest.
    if (contentEnd <= plaintextAt) out.resize(plaintextAt);
    startTag(f.nodes[plaintext]);
    // Its text, of whatever formatting elements were reopened inside it.
    for (std::uint32_t c = f.nodes[plaintext].firstChild; c != kNoNode;) {
      const Node& n = f.nodes[c];
      // Text goes in raw, since nothing inside plaintext is parsed.
      if (n.kind == NodeKind::text) f.forEachPiece(n, [&](std::string_view piece) { out += piece; });
      if (n.kind == NodeKind::element && n.firstChild != kNoNode) {
        c = n.firstChild;
        continue;
      }
      // Climbs back up to the nearest node with a next sibling, stopping at the plaintext element
      // itself.
      while (c != kNoNode && f.nodes[c].next == kNoNode) {
        c = f.nodes[c].parent;
        if (c == plaintext) c = kNoNode;
      }
      if (c != kNoNode) c = f.nodes[c].next;
    }
  }
  if (mayReshape != nullptr) *mayReshape = reshape;
  // The last step may have passed the budget.
  if (out.size() > budget) return std::nullopt;
  return out;
}

// Writes the tree one node per line: "| " and two spaces per level, text in quotes, comments
// between <!-- and -->, elements with an svg or math prefix and their attributes sorted below
// them. A template's children go one level deeper under a "content" line.
std::string dumpTree(const Fragment& f) {
  std::string out;
  struct Frame {
    std::uint32_t next;
    std::size_t depth;
  };
  // Node 0 is read directly, so the fragment must hold at least the root.
  std::vector<Frame> stack{Frame{f.nodes[0].firstChild, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == kNoNode) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t id = frame.next;
    const std::size_t depth = frame.depth;
    const Node& n = f.nodes[id];
    frame.next = n.next;
    const std::string indent = "| " + std::string(depth * 2, ' ');
    switch (n.kind) {
      case NodeKind::text:
        out += indent + "\"" + f.text(n) + "\"\n";
        break;
      case NodeKind::comment:
        out += indent + "<!-- " + f.text(n) + " -->\n";
        break;
      case NodeKind::element: {
        out += indent + "<";
        if (n.ns == Namespace::svg) out += "svg ";
        if (n.ns == Namespace::mathml) out += "math ";
        out += f.name(n);
        out += ">\n";
        std::vector<std::string> lines;
        for (std::uint32_t i = 0; i < n.attributesCount; ++i) {
          const Attribute& a = f.attributes[n.attributesBegin + i];
          std::string name;
          switch (a.ns) {
            case AttributeNamespace::xlink:
              name = "xlink ";
              break;
            case AttributeNamespace::xml:
              name = "xml ";
              break;
            case AttributeNamespace::xmlns:
              name = "xmlns ";
              break;
            default:
              break;
          }
          name += f.name(a);
          lines.push_back(name + "=\"" + std::string(f.value(a)) + "\"");
        }
        // Whole lines are sorted, so namespaced attributes sort by their "xlink ", "xml " or
        // "xmlns " prefix.
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines) out += indent + "  " + line + "\n";
        std::size_t childDepth = depth + 1;
        if (n.ns == Namespace::html && n.tag == Tag::template_) {
          out += indent + "  content\n";
          childDepth = depth + 2;
        }
        stack.push_back(Frame{n.firstChild, childDepth});
        break;
      }
    }
  }
  return out;
}

}  // namespace velmorin::html5
