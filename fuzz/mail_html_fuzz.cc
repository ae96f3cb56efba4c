// prepareMailHtml on any bytes: the output, parsed again with scripting off and on, holds
// nothing that the cleaning removes; it is valid UTF-8, within its budget, and preparing it
// again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/mail_html.h"
#include "mail_html_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string prepared = velmorin::prepareMailHtml(html);
  std::string violation = velmorin::testing::mailHtmlViolation(prepared);
  if (violation.empty()) violation = velmorin::testing::mailHtmlShapeViolation(html, prepared);
  if (!violation.empty()) {
    std::fprintf(stderr, "prepared HTML breaks a rule: %s\n%s\n", violation.c_str(), prepared.c_str());
    std::abort();
  }
  return 0;
}
