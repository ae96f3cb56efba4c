// prepareMailHtml on any bytes: the output, parsed again, holds nothing that the cleaning removes;
// and wherever the fast parser takes the input, it prepares exactly what the general parser does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/html5_mail_paths.h"
#include "core/mail_html.h"
#include "mail_html_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string prepared = velmorin::prepareMailHtml(html);
  const std::string violation = velmorin::testing::mailHtmlViolation(prepared);
  if (!violation.empty()) {
    std::fprintf(stderr, "prepared HTML breaks a rule: %s\n%s\n", violation.c_str(), prepared.c_str());
    std::abort();
  }
  const std::optional<std::string> fast = velmorin::html5::prepareMailHtmlFastOnly(html);
  if (fast) {
    const std::string general = velmorin::html5::prepareMailHtmlWithGumbo(html);
    if (*fast != general) {
      std::fprintf(stderr, "the parsers differ\nfast:    %s\ngeneral: %s\n", fast->c_str(), general.c_str());
      std::abort();
    }
  }
  return 0;
}
