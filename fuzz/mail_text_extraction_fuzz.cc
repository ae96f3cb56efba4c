// Extraction and linkification on any bytes (split into a subject and a body at the first NUL).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/mail_html.h"
#include "core/mail_intelligence_extraction.h"
#include "features/mail/reading_pane_state.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a NUL the subject is empty and the whole input is the body. For example, "ab\0cd"
  // gives the subject "ab" and the body "cd"; a NUL at position 0 leaves the subject empty.
  const std::size_t split = input.find('\0');
  const std::string_view subject = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
  const std::string_view body = split == std::string_view::npos ? input : input.substr(split + 1);

  if (const auto code = velmorin::extractVerificationCode(subject, body)) {
    std::size_t digits = 0;
    for (const char c : *code) digits += c >= '0' && c <= '9';
    // size minus digits counts the non-digit bytes: "123-456" has 6 digits and 1 other, so it
    // passes. The size is never below the digit count, so the subtraction cannot wrap.
    check(digits >= 4 && digits <= 8 && code->size() - digits <= 1, "a code is 4 to 8 digits and one separator");
  }
  if (const auto amount = velmorin::extractAmount(subject, body)) check(!amount->empty(), "an amount is not empty");

  const auto links = velmorin::extractLinks(body);
  for (const auto& link : links) check(link.scheme == "http" || link.scheme == "https", "links are http(s)");
  // Every long link must also be one of the extracted links, so their count cannot exceed the link
  // count.
  check(velmorin::countLongLinks(body) <= links.size(), "long links are links");

  std::size_t plainBytes = 0;
  for (const auto& segment : velmorin::linkifiedBody(body)) {
    if (segment.isLink()) {
      const auto& scheme = segment.link->scheme;
      check(scheme == "http" || scheme == "https" || scheme == "mailto", "chips are http(s) or mailto links");
    } else {
      check(!segment.text.empty(), "plain segments are not empty");
      // Each plain segment must appear verbatim somewhere in the body, not necessarily at its own
      // position.
      check(body.find(segment.text) != std::string_view::npos, "plain segments come from the text");
      plainBytes += segment.text.size();
    }
  }
  // Plain segments together can never hold more bytes than the body they are cut from.
  check(plainBytes <= body.size(), "plain text is part of the text");
  return 0;
}
