#include "mail_seed.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

namespace devservice {

namespace {

// ---- Deterministic randomness

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  std::int64_t range(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool chance(double probability) { return static_cast<double>(next() % 1000000) < probability * 1000000.0; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(next() % items.size())];
  }
  std::string hex(int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    std::uint64_t bits = next();
    for (int i = 0; i < digits; ++i) {
      if (i == 16) bits = next();
      out += kHex[bits & 15];
      bits >>= 4;
    }
    return out;
  }
  std::string digits(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += static_cast<char>('0' + range(i == 0 ? 1 : 0, 9));
    return out;
  }

 private:
  std::uint64_t state_;
};

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Groups of three digits joined by `separator` ("48 215"), with `decimals` after `point`.
std::string formatAmount(std::int64_t cents, const std::string& separator, const std::string& point) {
  std::string whole = std::to_string(cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += separator;
    grouped += whole[i];
  }
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%02d", static_cast<int>(cents % 100));
  return grouped + point + fraction;
}

// ---- Small valid files

std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

void putBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void pngChunk(std::string& out, const char* type, const std::string& data) {
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  putBigEndian(out, crc32(typed));
}

}  // namespace

std::string makePng(int width, int height, std::uint32_t rgbTop, std::uint32_t rgbBottom) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      const int mix = height > 1 ? y * 255 / (height - 1) : 0;
      const bool stripe = ((x / 8 + y / 8) % 2) == 0;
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
  std::size_t offset = 0;
  do {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
    const bool last = offset + length == raw.size();
    zlib += static_cast<char>(last ? 1 : 0);
    zlib += static_cast<char>(length & 0xFF);
    zlib += static_cast<char>((length >> 8) & 0xFF);
    zlib += static_cast<char>(~length & 0xFF);
    zlib += static_cast<char>((~length >> 8) & 0xFF);
    zlib.append(raw, offset, length);
    offset += length;
  } while (offset < raw.size());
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
  pngChunk(png, "IHDR", header);
  pngChunk(png, "IDAT", zlib);
  pngChunk(png, "IEND", "");
  return png;
}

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
  int y = 740;
  for (const auto& line : lines) {
    content += "BT /F1 11 Tf 56 " + std::to_string(y) + " Td (" + escape(line) + ") Tj ET\n";
    y -= 18;
  }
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
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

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
const Mailbox* const kMailboxes[] = {&kGmail, &kOutlook, &kYandex, &kMailru, &kCustom};

// The mail.ru mailbox lost its password three days before the start: nothing newer arrived.
constexpr std::int64_t kMailruStaleSeconds = 3 * 86400 + 5 * 3600;

std::string folderId(const Mailbox& mailbox, const std::string& path) { return std::string(mailbox.id) + ":" + path; }

// ---- Message templates

enum class Files { none, statement, invoice, receipt, scan, photos, spreadsheet, invitation, report };

struct Template {
  const char* category;
  const char* language;
  const char* from;
  const char* subject;
  const char* text;  // "" for HTML-only mail
  const char* html;  // "" for text-only mail
  Files files = Files::none;
  int weight = 2;
};

