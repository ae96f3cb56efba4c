/*
 * Parses an HTML fragment into a flat Fragment. The input is first checked as UTF-8 and its line
 * breaks and control characters are normalised; then a tokenizer writes lower-cased names,
 * attribute values, comment text and decoded text into Fragment::chars. A tree builder then
 * follows the HTML insertion modes for body, table and select content, keeping nodes in
 * Fragment::nodes that refer to each other by index, with the root html element at index 0.
 * TreeBuilder::run pulls one token at a time and may switch the tokenizer into raw text mode after
 * a script, style, title or similar start tag. Whenever input reaches a construct the builder does
 * not model (templates, svg and math, frameset, some misnesting, unterminated markup), decline()
 * throws Declined, which parseFragment turns into an empty optional, so callers get a whole tree
 * or none.
 */
#include "core/html5_fragment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/ecma_text.h"
#include "core/html5_entities.h"

namespace velmorin::html5 {
namespace {

// Thrown when the input reaches something this parser does not reproduce.
struct Declined {};

#ifdef VELMORIN_HTML5_TRACE
// Trace build: prints the line of the decline site, which the builtin default argument takes from
// each call, then throws exactly as the plain version does.
[[noreturn]] void decline(int line = __builtin_LINE()) {
  std::fprintf(stderr, "declined at line %d\n", line);
  throw Declined{};
}
#else
// Every decline unwinds to parseFragment, which then returns no fragment; nothing built so far is
// kept.
[[noreturn]] void decline() { throw Declined{}; }
#endif

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
// Only A to Z change; bytes of multi-byte UTF-8 sequences and all other ASCII pass through
// unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Carriage return is absent because normalizeInput has already turned every CR in the input into
// LF.
bool isTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
// White space in text: the tokenizer's, and carriage returns that character references make.
bool isTextSpace(char c) { return isTagSpace(c) || c == '\r'; }

using ecma::appendUtf8;

// Appends text[begin, end) with ASCII letters in lower case.
void appendLower(std::string& out, std::string_view text, std::size_t begin, std::size_t end) {
  // Lower-cases only the bytes appended now, starting at the old end of `out`, so its earlier
  // contents are untouched.
  const std::size_t at = out.size();
  out.append(text.substr(begin, end - begin));
  for (std::size_t i = at; i < out.size(); ++i) {
    const char c = out[i];
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
}

// Characters that end a tag or attribute name.
bool endsName(char c) { return isTagSpace(c) || c == '/' || c == '>'; }

// The position of the first of two bytes in `text` from `pos`, or npos.
std::size_t findEither(std::string_view text, std::size_t pos, char a, char b) {
  // Lets callers copy a whole run of ordinary text or value bytes in one append instead of byte by
  // byte.
  const char* data = text.data();
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (data[i] == a || data[i] == b) return i;
  }
  return std::string_view::npos;
}

// U+FDD0 to U+FDEF, plus every code point whose low 16 bits are FFFE or FFFF, such as U+FFFE,
// U+FFFF and U+1FFFF.
bool isNoncharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// The input stream as the tokenizer reads it: line breaks as line feeds, and control characters
// (other than white space) and noncharacters as U+FFFD, as the general parser reads them. False
// for NUL and for bytes that are not UTF-8 (the general parser's handling of those is its own).
// `out` is left empty when the input needs no change.
bool normalizeInput(std::string_view text, std::string& out) {
  // Unsigned bytes so comparisons against 0x80 and above work; `done` marks how far the input has
  // been copied, so untouched stretches are copied in one append.
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* done = begin;  // copied to `out` up to here
  // Copies the untouched bytes since `done`, then the replacement, and moves `done` past the
  // replaced sequence; callers resume at `done`. Reserves once, on the first replacement, with
  // slack because a one-byte control character grows to a three-byte replacement.
  const auto replace = [&](const unsigned char* at, std::size_t length, std::string_view with) {
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(reinterpret_cast<const char*>(done), static_cast<std::size_t>(at - done));
    out.append(with);
    done = at + length;
  };
  for (const auto* p = begin; p < end;) {
    // Runs of printable ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHigh = 0x8080808080808080u;
      // A high bit in the result means at least one of the eight bytes is below 0x20 (first term),
      // is 0x7F (adding one carries it into the high bit) or is 0x80 or above (x itself); the loop
      // then stops and the per-byte checks below handle those bytes.
      if ((((x - kOnes * 0x20) & ~x) | (x + kOnes) | x) & kHigh) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    // ASCII: printable bytes, tab, LF and FF pass; CR, the other C0 controls and DEL are
    // rewritten; NUL rejects the whole input.
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7F) {
        ++p;
      } else if (c == '\t' || c == '\n' || c == '\f') {
        ++p;
      } else if (c == '\r') {
        // CR LF and a lone CR each become one LF: "a\r\nb" and "a\rb" both give "a\nb".
        replace(p, p + 1 < end && p[1] == '\n' ? 2 : 1, "\n");
        p = done;
      } else if (c == 0) {
        // NUL fails the whole call, and parseFragment then returns no fragment.
        return false;
      } else {
        // The other C0 controls and DEL (0x7F) become U+FFFD.
        replace(p, 1, "\xEF\xBF\xBD");
        p = done;
      }
      continue;
    }
    char32_t code;
    int length;
    // The lead byte gives the sequence length and its payload bits; 0x80 to 0xC1 and 0xF5 to 0xFF
    // are not accepted as leads, so overlong two-byte forms never start here.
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
      return false;
    }
    // A sequence cut off by the end of input.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      // Each trailing byte must be 10xxxxxx; its six low bits are shifted in.
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // Overlong three- and four-byte forms, values past U+10FFFF and UTF-16 surrogates are
    // rejected; for example E0 80 80 decodes to 0, below 0x800, so the input fails.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    // A valid two-byte sequence gives at least U+0080, so code < 0xA0 here means U+0080 to U+009F;
    // those and noncharacters become U+FFFD, for example the pair C2 85.
    if (code < 0xA0 || isNoncharacter(code)) {
      replace(p, static_cast<std::size_t>(length), "\xEF\xBF\xBD");
      p = done;
      continue;
    }
    p += length;
  }
  // When nothing was replaced `out` stays empty and the caller keeps its original view; otherwise
  // the tail after the last replacement completes the copy.
  if (!out.empty() || done != begin) out.append(reinterpret_cast<const char*>(done), static_cast<std::size_t>(end - done));
  return true;
}

// Code points that numeric references in the 0x80-0x9F range stand for.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// ---------------------------------------------------------------------------------------------
// Tokenizer.

enum class TokenType : std::uint8_t { characters, startTag, endTag, comment, doctype, eof };

// One token, reset to defaults at the start of each Tokenizer::next. Tag names and comment text
// are not held here but as offsets into Fragment::chars, in nameBegin and nameLength, and a tag's
// attributes are its run attributesBegin/attributesCount in Fragment::attributes. `text` is set
// only for character tokens; it views the tokenizer's text_ buffer and stays valid until the next
// call to next().
struct Token {
  TokenType type = TokenType::eof;
  // Stays GUMBO_TAG_UNKNOWN for non-tag tokens and for names gumbo does not know; the tree builder
  // then keeps the name through nameBegin.
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::uint32_t nameBegin = 0;  // start and end tags: the lower-cased name in Fragment::chars
  std::uint32_t nameLength = 0;
  std::uint32_t attributesBegin = 0;
  std::uint32_t attributesCount = 0;
  bool selfClosing = false;
  std::string_view text;  // characters and comments
};

// data is ordinary markup; the other values make next() read raw text up to the matching end tag.
// Whether character references are decoded there depends on contentTag_ (contentIsRcdata), and
// script additionally gets the "<!--" check in rawText.
enum class Content : std::uint8_t { data, rcdata, rawtext, script };

