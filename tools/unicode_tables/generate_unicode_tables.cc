// Writes the Unicode property tables of app/core/text/unicode.cc as a C++ include file, drawn
// from the ICU of the build machine: `generate_unicode_tables OUTPUT`.
//
// The program reads these properties from compact tables instead of linking ICU, which costs
// megabytes of resident memory and milliseconds at start. The tables are sorted arrays of
// integers (no pointers, so no relocations), searched by bisection:
//  - case mappings (root locale, full): ranges of code points that map by one offset, every
//    code point of the range or every second one, and the few code points that map to several;
//  - the case class of the final-sigma rule (cased, case-ignorable, neither);
//  - the grapheme cluster break properties of the character break rules, and the extra
//    classes of their Indic conjunct rule.
// Each property table is a list of `first << 8 | value`: the value holds from `first` up to
// the next entry's first.
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr std::size_t kMaxFullMapping = 3;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "generate_unicode_tables: " << message << "\n";
  std::exit(1);
}

// The code points of a UTF-8 string.
std::vector<char32_t> decode(const std::string& text) {
  std::vector<char32_t> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) fail("ill-formed UTF-8 from the case mapping");
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The root-locale full case mapping of the single code point `c`.
std::vector<char32_t> mapOne(const UCaseMap* caseMap, CaseMapping mapping, char32_t c) {
  char in[U8_MAX_LENGTH];
  int32_t inLength = 0;
  U8_APPEND_UNSAFE(in, inLength, static_cast<UChar32>(c));
  char out[64];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t outLength = mapping(caseMap, out, sizeof out, in, inLength, &status);
  if (U_FAILURE(status)) fail("case mapping failed");
  return decode(std::string(out, static_cast<std::size_t>(outLength)));
}

std::string hex(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(c));
  return buffer;
}

// One case mapping as the delta ranges and the table of code points that map to several.
void writeCaseTables(std::ostream& out, const UCaseMap* caseMap, CaseMapping mapping, const std::string& name) {
  std::vector<int64_t> delta(kMaxCodePoint + 1, 0);
  std::vector<std::pair<char32_t, std::vector<char32_t>>> full;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    if (isSurrogate(c)) continue;
    const std::vector<char32_t> mapped = mapOne(caseMap, mapping, c);
    if (mapped.size() == 1) {
      delta[c] = static_cast<int64_t>(mapped[0]) - static_cast<int64_t>(c);
    } else {
      if (mapped.empty() || mapped.size() > kMaxFullMapping) fail("unexpected mapping length at " + hex(c));
      full.emplace_back(c, mapped);
    }
  }
  out << "constexpr CaseRange k" << name << "Ranges[] = {\n";
  std::size_t count = 0;
  for (char32_t c = 0; c <= kMaxCodePoint;) {
    if (delta[c] == 0) {
      ++c;
      continue;
    }
    const int64_t d = delta[c];
    char32_t last = c;
    uint32_t stride = 1;
    if (c + 1 <= kMaxCodePoint && delta[c + 1] == d) {
      while (last + 1 <= kMaxCodePoint && delta[last + 1] == d) ++last;
    } else if (c + 2 <= kMaxCodePoint && delta[c + 1] == 0 && delta[c + 2] == d) {
      stride = 2;
      while (last + 2 <= kMaxCodePoint && delta[last + 1] == 0 && delta[last + 2] == d) last += 2;
    }
    out << "    {" << hex(c) << ", " << hex(last) << ", " << d << ", " << stride << "},\n";
    ++count;
    c = last + 1;
  }
  out << "};\n";
  out << "constexpr FullCaseMapping k" << name << "Full[] = {\n";
  for (const auto& [from, to] : full) {
    out << "    {" << hex(from) << ", {";
    for (std::size_t i = 0; i < kMaxFullMapping; ++i) {
      out << (i < to.size() ? hex(to[i]) : "0") << (i + 1 < kMaxFullMapping ? ", " : "");
    }
    out << "}},\n";
  }
  out << "};\n// " << name << ": " << count << " ranges, " << full.size() << " full mappings.\n\n";
}

// A property of every code point as the list of `first << 8 | value` where the value changes.
template <typename Value>
void writePropertyTable(std::ostream& out, const std::string& name, Value value) {
  out << "constexpr std::uint32_t k" << name << "[] = {\n";
  int previous = -1;
  std::size_t count = 0;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const int v = value(c);
    if (v < 0 || v > 0xFF) fail("property value out of range");
    if (v == previous) continue;
    previous = v;
    out << "    " << hex(c) << "u << 8 | " << v << "u,\n";
    ++count;
  }
  out << "};\n// " << name << ": " << count << " ranges.\n\n";
}

icu::UnicodeSet makeSet(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(pattern), status);
  if (U_FAILURE(status)) fail(std::string("bad set pattern ") + pattern);
  set.freeze();
  return set;
}

