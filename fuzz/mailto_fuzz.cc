// mailto: links of any bytes: reading one must never crash, and what it gives is valid UTF-8
// within the bound.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text/mailto.h"

namespace {

void checkText(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) __builtin_trap();
  if (text.size() > 3 * velmorin::kMaxMailtoLength) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& uri : {input, "mailto:" + input}) {
    const auto draft = velmorin::parseMailto(uri);
    if (!draft) continue;
    for (const auto* list : {&draft->to, &draft->cc, &draft->bcc}) {
      for (const std::string& address : *list) {
        checkText(address);
        if (address.find_first_of(",\r\n") != std::string::npos) __builtin_trap();
      }
    }
    checkText(draft->subject);
    if (draft->subject.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    checkText(draft->body);
  }
  return 0;
}