// Reads the normalised input from pos_ and returns one token per next() call, appending names,
// attribute values and comment text to out_.chars and attributes to out_.attributes as it goes.
// Text and references are gathered in text_, so a run of them forms one characters token that ends
// where markup starts. After setContent the following call reads raw text instead, then returns to
// data mode by itself.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, Fragment& out) : in_(input), out_(out) {}

  // Raw text of the element just opened, up to its end tag.
  void setContent(Content content, GumboTag tag) {
    // Called right after a start tag token is consumed and before the following next(); the tag
    // names the end tag that ends the raw text.
    content_ = content;
    contentTag_ = tag;
  }

  void next(Token& token) {
    // Reset so tag, attributes, selfClosing and text from the previous token cannot leak into this
    // one.
    token = Token{};
    if (content_ != Content::data) {
      rawText(token);
      return;
    }
    // Reused buffer: the previous characters token's view into it stops being valid here.
    text_.clear();
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '<') {
        if (pos_ + 1 < in_.size()) {
          const char n = in_[pos_ + 1];
          // Only these can begin markup; "<" before anything else, or as the last byte, is literal
          // text, so "a < b" stays text.
          if (isAsciiAlpha(n) || n == '/' || n == '!' || n == '?') {
            // Pending text is returned first; pos_ still points at "<", so the markup is read on
            // the next call.
            if (!text_.empty()) break;
            if (markup(token)) return;
            continue;  // "</>" makes no token
          }
        }
        text_ += '<';
        ++pos_;
      } else if (c == '&') {
        ++pos_;
        characterReference(text_, 0);
      } else {
        // Copies up to the next "<" or "&" in one append.
        const std::size_t stop = findEither(in_, pos_, '<', '&');
        const std::size_t end = stop == std::string_view::npos ? in_.size() : stop;
        text_.append(in_.substr(pos_, end - pos_));
        pos_ = end;
      }
    }
    if (!text_.empty()) {
      token.type = TokenType::characters;
      token.text = text_;
      return;
    }
    // No text was gathered and the input is used up.
    token.type = TokenType::eof;
  }

 private:
  // At "<" followed by a letter, "/", "!" or "?". False when nothing was emitted ("</>").
  bool markup(Token& token) {
    const char n = in_[pos_ + 1];
    if (isAsciiAlpha(n)) {
      pos_ += 1;
      tag(token, TokenType::startTag);
      return true;
    }
    if (n == '/') {
      if (pos_ + 2 >= in_.size()) decline();  // "</" at the end
      const char m = in_[pos_ + 2];
      if (isAsciiAlpha(m)) {
        pos_ += 2;
        tag(token, TokenType::endTag);
        return true;
      }
      // "</>" is skipped with no token.
      if (m == '>') {
        pos_ += 3;
        return false;
      }
      // "</" followed by anything but a letter or ">" starts a bogus comment at that character:
      // "</ x>" gives the comment " x".
      pos_ += 2;
      bogusComment(token);
      return true;
    }
    if (n == '?') {
      // The "?" stays as the comment's first character: "<?xml?>" gives the comment "?xml?".
      pos_ += 1;
      bogusComment(token);
      return true;
    }
    // "<!"
    const std::string_view rest = in_.substr(pos_ + 2);
    if (rest.starts_with("--")) {
      comment(token);
      return true;
    }
    // "doctype" in any ASCII case; everything up to the next ">" is skipped and nothing of it is
    // kept, and every insertion mode ignores the token.
    if (rest.size() >= 7 && std::equal(rest.begin(), rest.begin() + 7, "doctype", [](char a, char b) {
          return asciiLower(a) == b;
        })) {
      const std::size_t close = in_.find('>', pos_);
      if (close == std::string_view::npos) decline();
      pos_ = close + 1;
      token.type = TokenType::doctype;
      return true;
    }
    // CDATA sections decline; any other "<!" starts a bogus comment after the "!".
    if (rest.starts_with("[CDATA[")) decline();
    pos_ += 2;
    bogusComment(token);
    return true;
  }

  // Text up to the next ">" as a comment.
  void bogusComment(Token& token) {
    // Unterminated bogus comments decline; the text goes to out_.chars with its offset in
    // nameBegin, as for proper comments.
    const std::size_t close = in_.find('>', pos_);
    if (close == std::string_view::npos) decline();
    const std::size_t begin = out_.chars.size();
    out_.chars.append(in_.substr(pos_, close - pos_));
    token.type = TokenType::comment;
    token.nameBegin = static_cast<std::uint32_t>(begin);
    token.nameLength = static_cast<std::uint32_t>(close - pos_);
    pos_ = close + 1;
  }

  // "<!--": the text up to the first "-->"; "<!-->" and "<!--->" are empty comments. Comments
  // whose text holds "--!" (which can end a comment early) are left to the general parser.
  void comment(Token& token) {
    // body is the first byte after "<!--"; when the input ends there, rest is empty, the search
    // below fails and the parse declines.
    const std::size_t body = pos_ + 4;
    token.type = TokenType::comment;
    token.nameBegin = static_cast<std::uint32_t>(out_.chars.size());
    token.nameLength = 0;
    const std::string_view rest = in_.substr(std::min(body, in_.size()));
    if (rest.starts_with('>') || rest.starts_with("->")) {
      // "<!-->" consumes one byte past body and "<!--->" two; both leave nameLength at 0.
      pos_ = body + (rest[0] == '>' ? 1 : 2);
      return;
    }
    // For "<!-- a -->" the text is " a " and pos_ moves past "-->".
    const std::size_t finish = in_.find("-->", body);
    if (finish == std::string_view::npos) decline();
    const std::string_view text = in_.substr(body, finish - body);
    if (text.find("--!") != std::string_view::npos) decline();
    token.nameLength = static_cast<std::uint32_t>(text.size());
    out_.chars.append(text);
    pos_ = finish + 3;
  }

  // A start or end tag whose name starts at pos_.
  void tag(Token& token, TokenType type) {
    token.type = type;
    const std::size_t nameStart = pos_;
    while (pos_ < in_.size() && !endsName(in_[pos_])) ++pos_;
    // A tag name reaching the end of input declines, as do the unterminated attribute cases below,
    // so an incomplete tag is never emitted.
    if (pos_ >= in_.size()) decline();
    token.nameBegin = static_cast<std::uint32_t>(out_.chars.size());
    appendLower(out_.chars, in_, nameStart, pos_);
    // Lower-casing keeps the byte count, so this equals the number of bytes just appended.
    token.nameLength = static_cast<std::uint32_t>(pos_ - nameStart);
    token.tag = gumbo_tagn_enum(out_.chars.data() + token.nameBegin, token.nameLength);
    // The general parser writes other elements' names from the source text, before its input
    // stream replaced control characters; names beyond ASCII are left to it.
    if (token.tag == GUMBO_TAG_UNKNOWN) {
      for (std::size_t i = nameStart; i < pos_; ++i) {
        if (static_cast<unsigned char>(in_[i]) >= 0x80) decline();
      }
    }
    token.attributesBegin = static_cast<std::uint32_t>(out_.attributes.size());
    // kNoCarry means the next attribute name starts fresh at the end of out_.chars.
    constexpr std::uint32_t kNoCarry = UINT32_MAX;
    std::uint32_t carriedName = kNoCarry;

    // Attributes.
    while (true) {
      while (pos_ < in_.size() && isTagSpace(in_[pos_])) ++pos_;
      // The input ended inside the tag.
      if (pos_ >= in_.size()) decline();
      char c = in_[pos_];
      if (c == '>') {
        ++pos_;
        break;
      }
      // A "/" directly before ">" ends the tag and sets selfClosing; a "/" followed by anything
      // else is skipped below.
      if (c == '/') {
        ++pos_;
        if (pos_ >= in_.size()) decline();
        if (in_[pos_] == '>') {
          ++pos_;
          token.selfClosing = true;
          break;
        }
        continue;  // a stray "/" is skipped
      }
      // Attribute name: the first character is part of it whatever it is.
      Attribute attribute{};
      // After a repeated valueless attribute, this name starts where that one's did; nothing was
      // appended after it, so the new name continues it in out_.chars.
      attribute.nameBegin =
          carriedName != kNoCarry ? carriedName : static_cast<std::uint32_t>(out_.chars.size());
      carriedName = kNoCarry;
      const std::size_t attributeNameStart = pos_;
      // The first byte is taken unconditionally, so a name may start with "=" or a quote: "<a =x>"
      // gives an attribute named "=x".
      ++pos_;
      while (pos_ < in_.size() && !endsName(in_[pos_]) && in_[pos_] != '=') ++pos_;
      appendLower(out_.chars, in_, attributeNameStart, pos_);
      attribute.nameLength = static_cast<std::uint32_t>(out_.chars.size() - attribute.nameBegin);
      while (pos_ < in_.size() && isTagSpace(in_[pos_])) ++pos_;
      if (pos_ >= in_.size()) decline();
      // Set even without a value, so valueLength comes out as 0 for a bare attribute.
      attribute.valueBegin = static_cast<std::uint32_t>(out_.chars.size());
      const bool hadValue = in_[pos_] == '=';
      if (hadValue) {
        ++pos_;
        while (pos_ < in_.size() && isTagSpace(in_[pos_])) ++pos_;
        if (pos_ >= in_.size()) decline();
        c = in_[pos_];
        // Quoted value: ends at the same quote; "&" starts a reference, everything else is copied
        // in runs.
        if (c == '"' || c == '\'') {
          const char quote = c;
          ++pos_;
          while (true) {
            // An unterminated quoted value declines.
            if (pos_ >= in_.size()) decline();
            c = in_[pos_];
            if (c == quote) {
              ++pos_;
              break;
            }
            if (c == '&') {
              ++pos_;
              // Passing the quote makes a "&" right before the closing quote stay literal.
              characterReference(out_.chars, quote);
            } else {
              const std::size_t stop = findEither(in_, pos_, quote, '&');
              // Neither the quote nor "&" lies ahead, so the value cannot end.
              if (stop == std::string_view::npos) decline();
              out_.chars.append(in_.substr(pos_, stop - pos_));
              pos_ = stop;
            }
          }
          // After a quoted value: anything but space, "/" or ">" starts the next attribute.
        } else if (c == '>') {
          // Empty value.
        } else {
          // Unquoted value: it ends only at white space or ">", so quotes, "=", "<" and "/" are
          // value bytes; "a=b/>" gives the value "b/".
          while (true) {
            if (pos_ >= in_.size()) decline();
            c = in_[pos_];
            if (isTagSpace(c) || c == '>') break;
            if (c == '&') {
              ++pos_;
              characterReference(out_.chars, '>');
            } else {
              const std::size_t start = pos_;
              while (pos_ < in_.size() && !isTagSpace(in_[pos_]) && in_[pos_] != '>' && in_[pos_] != '&') ++pos_;
              out_.chars.append(in_.substr(start, pos_ - start));
            }
          }
        }
      }
      attribute.valueLength = static_cast<std::uint32_t>(out_.chars.size() - attribute.valueBegin);
      // A repeated name is dropped. Without a value, the general parser keeps its name and
      // the next attribute's name continues it ("a=1 a b" reads as a and ab).
      const std::string_view name(out_.chars.data() + attribute.nameBegin, attribute.nameLength);
      bool repeated = false;
      // Compared by exact lower-cased name with every attribute already kept for this tag.
      for (std::size_t i = token.attributesBegin; i < out_.attributes.size(); ++i) {
        const Attribute& earlier = out_.attributes[i];
        if (std::string_view(out_.chars.data() + earlier.nameBegin, earlier.nameLength) == name) {
          repeated = true;
          break;
        }
      }
      // The first occurrence wins; a later duplicate's name and value bytes stay in out_.chars but
      // nothing refers to them.
      if (!repeated) {
        out_.attributes.push_back(attribute);
      } else if (!hadValue) {
        // Only a valueless duplicate carries its name on; a duplicate with a value is simply
        // dropped.
        carriedName = attribute.nameBegin;
      }
    }
    token.attributesCount = static_cast<std::uint32_t>(out_.attributes.size() - token.attributesBegin);
    // End tags keep no attributes: they are parsed so the tag ends in the right place, then
    // removed from out_.attributes while their bytes stay in chars.
    if (type == TokenType::endTag) {
      out_.attributes.resize(token.attributesBegin);
      token.attributesCount = 0;
    }
  }

  // After "&": appends the reference's text, or the "&" itself when there is none. `allowed` is
  // the quote of an attribute value ('>' for unquoted values, 0 outside attributes).
  void characterReference(std::string& out, char allowed) {
    // At the end of input, before white space, "<", another "&", or the closing quote of the
    // current value, the "&" stays literal.
    if (pos_ >= in_.size()) {
      out += '&';
      return;
    }
    const char c = in_[pos_];
    if (isTagSpace(c) || c == '<' || c == '&' || (allowed != 0 && allowed != '>' && c == allowed)) {
      out += '&';
      return;
    }
    if (c == '#') {
      numericReference(out);
      return;
    }
    // Names are scanned as ASCII letters and digits; a run of 40 or more declines instead of being
    // looked up.
    std::size_t end = pos_;
    while (end < in_.size() && isAsciiAlnum(in_[end]) && end - pos_ < 40) ++end;
    if (end - pos_ >= 40) decline();
    const std::string_view run = in_.substr(pos_, end - pos_);
    if (run.empty()) {
      out += '&';
      return;
    }
    // With a ";" right after the run, the whole run plus ";" is tried first, so a full name with
    // its semicolon wins over any shorter prefix.
    if (end < in_.size() && in_[end] == ';') {
      std::string withSemicolon(run);
      withSemicolon += ';';
      if (const auto text = namedCharacterReference(withSemicolon)) {
        appendReferenceText(out, *text);
        pos_ = end + 1;
        return;
      }
    }
    // The longest name without a semicolon that starts the run.
    for (std::size_t length = std::min<std::size_t>(run.size(), 8); length > 0; --length) {
      const auto text = namedCharacterReference(run.substr(0, length));
      if (!text) continue;
      const std::size_t after = pos_ + length;
      // In an attribute value a semicolon-less match followed by a letter, digit or "=" is left as
      // text: "&" is written and pos_ stays, so the run is then copied as ordinary value bytes.
      if (allowed != 0 && after < in_.size() && (isAsciiAlnum(in_[after]) || in_[after] == '=')) {
        out += '&';
        return;
      }
      appendReferenceText(out, *text);
      pos_ = after;
      return;
    }
    // No prefix matched: the "&" is literal and the run is read afterwards as ordinary text.
    out += '&';
  }

  // An expansion holding a control character other than text white space declines rather than
  // being inserted.
  static void appendReferenceText(std::string& out, std::string_view text) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 && !isTextSpace(c)) decline();
    }
    out.append(text);
  }

  void numericReference(std::string& out) {
    // pos_ is at "#"; an "x" or "X" after it selects hexadecimal digits.
    std::size_t p = pos_ + 1;
    const bool hex = p < in_.size() && (in_[p] == 'x' || in_[p] == 'X');
    if (hex) ++p;
    const std::size_t digitsStart = p;
    std::uint64_t value = 0;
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
      value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
      // Checked after every digit, so value stays at most 0x10FFFF * 16 + 15 and cannot overflow;
      // larger references such as "&#x110000;" decline.
      if (value > 0x10FFFF) decline();
      ++p;
    }
    if (p == digitsStart) {
      out += '&';  // "&#" or "&#x" without digits stays as it is
      return;
    }
    // The semicolon is optional and consumed when present: "&#65x" gives "A" followed by the text
    // "x".
    if (p < in_.size() && in_[p] == ';') ++p;
    char32_t code = static_cast<char32_t>(value);
    // References to 0x80 to 0x9F are looked up in kC1Replacements at index code - 0x80; a zero
    // entry declines.
    if (code >= 0x80 && code <= 0x9F) {
      code = kC1Replacements[code - 0x80];
      if (code == 0) decline();
    } else if ((code < 0x20 && !isTextSpace(static_cast<char>(code))) || code == 0x7F ||
               (code >= 0xD800 && code <= 0xDFFF) || isNoncharacter(code)) {
      // Zero and other C0 controls except text white space, DEL, surrogates and noncharacters
      // decline; "&#13;" is accepted and inserts a CR, which isTextSpace allows for.
      decline();
    }
    appendUtf8(out, code);
    pos_ = p;
  }

  // The text of a raw text, RCDATA or script element up to its end tag (which the next call
  // reads as an ordinary end tag).
  void rawText(Token& token) {
    // gumbo gives the lower-case name, which is compared against the input lowered byte by byte.
    const char* name = gumbo_normalized_tagname(contentTag_);
    const std::size_t nameLength = std::strlen(name);
    std::size_t close = pos_;
    while (true) {
      // Each "</" is tried as the end tag: the element's own name in any case followed by white
      // space, "/" or ">"; for style, "</styles>" is skipped while "</STYLE >" ends the text.
      close = in_.find("</", close);
      if (close == std::string_view::npos) break;
      // after must lie inside the input, so a matching name at the very end with nothing after it
      // does not end the text, which then runs to the end of input.
      const std::size_t after = close + 2 + nameLength;
      if (after < in_.size() &&
          std::equal(name, name + nameLength, in_.begin() + static_cast<std::ptrdiff_t>(close + 2),
                     [](char a, char b) { return a == asciiLower(b); }) &&
          (isTagSpace(in_[after]) || in_[after] == '/' || in_[after] == '>')) {
        break;
      }
      close += 2;
    }
    // No end tag found: the raw text runs to the end of input.
    const std::size_t end = close == std::string_view::npos ? in_.size() : close;
    const std::string_view raw = in_.substr(pos_, end - pos_);
    if (content_ == Content::script) {
      // After "<!--", a nested "<script" can hide the end tag; such scripts go to the general parser.
      const std::size_t escape = raw.find("<!--");
      if (escape != std::string_view::npos) {
        for (std::size_t open = raw.find('<', escape + 4); open != std::string_view::npos; open = raw.find('<', open + 1)) {
          if (raw.size() - open >= 7 && std::equal(raw.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                                                   raw.begin() + static_cast<std::ptrdiff_t>(open) + 7, "script",
                                                   [](char a, char b) { return asciiLower(a) == b; })) {
            decline();
          }
        }
      }
    }
    // Back to data mode now, so the end tag or end of input is tokenized normally next, and the
    // recursive call below cannot loop.
    content_ = Content::data;
    text_.clear();
    // title and textarea decode references in their text; other raw text is copied verbatim.
    if (contentIsRcdata()) {
      const std::size_t limit = end;
      while (pos_ < limit) {
        const char c = in_[pos_];
        if (c == '&') {
          ++pos_;
          characterReference(text_, 0);
          // A reference must not consume bytes of the end tag.
          if (pos_ > limit) decline();
        } else {
          text_ += c;
          ++pos_;
        }
      }
    } else {
      text_.append(raw);
      pos_ = end;
    }
    if (close == std::string_view::npos && pos_ >= in_.size()) pos_ = in_.size();
    // Empty raw text gives no characters token: this same call returns the end tag or end of input
    // instead.
    if (text_.empty()) {
      next(token);
      return;
    }
    token.type = TokenType::characters;
    token.text = text_;
  }

  bool contentIsRcdata() const { return contentTag_ == GUMBO_TAG_TITLE || contentTag_ == GUMBO_TAG_TEXTAREA; }

  std::string_view in_;
  Fragment& out_;
  // Read position in in_; every path moves it forward or leaves it.
  std::size_t pos_ = 0;
  // Holds the current characters token's text; Token::text views it.
  std::string text_;
  Content content_ = Content::data;
  GumboTag contentTag_ = GUMBO_TAG_UNKNOWN;
};

