#include "domainkeys/DnsTxtResolver.h"

#include "domainkeys/HeaderBlock.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace zuv::dk {
namespace {

constexpr int kMaxBuffer = 65536;  // room for any UDP or TCP answer

unsigned get16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }

// Compares two DNS names without regard to case and to a final dot.
bool sameName(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  return sameFieldName(a, b);
}

TxtAnswer tempFail() { return TxtAnswer{TxtAnswer::Outcome::TempFail, {}}; }

// res_ninit reads and parses the resolver configuration; one thread at a time does so.
std::mutex initMutex;

constexpr const char* kResolverConf = "/etc/resolv.conf";

// What tells one version of the resolver configuration file from another.
struct ConfVersion {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};

  static ConfVersion current() {
    ConfVersion v;
    struct stat st;
    if (::stat(kResolverConf, &st) != 0) return v;
    v.exists = true;
    v.dev = st.st_dev;
    v.ino = st.st_ino;
    v.size = st.st_size;
    v.mtime = st.st_mtim;
    return v;
  }
  bool operator==(const ConfVersion& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// What the lookups of one thread share: the answer buffer and the resolver state. The state is
// made on the thread's first lookup, made again when the configuration file has changed since
// (a new file, or one written anew), and closed when the thread ends.
class ThreadResolver {
 public:
  ThreadResolver() = default;
  ~ThreadResolver() { close(); }
  ThreadResolver(const ThreadResolver&) = delete;
  ThreadResolver& operator=(const ThreadResolver&) = delete;

  // The thread's resolver state for the configuration as it is now; none when it cannot be made.
  res_state state() {
    ConfVersion now = ConfVersion::current();
    if (ready_ && now == conf_) return &state_;
    close();
    std::memset(&state_, 0, sizeof(state_));
    {
      std::lock_guard<std::mutex> lock(initMutex);
      if (res_ninit(&state_) != 0) return nullptr;
    }
    // RES_STAYOPEN is left off on purpose: every query gets a new socket and with it a new
    // random source port. Keys and policies are trusted as the name server answers them, and a
    // port that stayed the same for the thread's life would leave only the 16-bit query id
    // between an off-path forger and an accepted key.
    ready_ = true;
    conf_ = now;
    return &state_;
  }

  unsigned char* buffer() { return answer_; }

 private:
  void close() {
    if (ready_) res_nclose(&state_);
    ready_ = false;
  }

  struct __res_state state_ {};
  bool ready_ = false;
  ConfVersion conf_;
  unsigned char answer_[kMaxBuffer];  // room for any UDP or TCP answer
};

// The calling thread's resolver, made on first use (on the heap: threads that never look up
// pay nothing for it).
thread_local std::unique_ptr<ThreadResolver> resolver;

ThreadResolver& threadResolver() {
  if (!resolver) resolver = std::make_unique<ThreadResolver>();
  return *resolver;
}

}  // namespace

void DnsTxtResolver::releaseThread() { resolver.reset(); }

TxtAnswer DnsTxtResolver::lookup(const std::string& name) {
  ThreadResolver& thread = threadResolver();
  unsigned char* answer = thread.buffer();
  int herr = 0;
  int n;
  if (hook_ != nullptr) {
    n = hook_(hookArg_, name.c_str(), ns_t_txt, answer, kMaxBuffer, &herr);
  } else {
    res_state state = thread.state();
    if (state == nullptr) return tempFail();
    n = res_nquery(state, name.c_str(), ns_c_in, ns_t_txt, answer, kMaxBuffer);
    herr = state->res_h_errno;
  }
  if (n < 0) {
    if (herr == HOST_NOT_FOUND || herr == NO_DATA)
      return TxtAnswer{TxtAnswer::Outcome::NotFound, {}};
    return tempFail();
  }
  // An answer longer than the buffer was cut short: it cannot be read whole.
  if (n > kMaxBuffer) return tempFail();
  return parseTxtAnswer(answer, static_cast<size_t>(n), name);
}

TxtAnswer parseTxtAnswer(const unsigned char* msg, size_t len, const std::string& name) {
  if (len < HFIXEDSZ || len > static_cast<size_t>(kMaxBuffer)) return tempFail();
  const unsigned char* eom = msg + len;
  unsigned flags = get16(msg + 2);
  unsigned qdcount = get16(msg + 4);
  unsigned ancount = get16(msg + 6);
  if ((flags & 0x8000u) == 0) return tempFail();  // not a response
  if (flags & 0x0200u) return tempFail();         // truncated
  unsigned rcode = flags & 0x000fu;
  if (rcode == ns_r_nxdomain) return TxtAnswer{TxtAnswer::Outcome::NotFound, {}};
  if (rcode != ns_r_noerror) return tempFail();
  if (qdcount != 1) return tempFail();

  char expanded[NS_MAXDNAME];
  const unsigned char* p = msg + HFIXEDSZ;
  int used = dn_expand(msg, eom, p, expanded, sizeof(expanded));
  if (used < 0 || eom - (p + used) < 4) return tempFail();
  p += used;
  if (!sameName(expanded, name) || get16(p) != ns_t_txt || get16(p + 2) != ns_c_in) {
    return tempFail();  // an answer to another question
  }
  p += 4;

  std::string owner = name;  // follows CNAME records in the order they come
  TxtAnswer result{TxtAnswer::Outcome::NotFound, {}};
  for (unsigned i = 0; i < ancount; ++i) {
    used = dn_expand(msg, eom, p, expanded, sizeof(expanded));
    if (used < 0 || eom - (p + used) < 10) return tempFail();
    p += used;
    unsigned type = get16(p);
    unsigned cls = get16(p + 2);
    unsigned rdlength = get16(p + 8);
    p += 10;
    if (static_cast<size_t>(eom - p) < rdlength) return tempFail();
    const unsigned char* rdata = p;
    p += rdlength;
    if (cls != ns_c_in || !sameName(expanded, owner)) continue;
    if (type == ns_t_cname) {
      char target[NS_MAXDNAME];
      if (dn_expand(msg, eom, rdata, target, sizeof(target)) < 0) return tempFail();
      owner = target;
      continue;
    }
    if (type != ns_t_txt) continue;
    std::string text;
    const unsigned char* q = rdata;
    const unsigned char* end = rdata + rdlength;
    while (q < end) {
      size_t n = *q++;
      if (static_cast<size_t>(end - q) < n) return tempFail();
      text.append(reinterpret_cast<const char*>(q), n);
      q += n;
    }
    result.records.push_back(std::move(text));
  }
  if (!result.records.empty()) result.outcome = TxtAnswer::Outcome::Found;
  return result;
}

}  // namespace zuv::dk
