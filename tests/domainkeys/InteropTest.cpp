// Interoperability with Perl's Mail::DKIM, both ways and for both canonicalizations, over a
// table of messages; Mail::DKIM looks its keys up in the same dnsmasq.
#include "DkDnsEnvironment.h"
#include "support/MailDkim.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace zuv::dktest {
namespace {

using zuv::test::MailDkim;

struct InteropMessage {
  const char* name;
  std::string text;
  int options;  // for our signer
};

// Lets googletest print a table entry by its name alone, so failure output and parameter listings
// do not dump whole messages, which can run to megabytes.
void PrintTo(const InteropMessage& m, std::ostream* os) { *os << m.name; }

std::string largeBody() {
  std::string body;
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) {
    body += "Line " + std::to_string(i) + " of a long body,\twith  blanks and tabs.";
    body += (i % 50 == 0) ? "\r\n\r\n" : "\r\n";
  }
  return body;
}

// Header block shared by several entries. Each entry adds its own empty line and body after it.
const std::string kHeaders =
    "From: Joe Example <joe@example.com>\r\nTo: ann@example.org\r\nSubject: interop\r\n"
    "Date: Wed, 16 Dec 2026 09:00:00 +0000\r\nMessage-ID: <1@example.com>\r\n";

// Each entry gives a name, the exact message text and the options for our signer. Two entries
// share one text and differ only in DKOPT_RDUPE, so duplicated headers are tried both kept and
// removed.
const InteropMessage kMessages[] = {
    {"Plain", kHeaders + "\r\nHello Ann,\r\nthis is a test.\r\n", 0},
    {"FoldedHeaders",
     // Mail::DKIM cannot read a sending address folded over lines ("bad identity"), so the
     // From: header stays on one line here.
     "From: Joe Example <joe@example.com>\r\nTo: ann@example.org,\r\n\tbob@example.org\r\n"
     "X-Folded: one\r\n two\r\n\t three\r\n"
     "Subject: a subject that\r\n  is folded\r\n\tover three lines\r\n\r\nBody\r\n",
     0},
    {"BlanksAndTabs",
     "From:   joe@example.com  \r\nTo:\tann@example.org\t\r\nSubject:  many   blanks \t\t and tabs  \r\n\r\n"
     "  leading blanks\r\ntrailing blanks   \r\n\t\ttabs\t\tinside\t\r\n \t \r\nend\r\n",
     0},
    {"SenderBesideFrom",
     "From: Joe <joe@example.com>\r\nSender: The List <list@lists.example.com>\r\nTo: ann@example.org\r\n"
     "Subject: via a list\r\n\r\nposted\r\n",
     0},
    {"DuplicatedHeaders",
     "Received: from one by two\r\nReceived: from two by three\r\n" + kHeaders +
         "To: second@example.org\r\n\r\nbody\r\n",
     0},
    {"DuplicatedHeadersRemoved",
     "Received: from one by two\r\nReceived: from two by three\r\n" + kHeaders +
         "To: second@example.org\r\n\r\nbody\r\n",
     DKOPT_RDUPE},
    {"DisplayNameAndComments",
     "From: \"Example, Joe (boss)\" (work) <joe@example.com> (office)\r\nTo: ann@example.org\r\n"
     "Subject: comments\r\n\r\nbody\r\n",
     0},
    {"EmptyLinesInsideAndAtEnd", kHeaders + "\r\n\r\nfirst\r\n\r\n\r\nsecond\r\n\r\n\r\n\r\n", 0},
    {"EmptyBody", kHeaders + "\r\n", 0},
    {"OnlyEmptyLines", kHeaders + "\r\n\r\n\r\n\r\n", 0},
    {"NoFinalLineEnd", kHeaders + "\r\nfirst line\r\nlast line without end", 0},
    {"MultiMegabyteBody", kHeaders + "\r\n" + largeBody(), 0},
};

using InteropParam = std::tuple<InteropMessage, int>;