// ---------------------------------------------------------------------------------------------
// Tree construction.

enum class Mode : std::uint8_t {
  // The insertion modes modelled here. text is the raw text mode entered by genericText and left
  // at the element's end tag or end of input, returning to originalMode_; inTableText likewise
  // returns to originalMode_.
  inBody, text, inTable, inTableText, inCaption, inColumnGroup, inTableBody, inRow, inCell, inSelect, inSelectInTable
};

// Scope marker in formatting_, one below kNoNode; it names no node, so every scan of formatting_
// tests for it before calling tagOf or at on an entry.
constexpr std::uint32_t kMarker = kNoNode - 1;

template <std::size_t N>
bool tagIn(GumboTag tag, const GumboTag (&tags)[N]) {
  for (const GumboTag t : tags) {
    if (t == tag) return true;
  }
  return false;
}

// Elements that end a scope test: inScope walks open_ from the top and fails at the first of these
// before the target. The list scope adds ol and ul, the button scope adds button, and the table
// scope holds only html and table.
constexpr GumboTag kDefaultScope[] = {GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML,    GUMBO_TAG_TABLE,
                                      GUMBO_TAG_TD,     GUMBO_TAG_TH,      GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT};
constexpr GumboTag kListScope[] = {GUMBO_TAG_APPLET,  GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
                                   GUMBO_TAG_TH,      GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_OL,  GUMBO_TAG_UL};
constexpr GumboTag kButtonScope[] = {GUMBO_TAG_APPLET,  GUMBO_TAG_CAPTION, GUMBO_TAG_HTML,  GUMBO_TAG_TABLE, GUMBO_TAG_TD,
                                     GUMBO_TAG_TH,      GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_BUTTON};
constexpr GumboTag kTableScope[] = {GUMBO_TAG_HTML, GUMBO_TAG_TABLE};

// What generateImpliedEndTags pops from the top of the stack.
constexpr GumboTag kImpliedEnd[] = {GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_LI, GUMBO_TAG_OPTION, GUMBO_TAG_OPTGROUP,
                                    GUMBO_TAG_P,  GUMBO_TAG_RB, GUMBO_TAG_RP, GUMBO_TAG_RT,     GUMBO_TAG_RTC};

constexpr GumboTag kHeadings[] = {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6};

// When the current node has one of these tags and foster insertion is on, new nodes go before the
// table instead of into it.
constexpr GumboTag kTableish[] = {GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD, GUMBO_TAG_TR};

// Special elements stop the li/dd/dt search and any-other-end-tag matching, and the adoption
// agency picks its furthest block among them.
bool isSpecial(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_APPLET: case GUMBO_TAG_AREA: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY: case GUMBO_TAG_BR: case GUMBO_TAG_BUTTON: case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER:
    case GUMBO_TAG_COL: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_MENUITEM: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM: case GUMBO_TAG_FRAME: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
    case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_HR: case GUMBO_TAG_HTML: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_ISINDEX: case GUMBO_TAG_LI: case GUMBO_TAG_LINK:
    case GUMBO_TAG_LISTING: case GUMBO_TAG_MARQUEE: case GUMBO_TAG_MENU: case GUMBO_TAG_META: case GUMBO_TAG_NAV:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PARAM: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_PRE:
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_SECTION: case GUMBO_TAG_SELECT: case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_TD: case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_TH: case GUMBO_TAG_THEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_TR:
    case GUMBO_TAG_UL: case GUMBO_TAG_WBR: case GUMBO_TAG_XMP:
      return true;
    default:
      return false;
  }
}

