/*
 * Builds a repeatable demo data set for a development mail service: five accounts with
 * provider-specific folders, several hundred received, spam, sent and draft messages, and a queue
 * of outgoing mail. Message texts come from JSON compiled into the program, parsed once and
 * cached. SeedBuilder combines those texts with two seeded random streams, fills placeholders,
 * picks accounts and times, and attaches small PDF, PNG, CSV, calendar and SVG files generated in
 * memory. Building runs in a fixed order, so the same start time and extra count yield the same
 * seed, sorted newest first.
 */
#include "mail_seed.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace devservice {

// The texts of the seeded mail (seed_mail.json), built into the program.
extern const char kSeedMailJson[];

namespace {

// ---- Deterministic randomness

class Rng {
 public:
  // Each instance is its own stream: the whole sequence follows from the seed, so two instances
  // built with the same seed produce identical values.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Each call advances state_ by a fixed step and scrambles the result with two xor-shift-multiply
  // rounds and a final xor-shift, giving 64 new bits per call.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  std::int64_t range(std::int64_t low, std::int64_t high) {
    // Maps a 64-bit draw onto high - low + 1 values by remainder, with both ends included. For
    // example, range(100, 400) takes next() % 301 and adds 100.
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  // Compares a draw reduced to 0..999999 with the probability scaled by a million. chance(0.65) is
  // true when the draw is below 650000, so probabilities are resolved to one part in a million.
  bool chance(double probability) { return static_cast<double>(next() % 1000000) < probability * 1000000.0; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(next() % items.size())];
  }
  // Emits the low nibble of a 64-bit draw for each digit, least significant first, so one draw
  // covers 16 digits. hex(16) costs one call to next() and hex(24) costs two.
  std::string hex(int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    std::uint64_t bits = next();
    for (int i = 0; i < digits; ++i) {
      // Sixteen nibbles use up the first draw, so a second draw supplies digits 17 to 32.
      if (i == 16) bits = next();
      out += kHex[bits & 15];
      bits >>= 4;
    }
    return out;
  }
  std::string digits(int count) {
    std::string out;
    // The first digit is drawn from 1..9 so the string never starts with zero. As a number,
    // digits(4) always lies between 1000 and 9999.
    for (int i = 0; i < count; ++i) out += static_cast<char>('0' + range(i == 0 ? 1 : 0, 9));
    return out;
  }

 private:
  std::uint64_t state_;
};

// Each search resumes after the inserted text, so replacement text that itself contains the
// pattern is never rescanned.
void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Groups of three digits joined by `separator` ("48 215"), with `decimals` after `point`.
std::string formatAmount(std::int64_t cents, const std::string& separator, const std::string& point) {
  // Splits the integer part from the two cent digits. For example, 123456 gives whole "1234" and
  // fraction "56"; with separator "," and point "." the result is "1,234.56".
  std::string whole = std::to_string(cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A separator goes before position i when the number of digits left is a multiple of three.
    // For "1234" that happens only before i = 1.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += separator;
    grouped += whole[i];
  }
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%02d", static_cast<int>(cents % 100));
  return grouped + point + fraction;
}

// ---- Small valid files

std::uint32_t crc32(const std::string& data) {
  // Bitwise CRC-32 as PNG chunk trailers use it: start at all ones, fold in each byte low bit
  // first, and invert at the end.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // The mask 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// PNG stores lengths, sizes and checksums most significant byte first.
void putBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A PNG chunk is the length, a four-byte type, the data, then a CRC computed over type and data
// together but not the length. That is why typed is built before the CRC is taken.
void pngChunk(std::string& out, const char* type, const std::string& data) {
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  putBigEndian(out, crc32(typed));
}

}  // namespace

// Produces a valid but uncompressed PNG: a vertical gradient from rgbTop to rgbBottom (both
// 0xRRGGBB) with a lighter 8-pixel checkerboard. The pixels are wrapped in a zlib stream of stored
// blocks, so no compressor is needed.
std::string makePng(int width, int height, std::uint32_t rgbTop, std::uint32_t rgbBottom) {
  std::string raw;
  // Each row is 1 + 3 × width bytes. For 160 × 120 that is 481 bytes per row and 57720 in all.
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      // mix runs from 0 on the first row to 255 on the last. For height 120, row 119 gives
      // 119·255/119 = 255, the pure bottom colour. A single-row image uses the top colour.
      const int mix = height > 1 ? y * 255 / (height - 1) : 0;
      // Cells of 8 × 8 pixels alternate, and the lit cells are brightened by 12, capped at 255.
      const bool stripe = ((x / 8 + y / 8) % 2) == 0;
      // Shifts of 16, 8 and 0 take red, green and blue from the 0xRRGGBB values, which is the byte
      // order PNG RGB pixels use.
      for (int shift = 16; shift >= 0; shift -= 8) {
        const int top = static_cast<int>((rgbTop >> shift) & 0xFF);
        const int bottom = static_cast<int>((rgbBottom >> shift) & 0xFF);
        int value = (top * (255 - mix) + bottom * mix) / 255;
        if (stripe) value = std::min(255, value + 12);
        raw += static_cast<char>(value);
      }
    }
  }
  // zlib stream of stored (uncompressed) deflate blocks.
  std::string zlib = "\x78\x01";
  // The do-while emits at least one block, so an empty image still yields a well-formed stream.
  std::size_t offset = 0;
  do {
    // A stored deflate block holds at most 65535 bytes. The 57720-byte 160 × 120 image fits in one
    // final block.
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
    const bool last = offset + length == raw.size();
    // In the block header, the low bit marks the last block and the zero type bits select stored
    // mode. LEN and its one's complement NLEN follow, low byte first as deflate requires.
    zlib += static_cast<char>(last ? 1 : 0);
    zlib += static_cast<char>(length & 0xFF);
    zlib += static_cast<char>((length >> 8) & 0xFF);
    zlib += static_cast<char>(~length & 0xFF);
    zlib += static_cast<char>((~length >> 8) & 0xFF);
    zlib.append(raw, offset, length);
    offset += length;
  } while (offset < raw.size());
  // Adler-32 of the uncompressed bytes, appended big-endian as the zlib trailer.
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBigEndian(zlib, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  putBigEndian(header, static_cast<std::uint32_t>(width));
  putBigEndian(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  // PNG requires the chunk order IHDR, IDAT, IEND. The IHDR data is width, height and the five
  // fixed bytes above.
  pngChunk(png, "IHDR", header);
  pngChunk(png, "IDAT", zlib);
  pngChunk(png, "IEND", "");
  return png;
}

// Writes a one-page A4 PDF 1.4 file in Helvetica, with the title at 18 points and each line at 11
// points. The objects are catalog, page tree, page, content stream and font, numbered from 1 in
// that order.
std::string makePdf(const std::string& title, const std::vector<std::string>& lines) {
  auto escape = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      // The standard Type 1 fonts only know Latin-1; other bytes become '?'.
      out += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
    }
    return out;
  };
  std::string content = "BT /F1 18 Tf 56 780 Td (" + escape(title) + ") Tj ET\n";
  // Lines start at y 740 and step down 18 points each, so the 40th line sits at 740 - 39·18 = 38.
  int y = 740;
  for (const auto& line : lines) {
    content += "BT /F1 11 Tf 56 " + std::to_string(y) + " Td (" + escape(line) + ") Tj ET\n";
    y -= 18;
  }
  // The object numbers in the references (2 0 R through 5 0 R) are list positions plus one, so
  // reordering this list breaks the file. /Length is the byte count of content alone.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Records the byte offset at which each object starts; the cross-reference table needs these
    // exact offsets.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the mandatory free entry with generation 65535, so the count is the number of
  // objects plus one.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[24];
    // Each entry must be exactly 20 bytes: a ten-digit offset, space, five-digit generation,
    // space, 'n', space and newline. The 24-byte buffer holds that plus the terminator.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  // startxref gives the byte offset of the xref keyword recorded above.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Formats seconds since the Unix epoch as UTC in ISO 8601 with a trailing Z, using POSIX gmtime_r.
