/*
 * Compiles ECMAScript-style patterns with PCRE2 for 8- and 16-bit subjects and runs them.
 * toPcrePattern rewrites the pattern text, the Pcre traits pick each width's PCRE2 functions, and
 * BasicRegex compiles once per object through compiled() before any search. replaceAll walks
 * matches directly. matchTexts and split first repair the subject to valid UTF-8 and then step
 * through it with forEachMatch.
 */
#include "core/text/regex.h"

// Width 0 makes pcre2.h define no generic names, only the width-suffixed functions, which the
// traits below call explicitly.
#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "core/text/unicode.h"

namespace velmorin::text {

namespace {

// The pattern as PCRE2 is given it (see the header): every `\s` and `\S` written out with
// kEcmaSpaceClass (the class body inside a class, a class of its own outside one), and in a
// caseless pattern ASCII s and k outside character classes kept to their two ASCII forms.
std::string toPcrePattern(std::string_view pattern, bool caseless) {
  const std::string space(kEcmaSpaceClass);
  std::string out;
  bool inClass = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      // An escape is copied as a pair so its second character is never taken for a class bracket
      // or a letter to rewrite: "\[" opens no class.
      const char escaped = pattern[++i];
      if (escaped == 's') {
        // "[a\s]" becomes "[a" plus the class body plus "]". Outside a class, a bracketed class of
        // its own stands in.
        out += inClass ? space : "[" + space + "]";
      } else if (escaped == 'S') {
        if (inClass) std::abort();  // a negated class cannot be written inside another class
        out += "[^" + space + "]";
      } else {
        out += c;
        out += escaped;
        if (escaped == 'x' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
          while (i + 1 < pattern.size() && pattern[i] != '}') out += pattern[++i];
        }
      }
      continue;
    }
    if (inClass) {
      // Escaped brackets were consumed above, so only an unescaped "]" closes the class.
      if (c == ']') inClass = false;
      out += c;
    } else if (c == '[') {
      inClass = true;
      out += c;
    } else if (caseless && (c == 's' || c == 'S')) {
      out += "(?-i:[sS])";
    } else if (caseless && (c == 'k' || c == 'K')) {
      out += "(?-i:[kK])";
    } else {
      out += c;
    }
  }
  return out;
}

// Only the 8- and 16-bit specialisations below exist, so any other CharT fails to compile.
template <typename CharT>
struct Pcre;

