/*
 * Text helpers for UTF-8 and UTF-16, plus a regex type over PCRE2. decodeUtf8At is the one decoder
 * behind trimming, UTF-16 conversion and length counting, and it turns each ill-formed byte into
 * U+FFFD. toLowerCase lowercases ASCII byte by byte and uses ICU for anything else. BasicRegex
 * compiles a UTF-8 pattern once, for 8- or 16-bit subjects, through the Pcre traits, then
 * JIT-compiles it. search retries in the interpreter when the JIT fails, and replaceAll loops
 * search over the subject.
 */
#include "core/text/ecma_text.h"

// With width 0, pcre2.h declares only the width-suffixed names (_8, _16), so both widths can be
// used in this one file.
#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velmorin::ecma {

// Listed code points, plus U+2000 to U+200A through the default branch: the usual spaces and line
// ends, no-break and ideographic spaces, the line and paragraph separators and U+FEFF.
bool isEcmaSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The same set with U+0085 (next line) added; used only for trimming.
bool isTrimSpace(char32_t c) { return c == 0x85 || isEcmaSpace(c); }

// Returns the code point at pos (pos must be below text.size()) and sets length to the bytes it
// used. Any ill-formed sequence gives U+FFFD with length 1, so callers step one byte and resync.
// Example: C3 A9 gives c = (0x03 << 6) | 0x29 = 0xE9, length 2.
char32_t decodeUtf8At(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t count;
  char32_t c;
  char32_t min;
  // C0 and C1 are left out because they could only start overlong ASCII; F5 and above would pass
  // U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= count; ++i) {
    // A sequence cut off by the end of the text.
    if (pos + i >= text.size()) return 0xFFFD;
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 gives 0, below 0x800), values past U+10FFFF and surrogate
  // code points.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = count + 1;
  return c;
}

// Encodes c in one to four bytes by its size. Callers here pass values at most U+10FFFF and no
// surrogates.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Skips leading spaces one code point at a time. A U+FFFD from an ill-formed byte is not a space,
// so such a byte stops the skip. The result views the same buffer.
std::string_view trimSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length;
    if (!isTrimSpace(decodeUtf8At(text, start, length))) break;
    start += length;
  }
  return trimRightSpace(text.substr(start));
}

std::string_view trimRightSpace(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point (at most four bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // Example: "a" C2 A0. end is 3, start steps back over A0 to 1, U+00A0 decodes with length 2
    // and 1 + 2 == 3, so end becomes 1.
    std::size_t length;
    const char32_t c = decodeUtf8At(text, start, length);
    if (start + length != end) break;  // ill-formed tail: not white space
    if (!isTrimSpace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

// Reserving text.size() is enough. Each one- to three-byte sequence and each ill-formed byte gives
// one unit, and each four-byte sequence gives two.
std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length;
    const char32_t c = decodeUtf8At(text, pos, length);
    pos += length;
    // Surrogate pair. U+1F600: 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives
    // DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// A high surrogate followed by a low one is joined into one code point; any other surrogate
// becomes U+FFFD.
std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

// Counts the units toUtf16 would produce without building the string: two for code points from
// U+10000, one otherwise, one per ill-formed byte.
std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length;
    units += decodeUtf8At(text, pos, length) >= 0x10000 ? 2 : 1;
    pos += length;
  }
  return units;
}

std::string toLowerCase(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // All-ASCII text skips the UTF-16 round trip and ICU.
  if (ascii) return toAsciiLower(text);
  const std::u16string source = toUtf16(text);
  // Room for each unit to grow to three, since lowercasing can lengthen text.
  std::u16string lowered(source.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                   reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "", &status);
  // On any ICU error, such as the buffer proving too small, the text comes back as given.
  if (U_FAILURE(status)) return std::string(text);
  lowered.resize(static_cast<std::size_t>(length));
  return toUtf8(lowered);
}

// Only A to Z change. Bytes from 0x80 are untouched, so UTF-8 stays as well-formed as it was.
std::string toAsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Rewrites ASCII s and k outside character classes so that caseless matching keeps them to
// their two ASCII forms (see the header).
std::string restrictAsciiFolding(std::string_view pattern) {
  // Escapes are copied as pairs, so \s and \k are never rewritten, and \x{...} is copied through
  // its closing brace. Bracketed classes pass unchanged. A bare s, S, k or K becomes a
  // case-sensitive two-letter class, so "Ask" becomes "A(?-i:[sS])(?-i:[kK])".
  std::string out;
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
      if (pattern[i] == 'x' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
        while (i + 1 < pattern.size() && pattern[i] != '}') out += pattern[++i];
      }
      continue;
    }
    if (inClass) {
      if (c == ']') inClass = false;
      out += c;
    } else if (c == '[') {
      inClass = true;
      out += c;
    } else if (c == 's' || c == 'S') {
      out += "(?-i:[sS])";
    } else if (c == 'k' || c == 'K') {
      out += "(?-i:[kK])";
    } else {
      out += c;
    }
  }
  return out;
}

