// DomainKeys library figures, side by side in one run: raw RSA-2048 signing against whole
// signatures through the library, canonicalization and hashing against plain SHA-1, verifying,
// Mail::DKIM's rate for the same messages, and resident memory for a 100 MiB message.
#include "domainkeys/DnsQueryHook.h"
#include "domainkeys/domainkeys.h"
#include "support/BenchWords.h"
#include "support/DnsServer.h"
#include "support/PrivateNamespace.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMiB = 1024.0 * 1024.0;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Runs `op` repeatedly for about `budget` seconds; returns operations per second.
double rate(double budget, const std::function<void()>& op) {
  op();  // warm up
  size_t n = 0;
  auto start = Clock::now();
  auto now = start;
  do {
    op();
    ++n;
    now = Clock::now();
  } while (seconds(start, now) < budget);
  return static_cast<double>(n) / seconds(start, now);
}

long residentKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

std::string makePem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  return pem;
}

std::string publicBase64(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  std::string out(static_cast<size_t>(4 * ((len + 2) / 3) + 1), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, len);
  OPENSSL_free(der);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The key record, answered in-process so that verifying measures the library, not DNS.
std::string gKeyRecord;

int answerKey(void*, const char* name, int, unsigned char* out, int outlen, int* herr) {
  std::string m = {0x12, 0x34, static_cast<char>(0x81), static_cast<char>(0x80), 0, 1, 0, 1, 0, 0,
                   0,    0};
  for (const char* p = name; *p;) {
    const char* dot = std::strchr(p, '.');
    size_t n = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
    m.push_back(static_cast<char>(n));
    m.append(p, n);
    p += n;
    if (*p == '.') ++p;
  }
  m.push_back(0);
  m += std::string("\0\x10\0\x01\xc0\x0c\0\x10\0\x01\0\0\0\x3c", 14);
  std::string rdata;
  for (size_t pos = 0; pos < gKeyRecord.size(); pos += 255) {
    std::string part = gKeyRecord.substr(pos, 255);
    rdata.push_back(static_cast<char>(part.size()));
    rdata += part;
  }
  m.push_back(static_cast<char>(rdata.size() >> 8));
  m.push_back(static_cast<char>(rdata.size() & 0xff));
  m += rdata;
  if (static_cast<int>(m.size()) > outlen) {
    *herr = 3;
    return -1;
  }
  std::memcpy(out, m.data(), m.size());
  return static_cast<int>(m.size());
}

std::string message3k() {
  std::string m =
      "Received: from mail.example.com by mx.example.org\r\nFrom: Joe Example <joe@example.com>\r\n"
      "To: Ann <ann@example.org>\r\nSubject: A message of about three kilobytes\r\n"
      "Date: Wed, 16 Dec 2026 09:00:00 +0000\r\nMessage-ID: <bench@example.com>\r\n\r\n";
  for (int i = 0; m.size() < 3072; ++i) {
    m += "Line " + std::to_string(i) + " of the body, with some words and  two blanks.\r\n";
  }
  return m;
}

// Text lines of a body, produced on the fly.
class BodySource {
 public:
  explicit BodySource(size_t total) : total_(total) {}
  // Fills up to `cap` bytes; returns how many (0 at the end).
  size_t next(unsigned char* out, size_t cap) {
    size_t n = 0;
    while (n < cap && produced_ < total_) {
      if (linePos_ == line_.size()) {
        ++lineNo_;
        line_ = "This is body line " + std::to_string(lineNo_) +
                (lineNo_ % 9 == 0 ? "\r\n\r\n" : ",\twith  some blanks at work.   \r\n");
        linePos_ = 0;
      }
      size_t take = std::min({cap - n, line_.size() - linePos_, total_ - produced_});
      std::memcpy(out + n, line_.data() + linePos_, take);
      n += take;
      linePos_ += take;
      produced_ += take;
    }
    return n;
  }

 private:
  size_t total_;
  size_t produced_ = 0;
  std::string line_;
  size_t linePos_ = 0;
  long lineNo_ = 0;
};

const char kHeaders[] =
    "From: Joe <joe@example.com>\r\nTo: ann@example.org\r\nSubject: big\r\n\r\n";

// The results of dk_message are not examined below: a refused piece is repeated by every
// later call, dk_end included, whose status is. dk_free and dk_shutdown release whatever
// exists; they have nothing to report.

// Signs a generated message of `bodyBytes` in `piece`-byte pieces; returns the signature header.
std::string signStream(DK_LIB* lib, const std::string& pem, int canon, size_t bodyBytes,
                       size_t piece) {
  DK_STAT st;
  DK* dk = dk_sign(lib, &st, canon);
  (void)dk_message(dk, reinterpret_cast<const unsigned char*>(kHeaders), std::strlen(kHeaders));
  BodySource body(bodyBytes);
  std::vector<unsigned char> buf(piece);
  while (size_t n = body.next(buf.data(), buf.size())) (void)dk_message(dk, buf.data(), n);
  st = dk_end(dk, nullptr);
  unsigned char sig[4096] = {0};
  if (st == DK_STAT_OK) st = dk_getsig(dk, const_cast<char*>(pem.c_str()), sig, sizeof(sig));
  std::string header = std::string("DomainKey-Signature: a=rsa-sha1; q=dns; c=") +
                       (canon ? "nofws" : "simple") +
                       "; s=sel; d=example.com; b=" + reinterpret_cast<char*>(sig) + ";\r\n";
  (void)dk_free(dk, 1);
  if (st != DK_STAT_OK) std::fprintf(stderr, "signing failed: %s\n", DK_STAT_to_string(st));
  return header;
}

DK_STAT verifyStream(DK_LIB* lib, const std::string& header, size_t bodyBytes, size_t piece) {
  DK_STAT st;
  DK* dk = dk_verify(lib, &st);
  (void)dk_message(dk, reinterpret_cast<const unsigned char*>(header.data()), header.size());
  (void)dk_message(dk, reinterpret_cast<const unsigned char*>(kHeaders), std::strlen(kHeaders));
  BodySource body(bodyBytes);
  std::vector<unsigned char> buf(piece);
  while (size_t n = body.next(buf.data(), buf.size())) (void)dk_message(dk, buf.data(), n);
  st = dk_end(dk, nullptr);
  (void)dk_free(dk, 1);
  return st;
}

// Runs `op` in `threads` threads for `budget` seconds; operations per second overall.
double threadedRate(int threads, double budget, const std::function<bool()>& op, long* failures) {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, failed{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      long mine = 0, bad = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (op())
          ++mine;
        else
          ++bad;
      }
      done += mine;
      failed += bad;
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(budget));
  stop = true;
  for (std::thread& w : workers) w.join();
  double elapsed = seconds(start, Clock::now());
  if (failures != nullptr) *failures = failed.load();
  return static_cast<double>(done.load()) / elapsed;
}