// True for empty text as well.
bool isSpaceText(std::string_view text) {
  for (const char c : text) {
    if (!isTextSpace(c)) return false;
  }
  return true;
}

// Builds the node tree in out_ from the tokenizer's tokens, keeping the stack of open elements
// (open_), the list of active formatting elements (formatting_), the insertion mode and text not
// yet written (buffer_). Each token goes to the handler for mode_; a handler that sets reprocess_
// has the same Token given to the next handler without reading a new one, so handlers may rewrite
// the token (trim its text, retag it) first. Node::open mirrors membership in open_ and is kept by
// push, pop, removeFromStack and the adoption agency.
class TreeBuilder {
 public:
  // out_ is shared: the tokenizer appends to chars and attributes while the builder appends nodes
  // and text.
  TreeBuilder(std::string_view input, Fragment& out) : out_(out), tokenizer_(input, out) {}

  void run() {
    // Node 0 is the root html element, pushed first; scope walks end at it since html is in every
    // scope list.
    Node root;
    root.tag = GUMBO_TAG_HTML;
    out_.nodes.push_back(root);
    push(0);
    Token token;
    bool done = false;
    while (!done) {
      // A reprocessed token keeps its text view valid because next() has not been called since.
      if (reprocess_) {
        reprocess_ = false;
      } else {
        tokenizer_.next(token);
      }
      done = handleToken(token);
    }
    // Text still buffered is written before the remaining elements are closed.
    flushText();
    while (!open_.empty()) pop();
  }

 private:
  // ----- Nodes.

  std::uint32_t newNode(NodeKind kind, GumboTag tag) {
    // push_back may reallocate out_.nodes, so Node references taken before this call must not be
    // used after it.
    Node node;
    node.kind = kind;
    node.tag = tag;
    out_.nodes.push_back(node);
    return static_cast<std::uint32_t>(out_.nodes.size() - 1);
  }

  Node& at(std::uint32_t id) { return out_.nodes[id]; }

  // Links child as parent's last child; child must not be linked elsewhere, so callers moving a
  // node detach it first.
  void appendChild(std::uint32_t parent, std::uint32_t child) {
    Node& c = at(child);
    Node& p = at(parent);
    c.parent = parent;
    c.prev = p.lastChild;
    c.next = kNoNode;
    if (p.lastChild != kNoNode) {
      at(p.lastChild).next = child;
    } else {
      p.firstChild = child;
    }
    p.lastChild = child;
  }

  // Links child as the previous sibling of `reference` under reference's parent; used to place
  // foster-parented nodes before a table.
  void insertBefore(std::uint32_t reference, std::uint32_t child) {
    const std::uint32_t parent = at(reference).parent;
    Node& c = at(child);
    c.parent = parent;
    c.next = reference;
    c.prev = at(reference).prev;
    if (c.prev != kNoNode) {
      at(c.prev).next = child;
    } else {
      at(parent).firstChild = child;
    }
    at(reference).prev = child;
  }

  // Unlinks child from its parent and siblings; a node without a parent is left as it is.
  void detach(std::uint32_t child) {
    Node& c = at(child);
    if (c.parent == kNoNode) return;
    Node& p = at(c.parent);
    if (c.prev != kNoNode) {
      at(c.prev).next = c.next;
    } else {
      p.firstChild = c.next;
    }
    if (c.next != kNoNode) {
      at(c.next).prev = c.prev;
    } else {
      p.lastChild = c.prev;
    }
    c.parent = c.prev = c.next = kNoNode;
  }

  GumboTag tagOf(std::uint32_t id) const { return out_.nodes[id].tag; }

  // ----- Stack of open elements.

  void push(std::uint32_t id) {
    open_.push_back(id);
    at(id).open = true;
  }

  std::uint32_t current() const { return open_.back(); }

  // Flushes buffered text first, so text inside an element lands in it before it closes: in
  // "<b>x</b>" the text "x" is written into b at this pop.
  std::uint32_t pop() {
    flushText();
    const std::uint32_t id = open_.back();
    open_.pop_back();
    at(id).open = false;
    return id;
  }

  // Removes the topmost occurrence wherever it is, leaving the elements above it open, and flushes
  // no text.
  void removeFromStack(std::uint32_t id) {
    const auto found = std::find(open_.rbegin(), open_.rend(), id);
    if (found == open_.rend()) return;
    open_.erase(std::next(found).base());
    at(id).open = false;
  }