template <typename CharT>
struct Pcre;

// One specialization per code unit width maps PCRE2's suffixed names: 8 to char, 16 to char16_t.
// The match limits are set to the uint32_t maximum. The JIT stack comes from a callback that gives
// each thread one stack, freed when the thread ends.
#define VELMORIN_PCRE_TRAITS(W)                                                                                     \
  template <>                                                                                                       \
  struct Pcre<std::conditional_t<W == 8, char, char16_t>> {                                                         \
    using Code = pcre2_code_##W;                                                                                    \
    using MatchData = pcre2_match_data_##W;                                                                         \
    using MatchContext = pcre2_match_context_##W;                                                                   \
    using Sptr = PCRE2_SPTR##W;                                                                                     \
    static Code* compile(Sptr p, std::size_t n, uint32_t o, int* e, PCRE2_SIZE* off) {                              \
      return pcre2_compile_##W(p, n, o, e, off, nullptr);                                                           \
    }                                                                                                               \
    static void jit(Code* c) { pcre2_jit_compile_##W(c, PCRE2_JIT_COMPLETE); }                                      \
    static void freeCode(Code* c) { pcre2_code_free_##W(c); }                                                       \
    static MatchData* matchData(Code* c) { return pcre2_match_data_create_from_pattern_##W(c, nullptr); }           \
    static void freeMatchData(MatchData* d) { pcre2_match_data_free_##W(d); }                                       \
    static pcre2_jit_stack_##W* jitStack(void*) {                                                                   \
      /* One per thread, grown on demand up to 64 MB: long lazy runs need more than the default. */                 \
      struct Holder {                                                                                               \
        pcre2_jit_stack_##W* stack = pcre2_jit_stack_create_##W(64 * 1024, 64 * 1024 * 1024, nullptr);              \
        ~Holder() { pcre2_jit_stack_free_##W(stack); }                                                              \
      };                                                                                                            \
      thread_local Holder holder;                                                                                   \
      return holder.stack;                                                                                          \
    }                                                                                                               \
    static MatchContext* context() {                                                                                \
      MatchContext* context = pcre2_match_context_create_##W(nullptr);                                              \
      pcre2_jit_stack_assign_##W(context, &jitStack, nullptr);                                                      \
      pcre2_set_match_limit_##W(context, std::numeric_limits<uint32_t>::max());                                     \
      pcre2_set_depth_limit_##W(context, std::numeric_limits<uint32_t>::max());                                     \
      pcre2_set_heap_limit_##W(context, std::numeric_limits<uint32_t>::max());                                      \
      return context;                                                                                               \
    }                                                                                                               \
    static int match(Code* c, Sptr s, std::size_t n, std::size_t from, uint32_t o, MatchData* d, MatchContext* x) { \
      return pcre2_match_##W(c, s, n, from, o, d, x);                                                               \
    }                                                                                                               \
    static PCRE2_SIZE* ovector(MatchData* d) { return pcre2_get_ovector_pointer_##W(d); }                           \
    static uint32_t count(MatchData* d) { return pcre2_get_ovector_count_##W(d); }                                  \
  };
// Only these two widths exist, matching the two explicit instantiations below.
VELMORIN_PCRE_TRAITS(8)
VELMORIN_PCRE_TRAITS(16)
#undef VELMORIN_PCRE_TRAITS

}  // namespace

// Owns the compiled pattern and its match context; the destructor frees both.
template <typename CharT>
struct BasicRegex<CharT>::Impl {
  using P = Pcre<CharT>;
  typename P::Code* code = nullptr;
  typename P::MatchContext* context = nullptr;
};

template <typename CharT>
BasicRegex<CharT>::BasicRegex(std::string_view pattern, Options options) : impl_(std::make_unique<Impl>()) {
  using P = Pcre<CharT>;
  // UTF mode. Invalid UTF in a subject fails no match, it is just never matched across. $ matches
  // only at the very end, not before a final newline.
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;
  if (options.anchored) flags |= PCRE2_ANCHORED;
  std::string source(pattern);
  if (options.caseless) {
    flags |= PCRE2_CASELESS;
    // Case folding is restricted only when caseless matching is asked for.
    source = restrictAsciiFolding(pattern);
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  if constexpr (sizeof(CharT) == 1) {
    impl_->code = P::compile(reinterpret_cast<PCRE2_SPTR8>(source.data()), source.size(), flags, &error, &offset);
  } else {
    // Patterns are always given as UTF-8 and converted for 16-bit regexes, so offsets in compile
    // errors count 16-bit units there.
    const std::u16string wide = toUtf16(source);
    impl_->code = P::compile(reinterpret_cast<PCRE2_SPTR16>(wide.data()), wide.size(), flags, &error, &offset);
  }
  // A pattern that does not compile ends the process, so every pattern must be valid.
  if (impl_->code == nullptr) {
    std::fprintf(stderr, "velmorin: pattern does not compile at %zu: %s\n", static_cast<std::size_t>(offset),
                 source.c_str());
    std::abort();
  }
  // The JIT result is not checked; if JIT compilation fails, pcre2_match runs the interpreter
  // instead.
  P::jit(impl_->code);
  impl_->context = P::context();
}

template <typename CharT>
BasicRegex<CharT>::~BasicRegex() {
  using P = Pcre<CharT>;
  if (impl_->context != nullptr) {
    if constexpr (sizeof(CharT) == 1) {
      // Freed through the width-specific call, since the traits offer no function for it.
      pcre2_match_context_free_8(impl_->context);
    } else {
      pcre2_match_context_free_16(impl_->context);
    }
  }
  P::freeCode(impl_->code);
}

template <typename CharT>
auto BasicRegex<CharT>::search(View subject, std::size_t from) const -> std::optional<Match> {
  using P = Pcre<CharT>;
  // from == subject.size() is allowed, so a pattern can match empty text at the end.
  if (from > subject.size()) return std::nullopt;
  struct Holder {
    typename P::MatchData* data;
    ~Holder() { P::freeMatchData(data); }
  } holder{P::matchData(impl_->code)};
  const auto subjectData = reinterpret_cast<typename P::Sptr>(subject.data());
  int rc = P::match(impl_->code, subjectData, subject.size(), from, 0, holder.data, impl_->context);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    // A JIT resource limit: the interpreter (heap-based, no limits set) gives the answer.
    rc = P::match(impl_->code, subjectData, subject.size(), from, PCRE2_NO_JIT, holder.data, impl_->context);
  }
  // rc 0 (ovector too small) is treated like no match.
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = P::ovector(holder.data);
  const uint32_t pairs = P::count(holder.data);
  Match match;
  match.groups.resize(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    // PCRE2 fills only the first rc pairs. Later groups, and groups that took no part, get npos;
    // positions are in code units.
    if (i < static_cast<uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET) {
      match.groups[i] = {ovector[2 * i], ovector[2 * i + 1]};
    } else {
      match.groups[i] = {View::npos, View::npos};
    }
  }
  return match;
}

// The template is defined in this file, so only these two types can be used.
template class BasicRegex<char>;
template class BasicRegex<char16_t>;

// The replacement is inserted literally; group references in it are not expanded.
std::string replaceAll(const Regex& regex, std::string_view subject, std::string_view replacement) {
  std::string out;
  out.reserve(subject.size());
  std::size_t done = 0;
  std::size_t from = 0;
  bool replaced = false;
  while (from <= subject.size()) {
    const auto match = regex.search(subject, from);
    if (!match) break;
    replaced = true;
    out.append(subject.substr(done, match->start() - done));
    out.append(replacement);
    done = match->end();
    // After an empty match the search moves one unit ahead, or it would find the same match
    // forever. Example: "x*" on "ab" with "R" gives "RaRbR".
    from = match->end() > match->start() ? match->end() : match->end() + 1;
  }
  // With no match, the subject is copied unchanged.
  if (!replaced) return std::string(subject);
  out.append(subject.substr(done));
  return out;
}

}  // namespace velmorin::ecma