// Grapheme_Cluster_Break values in the order of the generated enumeration.
struct GraphemeValue {
  UGraphemeClusterBreak icu;
  const char* name;
};
constexpr GraphemeValue kGraphemeValues[] = {
    {U_GCB_OTHER, "kGcbOther"},
    {U_GCB_CR, "kGcbCR"},
    {U_GCB_LF, "kGcbLF"},
    {U_GCB_CONTROL, "kGcbControl"},
    {U_GCB_EXTEND, "kGcbExtend"},
    {U_GCB_ZWJ, "kGcbZWJ"},
    {U_GCB_REGIONAL_INDICATOR, "kGcbRegionalIndicator"},
    {U_GCB_PREPEND, "kGcbPrepend"},
    {U_GCB_SPACING_MARK, "kGcbSpacingMark"},
    {U_GCB_L, "kGcbL"},
    {U_GCB_V, "kGcbV"},
    {U_GCB_T, "kGcbT"},
    {U_GCB_LV, "kGcbLV"},
    {U_GCB_LVT, "kGcbLVT"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: generate_unicode_tables OUTPUT");
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* caseMap = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) fail("no case map");

  std::ostringstream out;
  out << "// Generated by tools/unicode_tables/generate_unicode_tables.cc from ICU " << U_ICU_VERSION << " (Unicode "
      << U_UNICODE_VERSION << "). Do not edit.\n\n";
  out << "// A case mapping: c in [first, last] with (c - first) % stride == 0 maps to c + delta.\n"
         "struct CaseRange {\n"
         "  char32_t first;\n"
         "  char32_t last;\n"
         "  std::int32_t delta;\n"
         "  std::uint32_t stride;\n"
         "};\n"
         "// A code point whose full case mapping is several code points (the unused ones 0).\n"
         "struct FullCaseMapping {\n"
         "  char32_t from;\n"
         "  char32_t to["
      << kMaxFullMapping
      << "];\n"
         "};\n\n";
  writeCaseTables(out, caseMap, ucasemap_utf8ToLower, "Lower");
  writeCaseTables(out, caseMap, ucasemap_utf8ToUpper, "Upper");
  ucasemap_close(caseMap);

  // The final-sigma rule skips case-ignorable characters before it looks for a cased one, so a
  // character that is both counts as case-ignorable.
  out << "enum CaseClass : std::uint8_t { kCaseNone = 0, kCased = 1, kCaseIgnorable = 2 };\n";
  writePropertyTable(out, "CaseClasses", [](char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE)) return 2;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED)) return 1;
    return 0;
  });

  // The classes of the character break rules: the low four bits the Grapheme_Cluster_Break
  // value, then flags. The Indic conjunct rule keeps
  //   LinkingConsonant ExtCccZwj* Virama ExtCccZwj* LinkingConsonant
  // together.
  const icu::UnicodeSet virama = makeSet(
      "[[\\p{Gujr}\\p{sc=Telu}\\p{sc=Mlym}\\p{sc=Orya}\\p{sc=Beng}\\p{sc=Deva}]&\\p{Indic_Syllabic_Category=Virama}]");
  const icu::UnicodeSet linkingConsonant = makeSet(
      "[[\\p{Gujr}\\p{sc=Telu}\\p{sc=Mlym}\\p{sc=Orya}\\p{sc=Beng}\\p{sc=Deva}]&\\p{Indic_Syllabic_Category=Consonant}"
      "]");
  const icu::UnicodeSet extCccZwj = makeSet("[[\\p{gcb=Extend}-\\p{ccc=0}]\\p{gcb=ZWJ}]");
  // The break code relies on every virama being one of ExtCccZwj (so a conjunct's inner pairs
  // never break anyway) and on no linking consonant being one.
  if (!extCccZwj.containsAll(virama)) fail("a virama outside ExtCccZwj");
  if (extCccZwj.containsSome(linkingConsonant)) fail("a linking consonant inside ExtCccZwj");
  out << "enum GraphemeClass : std::uint8_t {\n";
  for (std::size_t i = 0; i < std::size(kGraphemeValues); ++i)
    out << "  " << kGraphemeValues[i].name << " = " << i << ",\n";
  out << "  kGcbMask = 0x0F,\n"
         "  kExtendedPictographic = 0x10,\n"
         "  kLinkingConsonant = 0x20,\n"
         "  kVirama = 0x40,\n"
         "  kExtCccZwj = 0x80,\n"
         "};\n";
  writePropertyTable(out, "GraphemeClasses", [&](char32_t c) {
    const auto u = static_cast<UChar32>(c);
    const auto gcb = static_cast<UGraphemeClusterBreak>(u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK));
    int value = -1;
    for (std::size_t i = 0; i < std::size(kGraphemeValues); ++i) {
      if (kGraphemeValues[i].icu == gcb) value = static_cast<int>(i);
    }
    if (value < 0) fail("unknown Grapheme_Cluster_Break value at " + hex(c));
    if (u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC)) value |= 0x10;
    if (linkingConsonant.contains(u)) value |= 0x20;
    if (virama.contains(u)) value |= 0x40;
    if (extCccZwj.contains(u)) value |= 0x80;
    return value;
  });

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) fail(std::string("cannot write ") + argv[1]);
  return 0;
}