// The library handle lib_, the scratch folder scratch_ and signedMessage are not declared here, so
// they come from DkDnsTest. The parameter pairs a table message with a canonicalization.
class InteropTest : public DkDnsTest, public ::testing::WithParamInterface<InteropParam> {
 protected:
  const InteropMessage& msg() const { return std::get<0>(GetParam()); }
  int canon() const { return std::get<1>(GetParam()); }
  // The method name handed to Mail::DKIM, so that both signers use the same canonicalization for a
  // test case.
  const char* method() const { return canon() == DK_CANON_NOFWS ? "nofws" : "simple"; }

  // Mail::DKIM's signature of the message (with or without h=), put in front of it.
  std::string signedByMailDkim(const std::string& text, bool headerList) {
    std::string file = scratch_.path("in.eml");
    writeFile(file, text);
    // Uses the fixture key and the selector "sel", the same ones our own signatures use, so both
    // signers' messages are checked against one selector.
    auto sig = MailDkim::sign(fixturePath("rsa2048.pem"), "sel", method(), headerList, file);
    EXPECT_TRUE(sig.ok) << sig.error;
    // The returned header goes in front of the unchanged text, as a signature header must.
    return sig.header + text;
  }
  zuv::test::MailDkimVerdict verifiedByMailDkim(const std::string& text) {
    std::string file = scratch_.path("out.eml");
    writeFile(file, text);
    auto verdict = MailDkim::verify(file);
    // Only a run error is checked here; callers judge the verdict's result themselves.
    EXPECT_EQ(verdict.error, "");
    return verdict;
  }
};

// Signs with our library and checks that Mail::DKIM and our verifier both accept the result.
TEST_P(InteropTest, OurSignaturePassesInMailDkim) {
  std::string signedText = signedMessage(msg().text, canon(), "sel", "", msg().options);
  auto verdict = verifiedByMailDkim(signedText);
  EXPECT_EQ(verdict.result, "pass") << verdict.detail;
  EXPECT_EQ(verify(lib_, signedText).status, DK_STAT_OK);
}

TEST_P(InteropTest, MailDkimSignatureVerifiesHere) {
  // Without h=, the signature covers every header, so both header-list forms are tried.
  for (bool headerList : {true, false}) {
    std::string signedText = signedByMailDkim(msg().text, headerList);
    // Feeds the message in random pieces of at most 1024 bytes, empty pieces included. The fixed
    // seed 3 makes every run use the same cut.
    VerifyResult r = verify(lib_, signedText, false, randomPieces(signedText.size(), 1024, 3));
    EXPECT_EQ(r.status, DK_STAT_OK)
        << DK_STAT_to_string(r.status) << (headerList ? " with h=" : " without h=");
  }
}

// Each of the two good signatures, ours and Mail::DKIM's, is damaged in two ways. One adds a line
// after the end of the body. The other inserts text into the Subject value. Both verifiers must
// reject each damaged copy.
TEST_P(InteropTest, ChangedBodyOrSubjectFailsInBoth) {
  std::string ours = signedMessage(msg().text, canon(), "sel", "", msg().options);
  std::string theirs = signedByMailDkim(msg().text, true);
  for (const std::string& good : {ours, theirs}) {
    std::string body = good + "appended line\r\n";
    std::string subject = good;
    size_t at = subject.rfind("Subject:");
    ASSERT_NE(at, std::string::npos);
    // The offset at + 8 skips the 8 characters of "Subject:", so " changed" lands right after the
    // colon and the header name stays intact.
    subject.insert(at + 8, " changed");
    for (const std::string& bad : {body, subject}) {
      EXPECT_EQ(verify(lib_, bad).status, DK_STAT_BADSIG);
      EXPECT_EQ(verifiedByMailDkim(bad).result, "fail");
    }
  }
}

// The table's 12 messages times the 2 canonicalizations give 24 cases. They are named, for
// example, "Plain_simple" or "EmptyBody_nofws", so the names must stay unique per table entry.
INSTANTIATE_TEST_SUITE_P(Table, InteropTest,
                         ::testing::Combine(::testing::ValuesIn(kMessages),
                                            ::testing::Values(DK_CANON_SIMPLE, DK_CANON_NOFWS)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == DK_CANON_NOFWS ? "_nofws"
                                                                             : "_simple");
                         });

}  // namespace
}  // namespace zuv::dktest
