// What prepareMailHtml promises about its output: used by the sanitiser's tests and its fuzz
// target. Each returns the first broken rule, or an empty string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/html/html5_fragment.h"
#include "core/mail_html.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace velmorin::testing {

// The output parsed again, by a parser with scripting on as well as off, holds nothing that the
// cleaning removes (with scripting on, noscript content is raw text: whatever the sanitiser let
// through as noscript content must not become markup there).
inline std::string mailHtmlViolation(std::string_view prepared) {
  static const text::Regex dangerousStyle("(file|asset|javascript)\\s*:", {.caseless = true});
  for (const bool scripting : {false, true}) {
    const html5::Fragment f = html5::parseFragment(prepared, {.scripting = scripting});
    for (std::size_t id = 1; id < f.nodes.size(); ++id) {
      const html5::Node& node = f.nodes[id];
      if (node.kind == html5::NodeKind::comment) return "comment";
      if (node.kind != html5::NodeKind::element) continue;
      const std::string_view name = f.name(node);
      for (const std::string_view blocked :
           {"script", "style", "iframe", "object", "embed", "form", "input", "button", "meta", "link"}) {
        if (name == blocked) return "blocked element " + std::string(name);
      }
      if (node.ns == html5::Namespace::html && node.tag == html5::Tag::noscript) return "noscript";
      for (std::uint32_t i = 0; i < node.attributesCount; ++i) {
        const html5::Attribute& a = f.attributes[node.attributesBegin + i];
        const std::string attribute = text::toAsciiLower(f.name(a));
        const std::string_view value = f.value(a);
        // Protocol-relative values were made https: and are not checked further.
        const bool madeHttps = value.starts_with("https://");
        if (attribute.starts_with("on") && a.ns == html5::AttributeNamespace::none) {
          return "event handler " + attribute;
        }
        if (attribute == "href" && !madeHttps && !isAllowedMailLink(value)) return "link " + std::string(value);
        if ((attribute == "src" || attribute == "background") && !madeHttps && !isAllowedMailImage(value)) {
          return "image " + std::string(value);
        }
        if (attribute == "srcset") return "srcset";
        if (attribute == "style" && dangerousStyle.search(value)) return "style " + std::string(value);
      }
    }
  }
  return {};
}

// The output is valid UTF-8, within its budget, and preparing it again changes nothing.
inline std::string mailHtmlShapeViolation(std::string_view input, std::string_view prepared) {
  if (text::toUtf8(text::toUtf16(prepared)) != prepared) return "invalid UTF-8";
  if (prepared.size() > kOutputBudgetBase + kOutputBudgetPerByte * input.size()) return "over budget";
  if (prepareMailHtml(prepared) != prepared) return "not stable under a second pass";
  return {};
}

}  // namespace velmorin::testing