// Placeholders: {code6} {code4} {code33} (three digits, dash, three) {usd} {eur} {rub} {order}
// {n} {track} {first}. Newsletters are built separately (kNewsletters).
const std::vector<Template> kTemplates = {
    // security
    {"security", "en", "GitHub <noreply@github.com>", "[GitHub] Please verify your device",
     "Hey alexmorgan!\n\nA sign in attempt requires further verification because we did not recognize your "
     "device. To complete the sign in, enter the verification code on the unrecognized device.\n\n"
     "Device: Firefox on Linux\nVerification code: {code6}\n\nIf you did not attempt to sign in to your account, "
     "your password may be compromised. Visit https://github.com/settings/security to create a new, strong "
     "password for your GitHub account.\n\nThanks,\nThe GitHub Team",
     ""},
    {"security", "en", "Northwind Bank <security@alerts.northwindbank.com>", "Your one-time passcode",
     "Hello Alex,\n\nYour code is {code33}. It expires in 10 minutes.\n\nNorthwind Bank will never call you or "
     "e-mail you to ask for this code. If you did not request it, call us at +1 800 555 0134.",
     ""},
    {"security", "en", "Google <no-reply@accounts.google.com>", "Security alert",
     "A new sign-in on Linux\n\nalex.morgan@gmail.com\n\nWe noticed a new sign-in to your Google Account on a "
     "Linux device. If this was you, you don't need to do anything. If not, we'll help you secure your "
     "account.\n\nCheck activity: https://myaccount.google.com/notifications",
     "<div style=\"font-family:Roboto,Arial,sans-serif;max-width:520px;margin:auto;border:1px solid #dadce0;"
     "border-radius:8px;padding:40px 20px\"><img src=\"https://www.gstatic.com/images/branding/googlelogo/2x/"
     "googlelogo_color_74x24dp.png\" width=\"74\" height=\"24\" alt=\"Google\"><h2 style=\"font-weight:400\">A new "
     "sign-in on Linux</h2><p>alex.morgan@gmail.com</p><p>We noticed a new sign-in to your Google Account on a "
     "Linux device. If this was you, you don't need to do anything. If not, we'll help you secure your "
     "account.</p><p><a href=\"https://myaccount.google.com/notifications\" style=\"background:#1a73e8;color:#fff;"
     "padding:10px 24px;border-radius:4px;text-decoration:none\">Check activity</a></p></div>"},
    {"security", "en", "Microsoft account team <account-security-noreply@accountprotection.microsoft.com>",
     "Microsoft account security code",
     "Microsoft account\n\nSecurity code\n\nPlease use the following security code for the Microsoft account "
     "al*****@outlook.com.\n\nSecurity code: {code6}\n\nIf you don't recognize the Microsoft account "
     "al*****@outlook.com, you can click https://account.live.com/dp?ft=remove to remove your email address "
     "from that account.\n\nThanks,\nThe Microsoft account team",
     ""},
    {"security", "en", "Dropbox <no-reply@dropbox.com>", "Your Dropbox security code",
     "Hi Alex,\n\nYour security code is: {code6}\n\nEnter it on the sign-in page to finish signing in. The code "
     "expires in 15 minutes.\n\n- The Dropbox team",
     ""},
    {"security", "en", "Slack <no-reply@slack.com>", "Slack password reset",
     "Hi Alex,\n\nWe got a request to reset your Slack password for brightline.slack.com.\n\nReset password: "
     "https://brightline.slack.com/reset/{n}\n\nIf you ignore this message, your password won't be changed.",
     ""},
    {"security", "ru", "Яндекс ID <noreply@id.yandex.ru>", "Код подтверждения для входа",
     "Здравствуйте, Алексей!\n\nКод подтверждения: {code6}\n\nВведите его на странице входа. Никому не "
     "сообщайте этот код — сотрудники Яндекса никогда его не спрашивают.\n\nЕсли вы не пытались войти, "
     "смените пароль: https://id.yandex.ru/security",
     ""},
    {"security", "ru", "Госуслуги <no-reply@gosuslugi.ru>", "Подтверждение входа",
     "Вход в личный кабинет Госуслуг.\n\nкод: {code6}\n\nНикому не сообщайте код, даже сотрудникам портала.", ""},
    {"security", "ru", "Т-Банк <noreply@tbank.ru>", "Вход в Т-Банк с нового устройства",
     "Алексей, выполнен вход в приложение с устройства Pixel 8.\n\nКод для входа: {code4}\n\nЕсли это были не "
     "вы, позвоните по номеру 8 800 555-77-78.",
     ""},
    {"security", "es", "BBVA <avisos@bbva.es>", "Tu código de verificación",
     "Hola Alex:\n\nTu código es {code33}. Caduca en 5 minutos.\n\nBBVA nunca te pedirá este código por "
     "teléfono ni por correo electrónico.",
     ""},
    {"security", "es", "Mercado Libre <seguridad@mercadolibre.com>", "Código de seguridad para ingresar",
     "¡Hola, Alex!\n\nTu código de seguridad es {code6}.\n\nSi no fuiste tú, cambia tu contraseña.", ""},
    {"security", "de", "Sparkasse <noreply@sparkasse.de>", "Ihr Bestätigungscode",
     "Guten Tag Herr Morgan,\n\nIhr Bestätigungscode lautet {code6}.\n\nBitte geben Sie diesen Code niemals an "
     "Dritte weiter.\n\nIhre Sparkasse",
     ""},
    {"security", "fr", "Doctolib <no-reply@doctolib.fr>", "Votre code de connexion",
     "Bonjour,\n\nVotre code de vérification : {code6}\n\nCe code est valable 10 minutes.\n\nL'équipe Doctolib", ""},
    {"security", "pt", "Nubank <seguranca@nubank.com.br>", "Código de acesso",
     "Olá, Alex!\n\nSeu código é {code6}. Não compartilhe este código com ninguém.", ""},
    // finance
    {"finance", "en", "PayPal <service@paypal.com>", "You sent a payment of ${usd} USD to Jordan Lee",
     "Hello Alex Morgan,\n\nYou sent a payment of ${usd} USD to Jordan Lee (jordan.lee@brightline.co).\n\n"
     "Transaction ID: {order}\nFunding source: Northwind Bank Visa x-4417\n\nIt may take a few moments for this "
     "transaction to appear in your account.",
     ""},
    {"finance", "en", "Northwind Bank <statements@northwindbank.com>", "Your statement is ready",
     "Hi Alex,\n\nYour monthly statement for the account ending in 4417 is ready.\n\nStatement balance: ${usd}\n"
     "Minimum payment due: $35.00\n\nThe statement is attached as a PDF.",
     "", Files::statement},
    {"finance", "en", "Stripe <receipts@stripe.com>", "Your receipt from Fathom Analytics #{n}",
     "Receipt from Fathom Analytics\n\nAmount paid: ${usd}\nDate paid: this month\nPayment method: Visa - 4417\n\n"
     "Questions? Contact Fathom Analytics at support@usefathom.com.",
     "<table width=\"100%\" style=\"font-family:-apple-system,Helvetica,sans-serif;color:#32325d\"><tr><td "
     "align=\"center\"><h1 style=\"font-size:20px\">Receipt from Fathom Analytics</h1><p style=\"font-size:"
     "32px;margin:0\">${usd}</p><p style=\"color:#8898aa\">Paid with Visa 4417</p><p><a href=\"https://"
     "pay.stripe.com/receipts/acct_1F/rcpt_{n}\">View receipt</a></p></td></tr></table>"},
    {"finance", "ru", "СберБанк <info@sberbank.ru>", "Списание по карте",
     "MIR-4417 {n}: покупка {rub} ₽ в PYATEROCHKA 1721. Баланс: 48 215,37 ₽", ""},
    {"finance", "ru", "Т-Банк <noreply@tbank.ru>", "Выписка по счёту",
     "Алексей, во вложении выписка по вашему счёту за прошлый месяц.\n\nПоступления: 185 000,00 "
     "₽\n"
     "Расходы: {rub} ₽",
     "", Files::statement},
    {"finance", "ru", "Мосэнергосбыт <noreply@mosenergosbyt.ru>", "Счёт за электроэнергию",
     "Уважаемый клиент!\n\nСумма к оплате: {rub} ₽. Оплатите до 25 числа, "
     "чтобы "
     "избежать "
     "пеней.\n\n"
     "Оплатить онлайн: https://my.mosenergosbyt.ru",
     "", Files::invoice},
    {"finance", "es", "CaixaBank <notificaciones@caixabank.es>", "Cargo en tu tarjeta",
     "Se ha realizado un cargo de {eur} € en MERCADONA con tu tarjeta terminada en 4417.", ""},
    {"finance", "es", "Iberdrola <facturas@iberdrola.es>", "Tu factura de luz ya está disponible",
     "Hola Alex:\n\nYa tienes disponible tu factura. Importe: {eur} €.\nSe cargará en tu cuenta en los "
     "próximos días.",
     "", Files::invoice},
    {"finance", "de", "N26 <no-reply@n26.com>", "Zahlung erhalten",
     "Du hast {eur} € von Lena Schmidt erhalten.\nVerwendungszweck: Konzertkarten", ""},
    {"finance", "fr", "Boursorama Banque <noreply@boursorama.fr>", "Virement reçu",
     "Bonjour,\n\nVous avez reçu un virement de {eur} € de la part de Camille Dubois.", ""},
    // purchases
    {"purchases", "en", "Amazon.com <shipment-tracking@amazon.com>", "Your Amazon.com order #{order} has shipped",
     "Hello Alex,\n\nYour package is on the way. Track it at https://www.amazon.com/progress-tracker/{order}\n\n"
     "Arriving: Thursday\nOrder total: ${usd}",
     ""},
    {"purchases", "en", "Apple <no_reply@email.apple.com>", "Your receipt from Apple.", "",
     "<div style=\"font-family:-apple-system,Helvetica;max-width:640px;margin:auto\"><img src=\"https://"
     "www.apple.com/ac/globalnav/7/en_US/images/be15095f-5a20-57d0-ad14-cf4c638e223a/globalnav_apple_image__"
     "b5er5ngrzxqq_large.svg\" width=\"22\" alt=\"Apple\"><h1 style=\"font-size:28px\">Receipt</h1><table style="
     "\"width:100%;font-size:12px\"><tr><td>APPLE ID<br>alex.morgan@gmail.com</td><td>ORDER ID<br>M{n}</td></tr>"
     "<tr><td>iCloud+ with 200 GB (Monthly)</td><td align=\"right\">${usd}</td></tr><tr><td><b>TOTAL</b></td><td "
     "align=\"right\"><b>${usd}</b></td></tr></table><p style=\"font-size:11px;color:#888\">Privacy: We use a "
     "Subscriber ID to provide reports to developers.</p></div>"},
    {"purchases", "en", "Etsy <transaction@etsy.com>", "Your Etsy purchase from WoodcraftStudio ({order})",
     "Hi Alex,\n\nThanks for your order! WoodcraftStudio will ship it soon.\n\nWalnut desk organizer x1\n"
     "Order total: ${usd}",
     "", Files::receipt},
    {"purchases", "en", "UPS <mcinfo@ups.com>", "UPS Update: Package Scheduled for Delivery Today",
     "Hello, your package is scheduled for delivery today between 10:30 AM and 2:30 PM.\n\nTracking Number: "
     "1Z{track}",
     ""},
    {"purchases", "ru", "Ozon <noreply@sender.ozon.ru>", "Заказ {order} доставлен в пункт выдачи",
     "Алексей, ваш заказ {order} ждёт вас в пункте выдачи по адресу: ул. Тверская, 12.\nСрок хранения — 5 "
     "дней.\nСумма заказа: {rub} ₽",
     ""},
    {"purchases", "ru", "Wildberries <info@wildberries.ru>", "Ваш заказ оформлен",
     "Спасибо за заказ!\n\nНомер заказа: {n}\nСумма заказа: {rub} "
     "₽\nДоставка: "
     "завтра",
     ""},
    {"purchases", "es", "El Corte Inglés <pedidos@elcorteingles.es>", "Confirmación de tu pedido {order}", "",
     "<h2 style=\"color:#006633\">¡Gracias por tu compra, Alex!</h2><p>Tu pedido <b>{order}</b> se ha "
     "registrado correctamente.</p><table border=\"0\"><tr><td>Auriculares inalámbricos</td><td>{eur} €</td></tr>"
     "<tr><td><b>Total</b></td><td><b>{eur} €</b></td></tr></table><p><a href=\"https://www.elcorteingles.es/"
     "mi-cuenta/pedidos\">Consulta tus pedidos</a></p>"},
    {"purchases", "es", "Glovo <pedidos@glovoapp.com>", "Tu pedido está en camino",
     "¡Tu pedido de Burger Lab está en camino! El repartidor llegará en unos 15 minutos.\nTotal: {eur} €", ""},
    {"purchases", "de", "Zalando <info@service-mail.zalando.de>", "Deine Bestellung ist unterwegs",
     "Hallo Alex,\n\ngute Nachrichten: Deine Bestellung {order} ist unterwegs.\nSendungsverfolgung: "
     "https://www.zalando.de/tracking/{track}",
     ""},
    {"purchases", "zh", "京东 <noreply@jd.com>", "您的订单已发货",
     "尊敬的用户，您的订单 {n} 已发货。\n订单金额：¥{usd}\n预计明天送达。", ""},
    // social
    {"social", "en", "LinkedIn <messages-noreply@linkedin.com>", "Priya Raman sent you a message",
     "Priya Raman\nEngineering Manager at Brightline\n\n\"Hi Alex, are you open to chatting about a desktop "
     "role next week?\"\n\nReply: https://www.linkedin.com/messaging/thread/{n}",
     ""},
    {"social", "en", "Meetup <info@meetup.com>", "New event: Linux Desktop Hackers — Thursday meetup",
     "Linux Desktop Hackers\n\nGTK 4 porting night\nThursday, 7:00 PM\nBrightline HQ, 5th floor\n\n41 going. "
     "RSVP: https://www.meetup.com/linux-desktop-hackers/events/{n}",
     ""},
    {"social", "en", "GitHub <notifications@github.com>",
     "Re: [nimbus-ui/nimbus] Fix focus ring on dark theme (PR #{n})",
     "@alexmorgan approved these changes.\n\nLooks good to me, thanks for adding the screenshot!\n\n—\nReply to "
     "this email directly or view it on GitHub: https://github.com/nimbus-ui/nimbus/pull/{n}",
     ""},
    {"social", "en", "Strava <no-reply@strava.com>", "Dan Kowalski gave you kudos",
     "Dan Kowalski gave you kudos on \"Morning Ride\".\n\nhttps://www.strava.com/activities/{n}", ""},
    {"social", "ru", "ВКонтакте <admin@notify.vk.com>", "Новое сообщение от Марии Ивановой",
     "Мария Иванова: «Привет! Ты идёшь в субботу на концерт?»\n\nОтветить: https://vk.com/im", ""},
    {"social", "ru", "Хабр <noreply@habr.com>", "Новый ответ на ваш комментарий",
     "Пользователь @kernel_panic ответил на ваш комментарий к статье «Как мы ускорили сборку на 40%»:\n\n"
     "«Интересно, а ccache вы пробовали?»",
     ""},
    {"social", "es", "Instagram <no-reply@mail.instagram.com>", "A lucia.martin le gusta tu foto",
     "A lucia.martin y a otras 12 personas les gusta tu foto.\n\nhttps://www.instagram.com/p/{track}/", ""},
    {"social", "pt", "Facebook <notification@facebookmail.com>", "Você tem 3 novas notificações",
     "João Pereira comentou na sua foto: \"Que lugar lindo!\"\n\nVer notificações: https://www.facebook.com/"
     "notifications",
     ""},
    {"social", "fr", "Meetup <info@meetup.com>", "Nouvel événement : Paris Rust Meetup",
     "Paris Rust Meetup\n\nMardi, 19 h 00\n28 participants\n\nhttps://www.meetup.com/paris-rust/events/{n}", ""},
    // attachments
    {"attachments", "en", "Jordan Lee <jordan.lee@brightline.co>", "Contract draft v{n}",
     "Hi Alex,\n\nAttached is the latest contract draft with the changes from Tuesday's call. Section 4 "
     "(payment terms) is the only open point.\n\nBest,\nJordan",
     "", Files::invoice},
    {"attachments", "en", "HP Scan <scanner@morgan-studio.dev>", "Scanned document",
     "Scanned with HP ScanJet Pro. 2 pages, 300 dpi.", "", Files::scan},
    {"attachments", "en", "Emma Wilson <emma.wilson@icloud.com>", "Photos from the weekend",
     "Here are the photos from the lake! The sunset one is my favourite.\n\nEmma", "", Files::photos},
    {"attachments", "en", "Accounting <accounting@brightline.co>", "Q{n} expense report",
     "Hello Alex,\n\nPlease review the attached expense report and reply by Friday.\n\nThanks,\nBrightline "
     "Accounting",
     "", Files::spreadsheet},
    {"attachments", "en", "Sarah Chen <sarah.chen@brightline.co>", "Invitation: Design review @ Thursday 15:00",
     "You have been invited to: Design review\nWhen: Thursday 15:00 – 16:00 (UTC)\nWhere: Room Atlas / "
     "https://meet.brightline.co/design-review\n\nAccept or decline in your calendar.",
     "", Files::invitation},
    {"attachments", "ru", "Ирина Козлова <i.kozlova@agency-prime.ru>", "Смета на ремонт",
     "Алексей, добрый день!\n\nВысылаю смету на ремонт кухни. Итого по смете: {rub} "
     "₽.\n\nС "
     "уважением,\nИрина",
     "", Files::spreadsheet},
    {"attachments", "ru", "Павел Орлов <p.orlov@yandex.ru>", "Фото с дачи", "Лёша, привет! Вот фотки с выходных.", "",
     Files::photos},
    {"attachments", "es", "Carlos Ruiz <carlos.ruiz@estudio-ruiz.es>", "Presupuesto {n}",
     "Hola Alex,\n\nTe envío el presupuesto actualizado. Total: {eur} € (IVA incluido).\n\nUn saludo,\nCarlos", "",
     Files::invoice},
    {"attachments", "en", "Monitoring <alerts@morgan-studio.dev>", "Weekly uptime report",
     "Uptime last 7 days: 99.97%\nIncidents: 1 (12 minutes)\nFull report attached.", "", Files::report},
    // primary
    {"primary", "en", "Sarah Chen <sarah.chen@brightline.co>", "Re: Planning for next quarter",
     "Hi Alex,\n\nThanks for the draft. I think we can move the search work up and push the theming to the "
     "second month. Can you check whether the sync refactor fits into the first sprint?\n\nSarah",
     ""},
    {"primary", "en", "Sarah Chen <sarah.chen@brightline.co>", "Notes from today's sync",
     "Notes:\n- release candidate on Monday\n- Jordan owns the installer\n- we need screenshots for the store "
     "page\n\nShared doc: https://docs.brightline.co/d/{track}",
     ""},
    {"primary", "en", "Jordan Lee <jordan.lee@brightline.co>", "Lunch tomorrow?",
     "Thai place at 12:30? My treat this time.", ""},
    {"primary", "en", "Linda Morgan <linda.morgan@gmail.com>", "Holiday plans",
     "Hi sweetie,\n\nDad and I were thinking of coming over on the 23rd and staying until the 27th. Would that "
     "work for you? Let me know what we should bring.\n\nLove,\nMom",
     ""},
    {"primary", "en", "Tom Becker <tom@beckerdesign.net>", "Logo feedback",
     "Hey Alex,\n\nGot your notes. I'll send two more options by Wednesday. The blue one is growing on me "
     "too.\n\nTom",
     ""},
    {"primary", "ru", "Дмитрий Соколов <d.sokolov@yandex.ru>", "Привет! Как дела?",
     "Лёша, привет!\n\nДавно не виделись. Может, в пятницу сходим куда-нибудь? Я свободен после семи.\n\nДима", ""},
    {"primary", "ru", "Анна Смирнова <anna.smirnova@mail.ru>", "Встреча в четверг",
     "Алексей, добрый день!\n\nПодтверждаю встречу в четверг в 15:00 у нас в офисе. Адрес: Лесная ул., 5, "
     "БЦ «Белая площадь».\n\nАнна",
     ""},
    {"primary", "es", "Lucía Martín <lucia.martin@gmail.com>", "¿Cenamos el viernes?",
     "¡Hola Alex!\n\n¿Te apetece cenar el viernes? Hay un sitio nuevo de tapas cerca de la plaza. Dime algo.\n\n"
     "Besos,\nLucía",
     ""},
    {"primary", "fr", "Camille Dubois <camille.dubois@free.fr>", "Re: Nos vacances",
     "Salut Alex,\n\nOn a trouvé une maison près d'Annecy pour la deuxième semaine d'août. Ça te dit ?\n\n"
     "Bises,\nCamille",
     ""},
    {"primary", "pt", "João Pereira <joao.pereira@gmail.com>", "Documentos do apartamento",
     "Oi Alex,\n\nJá enviei os documentos para a imobiliária. Falta só a sua assinatura no contrato.\n\nAbraço,\n"
     "João",
     ""},
    {"primary", "zh", "王伟 <wang.wei@163.com>", "周末聚会",
     "Alex，你好！\n\n这个周六晚上我们在家里聚会，六点开始。你能来吗？\n\n王伟", ""},
    {"primary", "ar", "أحمد حسن <ahmed.hassan@gmail.com>", "اجتماع الأسبوع القادم",
     "مرحباً أليكس،\n\nهل يناسبك الاجتماع يوم الثلاثاء القادم الساعة العاشرة صباحاً؟\n\nمع التحية،\nأحمد", ""},
    {"primary", "et", "Kati Tamm <kati.tamm@neti.ee>", "Kohtumine reedel",
     "Tere Alex!\n\nKas reedel kell 14 sobib? Saame kokku kohvikus Raekoja platsi ääres.\n\nKati", ""},
    {"primary", "hi", "राहुल शर्मा <rahul.sharma@gmail.com>", "अगले हफ्ते की मीटिंग",
     "नमस्ते एलेक्स,\n\nक्या अगले मंगलवार को सुबह 11 बजे मीटिंग रख सकते हैं?\n\nधन्यवाद,\nराहुल", ""},
};

