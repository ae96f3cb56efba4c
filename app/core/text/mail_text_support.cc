/*
 * Unicode helpers for UTF-8 text built on ICU, plus a thin PCRE2 wrapper. Several functions take a
 * fast path for plain ASCII or already valid input, and otherwise decode code points through
 * nextCodePoint, where a negative result marks an ill-formed sequence. The Regex methods keep one
 * order: search, findAll and split repair the subject with toValidUtf8, then call searchValid,
 * which passes PCRE2_NO_UTF_CHECK and so relies on that repair. Case mapping and grapheme breaking
 * each keep one ICU object per thread, created on first use.
 */
#include "core/text/mail_text_support.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>

namespace velmorin::text {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Decodes one code point at `i` (advancing it); a negative result for an ill-formed sequence.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto index = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, index, length, c);
  i = static_cast<std::size_t>(index);
  return c;
}

// A negative (ill-formed) code point never counts as white space, so trim keeps those bytes as
// content.
bool isTrimmedSpace(UChar32 c) { return c >= 0 && (c == 0xFEFF || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)); }

icu::UnicodeString toIcu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromIcu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Full, locale-independent case mapping straight on UTF-8 (ill-formed input repaired first).
std::string mapCase(std::string_view input, CaseMapping mapping) {
  // Repairing first means ICU sees only well-formed input, and the result holds U+FFFD where the
  // input had broken bytes.
  const std::string valid = toValidUtf8(input);
  // Each thread gets its own UCaseMap, opened once with the root locale "" so the mapping does not
  // follow the process locale.
  thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> caseMap = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* created = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) created = nullptr;
    return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(created, &ucasemap_close);
  }();
  if (!caseMap) return valid;
  // The first guess, one and a half times the input plus 8 bytes, covers most mappings; for 10
  // input bytes the buffer is 23.
  std::string out(valid.size() + valid.size() / 2 + 8, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = mapping(caseMap.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                           static_cast<int32_t>(valid.size()), &status);
  // On overflow ICU reports the needed length, so the second call gets an exact buffer.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    length = mapping(caseMap.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                     static_cast<int32_t>(valid.size()), &status);
  }
  // Any other failure, like a case map that could not be opened, returns the repaired text
  // unmapped.
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

// Pure ASCII skips decoding; otherwise the walk stops at the first ill-formed sequence.
bool isValidUtf8(std::string_view text) {
  if (isAscii(text)) return true;
  std::size_t i = 0;
  while (i < text.size()) {
    if (nextCodePoint(text, i) < 0) return false;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  // Each ill-formed sequence that U8_NEXT steps over becomes one U+FFFD, and valid sequences are
  // copied byte for byte.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (nextCodePoint(text, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string trim(std::string_view text) {
  // first starts at text.size() to mean no content seen yet, and last moves past every non-space
  // code point, so [first, last) ends up spanning the first to the last content character: "  ab"
  // followed by U+00A0 gives first 2, last 4, result "ab".
  std::size_t first = text.size();
  std::size_t last = 0;  // one past the last non-space character
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const UChar32 c = nextCodePoint(text, i);
    if (!isTrimmedSpace(c)) {
      if (first == text.size()) first = start;
      last = i;
    }
  }
  // Empty or all-space input leaves first at the size and last at 0.
  if (first >= last) return {};
  return std::string(text.substr(first, last - first));
}

std::string toLower(std::string_view text) {
  // Root-locale full lower-casing equals the simple per-character mapping except for U+0130
  // (two characters) and capital sigma (final form depends on context); those, and ill-formed
  // input, take the full mapping.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      ++i;
      continue;
    }
    const std::size_t start = i;
    const UChar32 c = nextCodePoint(text, i);
    // These cases restart from the beginning with the full ICU mapping and drop what was built so
    // far: U+0130 lowers to "i" plus U+0307, and U+03A3 becomes final or non-final sigma depending
    // on its neighbours.
    if (c < 0 || c == 0x130 || c == 0x3A3) return mapCase(text, ucasemap_utf8ToLower);
    // u_tolower is the simple one-to-one mapping; characters it leaves unchanged keep their
    // original bytes.
    const UChar32 lower = u_tolower(c);
    if (lower == c) {
      out.append(text.substr(start, i - start));
    } else {
      uint8_t encoded[U8_MAX_LENGTH];
      int32_t length = 0;
      U8_APPEND_UNSAFE(encoded, length, lower);
      out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    }
  }
  return out;
}

std::string toUpper(std::string_view text) {
  // ASCII upper-casing never changes the length; other text may grow (U+00DF becomes "SS"), so it
  // goes through ICU.
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return mapCase(text, ucasemap_utf8ToUpper);
}

