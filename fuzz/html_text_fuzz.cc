// The plain-text functions on any bytes: they return, and their results keep their shape.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/html_text.h"
#include "core/text/unicode.h"
#include "features/mail/reading_pane_state.h"

namespace {

// Aborting makes the fuzzer record the input as a crash, and the message names the broken
// property.
void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// Compares lengths only: equal sizes mean trim found nothing to remove.
bool trimmed(const std::string& text) { return velmorin::text::trim(text).size() == text.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string decoded = velmorin::decodeMailEntities(text);
  check(decoded.size() <= text.size(), "decoding never lengthens the text");
  // Checked only when the input has no '&', since every reference starts with one.
  if (text.find('&') == std::string_view::npos) check(decoded == text, "text without references is unchanged");

  const std::string stripped = velmorin::stripHtmlToText(text);
  check(trimmed(stripped), "stripped text is trimmed");
  check(stripped.find("\n\n\n") == std::string::npos, "stripped text has no run of three line feeds");

  const std::string tidy = velmorin::tidyMailText(text);
  check(trimmed(tidy), "tidy text is trimmed");
  check(tidy.find("\n\n\n") == std::string::npos, "tidy text has no run of three line feeds");
  check(tidy.find("\r\n") == std::string::npos, "tidy text has no CR LF");
  // A second tidy of tidied text must give the same bytes.
  check(velmorin::tidyMailText(tidy) == tidy, "tidying is stable");
  return 0;
}