  // -1 when the node is not open.
  int stackIndex(std::uint32_t id) const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (open_[i] == id) return static_cast<int>(i);
    }
    return -1;
  }

  template <std::size_t N>
  bool inScope(GumboTag target, const GumboTag (&scope)[N]) const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      const GumboTag tag = tagOf(open_[i]);
      if (tag == target) return true;
      if (tagIn(tag, scope)) return false;
    }
    return false;
  }

  // Any of h1 to h6 counts as the target.
  bool headingInScope() const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      const GumboTag tag = tagOf(open_[i]);
      if (tagIn(tag, kHeadings)) return true;
      if (tagIn(tag, kDefaultScope)) return false;
    }
    return false;
  }

  // Tests a particular node rather than a tag; used for the form element.
  bool nodeInScope(std::uint32_t id) const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (open_[i] == id) return true;
      if (tagIn(tagOf(open_[i]), kDefaultScope)) return false;
    }
    return false;
  }

  // Pops kImpliedEnd elements from the top, stopping at `except`; callers pass GUMBO_TAG_LAST to
  // stop at none of them.
  void generateImpliedEndTags(GumboTag except) {
    while (tagIn(tagOf(current()), kImpliedEnd) && tagOf(current()) != except) pop();
  }

  // Callers test scope first, so target is open; pops through its topmost occurrence.
  void implicitlyClose(GumboTag target) {
    generateImpliedEndTags(target);
    while (tagOf(current()) != target) pop();
    pop();
  }

  void maybeCloseParagraph() {
    if (inScope(GUMBO_TAG_P, kButtonScope)) implicitlyClose(GUMBO_TAG_P);
  }

  // Pops until the current node has one of the tags or is the root.
  void clearStackTo(std::initializer_list<GumboTag> tags) {
    while (true) {
      const GumboTag tag = tagOf(current());
      if (tag == GUMBO_TAG_HTML || std::find(tags.begin(), tags.end(), tag) != tags.end()) return;
      pop();
    }
  }

  // ----- Text.

  void flushText() {
    // Consecutive character tokens gather in buffer_ and become one text node here, copied into
    // chars; each flush makes a new node even when the previous sibling is text.
    if (buffer_.empty()) return;
    const std::uint32_t id = newNode(NodeKind::text, GUMBO_TAG_UNKNOWN);
    at(id).textBegin = static_cast<std::uint32_t>(out_.chars.size());
    at(id).textLength = static_cast<std::uint32_t>(buffer_.size());
    out_.chars.append(buffer_);
    buffer_.clear();
    // In table context with foster insertion on, text goes in front of the table instead of into a
    // table element.
    if (fosterInsertions_ && tagIn(tagOf(current()), kTableish)) {
      fosterParent(id);
    } else {
      appendChild(current(), id);
    }
  }

  // Looks from the top of open_ down to index 1 for the nearest table and inserts before it; with
  // no table open, the parse declines.
  void fosterParent(std::uint32_t id) {
    for (std::size_t i = open_.size(); i-- > 1;) {
      const std::uint32_t table = open_[i];
      if (tagOf(table) == GUMBO_TAG_TABLE) {
        insertBefore(table, id);
        return;
      }
    }
    decline();
  }

  // Comment nodes reuse the token's offsets into chars, written there by the tokenizer.
  void appendComment(std::uint32_t parent, const Token& token) {
    flushText();
    const std::uint32_t id = newNode(NodeKind::comment, GUMBO_TAG_UNKNOWN);
    at(id).textBegin = token.nameBegin;
    at(id).textLength = token.nameLength;
    appendChild(parent, id);
  }

  // ----- Elements.

  void insertElement(std::uint32_t id, bool reconstructing) {
    // Reconstruction does not flush: pending text, such as foster-parented table text, must land
    // inside the recreated elements when it is flushed afterwards.
    if (!reconstructing) flushText();
    if (fosterInsertions_ && tagIn(tagOf(current()), kTableish)) {
      fosterParent(id);
    } else {
      appendChild(current(), id);
    }
    push(id);
  }

  // Unknown tags keep their name's offset in textBegin/textLength, since the tag enum alone cannot
  // name them.
  std::uint32_t insertFromToken(const Token& token) {
    const std::uint32_t id = newNode(NodeKind::element, token.tag);
    Node& node = at(id);
    node.attributesBegin = token.attributesBegin;
    node.attributesCount = token.attributesCount;
    if (token.tag == GUMBO_TAG_UNKNOWN) {
      node.textBegin = token.nameBegin;
      node.textLength = token.nameLength;
    }
    insertElement(id, false);
    return id;
  }

  // For elements the markup implies; they get no attributes.
  std::uint32_t insertOfTag(GumboTag tag) {
    const std::uint32_t id = newNode(NodeKind::element, tag);
    insertElement(id, false);
    return id;
  }

  // Reads every field before newNode, whose push_back can move `source`; the copy shares the
  // attribute entries instead of duplicating them and starts unlinked and childless.
  std::uint32_t clone(std::uint32_t id) {
    const Node& source = at(id);
    const GumboTag tag = source.tag;
    const std::uint32_t begin = source.attributesBegin;
    const std::uint32_t count = source.attributesCount;
    const std::uint32_t textBegin = source.textBegin;
    const std::uint32_t textLength = source.textLength;
    const std::uint32_t copy = newNode(NodeKind::element, tag);
    Node& node = at(copy);
    node.attributesBegin = begin;
    node.attributesCount = count;
    node.textBegin = textBegin;
    node.textLength = textLength;
    return copy;
  }

  // ----- Active formatting elements.

  bool sameAttributes(std::uint32_t a, std::uint32_t b) const {
    // The same range means the same attributes. Otherwise, with equal counts, each name of a must
    // appear in b with an equal value; names are unique per tag after the tokenizer's duplicate
    // check, so this one-way check plus equal counts shows equality.
    const Node& x = out_.nodes[a];
    const Node& y = out_.nodes[b];
    if (x.attributesBegin == y.attributesBegin && x.attributesCount == y.attributesCount) return true;
    if (x.attributesCount != y.attributesCount) return false;
    for (std::uint32_t i = 0; i < x.attributesCount; ++i) {
      const Attribute& ax = out_.attributes[x.attributesBegin + i];
      bool found = false;
      for (std::uint32_t j = 0; j < y.attributesCount; ++j) {
        const Attribute& ay = out_.attributes[y.attributesBegin + j];
        if (out_.name(ax) == out_.name(ay)) {
          found = out_.value(ax) == out_.value(ay);
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }

  // Before a new entry is added, if three entries after the last marker already have its tag and
  // attributes, the earliest of them is removed, so at most three identical entries remain
  // afterwards.
  void addFormatting(std::uint32_t id) {
    if (id != kMarker) {
      int identical = 0;
      std::size_t earliest = 0;
      for (std::size_t i = formatting_.size(); i-- > 0;) {
        const std::uint32_t other = formatting_[i];
        if (other == kMarker) break;
        if (tagOf(other) == tagOf(id) && sameAttributes(other, id)) {
          ++identical;
          earliest = i;
        }
      }
      if (identical >= 3) formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(earliest));
    }
    formatting_.push_back(id);
  }

  void removeFormatting(std::uint32_t id) {
    const auto found = std::find(formatting_.begin(), formatting_.end(), id);
    if (found != formatting_.end()) formatting_.erase(found);
  }

  int formattingIndex(std::uint32_t id) const {
    for (std::size_t i = 0; i < formatting_.size(); ++i) {
      if (formatting_[i] == id) return static_cast<int>(i);
    }
    return -1;
  }

  // Nothing to do when the last entry is a marker or still open. Otherwise walks back to just
  // after the latest marker or open entry, then for each later entry inserts a clone under the
  // current node, pushes it and puts the clone in the entry. In "<p><b>x</p>y", "</p>" pops b with
  // p, and "y" then goes into a new clone of b.
  void reconstructFormatting() {
    if (formatting_.empty()) return;
    std::size_t i = formatting_.size() - 1;
    std::uint32_t entry = formatting_[i];
    if (entry == kMarker || at(entry).open) return;
    while (true) {
      if (i == 0) break;
      entry = formatting_[--i];
      if (entry == kMarker || at(entry).open) {
        ++i;
        break;
      }
    }
    for (; i < formatting_.size(); ++i) {
      const std::uint32_t copy = clone(formatting_[i]);
      insertElement(copy, true);
      formatting_[i] = copy;
    }
  }

  // Removes entries up to and including the last marker, or all of them when there is none.
  void clearFormattingToMarker() {
    while (!formatting_.empty()) {
      const std::uint32_t entry = formatting_.back();
      formatting_.pop_back();
      if (entry == kMarker) break;
    }
  }

  bool lastAnchorInFormatting(std::size_t& index) const {
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      if (formatting_[i] == kMarker) return false;
      if (tagOf(formatting_[i]) == GUMBO_TAG_A) {
        index = i;
        return true;
      }
    }
    return false;
  }

  // Misnested formatting end tags, as the general parser handles them.
  void adoptionAgency(GumboTag subject) {
    // The current node is the subject but no formatting entry: it is simply popped.
    if (tagOf(current()) == subject && formattingIndex(current()) == -1) {
      pop();
      return;
    }
    // At most eight rounds, each fixing one level of misnesting; "<b>1<p>2</b>3" ends as
    // "<b>1</b><p><b>2</b>3</p>", the second round closing the clone of b.
    for (int outer = 0; outer < 8; ++outer) {
      std::uint32_t formattingNode = kNoNode;
      for (std::size_t j = formatting_.size(); j-- > 0;) {
        const std::uint32_t entry = formatting_[j];
        if (entry == kMarker) return;  // the end tag is ignored
        if (tagOf(entry) == subject) {
          formattingNode = entry;
          break;
        }
      }
      // No entry with this tag: the end tag has no effect.
      if (formattingNode == kNoNode) return;
      const int formattingInStack = stackIndex(formattingNode);
      // An entry whose element is no longer open is dropped from the list.
      if (formattingInStack == -1) {
        removeFormatting(formattingNode);
        return;
      }
      // An entry that is open but out of scope leaves everything as it is.
      if (!inScope(tagOf(formattingNode), kDefaultScope)) return;

      // The furthest block is the first special element above the formatting element in open_.
      std::uint32_t furthestBlock = kNoNode;
      for (std::size_t j = static_cast<std::size_t>(formattingInStack); j < open_.size(); ++j) {
        if (isSpecial(tagOf(open_[j]))) {
          furthestBlock = open_[j];
          break;
        }
      }
      // No special element above it: pops through the formatting element and forgets it; in
      // "<b><i>x</b>" this closes i and b, and i stays in the list to be reconstructed later.
      if (furthestBlock == kNoNode) {
        while (current() != formattingNode) pop();
        pop();
        removeFormatting(formattingNode);
        return;
      }

      // The element just below the formatting element; the root's presence at index 0 keeps the
      // index valid.
      const std::uint32_t commonAncestor = open_[static_cast<std::size_t>(stackIndex(formattingNode) - 1)];
      // Where the new formatting element goes in formatting_.
      int bookmark = formattingIndex(formattingNode);
      std::uint32_t lastNode = furthestBlock;
      int nodeIndex = stackIndex(furthestBlock);
      for (int inner = 1;; ++inner) {
        // The element above the last one looked at (which stays where it was if that one was
        // removed from the stack).
        --nodeIndex;
        std::uint32_t node = open_[static_cast<std::size_t>(nodeIndex)];
        // Reaching the formatting element ends the inner loop.
        if (node == formattingNode) break;
        const int entryIndex = formattingIndex(node);
        // Past the third element the general parser drops formatting elements from the list in
        // a way of its own.
        if (inner > 3 && entryIndex != -1) decline();
        // Elements that are not formatting entries are taken off the stack but stay in the tree.
        if (entryIndex == -1) {
          at(node).open = false;
          open_.erase(open_.begin() + nodeIndex);
          continue;
        }
        // A formatting entry gets a fresh clone that replaces it in the list and on the stack; the
        // old element stays in the tree, closed.
        const std::uint32_t copy = clone(node);
        formatting_[static_cast<std::size_t>(entryIndex)] = copy;
        at(node).open = false;
        open_[static_cast<std::size_t>(nodeIndex)] = copy;
        at(copy).open = true;
        node = copy;
        // On the first kept element, the new formatting element's place moves to just after that
        // element's entry.
        if (lastNode == furthestBlock) bookmark = entryIndex + 1;
        // lastNode, the furthest block at first, moves under the clone.
        detach(lastNode);
        appendChild(node, lastNode);
        lastNode = node;
      }

      // The chain built above goes under the common ancestor, or before the table when the
      // ancestor is a table part.
      detach(lastNode);
      if (tagIn(tagOf(commonAncestor), kTableish)) {
        fosterParent(lastNode);
      } else {
        appendChild(commonAncestor, lastNode);
      }

      // Cloned before `block` is taken below, since newNode can reallocate out_.nodes and leave
      // such a reference dangling.
      const std::uint32_t newFormatting = clone(formattingNode);
      // The furthest block's children move into the new element.
      Node& block = at(furthestBlock);
      const std::uint32_t first = block.firstChild;
      const std::uint32_t last = block.lastChild;
      block.firstChild = block.lastChild = kNoNode;
      at(newFormatting).firstChild = first;
      at(newFormatting).lastChild = last;
      // Only the list ends move; sibling links stay, and each child's parent is rewritten.
      for (std::uint32_t child = first; child != kNoNode; child = at(child).next) at(child).parent = newFormatting;
      appendChild(furthestBlock, newFormatting);

      // The old entry is removed first, so a place after it shifts down by one.
      const int oldIndex = formattingIndex(formattingNode);
      if (oldIndex < bookmark) --bookmark;
      formatting_.erase(formatting_.begin() + oldIndex);
      formatting_.insert(formatting_.begin() + bookmark, newFormatting);

      // The stack loses the old element and gains the new one right after the furthest block.
      removeFromStack(formattingNode);
      const int insertAt = stackIndex(furthestBlock) + 1;
      open_.insert(open_.begin() + insertAt, newFormatting);
      at(newFormatting).open = true;
    }
  }

  // ----- Insertion modes.

  void resetInsertionMode() {
    // Sets mode_ from the topmost open element with a table, select or cell role; reaching the
    // root (i == 0) gives inBody, as does a cell at the root.
    for (std::size_t i = open_.size(); i-- > 0;) {
      const bool last = i == 0;
      switch (tagOf(open_[i])) {
        case GUMBO_TAG_TD: case GUMBO_TAG_TH:
          mode_ = last ? Mode::inBody : Mode::inCell;
          return;
        case GUMBO_TAG_TR: mode_ = Mode::inRow; return;
        case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT: mode_ = Mode::inTableBody; return;
        case GUMBO_TAG_CAPTION: mode_ = Mode::inCaption; return;
        case GUMBO_TAG_COLGROUP: mode_ = Mode::inColumnGroup; return;
        case GUMBO_TAG_TABLE: mode_ = Mode::inTable; return;
        case GUMBO_TAG_HEAD: case GUMBO_TAG_BODY: mode_ = Mode::inBody; return;
        case GUMBO_TAG_SELECT: mode_ = Mode::inSelect; return;
        // decline does not return, so nothing falls through from here.
        case GUMBO_TAG_FRAMESET: decline();
        default:
          if (last) {
            mode_ = Mode::inBody;
            return;
          }
      }
    }
  }

  // Inserts the element, switches the tokenizer to raw text up to its end tag and remembers the
  // mode to return to.
  void genericText(const Token& token, Content content) {
    insertFromToken(token);
    tokenizer_.setContent(content, token.tag);
    originalMode_ = mode_;
    mode_ = Mode::text;
  }

  // Returns true when parsing is finished.
  bool handleToken(Token& token) {
    // After pre, listing or textarea, one leading LF of the very next token is dropped if that
    // token is text; any other token clears the flag, so "<pre>\nx" gives pre the text "x".
    if (ignoreNextLinefeed_ && token.type == TokenType::characters && token.text.starts_with('\n')) {
      ignoreNextLinefeed_ = false;
      token.text.remove_prefix(1);
      if (token.text.empty()) return false;
    }
    ignoreNextLinefeed_ = false;
    switch (mode_) {
      case Mode::inBody: return inBody(token);
      case Mode::text: return inText(token);
      case Mode::inTable: return inTable(token);
      case Mode::inTableText: return inTableText(token);
      case Mode::inCaption: return inCaption(token);
      case Mode::inColumnGroup: return inColumnGroup(token);
      case Mode::inTableBody: return inTableBody(token);
      case Mode::inRow: return inRow(token);
      case Mode::inCell: return inCell(token);
      case Mode::inSelect: return inSelect(token);
      case Mode::inSelectInTable: return inSelectInTable(token);
    }
    return true;
  }

  // Head-type start tags met in body, table or select: the void ones are inserted and closed at
  // once, the others start raw text, and any other tag declines.
  void inHeadStart(const Token& token) {
    switch (token.tag) {
      case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND: case GUMBO_TAG_MENUITEM:
      case GUMBO_TAG_LINK: case GUMBO_TAG_META:
        insertFromToken(token);
        pop();
        return;
      case GUMBO_TAG_TITLE: genericText(token, Content::rcdata); return;
      case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_STYLE: genericText(token, Content::rawtext); return;
      case GUMBO_TAG_SCRIPT: genericText(token, Content::script); return;
      default: decline();
    }
  }

  bool inBody(Token& token) {
    switch (token.type) {
      case TokenType::characters:
        // Reconstruction comes first, so text after a misnested close lands in recreated
        // formatting elements.
        reconstructFormatting();
        buffer_.append(token.text);
        return false;
      case TokenType::comment: appendComment(current(), token); return false;
      case TokenType::doctype: return false;
      case TokenType::eof: return true;
      case TokenType::startTag: inBodyStart(token); return false;
      case TokenType::endTag: inBodyEnd(token); return false;
    }
    return false;
  }

  void inBodyStart(Token& token) {
    const GumboTag tag = token.tag;
    switch (tag) {
      // html, body and frameset start tags are ignored here, attributes included.
      case GUMBO_TAG_HTML: case GUMBO_TAG_BODY: case GUMBO_TAG_FRAMESET:
        return;
      case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND: case GUMBO_TAG_MENUITEM:
      case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE: case GUMBO_TAG_TITLE:
        inHeadStart(token);
        return;
      case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV: case GUMBO_TAG_DL:
      case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
      case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_MAIN: case GUMBO_TAG_MENU: case GUMBO_TAG_NAV:
      case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_SECTION: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_UL:
        maybeCloseParagraph();
        insertFromToken(token);
        return;
      case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        maybeCloseParagraph();
        // A heading directly inside a heading is closed first: "<h1>a<h2>b" gives two sibling
        // headings.
        if (tagIn(tagOf(current()), kHeadings)) pop();
        insertFromToken(token);
        return;
      case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING:
        maybeCloseParagraph();
        insertFromToken(token);
        ignoreNextLinefeed_ = true;
        return;
      case GUMBO_TAG_FORM:
        // While a form is recorded, another form start tag is ignored.
        if (formElement_ != kNoNode) return;
        maybeCloseParagraph();
        formElement_ = insertFromToken(token);
        return;
      case GUMBO_TAG_LI: case GUMBO_TAG_DD: case GUMBO_TAG_DT: {
        const bool li = tag == GUMBO_TAG_LI;
        // Walks down the stack: an open li (or dd/dt) is closed with everything above it, and the
        // search stops at special elements other than address, div and p; "<li>a<li>b" gives two
        // sibling items.
        for (std::size_t i = open_.size(); i-- > 0;) {
          const GumboTag t = tagOf(open_[i]);
          const bool listTag = li ? t == GUMBO_TAG_LI : (t == GUMBO_TAG_DD || t == GUMBO_TAG_DT);
          if (listTag) {
            implicitlyClose(t);
            break;
          }
          if (isSpecial(t) && t != GUMBO_TAG_ADDRESS && t != GUMBO_TAG_DIV && t != GUMBO_TAG_P) break;
        }
        maybeCloseParagraph();
        insertFromToken(token);
        return;
      }
      case GUMBO_TAG_BUTTON:
        // A nested button closes the open one and the start tag is reprocessed.
        if (inScope(GUMBO_TAG_BUTTON, kDefaultScope)) {
          implicitlyClose(GUMBO_TAG_BUTTON);
          reprocess_ = true;
          return;
        }
        reconstructFormatting();
        insertFromToken(token);
        return;
      case GUMBO_TAG_A: {
        std::size_t index;
        // An a still in the list after the last marker is closed by the adoption agency first, and
        // taken out of both list and stack if it is still listed afterwards.
        if (lastAnchorInFormatting(index)) {
          adoptionAgency(GUMBO_TAG_A);
          if (lastAnchorInFormatting(index)) {
            const std::uint32_t anchor = formatting_[index];
            formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(index));
            removeFromStack(anchor);
          }
        }
        reconstructFormatting();
        addFormatting(insertFromToken(token));
        return;
      }
      case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_CODE: case GUMBO_TAG_EM: case GUMBO_TAG_FONT:
      case GUMBO_TAG_I: case GUMBO_TAG_S: case GUMBO_TAG_SMALL: case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG:
      case GUMBO_TAG_TT: case GUMBO_TAG_U:
        reconstructFormatting();
        addFormatting(insertFromToken(token));
        return;
      case GUMBO_TAG_NOBR:
        reconstructFormatting();
        // An open nobr in scope is closed by the adoption agency and formatting reconstructed
        // again before the new one is inserted; it is added to the list as current().
        if (inScope(GUMBO_TAG_NOBR, kDefaultScope)) {
          adoptionAgency(GUMBO_TAG_NOBR);
          reconstructFormatting();
        }
        insertFromToken(token);
        addFormatting(current());
        return;
      case GUMBO_TAG_APPLET: case GUMBO_TAG_MARQUEE: case GUMBO_TAG_OBJECT:
        reconstructFormatting();
        insertFromToken(token);
        // The marker keeps formatting from outside these elements from being reconstructed inside
        // them.
        addFormatting(kMarker);
        return;
      case GUMBO_TAG_TABLE:
        maybeCloseParagraph();
        insertFromToken(token);
        mode_ = Mode::inTable;
        return;
      case GUMBO_TAG_AREA: case GUMBO_TAG_BR: case GUMBO_TAG_EMBED: case GUMBO_TAG_IMG: case GUMBO_TAG_IMAGE:
      case GUMBO_TAG_KEYGEN: case GUMBO_TAG_WBR:
        // The token itself is retagged, so the node is an img.
        if (tag == GUMBO_TAG_IMAGE) token.tag = GUMBO_TAG_IMG;
        reconstructFormatting();
        insertFromToken(token);
        pop();
        return;
      case GUMBO_TAG_INPUT:
        reconstructFormatting();
        insertFromToken(token);
        pop();
        return;
      // Inserted and closed without reconstructing formatting.
      case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK:
        insertFromToken(token);
        pop();
        return;
      case GUMBO_TAG_HR:
        maybeCloseParagraph();
        insertFromToken(token);
        pop();
        return;
      // textarea drops a leading LF like pre, but its text is raw RCDATA read by the tokenizer.
      case GUMBO_TAG_TEXTAREA:
        genericText(token, Content::rcdata);
        ignoreNextLinefeed_ = true;
        return;
      case GUMBO_TAG_XMP:
        maybeCloseParagraph();
        reconstructFormatting();
        genericText(token, Content::rawtext);
        return;
      case GUMBO_TAG_IFRAME: case GUMBO_TAG_NOEMBED:
        genericText(token, Content::rawtext);
        return;
      case GUMBO_TAG_SELECT:
        reconstructFormatting();
        insertFromToken(token);
        // The select mode depends on whether it opened in a table context.
        mode_ = mode_ == Mode::inTable || mode_ == Mode::inCaption || mode_ == Mode::inTableBody ||
                        mode_ == Mode::inRow || mode_ == Mode::inCell
                    ? Mode::inSelectInTable
                    : Mode::inSelect;
        return;
      case GUMBO_TAG_OPTION: case GUMBO_TAG_OPTGROUP:
        // An open option is closed before a new option or optgroup.
        if (tagOf(current()) == GUMBO_TAG_OPTION) pop();
        reconstructFormatting();
        insertFromToken(token);
        return;
      // Table parts outside a table are ignored.
      case GUMBO_TAG_CAPTION: case GUMBO_TAG_COL: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_FRAME:
      case GUMBO_TAG_HEAD: case GUMBO_TAG_TBODY: case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT: case GUMBO_TAG_TH:
      case GUMBO_TAG_THEAD: case GUMBO_TAG_TR:
        return;
      // Elements outside the modelled subset decline.
      case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_ISINDEX: case GUMBO_TAG_RB: case GUMBO_TAG_RP: case GUMBO_TAG_RT:
      case GUMBO_TAG_RTC: case GUMBO_TAG_MATH: case GUMBO_TAG_SVG: case GUMBO_TAG_TEMPLATE:
        decline();
      default:
        // Everything else, unknown names included, is an ordinary element.
        reconstructFormatting();
        insertFromToken(token);
        return;
    }
  }

  void inBodyEnd(const Token& token) {
    const GumboTag tag = token.tag;
    switch (tag) {
      case GUMBO_TAG_BODY: case GUMBO_TAG_HTML:
        // body and html end tags are ignored unless a body element is in scope, which declines.
        if (inScope(GUMBO_TAG_BODY, kDefaultScope)) decline();
        return;
      case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_BUTTON: case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIR: case GUMBO_TAG_DIV:
      case GUMBO_TAG_DL: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE:
      case GUMBO_TAG_FOOTER: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP: case GUMBO_TAG_LISTING: case GUMBO_TAG_MAIN:
      case GUMBO_TAG_MENU: case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION:
      case GUMBO_TAG_SUMMARY: case GUMBO_TAG_UL:
        // Ignored when not in scope; otherwise closes through the element.
        if (!inScope(tag, kDefaultScope)) return;
        implicitlyClose(tag);
        return;
      case GUMBO_TAG_FORM: {
        // The form record is cleared first, even when the tag then has no effect; the form is
        // removed from the stack wherever it is, leaving elements above it open.
        const std::uint32_t node = formElement_;
        formElement_ = kNoNode;
        if (node == kNoNode || !nodeInScope(node)) return;
        generateImpliedEndTags(GUMBO_TAG_LAST);
        removeFromStack(node);
        return;
      }
      case GUMBO_TAG_P:
        if (!inScope(GUMBO_TAG_P, kButtonScope)) {
          // With no p in button scope an empty p is inserted and the end tag reprocessed, so
          // "</p>" alone gives "<p></p>".
          insertOfTag(GUMBO_TAG_P);
          reprocess_ = true;
          return;
        }
        implicitlyClose(GUMBO_TAG_P);
        return;
      case GUMBO_TAG_LI:
        if (!inScope(GUMBO_TAG_LI, kListScope)) return;
        implicitlyClose(GUMBO_TAG_LI);
        return;
      case GUMBO_TAG_DD: case GUMBO_TAG_DT:
        if (!inScope(tag, kDefaultScope)) return;
        implicitlyClose(tag);
        return;
      case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        if (!headingInScope()) return;
        generateImpliedEndTags(GUMBO_TAG_LAST);
        // Pops up to and including whichever heading is nearest, whatever its level.
        while (!tagIn(tagOf(pop()), kHeadings)) {
        }
        return;
      case GUMBO_TAG_A: case GUMBO_TAG_B: case GUMBO_TAG_BIG: case GUMBO_TAG_CODE: case GUMBO_TAG_EM:
      case GUMBO_TAG_FONT: case GUMBO_TAG_I: case GUMBO_TAG_NOBR: case GUMBO_TAG_S: case GUMBO_TAG_SMALL:
      case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG: case GUMBO_TAG_TT: case GUMBO_TAG_U:
        adoptionAgency(tag);
        return;
      case GUMBO_TAG_APPLET: case GUMBO_TAG_MARQUEE: case GUMBO_TAG_OBJECT:
        if (!inScope(tag, kTableScope)) return;
        implicitlyClose(tag);
        clearFormattingToMarker();
        return;
      case GUMBO_TAG_BR:
        // "</br>" is handled as "<br>".
        reconstructFormatting();
        insertOfTag(GUMBO_TAG_BR);
        pop();
        return;
      case GUMBO_TAG_TEMPLATE:
        decline();
      default:
        anyOtherEndTag(tag);
        return;
    }
  }

  // Closes the topmost element with this tag unless a special element is met first, in which case
  // the tag is ignored: in "<span><div></span>" the div stops the search.
  void anyOtherEndTag(GumboTag tag) {
    for (std::size_t i = open_.size(); i-- > 0;) {
      const std::uint32_t node = open_[i];
      if (tagOf(node) == tag) {
        generateImpliedEndTags(tag);
        while (pop() != node) {
        }
        return;
      }
      if (isSpecial(tagOf(node))) return;
    }
  }

  // Raw text is buffered; the next token, the end tag or end of input, closes the element, whose
  // pop writes the text into it. End of input is reprocessed in the restored mode.
  bool inText(Token& token) {
    if (token.type == TokenType::characters) {
      buffer_.append(token.text);
      return false;
    }
    if (token.type == TokenType::eof) reprocess_ = true;
    pop();
    mode_ = originalMode_;
    return false;
  }

  // False, with nothing changed, when no table is in table scope.
  bool closeTable() {
    if (!inScope(GUMBO_TAG_TABLE, kTableScope)) return false;
    while (tagOf(pop()) != GUMBO_TAG_TABLE) {
    }
    resetInsertionMode();
    return true;
  }

  bool inTable(Token& token) {
    switch (token.type) {
      case TokenType::characters:
        // Table text is gathered in inTableText, which returns to this mode and reprocesses the
        // next token.
        originalMode_ = mode_;
        mode_ = Mode::inTableText;
        reprocess_ = true;
        return false;
      case TokenType::doctype: return false;
      case TokenType::comment: appendComment(current(), token); return false;
      case TokenType::eof: return true;
      case TokenType::startTag:
        switch (token.tag) {
          case GUMBO_TAG_CAPTION:
            // The marker keeps formatting from outside the caption from being reconstructed inside
            // it.
            clearStackTo({GUMBO_TAG_TABLE});
            addFormatting(kMarker);
            insertFromToken(token);
            mode_ = Mode::inCaption;
            return false;
          case GUMBO_TAG_COLGROUP:
            clearStackTo({GUMBO_TAG_TABLE});
            insertFromToken(token);
            mode_ = Mode::inColumnGroup;
            return false;
          case GUMBO_TAG_COL:
            clearStackTo({GUMBO_TAG_TABLE});
            // A col without colgroup gets an implied colgroup and is reprocessed in it.
            insertOfTag(GUMBO_TAG_COLGROUP);
            reprocess_ = true;
            mode_ = Mode::inColumnGroup;
            return false;
          case GUMBO_TAG_TBODY: case GUMBO_TAG_TFOOT: case GUMBO_TAG_THEAD:
            clearStackTo({GUMBO_TAG_TABLE});
            mode_ = Mode::inTableBody;
            insertFromToken(token);
            return false;
          case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_TR:
            clearStackTo({GUMBO_TAG_TABLE});
            mode_ = Mode::inTableBody;
            // Rows and cells directly in a table get an implied tbody and are reprocessed.
            insertOfTag(GUMBO_TAG_TBODY);
            reprocess_ = true;
            return false;
          case GUMBO_TAG_TABLE:
            // A nested table start closes the open table and is reprocessed; with no table in
            // scope it is dropped.
            if (closeTable()) reprocess_ = true;
            return false;
          case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT:
            inHeadStart(token);
            return false;
          // Only type=hidden, in any ASCII case, goes directly into the table; any other input
          // falls through to foster parenting.
          case GUMBO_TAG_INPUT: {
            bool hidden = false;
            for (std::uint32_t i = 0; i < token.attributesCount; ++i) {
              const Attribute& a = out_.attributes[token.attributesBegin + i];
              if (out_.name(a) == "type") {
                const std::string_view v = out_.value(a);
                hidden = v.size() == 6 && std::equal(v.begin(), v.end(), "hidden",
                                                     [](char x, char y) { return asciiLower(x) == y; });
                break;
              }
            }
            if (!hidden) break;
            insertFromToken(token);
            pop();
            return false;
          }
          case GUMBO_TAG_FORM:
            // A form in a table is inserted and closed at once, but still recorded as the form
            // element.
            if (formElement_ != kNoNode) return false;
            formElement_ = insertFromToken(token);
            pop();
            return false;
          case GUMBO_TAG_TEMPLATE:
            decline();
          default:
            break;
        }
        break;
      case TokenType::endTag:
        switch (token.tag) {
          case GUMBO_TAG_TABLE: closeTable(); return false;
          case GUMBO_TAG_BODY: case GUMBO_TAG_CAPTION: case GUMBO_TAG_COL: case GUMBO_TAG_COLGROUP:
          case GUMBO_TAG_HTML: case GUMBO_TAG_TBODY: case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT: case GUMBO_TAG_TH:
          case GUMBO_TAG_THEAD: case GUMBO_TAG_TR:
            return false;
          case GUMBO_TAG_TEMPLATE:
            decline();
          default:
            break;
        }
        break;
    }
    // Other tokens are handled as in body with foster insertion on, so anything that would go into
    // a table part goes before the table: "<table><div>" places div before the table.
    fosterInsertions_ = true;
    const bool done = inBody(token);
    fosterInsertions_ = false;
    return done;
  }

  bool inTableText(Token& token) {
    if (token.type == TokenType::characters) {
      buffer_.append(token.text);
      return false;
    }
    // Only text with something besides white space is foster-parented (with formatting
    // reconstructed); pure white space goes into the current table element. "<table>x<tr>" puts
    // "x" before the table.
    if (!isSpaceText(buffer_)) {
      fosterInsertions_ = true;
      reconstructFormatting();
    }
    flushText();
    fosterInsertions_ = false;
    reprocess_ = true;
    mode_ = originalMode_;
    return false;
  }

  bool inCaption(Token& token) {
    const bool start = token.type == TokenType::startTag;
    const bool end = token.type == TokenType::endTag;
    const GumboTag tag = token.tag;
    if ((start && (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP ||
                   tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_TH ||
                   tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TR)) ||
        (end && (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_TABLE))) {
      // With no caption in table scope these tokens are ignored.
      if (!inScope(GUMBO_TAG_CAPTION, kTableScope)) return false;
      // Everything except "</caption>" itself is reprocessed in table mode once the caption is
      // closed.
      if (!(end && tag == GUMBO_TAG_CAPTION)) reprocess_ = true;
      generateImpliedEndTags(GUMBO_TAG_LAST);
      while (tagOf(current()) != GUMBO_TAG_CAPTION) pop();
      pop();
      clearFormattingToMarker();
      mode_ = Mode::inTable;
      return false;
    }
    if (end && (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML ||
                tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_TH ||
                tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TR)) {
      return false;
    }
    return inBody(token);
  }

  bool inColumnGroup(Token& token) {
    if (token.type == TokenType::characters) {
      // Leading white space stays in the column group; any remaining text closes it and is
      // reprocessed.
      std::size_t spaces = 0;
      while (spaces < token.text.size() && isTextSpace(token.text[spaces])) ++spaces;
      buffer_.append(token.text.substr(0, spaces));
      if (spaces == token.text.size()) return false;
      token.text.remove_prefix(spaces);
    } else if (token.type == TokenType::comment) {
      appendComment(current(), token);
      return false;
    } else if (token.type == TokenType::doctype) {
      return false;
    } else if (token.type == TokenType::startTag && token.tag == GUMBO_TAG_HTML) {
      return inBody(token);
    } else if (token.type == TokenType::startTag && token.tag == GUMBO_TAG_COL) {
      insertFromToken(token);
      pop();
      return false;
    } else if (token.type == TokenType::endTag && token.tag == GUMBO_TAG_COL) {
      return false;
    } else if (token.type == TokenType::startTag && token.tag == GUMBO_TAG_TEMPLATE) {
      decline();
    }
    // With only the root open there is no colgroup to close: end of input ends parsing and
    // anything else declines.
    if (current() == 0) {
      if (token.type == TokenType::eof) return true;
      decline();
    }
    pop();
    mode_ = Mode::inTable;
    // "</colgroup>" itself is consumed; any other token is reprocessed in table mode.
    if (!(token.type == TokenType::endTag && token.tag == GUMBO_TAG_COLGROUP)) reprocess_ = true;
    return false;
  }

  bool inTableBody(Token& token) {
    const bool start = token.type == TokenType::startTag;
    const bool end = token.type == TokenType::endTag;
    const GumboTag tag = token.tag;
    // clearStackTo pops anything above the section element, or down to the root when none is open.
    if (start && tag == GUMBO_TAG_TR) {
      clearStackTo({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
      insertFromToken(token);
      mode_ = Mode::inRow;
      return false;
    }
    // Cells directly in a section get an implied tr and are reprocessed.
    if (start && (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)) {
      clearStackTo({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
      insertOfTag(GUMBO_TAG_TR);
      reprocess_ = true;
      mode_ = Mode::inRow;
      return false;
    }
    // Ignored unless that section is in table scope; otherwise closes it and returns to table
    // mode.
    if (end && (tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD)) {
      if (!inScope(tag, kTableScope)) return false;
      clearStackTo({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
      pop();
      mode_ = Mode::inTable;
      return false;
    }
    // These close whichever section is open and are reprocessed in table mode; with none in scope
    // they are ignored.
    if ((start && (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP ||
                   tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD)) ||
        (end && tag == GUMBO_TAG_TABLE)) {
      if (!(inScope(GUMBO_TAG_TBODY, kTableScope) || inScope(GUMBO_TAG_THEAD, kTableScope) ||
            inScope(GUMBO_TAG_TFOOT, kTableScope))) {
        return false;
      }
      clearStackTo({GUMBO_TAG_TBODY, GUMBO_TAG_TFOOT, GUMBO_TAG_THEAD});
      pop();
      mode_ = Mode::inTable;
      reprocess_ = true;
      return false;
    }
    if (end && (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_TR ||
                tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)) {
      return false;
    }
    return inTable(token);
  }

  bool inRow(Token& token) {
    const bool start = token.type == TokenType::startTag;
    const bool end = token.type == TokenType::endTag;
    const GumboTag tag = token.tag;
    // Each cell opens with a marker, so formatting from outside the cell is not reconstructed
    // inside it.
    if (start && (tag == GUMBO_TAG_TH || tag == GUMBO_TAG_TD)) {
      clearStackTo({GUMBO_TAG_TR});
      insertFromToken(token);
      mode_ = Mode::inCell;
      addFormatting(kMarker);
      return false;
    }
    if ((start && (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_TBODY ||
                   tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TR)) ||
        (end && (tag == GUMBO_TAG_TR || tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT ||
                 tag == GUMBO_TAG_THEAD))) {
      // Section end tags need that section in scope; the other tags need a tr.
      const GumboTag desired =
          end && (tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_THEAD) ? tag : GUMBO_TAG_TR;
      if (!inScope(desired, kTableScope)) return false;
      clearStackTo({GUMBO_TAG_TR});
      pop();
      mode_ = Mode::inTableBody;
      if (!(end && tag == GUMBO_TAG_TR)) reprocess_ = true;
      return false;
    }
    if (end && (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
                tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)) {
      return false;
    }
    return inTable(token);
  }

  // Pops through the cell, clears formatting back to the cell's marker and returns to row mode.
  void closeCell(GumboTag cell) {
    generateImpliedEndTags(GUMBO_TAG_LAST);
    while (tagOf(pop()) != cell) {
    }
    clearFormattingToMarker();
    mode_ = Mode::inRow;
  }

  bool inCell(Token& token) {
    const bool start = token.type == TokenType::startTag;
    const bool end = token.type == TokenType::endTag;
    const GumboTag tag = token.tag;
    if (end && (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)) {
      if (!inScope(tag, kTableScope)) return false;
      closeCell(tag);
      return false;
    }
    if (start && (tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL || tag == GUMBO_TAG_COLGROUP ||
                  tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TFOOT || tag == GUMBO_TAG_TH ||
                  tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TR)) {
      // Ignored when no cell is in table scope; otherwise the cell closes and the tag is
      // reprocessed in row mode.
      if (!inScope(GUMBO_TAG_TH, kTableScope) && !inScope(GUMBO_TAG_TD, kTableScope)) return false;
      reprocess_ = true;
      // Closes td if one is in table scope, otherwise th.
      closeCell(inScope(GUMBO_TAG_TD, kTableScope) ? GUMBO_TAG_TD : GUMBO_TAG_TH);
      return false;
    }
    if (end && (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_CAPTION || tag == GUMBO_TAG_COL ||
                tag == GUMBO_TAG_COLGROUP || tag == GUMBO_TAG_HTML)) {
      return false;
    }
    if (end && (tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT ||
                tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TR)) {
      if (!inScope(tag, kTableScope)) return false;
      reprocess_ = true;
      closeCell(inScope(GUMBO_TAG_TD, kTableScope) ? GUMBO_TAG_TD : GUMBO_TAG_TH);
      return false;
    }
    return inBody(token);
  }

  // Select scope: only option and optgroup may lie between the top of the stack and the select.
  bool selectInSelectScope() const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      const GumboTag tag = tagOf(open_[i]);
      if (tag == GUMBO_TAG_SELECT) return true;
      if (tag != GUMBO_TAG_OPTGROUP && tag != GUMBO_TAG_OPTION) return false;
    }
    return false;
  }

  // Expects an open select: pops through it and picks the mode from what remains open.
  void closeSelect() {
    while (tagOf(pop()) != GUMBO_TAG_SELECT) {
    }
    resetInsertionMode();
  }

  bool inSelect(Token& token) {
    switch (token.type) {
      // Text is buffered without reconstructing formatting.
      case TokenType::characters: buffer_.append(token.text); return false;
      case TokenType::comment: appendComment(current(), token); return false;
      case TokenType::doctype: return false;
      case TokenType::eof: return true;
      case TokenType::startTag:
        switch (token.tag) {
          case GUMBO_TAG_OPTION:
            if (tagOf(current()) == GUMBO_TAG_OPTION) pop();
            insertFromToken(token);
            return false;
          case GUMBO_TAG_OPTGROUP:
            if (tagOf(current()) == GUMBO_TAG_OPTION) pop();
            if (tagOf(current()) == GUMBO_TAG_OPTGROUP) pop();
            insertFromToken(token);
            return false;
          case GUMBO_TAG_SELECT:
            // A nested select start acts as the select end tag and is not inserted.
            closeSelect();
            return false;
          case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_TEXTAREA:
            if (!selectInSelectScope()) return false;
            closeSelect();
            reprocess_ = true;
            return false;
          case GUMBO_TAG_SCRIPT:
            inHeadStart(token);
            return false;
          case GUMBO_TAG_TEMPLATE:
            decline();
          default:
            return false;
        }
      case TokenType::endTag:
        switch (token.tag) {
          case GUMBO_TAG_OPTGROUP:
            // An option directly above an optgroup is closed first, so "</optgroup>" also ends its
            // last option.
            if (tagOf(current()) == GUMBO_TAG_OPTION && open_.size() >= 2 &&
                tagOf(open_[open_.size() - 2]) == GUMBO_TAG_OPTGROUP) {
              pop();
            }
            if (tagOf(current()) == GUMBO_TAG_OPTGROUP) pop();
            return false;
          case GUMBO_TAG_OPTION:
            if (tagOf(current()) == GUMBO_TAG_OPTION) pop();
            return false;
          case GUMBO_TAG_SELECT:
            if (selectInSelectScope()) closeSelect();
            return false;
          case GUMBO_TAG_TEMPLATE:
            decline();
          default:
            return false;
        }
    }
    return false;
  }

  // Table-part start tags close the select and are reprocessed; their end tags do so only when
  // that element is in table scope. Other tokens, whose tag is GUMBO_TAG_UNKNOWN when they are not
  // tags, go to inSelect.
  bool inSelectInTable(Token& token) {
    switch (token.tag) {
      case GUMBO_TAG_CAPTION: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY: case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_THEAD: case GUMBO_TAG_TR: case GUMBO_TAG_TD: case GUMBO_TAG_TH:
        if (token.type == TokenType::startTag) {
          closeSelect();
          reprocess_ = true;
          return false;
        }
        if (token.type == TokenType::endTag) {
          if (inScope(token.tag, kTableScope)) {
            closeSelect();
            reprocess_ = true;
          }
          return false;
        }
        break;
      default:
        break;
    }
    return inSelect(token);
  }

  Fragment& out_;
  Tokenizer tokenizer_;
  std::vector<std::uint32_t> open_;
  // Node indices and kMarker entries, oldest first.
  std::vector<std::uint32_t> formatting_;
  // Text not yet written as a node; flushed by pop, flushText and before element or comment
  // insertion.
  std::string buffer_;
  Mode mode_ = Mode::inBody;
  // The mode to return to after text and table text modes.
  Mode originalMode_ = Mode::inBody;
  // The recorded form element, or kNoNode; cleared by any "</form>".
  std::uint32_t formElement_ = kNoNode;
  // Set by a handler to have the same token handled again in the new mode.
  bool reprocess_ = false;
  bool ignoreNextLinefeed_ = false;
  // Set only while a table mode hands a token to body handling or table text is flushed; read by
  // flushText and insertElement.
  bool fosterInsertions_ = false;
};

}  // namespace

std::optional<Fragment> parseFragment(std::string_view html) {
  std::string normalized;
  if (!normalizeInput(html, normalized)) return std::nullopt;
  // html may now view `normalized`, which outlives the builder, since the builder's scope closes
  // before this function returns.
  if (!normalized.empty()) html = normalized;
  Fragment fragment;
  // Rough capacity from input size: for 1200 bytes, 1200 / 12 + 8 = 108 nodes and 1200 + 150 + 64
  // = 1414 chars, as chars holds names, values, comments and text together.
  fragment.nodes.reserve(html.size() / 12 + 8);
  fragment.chars.reserve(html.size() + html.size() / 8 + 64);
  try {
    TreeBuilder builder(html, fragment);
    builder.run();
  } catch (const Declined&) {
    return std::nullopt;
  }
  return fragment;
}

}  // namespace velmorin::html5
