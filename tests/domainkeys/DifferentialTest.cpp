// Differential test against Perl's Mail::DKIM: a fixed-seed generator makes a few hundred
// varied messages (folded headers, runs of blanks and tabs, bare CR and LF, 8-bit bytes,
// trailing empty lines, Sender: beside From:, repeated headers, lines that are not headers,
// headers-only mail); each is signed here (both canonicalizations, with and without
// removing repeated headers) and verified by Mail::DKIM, and signed by Mail::DKIM (with and
// without h=) and verified here. Any disagreement fails and leaves the message in a folder
// named in the failure, for replaying by hand.
#include "DkDnsEnvironment.h"
#include "support/MailDkim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zuv::dktest {
namespace {

using zuv::test::MailDkim;

constexpr unsigned kSeed = 20261216;
constexpr int kMessages = 300;

// The seed and the number of messages; ZUV_DK_DIFFERENTIAL_SEED and _COUNT choose others
// for a longer search by hand.
unsigned envNumber(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<unsigned>(std::strtoul(v, nullptr, 10))
                                    : fallback;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // A message that both sides must sign alike: its sending address is in a domain with a
  // key, written in a form both read the same way, on one line (Mail::DKIM's verifier reads
  // no address from a From: or Sender: header with a line break in it).
  std::string message() {
    std::vector<std::string> lines;
    if (chance(8)) lines.push_back("From joe@example.com  Wed Dec 16 09:00:00 2026\r\n");
    std::vector<std::string> headers = {
        name("To") + ":" + blanks() + "ann@example.org" + blanks() + "\r\n",
        name("Subject") + ":" + blanks() + text(true) + folded() + "\r\n",
        "Date: Wed, 16 Dec 2026 09:00:00 +0000\r\n",
        "Message-ID: <" + std::to_string(pick(100000)) + "@example.com>\r\n",
    };
    // A repeated From: or Sender: names the same address (written in other ways): two
    // addresses make no sending address.
    int fromCount = chance(15) ? 2 : 1;
    std::string from = address();
    for (int i = 0; i < fromCount; ++i)
      headers.push_back(name("From") + ":" + mailbox(from) + "\r\n");
    if (chance(30)) {
      int senders = chance(20) ? 2 : 1;
      std::string sender = address();
      for (int i = 0; i < senders; ++i)
        headers.push_back(name("Sender") + ":" + mailbox(sender) + "\r\n");
    }
    if (chance(40)) {
      headers.push_back("Received: from a by b;" + blanks() + text(false) + "\r\n");
      headers.push_back("Received: from b by c;" + folded() + "\r\n");
    }
    if (chance(30)) headers.push_back("X-Folded:" + text(true) + folded() + folded() + "\r\n");
    if (chance(20)) headers.push_back("To: second@example.org\r\n");
    if (chance(15)) headers.push_back("X-Odd: a\rb\nc" + text(true) + "\r\n");
    if (chance(10)) headers.push_back("X Spaced Name: v\r\n");
    if (chance(10)) headers.push_back("X-\xe9t\xe9: " + text(true) + "\r\n");
    if (chance(8)) headers.push_back("this line is not a header\r\n");
    if (chance(6)) headers.push_back("\nX-After-Bare-LF: v\r\n");
    if (chance(8)) headers.push_back("X-Cr-Cr: v\r\r\n");
    std::shuffle(headers.begin(), headers.end(), rng_);
    for (auto& h : headers) lines.push_back(h);
    std::string out;
    for (auto& l : lines) out += l;
    if (chance(5)) {
      // Headers only: no empty line, maybe not even a last line end.
      if (chance(50)) out.resize(out.size() - 2);
      return out;
    }
    out += "\r\n";
    out += body();
    return out;
  }

 private:
  bool chance(int percent) { return pick(100) < percent; }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string name(const char* n) {
    std::string s = n;
    int c = pick(10);
    if (c == 0) {
      for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    } else if (c == 1) {
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    } else if (c == 2) {
      s += " ";  // a blank before the colon
    }
    return s;
  }
  std::string blanks() {
    static const char* runs[] = {" ", " ", " ", "", "  ", "\t", " \t ", "    "};
    return runs[pick(8)];
  }
  std::string address() {
    static const char* locals[] = {"joe", "ann.lee", "list-owner", "Joe.Q"};
    static const char* domains[] = {"example.com", "lists.example.com"};
    return std::string(locals[pick(4)]) + "@" + domains[pick(2)];
  }
  // `addr` in one of the forms a header writes it.
  std::string mailbox(const std::string& addr) {
    switch (pick(5)) {
      case 0:
        return blanks() + addr + blanks();
      case 1:
        return blanks() + "Joe Example" + blanks() + "<" + addr + ">" + blanks();
      case 2:
        return " \"Example, Joe\" <" + addr + ">";
      case 3:
        return " " + addr + " (Joe" + blanks() + "Example)";
      default:
        return "\t<" + addr + ">";
    }
  }
  std::string text(bool eightBit) {
    static const char* words[] = {"hello", "Ann",  "invoice",       "a",
                                  "x-y",   "1234", "=?utf-8?q?x?=", "."};
    std::string out;
    int n = 1 + pick(6);
    for (int i = 0; i < n; ++i) {
      out += blanks();
      out += words[pick(8)];
      if (eightBit && chance(10)) out += "\xe9\xa0\xff";
    }
    return out;
  }
  std::string folded() {
    static const char* folds[] = {"\r\n ", "\r\n\t", "\r\n  \t", "\r\n\t "};
    return chance(50) ? std::string(folds[pick(4)]) + text(true) : std::string();
  }
  std::string body() {
    static const char* ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r\r\n", "\r\n"};
    std::string out;
    std::vector<size_t> bareEnds;  // where blanks-only lines ended by a bare LF end
    int n = pick(12);
    for (int i = 0; i < n; ++i) {
      int kind = pick(10);
      if (kind == 0) {
        out += "\r\n";  // an empty line inside
      } else if (kind == 1) {
        // Blanks only, ended by CR LF, or by a bare LF: that LF joins the line to the next
        // one (it is dropped in nofws). Not as the body's first line nor right after
        // another such line, where nofws would make it a line of nothing but LFs: RFC 4870
        // takes that for an empty line, Mail::DKIM hashes its LFs there.
        int end = pick(10);
        bool bare = end == 0 && i > 0 && (bareEnds.empty() || bareEnds.back() != out.size());
        out += blanks() + blanks() + (bare ? "\n" : end < 8 ? "\r\n" : "\r\r\n");
        if (bare) bareEnds.push_back(out.size());
      } else {
        std::string line = text(true);
        if (chance(10)) line += "\r";  // a bare CR inside the line
        if (chance(10)) line += "\n";  // a bare LF inside the line
        out += line + blanks() + text(true) + ends[pick(7)];
      }
    }
    int trailing = pick(4);
    for (int i = 0; i < trailing; ++i) out += chance(25) ? " \t\r\n" : "\r\n";
    if (chance(10)) out += "last line without its end";
    // After the last CR LF such an LF is where the two differ on purpose: RFC 4870 removes
    // it with the white space (and a last line of nothing else is an empty line at the end,
    // not hashed), Mail::DKIM given the whole message keeps it. The canonicalization table
    // and the real-mail rows show that difference; here it becomes a CR LF.
    for (auto at = bareEnds.rbegin(); at != bareEnds.rend(); ++at) {
      if (out.find("\r\n", *at) == std::string::npos) out.insert(*at - 1, "\r");
    }
    return out;
  }

  std::mt19937 rng_;
};

std::string failureDir() {
  const char* dir = std::getenv("ZUV_DK_DIFFERENTIAL_DIR");
  std::string path = dir != nullptr ? dir : "/tmp/zuv-dk-differential";
  ::mkdir(path.c_str(), 0755);
  return path;
}

// Leaves `text` in the failure folder; its path, for the failure message.
std::string keep(const std::string& name, const std::string& text) {
  std::string path = failureDir() + "/" + name;
  writeFile(path, text);
  return path;
}

class DifferentialTest : public DkDnsTest {};

TEST_F(DifferentialTest, SignaturesOfEitherSideVerifyOnTheOther) {
  const unsigned seed = envNumber("ZUV_DK_DIFFERENTIAL_SEED", kSeed);
  const int count = static_cast<int>(envNumber("ZUV_DK_DIFFERENTIAL_COUNT", kMessages));
  Generator gen(seed);
  struct Item {
    std::string message;
    int canon;
    int options;
    std::string ours;  // signed here
    bool mailDkimList;
    bool mailDkimNofws;
  };
  std::vector<Item> items;
  std::mt19937 choice(seed + 1);
  for (int i = 0; i < count; ++i) {
    Item it;
    it.message = gen.message();
    it.canon = static_cast<int>(choice() % 2);
    it.options = choice() % 2 ? DKOPT_RDUPE : 0;
    it.mailDkimList = choice() % 2;
    it.mailDkimNofws = choice() % 2;
    items.push_back(it);
  }

  // Mail::DKIM signs every message in one run.
  std::vector<zuv::test::MailDkimSignJob> jobs;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string in = scratch_.path("m" + std::to_string(i) + ".eml");
    writeFile(in, items[i].message);
    jobs.push_back({fixturePath("rsa2048.pem"), "sel", items[i].mailDkimNofws ? "nofws" : "simple",
                    items[i].mailDkimList, in, in + ".sig", ""});
  }
  std::vector<zuv::test::MailDkimSignature> theirs =
      MailDkim::signAll(jobs, scratch_.path("sign.jobs"));

