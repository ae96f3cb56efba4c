#include "core/mail_html.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/html/html5_fragment.h"
#include "core/html/mail_html_policy.h"
#include "core/html_text.h"
#include "core/text/mail_uri.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace velmorin {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool startsWithAsciiCaseless(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text::toAsciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// A name the tokenizer can have read, so that it reads back the same. The parser only makes
// such names; this guards the serialisation against anything else.
bool isWritableAttributeName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (isTagSpace(c) || c == '/' || c == '>' || c == '\0' || (c == '=' && i > 0)) return false;
  }
  return text::utf16Length(name) > 0 && text::toUtf8(text::toUtf16(name)) == name;
}

bool isAsciiText(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isWritableAttributeNameQuick(std::string_view name) {
  if (!isAsciiText(name)) return isWritableAttributeName(name);
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (isTagSpace(c) || c == '/' || c == '>' || c == '\0' || (c == '=' && i > 0)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Cleaning, applied while the parsed tree is serialised.

// Elements removed together with their content, by local name in any namespace.
bool isBlockedName(std::string_view name) {
  static constexpr std::string_view kBlocked[] = {"script", "style", "iframe", "object", "embed",
                                                  "form",   "input", "button", "meta",   "link"};
  return std::find(std::begin(kBlocked), std::end(kBlocked), name) != std::end(kBlocked);
}

mailpolicy::Namespace policyNamespace(html5::Namespace ns) {
  switch (ns) {
    case html5::Namespace::html:
      return mailpolicy::Namespace::html;
    case html5::Namespace::svg:
      return mailpolicy::Namespace::svg;
    case html5::Namespace::mathml:
      return mailpolicy::Namespace::math;
  }
  return mailpolicy::Namespace::html;
}

html5::ElementAction mailElementAction(const html5::Fragment& fragment, const html5::Node& element) {
  switch (mailpolicy::elementAction(policyNamespace(element.ns), fragment.name(element))) {
    case mailpolicy::ElementAction::drop:
      return html5::ElementAction::drop;
    case mailpolicy::ElementAction::unwrap:
      return html5::ElementAction::unwrap;
    case mailpolicy::ElementAction::keep:
      break;
  }
  if (isBlockedName(fragment.name(element))) return html5::ElementAction::drop;
  // The content of noscript is the fallback for readers without scripts. A parser with scripting
  // on reads it as raw text, so the element itself is left out and its content kept: the output
  // then means the same to every parser.
  if (element.ns == html5::Namespace::html && element.tag == html5::Tag::noscript) {
    return html5::ElementAction::unwrap;
  }
  return html5::ElementAction::write;
}

// The attributes of one element as the policy cleans them, by their serialised names. The
// written views point into this object until its next call.
class MailAttributeRules {
 public:
  void operator()(const html5::Fragment& f, const html5::Node& element, std::vector<html5::WrittenAttribute>& out) {
    if (element.attributesCount == 0) return;
    attributes_.clear();
    attributes_.reserve(element.attributesCount);
    for (std::uint32_t i = 0; i < element.attributesCount; ++i) {
      const html5::Attribute& a = f.attributes[element.attributesBegin + i];
      const std::string_view local = f.name(a);
      std::string name;
      if (a.prefixed) {
        name = a.ns == html5::AttributeNamespace::xlink ? "xlink:"
               : a.ns == html5::AttributeNamespace::xml ? "xml:"
                                                        : "xmlns:";
      }
      name += local;
      if (!isWritableAttributeNameQuick(name)) continue;
      attributes_.push_back(mailpolicy::Attribute{std::move(name), std::string(f.value(a))});
    }
    if (attributes_.empty()) return;
    attributes_ = mailpolicy::cleanAttributes(policyNamespace(element.ns), f.name(element), std::move(attributes_));
    for (const mailpolicy::Attribute& a : attributes_) out.push_back(html5::WrittenAttribute{a.name, a.value, {}});
  }

 private:
  std::vector<mailpolicy::Attribute> attributes_;
};

// The budget of the prepared HTML: beyond it the body is not prepared as HTML.
std::size_t outputBudget(std::size_t inputSize) { return kOutputBudgetBase + kOutputBudgetPerByte * inputSize; }

// One parse, clean and serialisation; none past the budget. `mayReshape`: see serializeFragment.
std::optional<std::string> prepareRound(std::string_view html, std::size_t budget, bool& mayReshape) {
  const html5::Fragment fragment = html5::parseFragment(html, {.cloneBudget = budget});
  if (fragment.overBudget) return std::nullopt;
  MailAttributeRules rules;
  html5::SerializeHooks hooks;
  hooks.element = mailElementAction;
  hooks.attributes = [&rules](const html5::Fragment& f, const html5::Node& e,
                              std::vector<html5::WrittenAttribute>& out) { rules(f, e, out); };
  hooks.comments = false;
  return html5::serializeFragment(fragment, hooks, budget, &mayReshape);
}

}  // namespace

namespace {

bool isHttp(const MailUri& uri) { return uri.scheme == "http" || uri.scheme == "https"; }

// What the link and image rules need to know of a URI reference, read without building it: the
// same reading as parseMailUri (whose parts are never empty for non-empty text), for values
// without an IP literal host; none for those.
struct UriShape {
  bool valid = false;
  std::string_view scheme;  // as written
  bool hasHost = false;
  bool hasPath = false;
};

std::size_t findUriDelimiter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' || text[i] == '?' || text[i] == '#') return i;
  }
  return std::string_view::npos;
}

std::optional<UriShape> uriShape(std::string_view text) {
  UriShape shape;
  const std::size_t colon = text.find(':');
  const std::size_t delimiter = findUriDelimiter(text);
  std::string_view rest = text;
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
    const std::string_view scheme = text.substr(0, colon);
    if (scheme.empty() || !isAsciiAlpha(scheme[0])) return shape;
    for (const char c : scheme) {
      if (!isAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return shape;
    }
    shape.scheme = scheme;
    rest = text.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(findUriDelimiter(rest), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return std::nullopt;
    const std::size_t portColon = authority.find(':');
    const std::string_view host = authority.substr(0, portColon);
    if (host.find_first_of("[]") != std::string_view::npos) return shape;
    if (portColon != std::string_view::npos) {
      for (const char c : authority.substr(portColon + 1)) {
        if (!(c >= '0' && c <= '9')) return shape;
      }
    }
    shape.hasHost = !host.empty();
  }
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  shape.hasPath = !rest.empty();
  shape.valid = true;
  return shape;
}

bool schemeIs(std::string_view scheme, std::string_view lowerName) {
  return scheme.size() == lowerName.size() && startsWithAsciiCaseless(scheme, lowerName);
}

}  // namespace

bool isAllowedMailLink(std::string_view value) {
  if (value.starts_with('#')) return true;
  const std::string_view trimmed = text::trim(value);
  if (const auto shape = uriShape(trimmed)) {
    if (!shape->valid) return false;
    if (schemeIs(shape->scheme, "mailto") || schemeIs(shape->scheme, "tel")) return true;
    return (schemeIs(shape->scheme, "http") || schemeIs(shape->scheme, "https")) && shape->hasHost;
  }
  const auto uri = parseMailUri(trimmed);
  if (!uri) return false;
  if (uri->scheme == "mailto" || uri->scheme == "tel") return true;
  return isHttp(*uri) && !uri->host.empty();
}

bool isAllowedMailImage(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  if (const auto shape = uriShape(trimmed)) {
    if (!shape->valid) return false;
    if (schemeIs(shape->scheme, "cid")) return shape->hasPath;
    if (schemeIs(shape->scheme, "data")) return startsWithAsciiCaseless(value, "data:image/");
    return (schemeIs(shape->scheme, "http") || schemeIs(shape->scheme, "https")) && shape->hasHost;
  }
  const auto uri = parseMailUri(trimmed);
  if (!uri) return false;
  if (uri->scheme == "cid") return !uri->path.empty();
  if (uri->scheme == "data") return startsWithAsciiCaseless(value, "data:image/");
  return isHttp(*uri) && !uri->host.empty();
}

std::optional<std::string> prepareMailHtmlBounded(std::string_view html) {
  const std::size_t budget = outputBudget(html.size());
  bool mayReshape = false;
  std::optional<std::string> prepared = prepareRound(html, budget, mayReshape);
  if (!mayReshape) return prepared;
  // Misnested markup can give a tree whose serialisation parses into another tree. Such output
  // is prepared again until it reads back as itself, so that what the view parses is exactly
  // what was cleaned and preparing twice changes nothing (the rounds are few: each one leaves a
  // shape closer to what the parser builds from explicit tags).
  for (int round = 0; prepared && round < 4; ++round) {
    std::optional<std::string> again = prepareRound(*prepared, budget, mayReshape);
    if (!again) return std::nullopt;
    if (*again == *prepared) return prepared;
    prepared = std::move(again);
  }
  return std::nullopt;
}

std::string prepareMailHtml(std::string_view html) {
  if (std::optional<std::string> prepared = prepareMailHtmlBounded(html)) return std::move(*prepared);
  return readableTextHtml(html);
}

std::string readableTextHtml(std::string_view html) {
  const std::string text = stripHtmlToText(html);
  std::string out = "<div style=\"white-space: pre-wrap\">";
  out.reserve(out.size() + text.size() + text.size() / 8 + 8);
  // Escaped as the serialiser escapes text, and with ill-formed UTF-8 as U+FFFD, so that the
  // result prepares to itself.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length;
    const char32_t c = text::decodeUtf8At(text, pos, length);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case 0:
        break;
      case 0xA0:
        out += "&nbsp;";
        break;
      default:
        text::appendUtf8(out, c);
        break;
    }
    pos += length;
  }
  out += "</div>";
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded `text`; none for a malformed escape or bytes that are not UTF-8.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t length;
    const char32_t c = text::decodeUtf8At(out, pos, length);
    if (c == 0xFFFD && !std::string_view(out).substr(pos).starts_with("\xEF\xBF\xBD")) return std::nullopt;
    pos += length;
  }
  return out;
}

}  // namespace