// Newsletters: HTML with remote images and, for some, inline (cid:) images.
struct Newsletter {
  const char* language;
  const char* from;
  const char* subject;
  const char* brand;
  const char* color;
  const char* domain;
  std::vector<std::pair<const char*, const char*>> stories;  // headline, teaser
  const char* unsubscribe;
  int inline_ = 0;  // 0: remote images only; 1: logo by content id; 2: banner matched by file name
};

const std::vector<Newsletter> kNewsletters = {
    {"en",
     "Brightwave Weekly <newsletter@brightwave.io>",
     "Brightwave Weekly #{n}: the tools we shipped",
     "Brightwave Weekly",
     "#5b3cc4",
     "brightwave.io",
     {{"Faster builds with remote caching", "How we cut CI time by 38% without new hardware."},
      {"Design tokens, one year later", "What worked, what didn't, and what we'd do again."},
      {"Hiring: desktop engineers", "Three open roles in Berlin and remote."}},
     "Unsubscribe",
     1},
    {"en",
     "The Morning Brief <crew@morningbrief.news>",
     "☕ Markets wobble, chips rally, and a very good dog",
     "The Morning Brief",
     "#0f62fe",
     "morningbrief.news",
     {{"Markets", "Stocks dipped 0.4% as investors waited for the jobs report."},
      {"Tech", "Chipmakers rallied after a record quarter for data-center sales."},
      {"One more thing", "A golden retriever in Ohio now has its own weather segment."}},
     "Unsubscribe"},
    {"en",
     "Medium Daily Digest <noreply@medium.com>",
     "Stories for Alex Morgan: \"Why your side project fails\"",
     "Medium",
     "#000000",
     "medium.com",
     {{"Why your side project fails", "It's not the code. It's the scope."},
      {"I replaced my laptop with a tablet for a month", "Here is what broke first."},
      {"The quiet power of boring technology", "Pick tools you understand at 3 a.m."}},
     "Unsubscribe from Daily Digest"},
    {"en",
     "Spotify <no-reply@spotify.com>",
     "Your Release Radar is here",
     "Spotify",
     "#1db954",
     "spotify.com",
     {{"New music from artists you follow", "12 new tracks, updated every Friday."},
      {"Made for you", "Daily Mix 3 has a fresh mood."}},
     "Unsubscribe",
     2},
    {"en",
     "Figma <announcements@figma.com>",
     "What's new in Figma this month",
     "Figma",
     "#a259ff",
     "figma.com",
     {{"Variables in prototypes", "Build realistic flows without duplicating frames."},
      {"Dev Mode updates", "Compare changes between versions."}},
     "Unsubscribe"},
    {"ru",
     "Хабр <digest@habr.com>",
     "Лучшее на Хабре за неделю",
     "Хабр",
     "#65a3be",
     "habr.com",
     {{"Как мы ускорили сборку на 40%", "История одной оптимизации CI."},
      {"Почему Rust, а не Go", "Опыт команды после двух лет в продакшене."},
      {"Разбираем протокол IMAP", "От LOGIN до IDLE на живых примерах."}},
     "Отписаться от рассылки"},
    {"ru",
     "Самокат <news@samokat.ru>",
     "Скидки до 40% на выходные 🛒",
     "Самокат",
     "#ff335f",
     "samokat.ru",
     {{"Фрукты и овощи", "Скидки до 40% на сезонные продукты."},
      {"Доставка за 15 минут", "Бесплатно при заказе от 1 500 ₽."}},
     "Отписаться",
     1},
    {"ru",
     "Яндекс Маркет <news@market.yandex.ru>",
     "Распродажа электроники: только три дня",
     "Яндекс Маркет",
     "#ffcc00",
     "market.yandex.ru",
     {{"Наушники", "Скидки до 30% на популярные модели."}, {"Ноутбуки", "Кешбэк баллами Плюса до 15%."}},
     "Отписаться от рассылки"},
    {"es",
     "El País <newsletter@elpais.es>",
     "Lo más leído hoy en EL PAÍS",
     "EL PAÍS",
     "#000000",
     "elpais.com",
     {{"La ola de frío llega a la península", "Temperaturas bajo cero en media España."},
      {"El Gobierno aprueba el nuevo plan de vivienda", "Las claves de la reforma."}},
     "Darse de baja"},
    {"es",
     "Zara <news@zara.com>",
     "Nueva colección ya disponible",
     "ZARA",
     "#000000",
     "zara.com",
     {{"Abrigos de lana", "Descubre la nueva colección de invierno."}, {"Punto", "Jerséis y cárdigans."}},
     "Darse de baja",
     1},
    {"fr",
     "Le Monde <newsletters@lemonde.fr>",
     "La Matinale du Monde",
     "Le Monde",
     "#1a1a1a",
     "lemonde.fr",
     {{"Budget : le Parlement adopte le texte", "Les principales mesures."},
      {"Climat : un automne record", "Les données de Météo-France."}},
     "Se désinscrire"},
    {"de",
     "SPIEGEL Daily <newsletter@spiegel.de>",
     "Die Lage am Morgen",
     "DER SPIEGEL",
     "#e64415",
     "spiegel.de",
     {{"Was heute wichtig ist", "Die Nachrichten des Tages im Überblick."}},
     "Abmelden"},
    {"et",
     "Postimees <uudiskiri@postimees.ee>",
     "Päeva olulisemad uudised",
     "Postimees",
     "#1a4f8b",
     "postimees.ee",
     {{"Tallinnas avati uus trammiliin", "Liin ühendab kesklinna ja lennujaama."}},
     "Loobu uudiskirjast"},
    {"id",
     "Tokopedia <info@tokopedia.com>",
     "Promo spesial akhir pekan untukmu!",
     "Tokopedia",
     "#03ac0e",
     "tokopedia.com",
     {{"Diskon hingga 50%", "Untuk produk elektronik pilihan."}},
     "Berhenti berlangganan"},
};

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
  html += "<tr><td><img src=\"https://cdn." + domain + "/email/hero-" + std::to_string(issue) +
          ".jpg\" width=\"600\" height=\"240\" alt=\"\" style=\"display:block\"></td></tr>";
  int storyIndex = 0;
  for (const auto& [headline, teaser] : letter.stories) {
    html += "<tr><td class=\"story\" style=\"padding:16px 24px\"><h2>" + std::string(headline) + "</h2><p>" + teaser +
            "</p><a href=\"https://" + domain + "/s/" + std::to_string(issue) + "-" + std::to_string(++storyIndex) +
            "?utm_source=newsletter&amp;utm_medium=email\">→</a></td></tr>";
  }
  html += "<tr><td style=\"padding:24px;font-size:11px;color:#71717a\"><a href=\"https://" + domain +
          "/unsubscribe?u=alex.morgan\">" + letter.unsubscribe + "</a></td></tr></table>";
  html += "<img src=\"https://t." + domain + "/open/" + std::to_string(issue) +
          ".gif\" width=\"1\" height=\"1\" alt=\"\"></td></tr></table></body></html>";
  return html;
}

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
  SeedBuilder(std::int64_t startSeconds) : start_(startSeconds), rng_(0x5EEDC0DE2026ull), timeRng_(0x7133D47E5ull) {}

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
    std::stable_sort(seed_.messages.begin(), seed_.messages.end(),
                     [](const StoredMessage& a, const StoredMessage& b) { return a.sentAt > b.sentAt; });
    return std::move(seed_);
  }

 private:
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
    const std::int64_t midnight = start_ - start_ % 86400;
    for (;;) {
      // Squaring favours recent days.
      const double u = static_cast<double>(timeRng_.range(0, 999999)) / 1e6;
      const int day = static_cast<int>(u * u * maxDays);
      const std::int64_t dayStart = midnight - static_cast<std::int64_t>(day) * 86400;
      const int weekday = static_cast<int>(((dayStart / 86400) + 3) % 7);  // 0 = Monday
      if (weekdayMostly && weekday >= 5 && timeRng_.chance(0.65)) continue;
      int total = 0;
      for (int weight : kHourWeights) total += weight;
      int roll = static_cast<int>(timeRng_.range(0, total - 1));
      int hour = 0;
      while (roll >= kHourWeights[static_cast<std::size_t>(hour)])
        roll -= kHourWeights[static_cast<std::size_t>(hour++)];
      const std::int64_t time = dayStart + hour * 3600 + timeRng_.range(0, 3599);
      if (time <= start_ - 120 && time > start_ - static_cast<std::int64_t>(maxDays) * 86400) return time;
    }
  }

  const Mailbox& pickMailbox(const std::string& language) {
    const auto roll = rng_.range(0, 99);
    if (language == "ru") return roll < 45 ? kYandex : roll < 85 ? kMailru : kGmail;
    if (language == "en")
      return roll < 40 ? kGmail : roll < 65 ? kOutlook : roll < 88 ? kCustom : roll < 95 ? kYandex : kMailru;
    return roll < 50 ? kGmail : roll < 80 ? kOutlook : kCustom;
  }

  std::string fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) replaceAll(text, "{" + key + "}", value);
    return text;
  }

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

  std::string newId(const char* prefix) { return std::string(prefix) + rng_.hex(16); }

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
    if (&mailbox == &kMailru && time > start_ - kMailruStaleSeconds) time -= kMailruStaleSeconds;
    return time;
  }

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

  static std::string compactUtc(std::int64_t seconds) {
    std::string iso = isoUtc(seconds);  // 2026-03-01T10:00:00Z
    std::string out;
    for (char c : iso) {
      if (c != '-' && c != ':') out += c;
    }
    return out;
  }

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
    message.starred = (category == "primary" || category == "attachments") && rng_.chance(0.12);
    message.important = (category == "security" || category == "finance" || category == "primary") && rng_.chance(0.4);
  }

  void addTemplateMessage(int index) {
    // Category mix: newsletters every 5th, the rest from the weighted template list.
    if (index % 5 == 2) {
      const Newsletter& letter = kNewsletters[static_cast<std::size_t>(rng_.range(0, kNewsletters.size() - 1))];
      const Mailbox& mailbox = pickMailbox(letter.language);
      StoredMessage message = baseMessage(mailbox, clampForMailbox(mailbox, pickTime(30, false)), FolderRole::inbox);
      const int issue = static_cast<int>(rng_.range(100, 400));
      message.from = letter.from;
      message.subject = fill(letter.subject, {{"n", std::to_string(issue)}});
      message.category = "newsletters";
      message.bodyHtml = newsletterHtml(letter, issue);
      // A few newsletters come without a plain-text part.
      message.bodyText = rng_.chance(0.25) ? "" : newsletterText(letter, issue);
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
    for (const auto& entry : kTemplates) total += entry.weight;
    int roll = static_cast<int>(rng_.range(0, total - 1));
    std::size_t chosen = 0;
    while (roll >= kTemplates[chosen].weight) roll -= kTemplates[chosen++].weight;
    const Template& source = kTemplates[chosen];
    const std::string category = source.category;
    const Mailbox& mailbox = pickMailbox(source.language);
    const bool personal = category == "primary" || category == "attachments";
    StoredMessage message = baseMessage(mailbox, clampForMailbox(mailbox, pickTime(30, personal)), FolderRole::inbox);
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

  void addSpam(int index) {
    static const std::vector<std::pair<const char*, const char*>> kSpam = {
        {"Prize Center <winner@prize-center.top>", "Congratulations! You've been selected 🎁"},
        {"Служба поддержки <support@sberbank-online.top>", "Ваш аккаунт заблокирован"},
        {"CryptoMax <invest@cryptomax.biz>", "Turn $250 into $10,000 in 30 days"},
        {"Loteria Nacional <premios@loteria-es.win>", "Ha ganado 1.000.000 €"},
        {"Pharmacy <sales@meds-online.shop>", "Cheap meds, no prescription"},
    };
    const auto& [from, subject] = kSpam[static_cast<std::size_t>(index) % kSpam.size()];
    const Mailbox& mailbox = *kMailboxes[static_cast<std::size_t>(rng_.range(0, 4))];
    StoredMessage message = baseMessage(mailbox, clampForMailbox(mailbox, pickTime(30, false)), FolderRole::spam);
    message.from = from;
    message.subject = subject;
    message.category = "primary";
    message.isRead = rng_.chance(0.5);
    message.bodyText = "Click here to claim: http://claim-now.top/r/" + rng_.hex(8);
    message.bodyHtml =
        "<p onclick=\"track()\">Dear customer,</p><p>Your reward is waiting. <a href=\"javascript:alert(1)\">"
        "Claim now</a> or <a href=\"http://claim-now.top/r/" +
        rng_.hex(8) +
        "\">here</a>.</p><script>document.location='http://claim-now.top'</script><iframe "
        "src=\"http://claim-now.top/frame\"></iframe><img src=\"http://claim-now.top/p.gif\" width=\"1\">";
    seed_.messages.push_back(std::move(message));
  }

  void addSent(int index) {
    static const std::vector<std::array<const char*, 3>> kReplies = {
        {"Sarah Chen <sarah.chen@brightline.co>", "Re: Planning for next quarter",
         "Sounds good. I'll check the sync refactor estimate tomorrow."},
        {"Jordan Lee <jordan.lee@brightline.co>", "Re: Lunch tomorrow?", "Deal! See you at 12:30."},
        {"Linda Morgan <linda.morgan@gmail.com>", "Re: Holiday plans", "The 23rd works great. Bring the pie!"},
        {"Дмитрий Соколов <d.sokolov@yandex.ru>", "Re: Привет! Как дела?", "Привет! Давай в пятницу в 19:30."},
        {"Lucía Martín <lucia.martin@gmail.com>", "Re: ¿Cenamos el viernes?", "¡Claro! ¿A las nueve?"},
        {"Tom Becker <tom@beckerdesign.net>", "Re: Logo feedback", "Thanks Tom, Wednesday is perfect."},
        {"Carlos Ruiz <carlos.ruiz@estudio-ruiz.es>", "Re: Presupuesto", "Gracias Carlos, lo reviso esta semana."},
    };
    const auto& reply = kReplies[static_cast<std::size_t>(index) % kReplies.size()];
    const std::string to = reply[0];
    const bool russian = to.find("yandex.ru") != std::string::npos;
    const Mailbox& mailbox = russian ? kYandex : (index % 3 == 0 ? kOutlook : index % 3 == 1 ? kGmail : kCustom);
    StoredMessage message = baseMessage(mailbox, pickTime(30, true), FolderRole::sent);
    message.from = std::string(kOwnerName) + " <" + mailbox.email + ">";
    message.to = {to};
    message.subject = reply[1];
    message.bodyText = std::string(reply[2]) + "\n\nAlex";
    message.category = "primary";
    message.isRead = true;
    seed_.messages.push_back(std::move(message));
  }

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
      archive.sizeBytes = 48 * 1024 * 1024 + 371;
      archive.downloadable = false;
      archive.bytes = std::make_shared<const std::string>();
      message.attachments.push_back(archive);
      message.attachments.push_back(file("build.log", "text/plain",
                                         "[12:01:07] configure ok\n[12:03:44] compile 412/412\n[12:04:02] test "
                                         "suite crashed: signal 11\n"));
      message.attachments.push_back(file("notes.txt", "text/plain", ""));
      seed_.messages.push_back(std::move(message));
    }
    {
      StoredMessage message = baseMessage(kGmail, start_ - 50 * 60, FolderRole::inbox);
      message.from = "Brightwave Weekly <newsletter@brightwave.io>";
      message.subject = "Brightwave Weekly #412: the tools we shipped";
      message.category = "newsletters";
      message.bodyHtml = newsletterHtml(kNewsletters[0], 412);
      message.bodyText = newsletterText(kNewsletters[0], 412);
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

  void addOutgoing() {
    struct Entry {
      const Mailbox* mailbox;
      std::vector<std::string> to;
      const char* subject;
      const char* body;
      std::int64_t ageSeconds;
      const char* state;
      const char* error;
      bool attachment;
    };
    const Entry entries[] = {
        {&kGmail,
         {"sarah.chen@brightline.co"},
         "Re: Planning for next quarter",
         "Sounds good. I'll check the sync refactor estimate tomorrow.",
         6 * 86400,
         "sent",
         nullptr,
         false},
        {&kOutlook,
         {"jordan.lee@brightline.co", "accounting@brightline.co"},
         "Signed contract",
         "Signed copy attached.",
         4 * 86400,
         "sent",
         nullptr,
         true},
        {&kMailru,
         {"anna.smirnova@mail.ru"},
         "Re: Встреча в четверг",
         "Анна, подтверждаю, буду в 15:00.",
         3 * 86400 + 2 * 3600,
         "failed",
         "SMTP AUTH failed: 535 5.7.8 Authentication credentials invalid",
         false},
        {&kCustom,
         {"tom@beckerdesign.net"},
         "Logo files",
         "Here are the final logo files.",
         2 * 86400,
         "uncertain",
         "The mail server closed the connection before confirming delivery",
         true},
        {&kYandex,
         {"d.sokolov@yandex.ru"},
         "Re: Привет! Как дела?",
         "Давай в пятницу в 19:30.",
         86400,
         "sent",
         nullptr,
         false},
        {&kGmail,
         {"lucia.martin@gmail.com"},
         "Re: ¿Cenamos el viernes?",
         "¡Claro! ¿A las nueve?",
         5 * 3600,
         "sent",
         nullptr,
         false},
    };
    for (const auto& entry : entries) {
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
      if (entry.error != nullptr) outgoing.error = entry.error;
      if (entry.attachment) outgoing.attachments.push_back({"contract-signed.pdf", 182344});
      outgoing.copiedToSent = true;  // the seeded Sent folders already hold what was sent
      seed_.outgoing.push_back(std::move(outgoing));
    }
  }

  std::int64_t start_;
  Rng rng_;
  // Dates draw from their own stream: how many draws a date takes depends on the start's
  // weekday, and must not change the content or the ids of the seeded mail.
  Rng timeRng_;
  MailSeed seed_;
};

}  // namespace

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

MailSeed buildMailSeed(std::int64_t startSeconds, int extraMessages) {
  return SeedBuilder(startSeconds).build(extraMessages);
}

}  // namespace devservice