std::string benchDir() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/'));
}

// What the figures work on: the key, the library answering the key record in-process,
// the message of about 3 KiB.
struct Subject {
  EVP_PKEY* key = nullptr;
  std::string pem;
  DK_LIB* lib = nullptr;
  std::string message;
};

Subject makeSubject() {
  Subject subject;
  subject.key = EVP_RSA_gen(2048);
  subject.pem = makePem(subject.key);
  gKeyRecord = "k=rsa; p=" + publicBase64(subject.key);
  DK_STAT st;
  subject.lib = dk_init(&st);
  zuv::dk::setDnsQueryHookForTesting(subject.lib, answerKey, nullptr);
  subject.message = message3k();
  return subject;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Signatures per second: RSA-2048 alone, and whole ones through the library.
struct SigningRates {
  double raw = 0;
  double simple = 0;
  double nofws = 0;
};

// Raw RSA-2048 signatures of a SHA-1 digest with one prepared EVP context, beside whole
// signatures through the library (1024-byte pieces, the key decoded from PEM text). The
// machine is shared: the three are measured in alternating rounds and the median of each
// is reported, so that a busy moment does not favour one of them.
SigningRates signingRounds(const Subject& subject) {
  const std::string& message = subject.message;
  unsigned char digest[20];
  EVP_Digest(message.data(), message.size(), digest, nullptr, EVP_sha1(), nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(subject.key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
  unsigned char raw[512];
  auto rawSign = [&] {
    size_t len = sizeof(raw);
    EVP_PKEY_sign(ctx, raw, &len, digest, sizeof(digest));
  };
  DK_STAT wholeStatus = DK_STAT_OK;  // the last failure of a whole signature
  auto whole = [&](int canon) {
    return [&, canon] {
      DK_STAT s;
      DK* dk = dk_sign(subject.lib, &s, canon);
      for (size_t pos = 0; pos < message.size(); pos += 1024) {
        (void)dk_message(dk, reinterpret_cast<const unsigned char*>(message.data()) + pos,
                         std::min<size_t>(1024, message.size() - pos));
      }
      s = dk_end(dk, nullptr);
      unsigned char sig[4096];
      if (s == DK_STAT_OK)
        s = dk_getsig(dk, const_cast<char*>(subject.pem.c_str()), sig, sizeof(sig));
      if (s != DK_STAT_OK) wholeStatus = s;
      std::vector<char> names(static_cast<size_t>(dk_headers(dk, nullptr)) + 1);
      dk_headers(dk, names.data());
      (void)dk_from(dk);
      (void)dk_free(dk, 1);
    };
  };
  std::vector<double> rawRounds, simpleRounds, nofwsRounds;
  auto wholeSimple = whole(0);
  auto wholeNofws = whole(1);
  for (int round = 0; round < 7; ++round) {
    rawRounds.push_back(rate(0.7, rawSign));
    simpleRounds.push_back(rate(0.7, wholeSimple));
    nofwsRounds.push_back(rate(0.7, wholeNofws));
  }
  if (wholeStatus != DK_STAT_OK) {
    std::fprintf(stderr, "signing failed: %s\n", DK_STAT_to_string(wholeStatus));
  }
  EVP_PKEY_CTX_free(ctx);
  return {median(rawRounds), median(simpleRounds), median(nofwsRounds)};
}

// Decodings per second of the PEM key text.
double pemDecodingRate(const std::string& pem) {
  return rate(1.0, [&] {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    EVP_PKEY_free(k);
    BIO_free(bio);
  });
}

// The message with a nofws signature header in front.
std::string signedMessage(const Subject& subject) {
  DK_STAT st;
  DK* dk = dk_sign(subject.lib, &st, 1);
  (void)dk_message(dk, reinterpret_cast<const unsigned char*>(subject.message.data()),
                   subject.message.size());
  st = dk_end(dk, nullptr);
  unsigned char sig[4096] = {0};
  if (st == DK_STAT_OK)
    st = dk_getsig(dk, const_cast<char*>(subject.pem.c_str()), sig, sizeof(sig));
  if (st != DK_STAT_OK) std::fprintf(stderr, "signing failed: %s\n", DK_STAT_to_string(st));
  std::vector<char> names(static_cast<size_t>(dk_headers(dk, nullptr)) + 1);
  dk_headers(dk, names.data());
  std::string signedMsg =
      std::string("DomainKey-Signature: a=rsa-sha1; q=dns; c=nofws; s=sel; d=example.com; b=") +
      reinterpret_cast<char*>(sig) + "; h=" + names.data() + ";\r\n" + subject.message;
  (void)dk_free(dk, 1);
  return signedMsg;
}

// Verifications per second of `signedMsg` in one thread; `status` is the last failure.
double verifyingRate(DK_LIB* lib, const std::string& signedMsg, DK_STAT& status) {
  status = DK_STAT_OK;
  return rate(2.0, [&] {
    DK_STAT s;
    DK* dk = dk_verify(lib, &s);
    (void)dk_message(dk, reinterpret_cast<const unsigned char*>(signedMsg.data()),
                     signedMsg.size());
    s = dk_end(dk, nullptr);
    if (s != DK_STAT_OK) status = s;
    (void)dk_free(dk, 1);
  });
}

// Signing the 3 KiB message, against RSA alone and the decoding of the key, and verifying
// it with the key record answered in-process.
SigningRates benchSigning(const Subject& subject, const std::string& signedMsg) {
  const SigningRates rates = signingRounds(subject);
  const double pemRate = pemDecodingRate(subject.pem);
  DK_STAT verifyStatus;
  const double verifyRate = verifyingRate(subject.lib, signedMsg, verifyStatus);
  std::printf("\n== Signing a message of %zu bytes (about 3 KiB), per second: the medians of 7 "
              "alternating rounds of 0.7 s\n",
              subject.message.size());
  std::printf("  the RSA-2048 signature alone (OpenSSL, key ready)  %8.0f per second\n", rates.raw);
  std::printf("  whole DomainKeys signature, simple                 %8.0f per second = %5.1f%% "
              "of the signature alone\n",
              rates.simple, 100.0 * rates.simple / rates.raw);
  std::printf("  whole DomainKeys signature, nofws                  %8.0f per second = %5.1f%% "
              "of the signature alone\n",
              rates.nofws, 100.0 * rates.nofws / rates.raw);
  std::printf("  decoding the PEM key alone, for comparison         %8.0f per second (what the "
              "cache of decoded keys saves each signature)\n",
              pemRate);
  std::printf("  whole verification, nofws, key record in-process   %8.0f per second (%s)\n",
              verifyRate,
              verifyStatus == DK_STAT_OK ? "verified" : DK_STAT_to_string(verifyStatus));
  return rates;
}

// Verifying from 1, 8 and 64 threads with the key record in `dnsLib`'s dnsmasq, against a
// raw loop of the same lookups from as many threads (each thread with its own resolver
// state, made once).
void verifyingBesideLookups(DK_LIB* dnsLib, const std::string& signedMsg) {
  const std::string name = "sel._domainkey.example.com";
  auto rawLookup = [&] {
    thread_local struct __res_state state;
    thread_local bool ready = res_ninit(&state) == 0;
    unsigned char answer[4096];
    return ready && res_nquery(&state, name.c_str(), ns_c_in, ns_t_txt, answer, sizeof answer) > 0;
  };
  auto libVerify = [&] {
    DK_STAT s;
    DK* dk = dk_verify(dnsLib, &s);
    if (dk == nullptr) return false;
    (void)dk_message(dk, reinterpret_cast<const unsigned char*>(signedMsg.data()),
                     signedMsg.size());
    s = dk_end(dk, nullptr);
    (void)dk_free(dk, 1);
    return s == DK_STAT_OK;
  };
  for (int threads : {1, 8, 64}) {
    long rawFailed = 0, libFailed = 0;
    double raw = threadedRate(threads, 2.0, rawLookup, &rawFailed);
    double ours = threadedRate(threads, 2.0, libVerify, &libFailed);
    std::printf("  %2d thread%s: %7.0f messages verified per second = %3.0f%% of the %.0f key "
                "lookups alone%s\n",
                threads, threads == 1 ? " " : "s", ours, 100.0 * ours / raw, raw,
                zuv::test::failuresText(rawFailed + libFailed).c_str());
  }
}

// Verifying from many threads, the key record in a real dnsmasq of the private machine.
void benchVerifyingFromThreads(const std::string& namespaceError, const std::string& signedMsg) {
  std::printf("\n== Verifying from many threads, the key record in dnsmasq on this machine (%.1f s "
              "per figure), beside the key lookups alone from as many threads\n",
              2.0);
  if (!namespaceError.empty()) {
    std::printf("  skipped: no private namespaces (%s)\n", namespaceError.c_str());
    return;
  }
  zuv::test::DnsServer dns;
  std::string err = dns.start({{"sel._domainkey.example.com", {gKeyRecord}}}, {"example.com"});
  DK_STAT libStatus = DK_STAT_OK;
  DK_LIB* dnsLib = err.empty() ? dk_init(&libStatus) : nullptr;
  if (dnsLib == nullptr) {
    std::printf("  skipped: %s\n", err.empty() ? DK_STAT_to_string(libStatus) : err.c_str());
    return;
  }
  verifyingBesideLookups(dnsLib, signedMsg);
  (void)dk_shutdown(dnsLib);
}

// A body of 10 MiB of text lines.
std::vector<unsigned char> tenMiBBody() {
  const size_t tenMb = 10 * 1024 * 1024;
  std::vector<unsigned char> body(tenMb);
  BodySource src(tenMb);
  size_t n = src.next(body.data(), body.size());
  body.resize(n);
  return body;
}

// MiB per second that the library canonicalizes and hashes of `body` in `piece`-byte pieces.
double hashingRate(DK_LIB* lib, const std::vector<unsigned char>& body, int canon, size_t piece) {
  DK_STAT hashStatus = DK_STAT_OK;  // a refused message is not hashed: no figure then
  double r = rate(2.0, [&] {
    DK_STAT s;
    DK* dk = dk_sign(lib, &s, canon);
    (void)dk_message(dk, reinterpret_cast<const unsigned char*>(kHeaders), std::strlen(kHeaders));
    for (size_t pos = 0; pos < body.size(); pos += piece) {
      (void)dk_message(dk, body.data() + pos, std::min(piece, body.size() - pos));
    }
    s = dk_end(dk, nullptr);
    if (s != DK_STAT_OK) hashStatus = s;
    (void)dk_free(dk, 1);
  });
  if (hashStatus != DK_STAT_OK) {
    std::fprintf(stderr, "hashing failed: %s\n", DK_STAT_to_string(hashStatus));
  }
  return r * static_cast<double>(body.size()) / kMiB;
}

// The library's hashing rates in 1024-byte pieces, kept for the comparison with Mail::DKIM.
struct HashingRates {
  double simple = 0;
  double nofws = 0;
};

// Canonicalization and hashing of the 10 MiB body, against plain SHA-1 of the same bytes.
HashingRates benchHashing(DK_LIB* lib, const std::vector<unsigned char>& body) {
  double shaRate = rate(2.0,
                        [&] {
                          unsigned char md[20];
                          EVP_Digest(body.data(), body.size(), md, nullptr, EVP_sha1(), nullptr);
                        }) *
                   static_cast<double>(body.size()) / kMiB;
  std::printf("\n== Canonicalization and SHA-1 of a 10 MiB body, in MiB per second, beside "
              "SHA-1 alone\n");
  std::printf("  SHA-1 alone of the same bytes                %8.0f MiB/s\n", shaRate);
  const HashingRates small{hashingRate(lib, body, 0, 1024), hashingRate(lib, body, 1, 1024)};
  for (const auto& [name, rate] :
       {std::pair<const char*, double>{"simple, 1024-byte pieces", small.simple},
        {"simple, 64 KiB pieces", hashingRate(lib, body, 0, 65536)},
        {"nofws, 1024-byte pieces", small.nofws},
        {"nofws, 64 KiB pieces", hashingRate(lib, body, 1, 65536)}}) {
    std::printf("  %-44s %8.0f MiB/s = %3.0f%% of SHA-1 alone\n", name, rate,
                100.0 * rate / shaRate);
  }
  return small;
}

// Mail::DKIM's signatures per second of `file` in `dir`, signed with `method` for `secs`
// seconds (0 when the Perl script fails).
double mailDkimRate(const std::string& dir, const std::string& method, const std::string& file,
                    int secs) {
  std::string cmd = "perl " + benchDir() + "/maildkim-rate.pl " + dir + "/key.pem " + method + " " +
                    dir + "/" + file + " " + std::to_string(secs) + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  double count = 0, secsUsed = 0;
  if (p != nullptr) {
    if (std::fscanf(p, "%lf %lf", &count, &secsUsed) != 2) count = 0;
    ::pclose(p);
  }
  return secsUsed > 0 ? count / secsUsed : 0.0;
}

// Mail::DKIM on the same messages, beside the library's figures.
void benchMailDkim(const Subject& subject, const std::vector<unsigned char>& body,
                   const SigningRates& signing, const HashingRates& hashing) {
  char tmpl[] = "/tmp/zuv-dkbench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return;
  std::string dir = tmpl;
  std::ofstream(dir + "/key.pem") << subject.pem;
  std::ofstream(dir + "/m3k.eml", std::ios::binary) << subject.message;
  {
    std::ofstream big(dir + "/m10m.eml", std::ios::binary);
    big << kHeaders;
    big.write(reinterpret_cast<const char*>(body.data()),
              static_cast<std::streamsize>(body.size()));
  }
  double perlSimple = mailDkimRate(dir, "simple", "m3k.eml", 3);
  double perlNofws = mailDkimRate(dir, "nofws", "m3k.eml", 3);
  double perlBigSimple =
      mailDkimRate(dir, "simple", "m10m.eml", 1) * static_cast<double>(body.size()) / kMiB;
  double perlBigNofws =
      mailDkimRate(dir, "nofws", "m10m.eml", 1) * static_cast<double>(body.size()) / kMiB;
  std::printf("\n== Mail::DKIM (Perl, one process) on the same messages, beside this library\n");
  std::printf(
      "  whole signature of the 3 KiB message, simple %8.0f per second (this library: %.0f)\n",
      perlSimple, signing.simple);
  std::printf(
      "  whole signature of the 3 KiB message, nofws  %8.0f per second (this library: %.0f)\n",
      perlNofws, signing.nofws);
  std::printf("  signing the 10 MiB message, simple           %8.1f MiB/s (this library hashes "
              "%.0f MiB/s)\n",
              perlBigSimple, hashing.simple);
  std::printf("  signing the 10 MiB message, nofws            %8.1f MiB/s (this library hashes "
              "%.0f MiB/s)\n",
              perlBigNofws, hashing.nofws);
  for (const char* f : {"/key.pem", "/m3k.eml", "/m10m.eml"}) ::unlink((dir + f).c_str());
  ::rmdir(dir.c_str());
}

// Resident memory while a 100 MiB message is signed and verified in 1024-byte pieces.
void benchResidentMemory(DK_LIB* lib, const std::string& pem) {
  const size_t hundredMb = 100 * 1024 * 1024;
  std::printf("\n== Resident memory while a 100 MiB message is signed and verified (1024-byte "
              "pieces, the message made on the fly)\n");
  for (int canon : {0, 1}) {
    // Warm up the code paths, so the figures count what grows with the message.
    verifyStream(lib, signStream(lib, pem, canon, 4096, 1024), 4096, 1024);
    long before = residentKb("VmRSS:");
    auto t0 = Clock::now();
    std::string header = signStream(lib, pem, canon, hundredMb, 1024);
    auto t1 = Clock::now();
    long afterSign = residentKb("VmRSS:");
    DK_STAT v = verifyStream(lib, header, hundredMb, 1024);
    auto t2 = Clock::now();
    long afterVerify = residentKb("VmRSS:");
    std::printf("  %-6s signed in %5.2f s, verified in %5.2f s (%s); %ld KiB before, %+ld KiB "
                "after signing, %+ld KiB after verifying\n",
                canon ? "nofws" : "simple", seconds(t0, t1), seconds(t1, t2),
                v == DK_STAT_OK ? "verified" : DK_STAT_to_string(v), before, afterSign - before,
                afterVerify - before);
  }
  std::printf("  the whole run's resident memory at most: %ld KiB\n", residentKb("VmHWM:"));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before any thread: a private machine where a dnsmasq of our own answers the lookups.
  const std::string namespaceError = zuv::test::enterPrivateNamespaces();
  std::printf(
      "The DomainKeys library, RSA-2048 key, OpenSSL %s; one thread unless said otherwise\n",
      OpenSSL_version(OPENSSL_VERSION_STRING));
  const Subject subject = makeSubject();
  const std::string signedMsg = signedMessage(subject);
  const SigningRates signing = benchSigning(subject, signedMsg);
  benchVerifyingFromThreads(namespaceError, signedMsg);
  std::vector<unsigned char> body = tenMiBBody();
  const HashingRates hashing = benchHashing(subject.lib, body);
  benchMailDkim(subject, body, signing, hashing);
  body.clear();
  body.shrink_to_fit();
  benchResidentMemory(subject.lib, subject.pem);

  (void)dk_shutdown(subject.lib);
  EVP_PKEY_free(subject.key);
  return 0;
}
