// What prepareMailHtml promises about its output, checked on a fresh parse of that output:
// used by the sanitiser's tests and its fuzz target. Returns the first broken rule, or an empty
// string.
#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/ecma_text.h"
#include "core/mail_html.h"

namespace velmorin::testing {

inline std::string mailHtmlViolation(std::string_view prepared) {
  static const ecma::Regex dangerousStyle(
      "(file|asset|javascript)[" + std::string(ecma::kEcmaSpaceClass) + "]*:", {.caseless = true});
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, prepared.data(), prepared.size());
  std::string violation;
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty() && violation.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    switch (element.tag) {
      case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
      case GUMBO_TAG_EMBED: case GUMBO_TAG_FORM: case GUMBO_TAG_INPUT: case GUMBO_TAG_BUTTON:
      case GUMBO_TAG_META: case GUMBO_TAG_LINK:
        violation = std::string("blocked element ") + gumbo_normalized_tagname(element.tag);
        continue;
      default:
        break;
    }
    for (unsigned i = 0; i < element.attributes.length && violation.empty(); ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string name = ecma::toAsciiLower(attribute->name);
      const std::string_view value = attribute->value;
      // Protocol-relative values were made https: and are not checked further.
      const bool madeHttps = value.starts_with("https://");
      if (name.starts_with("on") && attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE) {
        violation = "event handler " + name;
      } else if (name == "href" && !madeHttps && !isAllowedMailLink(value)) {
        violation = "link " + std::string(value);
      } else if ((name == "src" || name == "background") && !madeHttps && !isAllowedMailImage(value)) {
        violation = "image " + std::string(value);
      } else if (name == "srcset") {
        violation = "srcset";
      } else if (name == "style" && dangerousStyle.search(value)) {
        violation = "style " + std::string(value);
      }
    }
    for (unsigned i = element.children.length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
  }
  gumbo_destroy_output(&options, output);
  return violation;
}

}  // namespace velmorin::testing