std::vector<MailAttachment> inlineImageCandidates(const std::vector<MailAttachment>& attachments) {
  std::vector<MailAttachment> candidates;
  for (const MailAttachment& attachment : attachments) {
    if (attachment.contentId.empty() && text::toLower(attachment.contentType).starts_with("image/") &&
        attachment.downloadable) {
      candidates.push_back(attachment);
    }
  }
  return candidates;
}

std::size_t countCidReferences(std::string_view rawHtml) {
  std::size_t count = 0;
  for (std::size_t pos = rawHtml.find(':'); pos != std::string_view::npos; pos = rawHtml.find(':', pos + 1)) {
    if (pos >= 3 && startsWithAsciiCaseless(rawHtml.substr(pos - 3), "cid:")) ++count;
  }
  return count;
}

std::optional<MailAttachment> resolveCidImage(std::string_view src, const std::vector<MailAttachment>& attachments,
                                              const std::vector<MailAttachment>& inlineCandidates,
                                              std::size_t cidCount) {
  if (!startsWithAsciiCaseless(src, "cid:")) return std::nullopt;
  const std::string_view reference = src.substr(4);
  std::string key = percentDecode(reference).value_or(std::string(reference));
  // "^[<]|[>]$": one leading "<" and one trailing ">".
  if (key.starts_with('<')) key.erase(0, 1);
  if (key.ends_with('>')) key.pop_back();
  key = text::toLower(key);

  for (const MailAttachment& attachment : attachments) {
    if (attachment.downloadable && text::toLower(attachment.contentId) == key) return attachment;
  }
  const std::string_view localPart = std::string_view(key).substr(0, key.find('@'));
  for (const MailAttachment& candidate : inlineCandidates) {
    const std::string name = text::toLower(candidate.filename);
    if (name == key || name == localPart) return candidate;
  }
  if (cidCount == 1 && inlineCandidates.size() == 1) return inlineCandidates.front();
  return std::nullopt;
}

}  // namespace velmorin