// Width 8 maps to char and 16 to char16_t. The JIT stack callback ignores its argument and gives
// every match on a thread the same thread_local stack, which is freed at thread exit. The context
// raises the match, depth and heap limits to their maximum, so the interpreter fallback is not cut
// short.
#define VELMORIN_PCRE_TRAITS(W)                                                                                     \
  template <>                                                                                                       \
  struct Pcre<std::conditional_t<(W) == 8, char, char16_t>> {                                                       \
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
    static void freeContext(MatchContext* x) { pcre2_match_context_free_##W(x); }                                   \
    static pcre2_jit_stack_##W* jitStack(void*) {                                                                   \
      /* One per thread, grown on demand up to 64 MB: long lazy runs need more than the default. */                 \
      struct Holder {                                                                                               \
        pcre2_jit_stack_##W* stack =                                                                                \
            pcre2_jit_stack_create_##W(std::size_t{64} * 1024, std::size_t{64} * 1024 * 1024, nullptr);             \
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
VELMORIN_PCRE_TRAITS(8)
VELMORIN_PCRE_TRAITS(16)
#undef VELMORIN_PCRE_TRAITS

}  // namespace

template <typename CharT>
struct BasicRegex<CharT>::Impl {
  using P = Pcre<CharT>;
  typename P::Code* code = nullptr;
  typename P::MatchContext* context = nullptr;
  // The context is freed only if it was created, and code is set in every Impl that compiled()
  // stores.
  ~Impl() {
    if (context != nullptr) P::freeContext(context);
    P::freeCode(code);
  }
};

template <typename CharT>
BasicRegex<CharT>::BasicRegex(std::string_view pattern, Options options) : pattern_(pattern), options_(options) {}

template <typename CharT>
BasicRegex<CharT>::~BasicRegex() = default;

template <typename CharT>
auto BasicRegex<CharT>::compiled() const -> const Impl& {
  // call_once compiles exactly once even when several threads search one shared constant. impl_ is
  // assigned inside it, so every caller returning from it sees impl_ set.
  std::call_once(compileOnce_, [this] {
    using P = Pcre<CharT>;
    // MATCH_INVALID_UTF lets ill-formed subjects be searched without a UTF error. DOLLAR_ENDONLY
    // stops "$" from matching before a final newline.
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;
    if (options_.anchored) flags |= PCRE2_ANCHORED;
    if (options_.caseless) flags |= PCRE2_CASELESS;
    const std::string source = toPcrePattern(pattern_, options_.caseless);
    auto impl = std::make_unique<Impl>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    if constexpr (sizeof(CharT) == 1) {
      impl->code = P::compile(reinterpret_cast<PCRE2_SPTR8>(source.data()), source.size(), flags, &error, &offset);
    } else {
      // The 16-bit compiler takes UTF-16 code units, so the UTF-8 pattern is converted first.
      const std::u16string wide = toUtf16(source);
      impl->code = P::compile(reinterpret_cast<PCRE2_SPTR16>(wide.data()), wide.size(), flags, &error, &offset);
    }
    if (impl->code == nullptr) {
      // The offset counts into the rewritten source printed here, not into pattern_.
      std::fprintf(stderr, "velmorin: pattern does not compile at %zu: %s\n", static_cast<std::size_t>(offset),
                   source.c_str());
      std::abort();
    }
    P::jit(impl->code);
    impl->context = P::context();
    impl_ = std::move(impl);
  });
  return *impl_;
}

template <typename CharT>
auto BasicRegex<CharT>::search(View subject, std::size_t from) const -> std::optional<Match> {
  using P = Pcre<CharT>;
  // from equal to the size is allowed, so an empty match at the very end can be found.
  if (from > subject.size()) return std::nullopt;
  const Impl& impl = compiled();
  struct Holder {
    typename P::MatchData* data;
    ~Holder() { P::freeMatchData(data); }
  } holder{P::matchData(impl.code)};
  const auto subjectData = reinterpret_cast<typename P::Sptr>(subject.data());
  int rc = P::match(impl.code, subjectData, subject.size(), from, 0, holder.data, impl.context);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    // A JIT resource limit: the interpreter (heap-based, no limits set) gives the answer.
    rc = P::match(impl.code, subjectData, subject.size(), from, PCRE2_NO_JIT, holder.data, impl.context);
  }
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = P::ovector(holder.data);
  const std::size_t pairs = P::count(holder.data);
  Match match;
  match.groups.resize(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    // Groups from rc on did not take part, and PCRE2_UNSET marks lower ones that did not either.
    // "(a)|(b)" on "b" gives rc 3 with group 1 unset, so groups[1] is npos twice and groups[2] is
    // [0, 1).
    if (i < static_cast<std::size_t>(rc) && ovector[2 * i] != PCRE2_UNSET) {
      match.groups[i] = {ovector[2 * i], ovector[2 * i + 1]};
    } else {
      match.groups[i] = {View::npos, View::npos};
    }
  }
  return match;
}

// The member definitions live only in this file, so these two widths are the only usable ones.
template class BasicRegex<char>;
template class BasicRegex<char16_t>;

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
    // An empty match moves the next search one byte on so the loop ends. "x*" replaced by "-" in
    // "ab" matches empty at 0, 1 and 2 and gives "-a-b-".
    from = match->end() > match->start() ? match->end() : match->end() + 1;
  }
  // With no match the subject comes back as given.
  if (!replaced) return std::string(subject);
  out.append(subject.substr(done));
  return out;
}

namespace {

// Every match in valid UTF-8 `subject`; an empty match steps over one whole character.
template <typename Visit>
void forEachMatch(const Regex& regex, std::string_view subject, Visit visit) {
  std::size_t from = 0;
  while (from <= subject.size()) {
    const auto match = regex.search(subject, from);
    if (!match) break;
    visit(*match);
    if (match->end() > match->start()) {
      from = match->end();
    } else if (match->end() < subject.size()) {
      std::size_t length;
      decodeUtf8At(subject, match->end(), length);
      from = match->end() + length;
    } else {
      // An empty match at the end has nothing after it to step over.
      break;
    }
  }
}

}  // namespace

std::vector<std::string> matchTexts(const Regex& regex, std::string_view input) {
  // The repaired copy outlives every group view taken from it.
  const std::string subject = toValidUtf8(input);
  std::vector<std::string> texts;
  forEachMatch(regex, subject, [&](const Regex::Match& match) { texts.emplace_back(match.group(subject, 0)); });
  return texts;
}

std::vector<std::string> split(const Regex& regex, std::string_view input) {
  const std::string subject = toValidUtf8(input);
  std::vector<std::string> parts;
  std::size_t partStart = 0;
  forEachMatch(regex, subject, [&](const Regex::Match& match) {
    // Empty matches separate nothing, so a pattern matching only "" returns the whole subject as
    // one part.
    if (match.end() == match.start()) return;
    parts.emplace_back(std::string_view(subject).substr(partStart, match.start() - partStart));
    partStart = match.end();
  });
  // The text after the last match is always added, so "" gives {""}, and "a,,b" split on "," gives
  // "a", "" and "b".
  parts.emplace_back(std::string_view(subject).substr(partStart));
  return parts;
}

}  // namespace velmorin::text