  // This side signs each, and verifies its own and Mail::DKIM's signatures.
  std::vector<std::string> oursFiles;
  int failures = 0;
  for (size_t i = 0; i < items.size() && failures < 10; ++i) {
    Item& it = items[i];
    std::string id = "m" + std::to_string(i);
    SignResult r =
        sign(lib_, key_, it.canon, it.message, it.options, randomPieces(it.message.size(), 300, i));
    if (r.status != DK_STAT_OK || !theirs[i].ok) {
      ADD_FAILURE() << id << ": signed here " << DK_STAT_to_string(r.status) << ", by Mail::DKIM "
                    << (theirs[i].ok ? "ok" : theirs[i].error) << "; message "
                    << keep(id + ".eml", it.message);
      ++failures;
      continue;
    }
    it.ours = r.header + it.message;
    VerifyResult own = verify(lib_, it.ours, false, randomPieces(it.ours.size(), 500, i + 7));
    if (own.status != DK_STAT_OK) {
      ADD_FAILURE() << id << ": own signature " << DK_STAT_to_string(own.status) << "; "
                    << keep(id + "-ours.eml", it.ours);
      ++failures;
    }
    std::string theirsSigned = theirs[i].header + it.message;
    VerifyResult other =
        verify(lib_, theirsSigned, false, randomPieces(theirsSigned.size(), 500, i + 9));
    if (other.status != DK_STAT_OK) {
      ADD_FAILURE() << id << ": Mail::DKIM's signature (" << (it.mailDkimNofws ? "nofws" : "simple")
                    << (it.mailDkimList ? ", h=" : ", no h=") << ") gives "
                    << DK_STAT_to_string(other.status) << " here; "
                    << keep(id + "-maildkim.eml", theirsSigned);
      ++failures;
    }
    oursFiles.push_back(scratch_.path(id + "-ours.eml"));
    writeFile(oursFiles.back(), it.ours);
  }

  // Mail::DKIM verifies every signature of this side in one run.
  std::vector<zuv::test::MailDkimVerdict> verdicts =
      MailDkim::verifyAll(oursFiles, scratch_.path("verify.jobs"));
  for (size_t i = 0; i < oursFiles.size() && failures < 20; ++i) {
    if (verdicts[i].result == "pass") continue;
    std::string name = oursFiles[i].substr(oursFiles[i].rfind('/') + 1);
    ADD_FAILURE() << name << ": Mail::DKIM says " << verdicts[i].result << " ("
                  << verdicts[i].detail << verdicts[i].error << "); "
                  << keep(name, readFile(oursFiles[i]));
    ++failures;
  }
  EXPECT_EQ(oursFiles.size(), items.size());
}

}  // namespace
}  // namespace zuv::dktest
