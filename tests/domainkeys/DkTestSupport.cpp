/*
 * These helpers read fixtures and files, derive a DNS key record's base64 public key from a PEM
 * private key, and own a temporary folder per test. The sign and verify helpers drive one library
 * context each: they create it, feed the message in the given pieces, finish it, and read the
 * results. Every created context is freed before they return.
 */
#include "DkTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace zuv::dktest {

std::string fixturePath(const std::string& name) {
  return std::string(ZUV_DK_TEST_DATA) + "/" + name;
}

std::string fixture(const std::string& name) { return readFile(fixturePath(name)); }

std::string publicKeyBase64(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) throw std::runtime_error("fixture key does not read");
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  EVP_PKEY_free(key);
  // The buffer holds 4 base64 characters per 3 DER bytes, rounded up, plus the NUL that
  // EVP_EncodeBlock writes. For 294 bytes that is 4*98+1 = 393. The resize then trims to the count
  // the call returns, which leaves out the NUL.
  std::string out(static_cast<size_t>(4 * ((len + 2) / 3) + 1), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, len);
  OPENSSL_free(der);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string keyRecord(const std::string& pem) { return "k=rsa; p=" + publicKeyBase64(pem); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path);
}

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/zuv-dk-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created folder's path.
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // Entries directly inside are unlinked and the folder is then removed; failures are not
  // reported.
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") ::unlink((dir_ + "/" + n).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir_.c_str());
}

namespace {

// Pieces are clamped to what is left, and the remainder goes in one last call, which may be zero
// bytes long. With a 10-byte message and pieces {4, 8}, the calls get 4, 6 and 0 bytes. With no
// pieces, the whole message goes in one call. Feeding stops at the first status that is not OK.
DK_STAT feed(DK* dk, const std::string& message, const std::vector<size_t>& pieces) {
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  size_t pos = 0;
  for (size_t n : pieces) {
    if (n > message.size() - pos) n = message.size() - pos;
    DK_STAT st = dk_message(dk, p + pos, n);
    if (st != DK_STAT_OK) return st;
    pos += n;
  }
  return dk_message(dk, p + pos, message.size() - pos);
}

}  // namespace

SignResult sign(DK_LIB* lib, const std::string& pem, int canon, const std::string& message,
                int options, const std::vector<size_t>& pieces, const std::string& selector) {
  SignResult r;
  DK* dk = dk_sign(lib, &r.status, canon);
  if (dk == nullptr) return r;
  if (options != 0) r.status = dk_setopts(dk, options);
  if (r.status == DK_STAT_OK) r.status = feed(dk, message, pieces);
  if (r.status == DK_STAT_OK) r.status = dk_end(dk, nullptr);
  std::vector<unsigned char> buf(4096);
  if (r.status == DK_STAT_OK) {
    r.status = dk_getsig(dk, const_cast<char*>(pem.c_str()), buf.data(), buf.size());
  }
  if (r.status == DK_STAT_OK) {
    r.signature = reinterpret_cast<char*>(buf.data());
    int len = dk_headers(dk, nullptr);
    // The first dk_headers call gives the length and the second fills the buffer; the +1 leaves
    // room for the terminator that c_str() assignment stops at.
    std::string names(static_cast<size_t>(len) + 1, '\0');
    dk_headers(dk, names.data());
    r.headers = names.c_str();
    r.domain = dk_from(dk);
    r.headroom = dk_headroom(dk);
    // A canon of 1 is written as nofws and any other value as simple. s= is the selector passed
    // in, not one taken from the library.
    r.header = "DomainKey-Signature: a=rsa-sha1; q=dns; c=" +
               std::string(canon == 1 ? "nofws" : "simple") + ";\r\n  s=" + selector +
               "; d=" + r.domain + ";\r\n  b=" + r.signature + ";\r\n  h=" + r.headers + ";\r\n";
  }
  // The context is freed whether or not signing succeeded.
  EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
  return r;
}

VerifyResult verify(DK_LIB* lib, const std::string& message, bool askPolicy,
                    const std::vector<size_t>& pieces) {
  VerifyResult r;
  DK* dk = dk_verify(lib, &r.status);
  if (dk == nullptr) return r;
  r.status = feed(dk, message, pieces);
  if (r.status == DK_STAT_OK) r.status = dk_end(dk, nullptr);
  // The address is read even when feeding or dk_end failed. The policy is asked for only on
  // request.
  r.address = dk_address(dk);
  if (askPolicy) r.policy = dk_policy(dk);
  EXPECT_EQ(dk_free(dk, 1), DK_STAT_OK);
  return r;
}

// The same seed always gives the same split. The sizes reach at least total, so the last one may
// overshoot, which feed clamps, and zero-sized pieces can occur. A total of 0 gives an empty list.
std::vector<size_t> randomPieces(size_t total, size_t maxPiece, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> size(0, maxPiece);
  std::vector<size_t> out;
  size_t sum = 0;
  while (sum < total) {
    size_t n = size(rng);
    out.push_back(n);
    sum += n;
  }
  return out;
}

}  // namespace zuv::dktest