std::string leadingGraphemes(std::string_view text, std::size_t count) {
  if (text.empty() || count == 0) return {};
  const icu::UnicodeString unicode = toIcu(text);
  // The break iterator holds state, so each thread keeps its own; a failed creation leaves it null
  // and the code-point fallback below is used.
  thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  // Offsets are UTF-16 units of the ICU copy; end keeps the last boundary reached, so a text with
  // fewer clusters than count comes back whole. Example: "e", U+0301, "x" with count 1 gives end 2
  // and returns the accented e.
  int32_t end = 0;
  if (breaker) {
    breaker->setText(unicode);
    for (std::size_t n = 0; n < count; ++n) {
      const int32_t next = breaker->next();
      if (next == icu::BreakIterator::DONE) break;
      end = next;
    }
    // The iterator keeps a pointer to the text; let go of it before `unicode` goes away.
    breaker->setText(icu::UnicodeString());
  } else {
    // Without break rules, fall back to code points.
    end = unicode.moveIndex32(0, static_cast<int32_t>(count));
  }
  return fromIcu(unicode.tempSubString(0, end));
}

// The ICU copy already holds U+FFFD in place of ill-formed bytes, so these are the code units of
// the repaired text.
std::u16string toUtf16(std::string_view text) {
  const icu::UnicodeString unicode = toIcu(text);
  return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, bool caseless) : impl_(std::make_unique<Impl>()) {
  // PCRE2_UTF makes matching code-point based and requires a valid UTF-8 pattern;
  // PCRE2_DOLLAR_ENDONLY keeps $ from matching before a final newline.
  uint32_t flags = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY;
  if (caseless) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
  // The error code and offset are not reported; a pattern that fails ends the process.
  if (impl_->code == nullptr) std::abort();
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // optional speed-up; interpreted otherwise
}

Regex::~Regex() = default;

std::optional<Regex::Match> Regex::searchValid(std::string_view subject, std::size_t from) const {
  // A start past the end yields no match; from equal to the size still lets an empty pattern match
  // at the end.
  if (from > subject.size()) return std::nullopt;
  struct MatchData {
    pcre2_match_data* data;
    ~MatchData() { pcre2_match_data_free(data); }
  } matchData{pcre2_match_data_create_from_pattern(impl_->code, nullptr)};
  if (matchData.data == nullptr) return std::nullopt;
  // With PCRE2_NO_UTF_CHECK the subject must already be valid UTF-8 and from should fall on a
  // character start.
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                             PCRE2_NO_UTF_CHECK, matchData.data, nullptr);
  // Every negative code, no match or a matching error, reads as no match.
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.data);
  uint32_t groupCount = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &groupCount);
  Match match;
  match.start = ovector[0];
  match.end = ovector[1];
  match.text = std::string(subject.substr(match.start, match.end - match.start));
  match.groups.resize(groupCount);
  for (uint32_t g = 1; g <= groupCount; ++g) {
    const PCRE2_SIZE start = ovector[2 * g];
    const PCRE2_SIZE end = ovector[2 * g + 1];
    // rc is one more than the highest group that was set, so groups at or above it stay none
    // without reading their ovector. Example: "(a)|(b)" on "b" gives rc 3, group 1 none, group 2
    // "b".
    if (g < static_cast<uint32_t>(rc) && start != PCRE2_UNSET) {
      match.groups[g - 1] = std::string(subject.substr(start, end - start));
    }
  }
  return match;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t from) const {
  if (isValidUtf8(subject)) return searchValid(subject, from);
  // Offsets refer to the repaired subject; only callers that pass valid text use them.
  const std::string valid = toValidUtf8(subject);
  return searchValid(valid, from);
}

std::vector<Regex::Match> Regex::findAll(std::string_view input) const {
  // The subject is repaired once here instead of on each search, so every offset refers to the
  // same valid text.
  std::string repaired;
  std::string_view subject = input;
  if (!isValidUtf8(input)) {
    repaired = toValidUtf8(input);
    subject = repaired;
  }
  std::vector<Match> matches;
  std::size_t from = 0;
  while (from <= subject.size()) {
    auto match = searchValid(subject, from);
    if (!match) break;
    if (match->end == match->start) {
      // Step over one whole character so the next search starts on a character boundary.
      std::size_t next = match->end;
      // An empty match at the very end is kept and ends the loop, since no character is left to
      // step over: "x*" on "ab" yields empty matches at 0, 1 and 2.
      if (next >= subject.size()) {
        matches.push_back(std::move(*match));
        break;
      }
      nextCodePoint(subject, next);
      from = next;
    } else {
      from = match->end;
    }
    matches.push_back(std::move(*match));
  }
  return matches;
}

// Splitting runs on the repaired subject, so the match offsets slice the same text findAll
// searched.
std::vector<std::string> Regex::split(std::string_view input) const {
  std::string repaired;
  std::string_view subject = input;
  if (!isValidUtf8(input)) {
    repaired = toValidUtf8(input);
    subject = repaired;
  }
  std::vector<std::string> parts;
  std::size_t partStart = 0;
  for (const Match& match : findAll(subject)) {
    if (match.end == match.start) continue;  // empty matches separate nothing
    parts.emplace_back(subject.substr(partStart, match.start - partStart));
    partStart = match.end;
  }
  // The text after the last match is always added, so n separators give n+1 parts, empty ones
  // included: "," on "a,,b" gives "a", "", "b".
  parts.emplace_back(subject.substr(partStart));
  return parts;
}

}  // namespace velmorin::text
