/*
 * Reads a mailto: link into a MailtoDraft. parseMailto checks the scheme and caps and cuts the
 * text, then reads the recipients before "?" and the "&"-separated fields after it. Each value
 * goes through decode and then cleanText, and appendAddresses splits recipient lists on commas.
 * mailtoFromArguments tries each argument in turn.
 */
#include "core/text/mailto.h"

#include <glib.h>

#include "core/text/unicode.h"

namespace velmorin {

namespace {

constexpr std::string_view kScheme = "mailto:";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded (a "%" without two hexadecimal digits stays as it is; NUL bytes go),
// then made valid UTF-8.
std::string decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The escape needs two characters after "%", so in "ab%4" the "%" and "4" are copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      const char byte = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (byte != '\0') bytes.push_back(byte);  // no text holds a NUL
      i += 2;
    } else if (text[i] != '\0') {
      bytes.push_back(text[i]);
    }
  }
  // Dropping NULs above is what lets the returned C string be copied without cutting the text
  // short.
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// Control characters dropped; line breaks kept as "\n" where `multiline`, else made spaces.
std::string cleanText(std::string_view text, bool multiline) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CRLF counts as one break, so "a\r\nb" gives one "\n" or one space, not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      clean.push_back(multiline ? '\n' : ' ');
    } else if (c == '\t') {
      clean.push_back(multiline ? '\t' : ' ');
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      clean.push_back(c);
    }
  }
  return clean;
}

void appendAddresses(std::vector<std::string>& into, std::string_view encoded) {
  // Commas are split after decoding, so an encoded "%2C" separates addresses too. In "a@x,,b@y"
  // the empty middle piece is dropped.
  const std::string decoded = cleanText(decode(encoded), false);
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find(',', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view address = text::trim(std::string_view(decoded).substr(start, end - start));
    if (!address.empty()) into.emplace_back(address);
    start = end + 1;
  }
}

}  // namespace

std::optional<MailtoDraft> parseMailto(std::string_view uri) {
  uri = text::trim(uri);
  if (uri.size() < kScheme.size() || text::toAsciiLower(uri.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  // The cap counts the scheme, so at most kMaxMailtoLength bytes of the trimmed link are read.
  uri = uri.substr(kScheme.size(), kMaxMailtoLength - kScheme.size());
  // The fragment is cut before "?" is looked for, so a "#" also ends the query.
  uri = uri.substr(0, uri.find('#'));  // a fragment is no part of the message

  MailtoDraft draft;
  const std::size_t question = uri.find('?');
  appendAddresses(draft.to, uri.substr(0, question));
  if (question == std::string_view::npos) return draft;

  bool haveSubject = false;
  bool haveBody = false;
  std::string_view fields = uri.substr(question + 1);
  while (!fields.empty()) {
    const std::size_t amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    // Names are decoded and lower-cased before comparing, so "%53ubject" and "SUBJECT" both count
    // as "subject".
    const std::string name = text::toAsciiLower(decode(field.substr(0, equals)));
    const std::string_view value = field.substr(equals + 1);
    if (name == "to") {
      appendAddresses(draft.to, value);
    } else if (name == "cc") {
      appendAddresses(draft.cc, value);
    } else if (name == "bcc") {
      appendAddresses(draft.bcc, value);
    } else if (name == "subject" && !haveSubject) {
      draft.subject = cleanText(decode(value), false);
      haveSubject = true;
    } else if (name == "body" && !haveBody) {
      draft.body = cleanText(decode(value), true);
      haveBody = true;
    }
  }
  return draft;
}

std::optional<MailtoDraft> mailtoFromArguments(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // The first argument that parses wins, and non-mailto arguments are passed over.
    if (auto draft = parseMailto(argument)) return draft;
  }
  return std::nullopt;
}

}  // namespace velmorin
