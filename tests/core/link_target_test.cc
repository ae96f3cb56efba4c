// Where a link in a mail body really goes: the text-claims-another-host check and the mailto
// attachment fields that never reach the desktop's mail program.
#include <gtest/gtest.h>

#include <string>

#include "core/text/link_text_check.h"
#include "core/text/mail_uri.h"

namespace velmorin {
namespace {

struct ClaimCase {
  const char* text;
  const char* href;
  const char* claimed;  // null: no other host is claimed
};

TEST(LinkTextClaimedHost, TableOfTextsAndTargets) {
  const ClaimCase cases[] = {
      // The classic shapes: an address shown, another host behind it.
      {"www.bank.com", "https://evil.example/login", "www.bank.com"},
      {"https://bank.com/login", "https://evil.example/", "bank.com"},
      {"bank.com", "http://evil.example", "bank.com"},
      {"  <https://Bank.COM/>. ", "https://evil.example/", "bank.com"},
      {"bank.com:8443/x", "https://evil.example/", "bank.com"},
      // Userinfo makes the real host hard to see; the text's own reading counts.
      {"https://bank.com@evil.example/", "https://evil.example/", "bank.com"},
      {"https://bank.com:pw@evil.example:8080/", "https://evil.example:8080/", "bank.com"},
      // Hidden characters do not hide the address.
      {"bank\u200B.com", "https://evil.example/", "bank.com"},
      {"bank\u00AD.com", "https://evil.example/", "bank.com"},
      // Same site: the same host, a domain above or below, case and final dots aside.
      {"www.bank.com", "https://bank.com/", nullptr},
      {"bank.com", "https://login.bank.com/x", nullptr},
      {"BANK.COM.", "https://bank.com/", nullptr},
      {"https://bank.com/login", "https://bank.com/other?x=1", nullptr},
      // Not a claim of another host: a sibling with the same suffix still asks.
      {"bank.co.uk", "https://evil.co.uk/", "bank.co.uk"},
      {"bank.com.evil.example", "https://bank.com/", "bank.com.evil.example"},
      {"bank.com", "https://bank.com.evil.example/", "bank.com"},
      // Internationalised names compare in their ASCII form, in both directions.
      {"пример.рф", "https://xn--e1afmkfd.xn--p1ai/", nullptr},
      {"пример.рф", "https://evil.example/", "xn--e1afmkfd.xn--p1ai"},
      {"b\u0430nk.com", "https://bank.com/", "xn--bnk-6cd.com"},
      {"bank\u3002com", "https://bank.com/", nullptr},
      // IP addresses match only exactly.
      {"192.168.1.1", "http://10.0.0.1/", "192.168.1.1"},
      {"192.168.1.1", "http://192.168.1.1/admin", nullptr},
      // Words, e-mail addresses, names without a dot and version numbers are no addresses.
      {"Click here", "https://evil.example/", nullptr},
      {"Visit bank.com today", "https://evil.example/", nullptr},
      {"support@bank.com", "https://evil.example/", nullptr},
      {"localhost", "https://evil.example/", nullptr},
      {"1.2.3", "https://evil.example/", nullptr},
      {"", "https://evil.example/", nullptr},
      // Only web links are checked.
      {"www.bank.com", "mailto:someone@evil.example", nullptr},
      {"www.bank.com", "#top", nullptr},
      {"www.bank.com", "not a link", nullptr},
  };
  for (const ClaimCase& c : cases) {
    const auto claimed = linkTextClaimedHost(c.text, c.href);
    if (c.claimed == nullptr) {
      EXPECT_FALSE(claimed.has_value()) << c.text << " -> " << c.href << " claimed " << claimed.value_or("");
    } else {
      EXPECT_EQ(claimed.value_or("(none)"), c.claimed) << c.text << " -> " << c.href;
    }
  }
}

TEST(LinkTextClaimedHost, HugeAndMalformedTextsAreBoundedAndSafe) {
  // A megabyte of link text, an address at its end: prose, not an address, and answered fast.
  const std::string huge = std::string(1 << 20, 'a') + ".com";
  EXPECT_FALSE(linkTextClaimedHost(huge, "https://evil.example/"));
  // A host of ten thousand labels is no host name.
  std::string labels;
  for (int i = 0; i < 10000; ++i) labels += "a.";
  EXPECT_FALSE(linkTextClaimedHost(labels.substr(0, 2000) + "com", "https://evil.example/"));
  EXPECT_FALSE(linkTextClaimedHost("bank\xFF.com", "https://evil.example/"));
}

TEST(WithoutMailtoAttachments, DropsAttachFieldsInEveryDisguise) {
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:a@b.example?attach=/home/u/.ssh/id_rsa", "mailto:a@b.example"},
      {"mailto:a@b.example?subject=Hi&attachment=~/.bashrc&body=x", "mailto:a@b.example?subject=Hi&body=x"},
      {"MAILTO:a@b.example?ATTACH=%2Fetc%2Fpasswd&Attachment=x", "MAILTO:a@b.example"},
      {"mailto:a@b.example?%61ttach=/etc/passwd&cc=c@d.example", "mailto:a@b.example?cc=c@d.example"},
      {"mailto:a@b.example?%41TTACHMENT=x#frag", "mailto:a@b.example#frag"},
      {"mailto:a@b.example?attach%20=x&+attachment=y", "mailto:a@b.example"},
      {"mailto:a@b.example?attach", "mailto:a@b.example"},
      {"mailto:a@b.example?&&attach=1&&subject=s", "mailto:a@b.example?subject=s"},
      // Kept: fields that only look alike, and links of other schemes.
      {"mailto:a@b.example?attached=x&subject=attach=y", "mailto:a@b.example?attached=x&subject=attach=y"},
      {"mailto:a@b.example", "mailto:a@b.example"},
      {"https://example.com/?attach=x", "https://example.com/?attach=x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutMailtoAttachments(in), out) << in;
}

}  // namespace
}  // namespace velmorin