std::string isoUtc(std::int64_t unixSeconds) {
  const std::time_t time = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

// ---- The mailboxes

constexpr const char* kOwnerName = "Alex Morgan";

// One seeded account: its fixed id, address, provider key and IMAP/SMTP hosts. The provider string
// selects the folder list in defaultFolders and decides the SMTP settings in addAccounts.
struct Mailbox {
  const char* id;
  const char* email;
  const char* provider;
  const char* imapHost;
  const char* smtpHost;
};

const Mailbox kGmail{"mbx_3f9a1c2e", "alex.morgan@gmail.com", "gmail", "imap.gmail.com", "smtp.gmail.com"};
const Mailbox kOutlook{"mbx_81d4e07b", "alex.morgan@outlook.com", "outlook", "outlook.office365.com",
                       "smtp.office365.com"};
const Mailbox kYandex{"mbx_c52b9f13", "a.morgan@yandex.ru", "yandex", "imap.yandex.ru", "smtp.yandex.ru"};
const Mailbox kMailru{"mbx_07e6a5d8", "alex.morgan@mail.ru", "mailru", "imap.mail.ru", "smtp.mail.ru"};
const Mailbox kCustom{"mbx_b4f0d2a9", "alex@morgan-studio.dev", "custom", "mail.morgan-studio.dev",
                      "mail.morgan-studio.dev"};
// Order matters because addSpam picks an index 0..4 from this array, giving each account spam with
// equal odds.
const Mailbox* const kMailboxes[] = {&kGmail, &kOutlook, &kYandex, &kMailru, &kCustom};

// The mail.ru mailbox lost its password three days before the start: nothing newer arrived.
constexpr std::int64_t kMailruStaleSeconds = 3 * 86400 + 5 * 3600;

// Folder ids join the mailbox id and the server path with a colon, e.g. "mbx_3f9a1c2e:INBOX", so
// equal paths in different accounts stay distinct.
std::string folderId(const Mailbox& mailbox, const std::string& path) { return std::string(mailbox.id) + ":" + path; }

// ---- Message templates

enum class Files { none, statement, invoice, receipt, scan, photos, spreadsheet, invitation, report };

// One received-mail pattern from the JSON. Subject, text and html may hold placeholders that
// values() supplies; files names the attachments addFiles adds; weight sets how often the pattern
// is drawn relative to the others.
struct Template {
  std::string category;
  std::string language;
  std::string from;
  std::string subject;
  std::string text;  // "" for HTML-only mail
  std::string html;  // "" for text-only mail
  Files files = Files::none;
  // Used when the JSON record has no weight key.
  int weight = 2;
};

// Placeholders: {code6} {code4} {code33} (three digits, dash, three) {usd} {eur} {rub} {order}
// {n} {track} {first}. Newsletters are built separately (newsletters()).
// Read from seed_mail.json, built into the program (seed_mail_json.cc).
const std::vector<Template>& templates();

// Newsletters: HTML with remote images and, for some, inline (cid:) images.
struct Newsletter {
  // Also passed to pickMailbox to choose the receiving account.
  std::string language;
  std::string from;
  std::string subject;
  std::string brand;
  std::string color;
  std::string domain;
  std::vector<std::pair<std::string, std::string>> stories;  // headline, teaser
  std::string unsubscribe;
  int inline_ = 0;  // 0: remote images only; 1: logo by content id; 2: banner matched by file name
};

const std::vector<Newsletter>& newsletters();

// Mail sent before the start (the outgoing history), replies in the Sent folders, spam.
struct OutgoingEntry {
  // Points at one of the static Mailbox constants through mailboxOf, so it stays valid for the
  // program's lifetime.
  const Mailbox* mailbox;
  std::vector<std::string> to;
  std::string subject;
  std::string body;
  // The entry's creation time is the start minus this many seconds.
  std::int64_t ageSeconds;
  std::string state;
  std::optional<std::string> error;
  // When set, addOutgoing records a fixed contract-signed.pdf of 182344 bytes as metadata only.
  bool attachment;
};

// A message the owner sent; addSent cycles through these by index.
struct Reply {
  std::string to;
  std::string subject;
  std::string body;
};

// All JSON records, converted once. spam holds sender and subject pairs that addSpam reuses in
// turn.
struct SeedTexts {
  std::vector<Template> templates;
  std::vector<Newsletter> newsletters;
  std::vector<OutgoingEntry> outgoing;
  std::vector<Reply> replies;
  std::vector<std::pair<std::string, std::string>> spam;  // from, subject
};

// Maps a JSON "files" value to Files. An unknown name throws, so a typo in the JSON stops the
// build instead of silently dropping attachments.
Files filesNamed(const std::string& name) {
  static const std::pair<const char*, Files> kNames[] = {{"none", Files::none},
                                                         {"statement", Files::statement},
                                                         {"invoice", Files::invoice},
                                                         {"receipt", Files::receipt},
                                                         {"scan", Files::scan},
                                                         {"photos", Files::photos},
                                                         {"spreadsheet", Files::spreadsheet},
                                                         {"invitation", Files::invitation},
                                                         {"report", Files::report}};
  for (const auto& [known, files] : kNames) {
    if (name == known) return files;
  }
  throw std::runtime_error("seed_mail.json: no attachment set " + name);
}

// Finds the Mailbox whose provider key matches; an unknown provider throws.
const Mailbox& mailboxOf(const std::string& provider) {
  for (const Mailbox* mailbox : kMailboxes) {
    if (provider == mailbox->provider) return *mailbox;
  }
  throw std::runtime_error("seed_mail.json: no mailbox " + provider);
}

// Parses the embedded JSON. "templates", "newsletters", "outgoing", "replies" and "spam" must all
// exist. text() uses at() and get<std::string>(), which throw on a missing key or a non-string
// value.
SeedTexts readSeedTexts() {
  const nlohmann::json json = nlohmann::json::parse(kSeedMailJson);
  const auto text = [](const nlohmann::json& record, const char* key) { return record.at(key).get<std::string>(); };
  SeedTexts texts;
  for (const auto& t : json.at("templates")) {
    // Two keys are optional here: files defaults to "none" and weight to 2.
    texts.templates.push_back({text(t, "category"), text(t, "language"), text(t, "from"), text(t, "subject"),
                               text(t, "text"), text(t, "html"), filesNamed(t.value("files", "none")),
                               t.value("weight", 2)});
  }
  for (const auto& n : json.at("newsletters")) {
    // inline defaults to 0, meaning remote images only. The stories list starts empty and is
    // filled below.
    Newsletter letter{text(n, "language"),
                      text(n, "from"),
                      text(n, "subject"),
                      text(n, "brand"),
                      text(n, "color"),
                      text(n, "domain"),
                      {},
                      text(n, "unsubscribe"),
                      n.value("inline", 0)};
    for (const auto& story : n.at("stories"))
      letter.stories.emplace_back(text(story, "headline"), text(story, "teaser"));
    texts.newsletters.push_back(std::move(letter));
  }
  for (const auto& o : json.at("outgoing")) {
    std::optional<std::string> error;
    // The error key must be present; null means no error and leaves the optional empty.
    if (!o.at("error").is_null()) error = text(o, "error");
    texts.outgoing.push_back({&mailboxOf(text(o, "mailbox")), o.at("to").get<std::vector<std::string>>(),
                              text(o, "subject"), text(o, "body"), o.at("age_seconds").get<std::int64_t>(),
                              text(o, "state"), error, o.at("attachment").get<bool>()});
  }
  for (const auto& r : json.at("replies"))
    texts.replies.push_back({text(r, "to"), text(r, "subject"), text(r, "body")});
  for (const auto& m : json.at("spam")) texts.spam.emplace_back(text(m, "from"), text(m, "subject"));
  return texts;
}

// Parsed on first use and kept for the program's lifetime. C++ guarantees the static is
// initialised once even with concurrent callers, and a parse that throws leaves it to be tried
// again on the next call.
const SeedTexts& seedTexts() {
  static const SeedTexts texts = readSeedTexts();
  return texts;
}

const std::vector<Template>& templates() { return seedTexts().templates; }
const std::vector<Newsletter>& newsletters() { return seedTexts().newsletters; }

// Builds a 600-pixel table layout whose logo depends on inline_: 1 refers to cid:logo@<domain>, 2
// to cid:banner.png, and anything else to a remote image. The attachment added with the message
// must carry the matching content id or file name.
std::string newsletterHtml(const Newsletter& letter, int issue) {
  const std::string domain = letter.domain;
  std::string logo;
  if (letter.inline_ == 1) {
    logo = "<img src=\"cid:logo@" + domain + "\" width=\"140\" height=\"40\" alt=\"" + letter.brand + "\">";
  } else if (letter.inline_ == 2) {
    logo = "<img src=\"cid:banner.png\" width=\"600\" height=\"80\" alt=\"" + std::string(letter.brand) + "\">";
  } else {
    logo = "<img src=\"https://static." + domain + "/email/logo.png\" width=\"140\" height=\"40\" alt=\"" +
           letter.brand + "\">";
  }
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
      "<style>a{color:" +
      std::string(letter.color) +
      "} .story h2{margin:0 0 4px}</style></head><body style=\"margin:0;background:#f4f4f5\">"
      "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td align=\"center\">"
      "<table role=\"presentation\" width=\"600\" style=\"background:#ffffff;font-family:Helvetica,Arial,"
      "sans-serif\"><tr><td style=\"padding:24px;border-bottom:4px solid " +
      letter.color + "\">" + logo + "</td></tr>";
  // The hero image and the story links carry the issue number. Issue 412 yields hero-412.jpg and
  // links /s/412-1, /s/412-2 and so on.
  html += "<tr><td><img src=\"https://cdn." + domain + "/email/hero-" + std::to_string(issue) +
          ".jpg\" width=\"600\" height=\"240\" alt=\"\" style=\"display:block\"></td></tr>";
  int storyIndex = 0;
  for (const auto& [headline, teaser] : letter.stories) {
    // storyIndex is pre-incremented, so story numbers start at 1 and match those in
    // newsletterText.
    html += "<tr><td class=\"story\" style=\"padding:16px 24px\"><h2>" + std::string(headline) + "</h2><p>" + teaser +
            "</p><a href=\"https://" + domain + "/s/" + std::to_string(issue) + "-" + std::to_string(++storyIndex) +
            "?utm_source=newsletter&amp;utm_medium=email\">→</a></td></tr>";
  }
  html += "<tr><td style=\"padding:24px;font-size:11px;color:#71717a\"><a href=\"https://" + domain +
          "/unsubscribe?u=alex.morgan\">" + letter.unsubscribe + "</a></td></tr></table>";
  // A 1×1 remote image per issue is placed after the inner table closes, inside the outer cell.
  html += "<img src=\"https://t." + domain + "/open/" + std::to_string(issue) +
          ".gif\" width=\"1\" height=\"1\" alt=\"\"></td></tr></table></body></html>";
  return html;
}

// Plain-text twin of newsletterHtml: the brand, each story with the same /s/<issue>-<n> link, then
// the unsubscribe line, with no images.
std::string newsletterText(const Newsletter& letter, int issue) {
  std::string text = std::string(letter.brand) + "\n\n";
  int storyIndex = 0;
  for (const auto& [headline, teaser] : letter.stories) {
    text += std::string(headline) + "\n" + teaser + "\nhttps://" + letter.domain + "/s/" + std::to_string(issue) + "-" +
            std::to_string(++storyIndex) + "\n\n";
  }
  text += std::string(letter.unsubscribe) + ": https://" + letter.domain + "/unsubscribe?u=alex.morgan";
  return text;
}

// ---- Building the seed

class SeedBuilder {
 public:
  // Two streams with fixed seeds: rng_ drives content, ids and flags, while timeRng_ drives only
  // dates. build moves seed_ out, so each builder serves one build.
  SeedBuilder(std::int64_t startSeconds) : start_(startSeconds), rng_(0x5EEDC0DE2026ull), timeRng_(0x7133D47E5ull) {}

  // The order of the add calls is part of the output: each consumes rng_ draws, and moving a step
  // changes every id and value drawn after it. The totals are 5 special, 400 template, 14 spam, 30
  // sent and 5 draft messages, plus extraMessages.
  MailSeed build(int extraMessages) {
    addAccounts();
    addSpecialMessages();
    // Template mail: ~400 received messages over the last 30 days.
    for (int i = 0; i < 400; ++i) addTemplateMessage(i);
    for (int i = 0; i < 14; ++i) addSpam(i);
    for (int i = 0; i < 30; ++i) addSent(i);
    for (int i = 0; i < 5; ++i) addDraft(i);
    addOutgoing();
    // Drawn after everything else, so the usual mail does not depend on how many are added.
    for (int i = 0; i < extraMessages; ++i) addTemplateMessage(400 + i);
    // Newest first; stable_sort keeps messages with equal sentAt in the order they were added.
    std::stable_sort(seed_.messages.begin(), seed_.messages.end(),
                     [](const StoredMessage& a, const StoredMessage& b) { return a.sentAt > b.sentAt; });
    return std::move(seed_);
  }

 private:
  // Adds each account with its folders. Every provider except custom gets SMTP port 587 with
  // STARTTLS; custom keeps StoredAccount's defaults. Only kMailru gets an auth_error status, an
  // error text, and a last sync 277200 seconds (3 days 5 hours) before the start.
  void addAccounts() {
    auto add = [&](const Mailbox& mailbox, const char* status, std::optional<std::string> error,
                   std::optional<std::int64_t> lastSync) {
      StoredAccount account;
      account.id = mailbox.id;
      account.email = mailbox.email;
      account.displayName = kOwnerName;
      account.provider = mailbox.provider;
      account.username = mailbox.email;
      account.imapHost = mailbox.imapHost;
      account.smtpHost = mailbox.smtpHost;
      if (account.provider != "custom") {
        account.smtpPort = 587;
        account.smtpSecurity = "starttls";
      }
      account.settledStatus = status;
      account.lastSyncError = std::move(error);
      account.lastSyncedAt = lastSync;
      seed_.accounts.push_back(account);
      for (const auto& folder : defaultFolders(mailbox.provider)) {
        seed_.folders.push_back({folderId(mailbox, folder.path), mailbox.id, folder.displayName, folder.role});
      }
    };
    add(kGmail, "ok", std::nullopt, std::nullopt);
    add(kOutlook, "ok", std::nullopt, std::nullopt);
    add(kYandex, "ok", std::nullopt, std::nullopt);
    add(kMailru, "auth_error",
        std::string("IMAP LOGIN failed: [AUTHENTICATIONFAILED] Invalid credentials. Use an application password."),
        start_ - kMailruStaleSeconds);
    add(kCustom, "ok", std::nullopt, std::nullopt);
  }

  // A time within the last `maxDays` days, weighted to office hours in Europe (UTC) and to
  // recent days, and never later than two minutes before the start.
  std::int64_t pickTime(int maxDays, bool weekdayMostly) {
    static constexpr std::array<int, 24> kHourWeights = {1, 1,  1,  1,  2,  4, 7, 10, 12, 12, 11, 10,
                                                         9, 10, 11, 11, 10, 8, 7, 6,  5,  4,  2,  1};
    // midnight is the UTC day boundary at or before start_; days are counted back from it in whole
    // 86400-second steps.
    const std::int64_t midnight = start_ - start_ % 86400;
    for (;;) {
      // Squaring favours recent days.
      const double u = static_cast<double>(timeRng_.range(0, 999999)) / 1e6;
      // Squaring u in [0, 1) skews toward zero. With maxDays 30, u = 0.5 gives 7.5, so day 7; half
      // of all draws land in the most recent quarter of the range.
      const int day = static_cast<int>(u * u * maxDays);
      const std::int64_t dayStart = midnight - static_cast<std::int64_t>(day) * 86400;
      // The Unix epoch fell on a Thursday, so adding 3 makes 0 Monday and makes 5 and 6 the
      // weekend.
      const int weekday = static_cast<int>(((dayStart / 86400) + 3) % 7);  // 0 = Monday
      // With weekdayMostly set, a Saturday or Sunday is rejected 65% of the time and the whole
      // draw restarts.
      if (weekdayMostly && weekday >= 5 && timeRng_.chance(0.65)) continue;
      int total = 0;
      for (int weight : kHourWeights) total += weight;
      // The hour weights sum to 156. A roll of 20 passes hours 0 to 6, whose weights sum to 17,
      // and lands on hour 7.
      int roll = static_cast<int>(timeRng_.range(0, total - 1));
      int hour = 0;
      while (roll >= kHourWeights[static_cast<std::size_t>(hour)])
        roll -= kHourWeights[static_cast<std::size_t>(hour++)];
      const std::int64_t time = dayStart + hour * 3600 + timeRng_.range(0, 3599);
      // Rejects times later than two minutes before the start, which can happen on day 0, and
      // times at or before the maxDays boundary. The loop redraws until both conditions hold.
      if (time <= start_ - 120 && time > start_ - static_cast<std::int64_t>(maxDays) * 86400) return time;
    }
  }

  // Chooses an account by language from a 0..99 roll. "ru" gives kYandex 45%, kMailru 40% and
  // kGmail 15%. "en" gives kGmail 40%, kOutlook 25%, kCustom 23%, kYandex 7% and kMailru 5%. Any
  // other language gives kGmail 50%, kOutlook 30% and kCustom 20%.
  const Mailbox& pickMailbox(const std::string& language) {
    const auto roll = rng_.range(0, 99);
    if (language == "ru") return roll < 45 ? kYandex : roll < 85 ? kMailru : kGmail;
    if (language == "en")
      return roll < 40 ? kGmail : roll < 65 ? kOutlook : roll < 88 ? kCustom : roll < 95 ? kYandex : kMailru;
    return roll < 50 ? kGmail : roll < 80 ? kOutlook : kCustom;
  }

  std::string fill(std::string text, const std::map<std::string, std::string>& values) {
    // Placeholders with no entry in values stay as written.
    for (const auto& [key, value] : values) replaceAll(text, "{" + key + "}", value);
    return text;
  }

  // Every call makes the same draws in the same order, whatever placeholders the template uses,
  // because a braced list evaluates left to right; later ids therefore do not depend on template
  // text. usd and eur share one amount: 123456 cents gives "1,234.56" and "1.234,56", and a ruble
  // value of 1234500 gives "12 345,00".
  std::map<std::string, std::string> values() {
    const std::int64_t cents = rng_.range(199, 159999);
    const std::int64_t rubles = rng_.range(9900, 2499900);
    return {
        {"code6", rng_.digits(6)},
        {"code4", rng_.digits(4)},
        {"code33", rng_.digits(3) + "-" + rng_.digits(3)},
        {"usd", formatAmount(cents, ",", ".")},
        {"eur", formatAmount(cents, ".", ",")},
        {"rub", formatAmount(rubles, " ", ",")},
        {"order", rng_.digits(3) + "-" + rng_.digits(7) + "-" + rng_.digits(7)},
        {"n", std::to_string(rng_.range(2, 9999))},
        {"track", rng_.hex(12)},
    };
  }

  // An id is the prefix plus 16 hex digits from one rng_ draw.
  std::string newId(const char* prefix) { return std::string(prefix) + rng_.hex(16); }

  // Each message gets its own new thread id, so no two seeded messages share a thread. to defaults
  // to the owner at the mailbox's address.
  StoredMessage baseMessage(const Mailbox& mailbox, std::int64_t time, FolderRole place) {
    StoredMessage message;
    message.id = newId("msg_");
    message.threadId = newId("thr_");
    message.accountId = mailbox.id;
    message.to = {std::string(kOwnerName) + " <" + mailbox.email + ">"};
    message.sentAt = time;
    message.place = place;
    return message;
  }

  // Stale mail.ru mail: nothing newer than its last sync.
  std::int64_t clampForMailbox(const Mailbox& mailbox, std::int64_t time) {
    // The check compares addresses, so only the kMailru constant matches. A time inside the stale
    // window is pushed back by the whole 277200 seconds: start - 3600 becomes start - 280800,
    // older than the account's last sync.
    if (&mailbox == &kMailru && time > start_ - kMailruStaleSeconds) time -= kMailruStaleSeconds;
    return time;
  }

  // sizeBytes is taken from the bytes actually stored. contentId stays empty unless a cid: link
  // refers to the attachment.
  StoredAttachment file(std::string filename, std::string contentType, std::string bytes, std::string contentId = "") {
    StoredAttachment attachment;
    attachment.id = newId("att_");
    attachment.filename = std::move(filename);
    attachment.contentType = std::move(contentType);
    attachment.contentId = std::move(contentId);
    attachment.sizeBytes = static_cast<std::int64_t>(bytes.size());
    attachment.bytes = std::make_shared<const std::string>(std::move(bytes));
    return attachment;
  }

  void addFiles(StoredMessage& message, Files files, const Template& source) {
    // The subject already holds its filled placeholders, so the PDF lines show the same values as
    // the message.
    const std::string subject = message.subject;
    switch (files) {
      case Files::none:
        break;
      case Files::statement:
        message.attachments.push_back(
            file("statement.pdf", "application/pdf",
                 makePdf("Account statement", {subject, "Account ending in 4417", "Period: last month"})));
        break;
      case Files::invoice:
        message.attachments.push_back(
            file(std::string(source.language) == "ru" ? "Счёт.pdf" : "invoice-" + rng_.digits(5) + ".pdf",
                 "application/pdf", makePdf("Invoice", {subject, "Bill to: Alex Morgan"})));
        break;
      case Files::receipt:
        message.attachments.push_back(
            file("receipt.pdf", "application/pdf", makePdf("Receipt", {subject, "Thank you for your order"})));
        break;
      case Files::scan:
        message.attachments.push_back(file("scan_" + rng_.digits(4) + ".pdf", "application/pdf",
                                           makePdf("Scanned document", {"Page 1 of 2", "Page 2 of 2"})));
        break;
      case Files::photos:
        message.attachments.push_back(
            file("IMG_" + rng_.digits(4) + ".png", "image/png", makePng(160, 120, 0xF4A261, 0x264653)));
        message.attachments.push_back(
            file("IMG_" + rng_.digits(4) + ".png", "image/png", makePng(160, 120, 0xE9C46A, 0x2A9D8F)));
        break;
      case Files::spreadsheet:
        message.attachments.push_back(file(std::string(source.language) == "ru" ? "смета.csv" : "report.csv",
                                           "text/csv",
                                           "item,quantity,price\nmaterials,1,48200.00\nlabour,12,3500.00\n"));
        break;
      case Files::invitation:
        message.attachments.push_back(
            file("invite.ics", "text/calendar",
                 "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Brightline//Calendar//EN\r\nMETHOD:REQUEST\r\n"
                 "BEGIN:VEVENT\r\nUID:" +
                     rng_.hex(16) + "@brightline.co\r\nDTSTART:" + compactUtc(message.sentAt + 2 * 86400) +
                     "\r\nSUMMARY:Design review\r\nLOCATION:Room Atlas\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
        break;
      case Files::report:
        message.attachments.push_back(file("uptime-report.pdf", "application/pdf",
                                           makePdf("Uptime report", {"Availability: 99.97%", "Incidents: 1"})));
        message.attachments.push_back(file("uptime.svg", "image/svg+xml",
                                           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"40\">"
                                           "<rect width=\"200\" height=\"40\" fill=\"#e8f5e9\"/><rect width=\"199\" "
                                           "height=\"40\" fill=\"#43a047\"/></svg>"));
        break;
    }
  }

  // Strips '-' and ':' from isoUtc output, giving the YYYYMMDDTHHMMSSZ form iCalendar uses for UTC
  // times.
  static std::string compactUtc(std::int64_t seconds) {
    std::string iso = isoUtc(seconds);  // 2026-03-01T10:00:00Z
    std::string out;
    for (char c : iso) {
      if (c != '-' && c != ':') out += c;
    }
    return out;
  }

  // Unread odds are 0.55 for mail under two days old and 0.12 otherwise, plus 0.3 for newsletters
  // and 0.1 for social, capped at 0.9; a recent newsletter is unread with probability 0.85.
  // Personal categories go to archive 8% of the time and others 4%, and any message may then move
  // to trash at 3%.
  void placeReceived(StoredMessage& message, const std::string& category) {
    const auto now = start_;
    const bool recent = now - message.sentAt < 2 * 86400;
    double unread = recent ? 0.55 : 0.12;
    if (category == "newsletters") unread += 0.3;
    if (category == "social") unread += 0.1;
    message.isRead = !rng_.chance(std::min(unread, 0.9));
    message.place = rng_.chance(category == "primary" || category == "attachments" ? 0.08 : 0.04) ? FolderRole::archive
                                                                                                  : FolderRole::inbox;
    if (rng_.chance(0.03)) message.place = FolderRole::trash;
    // && short-circuits, so the starred and important draws happen only for the listed categories,
    // and the number of rng_ draws varies with category.
    message.starred = (category == "primary" || category == "attachments") && rng_.chance(0.12);
    message.important = (category == "security" || category == "finance" || category == "primary") && rng_.chance(0.4);
  }

  void addTemplateMessage(int index) {
    // Category mix: newsletters every 5th, the rest from the weighted template list.
    if (index % 5 == 2) {
      // Issue numbers run from 100 to 400, and the subject fills only {n}, with that issue.
      const Newsletter& letter = newsletters()[static_cast<std::size_t>(rng_.range(0, newsletters().size() - 1))];
      const Mailbox& mailbox = pickMailbox(letter.language);
      // Newsletter dates ignore weekdays.
      StoredMessage message = baseMessage(mailbox, clampForMailbox(mailbox, pickTime(30, false)), FolderRole::inbox);
      const int issue = static_cast<int>(rng_.range(100, 400));
      message.from = letter.from;
      message.subject = fill(letter.subject, {{"n", std::to_string(issue)}});
      message.category = "newsletters";
      message.bodyHtml = newsletterHtml(letter, issue);
      // A few newsletters come without a plain-text part.
      message.bodyText = rng_.chance(0.25) ? "" : newsletterText(letter, issue);
      // These inline attachments match the references newsletterHtml wrote: content id
      // logo@<domain> for inline 1, and file name banner.png for inline 2.
      if (letter.inline_ == 1) {
        message.attachments.push_back(
            file("logo.png", "image/png", makePng(140, 40, 0x5B3CC4, 0x8E7CE0), "logo@" + std::string(letter.domain)));
      } else if (letter.inline_ == 2) {
        message.attachments.push_back(file("banner.png", "image/png", makePng(300, 40, 0x1DB954, 0x191414)));
      }
      placeReceived(message, message.category);
      seed_.messages.push_back(std::move(message));
      return;
    }
    int total = 0;
    for (const auto& entry : templates()) total += entry.weight;
    // Weighted pick: with weights 2, 2 and 3 the total is 7, and a roll of 5 skips the first two
    // (5 → 3 → 1) and chooses the third.
    int roll = static_cast<int>(rng_.range(0, total - 1));
    std::size_t chosen = 0;
    while (roll >= templates()[chosen].weight) roll -= templates()[chosen++].weight;
    const Template& source = templates()[chosen];
    const std::string category = source.category;
    const Mailbox& mailbox = pickMailbox(source.language);
    // Personal categories use weekday-weighted times and may carry a Cc and a star.
    const bool personal = category == "primary" || category == "attachments";
    StoredMessage message = baseMessage(mailbox, clampForMailbox(mailbox, pickTime(30, personal)), FolderRole::inbox);
    // Every message part is filled from one set of values, so a code or amount reads the same in
    // the subject, text and HTML.
    const auto vars = values();
    message.from = source.from;
    message.subject = fill(source.subject, vars);
    message.bodyText = fill(source.text, vars);
    message.bodyHtml = fill(source.html, vars);
    message.category = category;
    if (personal && rng_.chance(0.2)) message.cc = {"Jordan Lee <jordan.lee@brightline.co>"};
    addFiles(message, source.files, source);
    placeReceived(message, category);
    seed_.messages.push_back(std::move(message));
  }

  // Spam texts are reused in order by index and land in the spam role of a uniformly chosen
  // account. Spam skips placeReceived, so it is never archived or trashed, and only its read flag
  // is drawn.
  void addSpam(int index) {
    const auto& spam = seedTexts().spam;
    const auto& [from, subject] = spam[static_cast<std::size_t>(index) % spam.size()];
    const Mailbox& mailbox = *kMailboxes[static_cast<std::size_t>(rng_.range(0, 4))];
    StoredMessage message = baseMessage(mailbox, clampForMailbox(mailbox, pickTime(30, false)), FolderRole::spam);
    message.from = from;
    message.subject = subject;
    message.category = "primary";
    message.isRead = rng_.chance(0.5);
    message.bodyText = "Click here to claim: http://claim-now.top/r/" + rng_.hex(8);
    // The HTML carries a script, an iframe, an inline handler, a javascript: link and a remote
    // one-pixel image, with a new link suffix drawn from rng_.
    message.bodyHtml =
        "<p onclick=\"track()\">Dear customer,</p><p>Your reward is waiting. <a href=\"javascript:alert(1)\">"
        "Claim now</a> or <a href=\"http://claim-now.top/r/" +
        rng_.hex(8) +
        "\">here</a>.</p><script>document.location='http://claim-now.top'</script><iframe "
        "src=\"http://claim-now.top/frame\"></iframe><img src=\"http://claim-now.top/p.gif\" width=\"1\">";
    seed_.messages.push_back(std::move(message));
  }

  void addSent(int index) {
    const auto& replies = seedTexts().replies;
    const Reply& reply = replies[static_cast<std::size_t>(index) % replies.size()];
    const std::string to = reply.to;
    // Replies to a yandex.ru address go out from kYandex; the rest rotate by index, with 0 for
    // kOutlook, 1 for kGmail and 2 for kCustom. kMailru is never chosen, so no clampForMailbox
    // call is needed.
    const bool russian = to.find("yandex.ru") != std::string::npos;
    const Mailbox& mailbox = russian ? kYandex : (index % 3 == 0 ? kOutlook : index % 3 == 1 ? kGmail : kCustom);
    StoredMessage message = baseMessage(mailbox, pickTime(30, true), FolderRole::sent);
    message.from = std::string(kOwnerName) + " <" + mailbox.email + ">";
    message.to = {to};
    message.subject = reply.subject;
    message.bodyText = reply.body + "\n\nAlex";
    message.category = "primary";
    message.isRead = true;
    seed_.messages.push_back(std::move(message));
  }

  // index must be 0..4 to stay inside kDrafts, and build passes exactly those. Even indices use
  // kGmail and odd ones kCustom, with dates within 10 days.
  void addDraft(int index) {
    static const char* const kDrafts[] = {"Trip itinerary", "Re: Contract draft", "Ideas for the offsite",
                                          "Черновик письма", "Feedback"};
    const Mailbox& mailbox = index % 2 == 0 ? kGmail : kCustom;
    StoredMessage message = baseMessage(mailbox, pickTime(10, false), FolderRole::drafts);
    message.from = std::string(kOwnerName) + " <" + mailbox.email + ">";
    message.to = {};
    message.subject = kDrafts[index];
    message.bodyText = "Draft — not sent yet.";
    message.category = "primary";
    message.isRead = true;
    seed_.messages.push_back(std::move(message));
  }

  // Messages whose shape tests and the demo rely on: a file that cannot be downloaded, an
  // empty file, inline images found by content id and by file name, HTML-only mail.
  void addSpecialMessages() {
    {
      // These times are fixed offsets from the start, not drawn, so the messages sit in the same
      // place whatever the start. None of them is on kMailru, so no clamp applies.
      StoredMessage message = baseMessage(kCustom, start_ - 26 * 3600, FolderRole::inbox);
      message.from = "Jordan Lee <jordan.lee@brightline.co>";
      message.subject = "Project archive and build logs";
      message.bodyText =
          "Hi Alex,\n\nThe full project archive is too big for the mail server to hand out, grab it from the "
          "share instead: https://files.brightline.co/s/" +
          rng_.hex(10) +
          "\n\nThe build log is attached; notes.txt is empty because the run crashed before writing it.\n\nJordan";
      message.category = "attachments";
      message.isRead = false;
      StoredAttachment archive;
      archive.id = newId("att_");
      archive.filename = "Project_Archive_2026.zip";
      archive.contentType = "application/zip";
      // The reported size is 48 MiB plus 371, i.e. 50332019 bytes, while bytes stays an empty
      // string and downloadable is false.
      archive.sizeBytes = 48 * 1024 * 1024 + 371;
      archive.downloadable = false;
      archive.bytes = std::make_shared<const std::string>();
      message.attachments.push_back(archive);
      message.attachments.push_back(file("build.log", "text/plain",
                                         "[12:01:07] configure ok\n[12:03:44] compile 412/412\n[12:04:02] test "
                                         "suite crashed: signal 11\n"));
      // A real zero-byte attachment, unlike the archive above, whose stored size is non-zero.
      message.attachments.push_back(file("notes.txt", "text/plain", ""));
      seed_.messages.push_back(std::move(message));
    }
    {
      StoredMessage message = baseMessage(kGmail, start_ - 50 * 60, FolderRole::inbox);
      message.from = "Brightwave Weekly <newsletter@brightwave.io>";
      message.subject = "Brightwave Weekly #412: the tools we shipped";
      message.category = "newsletters";
      // The HTML and text come from the first newsletter record with issue 412. The logo's content
      // id matches the cid: reference only if that record has inline 1 and domain brightwave.io.
      message.bodyHtml = newsletterHtml(newsletters()[0], 412);
      message.bodyText = newsletterText(newsletters()[0], 412);
      message.attachments.push_back(
          file("logo.png", "image/png", makePng(140, 40, 0x5B3CC4, 0x8E7CE0), "logo@brightwave.io"));
      seed_.messages.push_back(std::move(message));
    }
    {
      StoredMessage message = baseMessage(kYandex, start_ - 12 * 60, FolderRole::inbox);
      message.from = "Госуслуги <no-reply@gosuslugi.ru>";
      message.subject = "Подтверждение входа";
      message.category = "security";
      message.bodyText = "Вход в личный кабинет Госуслуг.\n\nкод: 734921\n\nНикому не сообщайте код.";
      seed_.messages.push_back(std::move(message));
    }
    {
      // An unread English code on the first page whatever the day and hour (the generated mail
      // is spread by the clock).
      StoredMessage message = baseMessage(kGmail, start_ - 25 * 60, FolderRole::inbox);
      message.from = "Northwind Cloud <accounts@northwind.cloud>";
      message.subject = "Northwind sign-in: your security code";
      message.category = "security";
      message.bodyText =
          "Hi Alex,\n\nYour security code is: 604218\n\nEnter it on the sign-in page to finish signing in. The "
          "code expires in 10 minutes.\n\nNorthwind Cloud";
      message.isRead = false;
      seed_.messages.push_back(std::move(message));
    }
    {
      StoredMessage message = baseMessage(kOutlook, start_ - 3 * 3600, FolderRole::inbox);
      message.from = "BBVA <avisos@bbva.es>";
      message.subject = "Tu código de verificación";
      message.category = "security";
      message.bodyText = "Hola Alex:\n\nYour code is 482-913. Tu código es 482-913. Caduca en 5 minutos.";
      seed_.messages.push_back(std::move(message));
    }
  }

  // Creates one queue entry per JSON record. createdAtMillis is the start minus the entry's age,
  // in milliseconds, and settlesAtMillis is 3000 later. The idempotency key takes 24 hex digits,
  // which costs two rng_ draws.
  void addOutgoing() {
    for (const OutgoingEntry& entry : seedTexts().outgoing) {
      StoredOutgoing outgoing;
      outgoing.id = newId("out_");
      outgoing.accountId = entry.mailbox->id;
      outgoing.idempotencyKey = rng_.hex(24);
      outgoing.to = entry.to;
      outgoing.subject = entry.subject;
      outgoing.bodyText = entry.body;
      outgoing.createdAtMillis = (start_ - entry.ageSeconds) * 1000;
      outgoing.settlesAtMillis = outgoing.createdAtMillis + 3000;
      outgoing.finalState = entry.state;
      outgoing.error = entry.error;
      if (entry.attachment) outgoing.attachments.push_back({"contract-signed.pdf", 182344});
      outgoing.copiedToSent = true;  // the seeded Sent folders already hold what was sent
      seed_.outgoing.push_back(std::move(outgoing));
    }
  }

  // Start of the seed in Unix seconds; every generated time is measured back from it.
  std::int64_t start_;
  // Draws for content, ids and flags, consumed in build order.
  Rng rng_;
  // Dates draw from their own stream: how many draws a date takes depends on the start's
  // weekday, and must not change the content or the ids of the seeded mail.
  Rng timeRng_;
  // Collects accounts, folders, messages and outgoing mail until build moves it out.
  MailSeed seed_;
};

}  // namespace

// Gives each provider its folder paths, display names and roles. gmail has starred, important and
// all-mail roles but no archive, while the others have archive. yandex and mailru share the
// Russian list, and any other provider, custom included, gets the generic list.
std::vector<FolderTemplate> defaultFolders(const std::string& provider) {
  if (provider == "gmail") {
    return {{"INBOX", "Inbox", FolderRole::inbox},
            {"[Gmail]/Starred", "Starred", FolderRole::starred},
            {"[Gmail]/Important", "Important", FolderRole::important},
            {"[Gmail]/Sent Mail", "Sent", FolderRole::sent},
            {"[Gmail]/Drafts", "Drafts", FolderRole::drafts},
            {"[Gmail]/All Mail", "[Gmail]/All Mail", FolderRole::allMail},
            {"[Gmail]/Spam", "Spam", FolderRole::spam},
            {"[Gmail]/Trash", "Trash", FolderRole::trash}};
  }
  if (provider == "outlook") {
    return {{"Inbox", "Inbox", FolderRole::inbox},          {"Sent Items", "Sent Items", FolderRole::sent},
            {"Drafts", "Drafts", FolderRole::drafts},       {"Archive", "Archive", FolderRole::archive},
            {"Junk Email", "Junk Email", FolderRole::spam}, {"Deleted Items", "Deleted Items", FolderRole::trash}};
  }
  if (provider == "yandex" || provider == "mailru") {
    return {{"INBOX", "Входящие", FolderRole::inbox},
            {"Отправленные", "Отправленные", FolderRole::sent},
            {"Черновики", "Черновики", FolderRole::drafts},
            {"Архив", "Архив", FolderRole::archive},
            {"Спам", "Спам", FolderRole::spam},
            {"Корзина", "Корзина", FolderRole::trash}};
  }
  return {{"INBOX", "Inbox", FolderRole::inbox},    {"Sent", "Sent", FolderRole::sent},
          {"Drafts", "Drafts", FolderRole::drafts}, {"Archive", "Archive", FolderRole::archive},
          {"Junk", "Junk", FolderRole::spam},       {"Trash", "Trash", FolderRole::trash}};
}

// Builds a new seed each call; equal arguments give an identical seed.
MailSeed buildMailSeed(std::int64_t startSeconds, int extraMessages) {
  return SeedBuilder(startSeconds).build(extraMessages);
}

}  // namespace devservice
