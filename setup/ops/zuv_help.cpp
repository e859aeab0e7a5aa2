/*
 * Collects host facts for the wizard into globals that later calls read. initOsPaths fills the
 * per-system path table and then runs detectOs, which picks the row that getDocDir and
 * copyDomainsDir read through currentOs. interfaces asks the kernel for the up IPv4 interfaces and
 * lists them after a fixed "all" row. relayNetworksOf reduces such a list to the widest network of
 * each overlapping group, using parseIpv4 to turn dotted text into numbers for the mask
 * comparison. probePortNow makes a bounded TCP connect to tell busy ports from free ones and
 * records free ports in portCheckCache, which probePort consults only while usePortCheckCache is
 * set.
 */
#include "setup/ops/zuv_help.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "DefaultLoginPasswords.h"
#include "setup/ops/Descriptor.h"

// One row per OsId, all empty until initOsPaths runs; every accessor indexes it by currentOs.
OsPaths osPathTable[kOsCount];
int currentOs = OS_LINUX;

std::unique_ptr<interf_addr[]> interfaceList;
int interfaceCount = 0;
std::unique_ptr<RelayNetwork[]> relayNetworkList;
int relayNetworkCount = 0;

// Keyed by port; probePortNow only ever writes true here, when a connect fails in any way other
// than the 3 s wait running out.
std::map<int, bool> portCheckCache;
bool usePortCheckCache = false;

namespace {

void setText(char* field, const char* value) {
  // strncpy stops at 255 characters and does not end a value that long, so the last byte is set by
  // hand; a longer value keeps its first 255 characters.
  std::strncpy(field, value, OsPaths::kTextChars);
  field[OsPaths::kTextChars] = '\0';
}

void setPaths(OsPaths& os, const char* configFile, const char* serverBinary, const char* pidFile,
              const char* loginPassword, const char* domainsDir, const char* docDir,
              const char* baseDir) {
  setText(os.configFile, configFile);
  setText(os.serverBinary, serverBinary);
  setText(os.pidFile, pidFile);
  setText(os.loginPassword, loginPassword);
  setText(os.domainsDir, domainsDir);
  setText(os.docDir, docDir);
  setText(os.baseDir, baseDir);
}

// Writes the dotted form of an IPv4 socket address into a row field.
void dotted(const sockaddr& address, char* field) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
  // inet_ntop gets the field's full 256 bytes; on failure the field is emptied, so a row never
  // holds a partial text.
  if (::inet_ntop(AF_INET, &in->sin_addr, field, interf_addr::kTextChars + 1) == nullptr) {
    field[0] = '\0';
  }
}

}  // namespace

int initOsPaths() {
  setPaths(osPathTable[OS_LINUX], "/var/opt/zuvane/run/zuvane.cfg", "/opt/zuvane/bin/zuvane",
           "/var/opt/zuvane/run/zuvane.pid", ZUV_LOGIN_PASSWORD_SHORT, "/var/opt/zuvane/domains/",
           "/opt/zuvane/share/doc/", "/var/opt/zuvane/");
  setPaths(osPathTable[OS_FREEBSD], "/var/zuvane/run/zuvane.cfg", "/usr/local/zuvane/bin/zuvane",
           "/var/zuvane/run/zuvane.pid", ZUV_LOGIN_PASSWORD_SHORT, "/var/zuvane/domains/",
           "/usr/local/zuvane/share/doc/", "/var/zuvane/");
  setPaths(osPathTable[OS_NETBSD], "/var/zuvane/run/zuvane.cfg", "/usr/pkg/zuvane/bin/zuvane",
           "/var/zuvane/run/zuvane.pid", ZUV_LOGIN_PASSWORD_LONG, "/var/zuvane/domains/",
           "/usr/pkg/zuvane/share/doc/", "/var/zuvane/");
  setPaths(osPathTable[OS_OPENBSD], "/var/zuvane/run/zuvane.cfg", "/usr/local/zuvane/bin/zuvane",
           "/var/zuvane/run/zuvane.pid", ZUV_LOGIN_PASSWORD_LONG, "/var/zuvane/domains/",
           "/usr/local/zuvane/share/doc/", "/var/zuvane/");
  // The SunOS package names its program with a trailing blank; it is run without it.
  setPaths(osPathTable[OS_SUNOS], "/var/opt/zuvane/run/zuvane.cfg", "/opt/zuvane/bin/zuvane ",
           "/var/opt/zuvane/run/zuvane.pid", ZUV_LOGIN_PASSWORD_SHORT, "/var/opt/zuvane/domains/",
           "/opt/zuvane/share/doc/", "/var/opt/zuvane/");
  // The paths are set first, so getDocDir and copyDomainsDir have a filled row to read even when
  // uname fails, detectOs returns 1 and currentOs keeps its value.
  return detectOs();
}

void detectOsFromName(const char* sysname) {
  // Indexed by OsId, so each name's position must match the enum: "NetBSD" at index 2 sets
  // currentOs to OS_NETBSD. The match is exact and case-sensitive; any other name returns without
  // touching currentOs.
  static const char* const kNames[kOsCount] = {"Linux", "FreeBSD", "NetBSD", "OpenBSD", "SunOS"};
  for (int os = 0; os < kOsCount; ++os) {
    if (std::strcmp(sysname, kNames[os]) == 0) {
      currentOs = os;
      return;
    }
  }
}

int detectOs() {
  utsname host{};
  if (::uname(&host) != 0) return 1;
  detectOsFromName(host.sysname);
  return 0;
}

// Points into the row that is current at the call; a later change of currentOs does not move the
// pointer.
const char* getDocDir() { return osPathTable[currentOs].docDir; }

std::string copyDomainsDir() { return osPathTable[currentOs].domainsDir; }

std::unique_ptr<interf_addr[]> interfaces(int& count) {
  // Room for 30 rows is allocated whatever the host has, and only the first `count` are filled.
  // Row 0 is the fixed "all" entry, whose netmask stays empty.
  auto rows = std::make_unique<interf_addr[]>(kMaxInterfaceRows);
  std::strcpy(rows[0].name, "all");
  std::strcpy(rows[0].address, "0.0.0.0");

  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // This return and the one after SIOCGIFCONF give no list and leave count untouched;
  // relayNetworks treats a null list as zero rows.
  if (fd < 0) return nullptr;
  Descriptor closer(fd);

  alignas(ifreq) char buffer[8192];
  ifconf config{};
  config.ifc_len = sizeof buffer;
  config.ifc_buf = buffer;
  if (::ioctl(fd, SIOCGIFCONF, &config) < 0) return nullptr;

  int used = 1;
  // ifc_len now holds the bytes the kernel wrote, so with 40-byte records an answer of 120 bytes
  // gives 3 entries.
  int entries = config.ifc_len / static_cast<int>(sizeof(ifreq));
  const ifreq* list = reinterpret_cast<const ifreq*>(buffer);
  // Interfaces beyond the list's 29 rows are left out.
  for (int e = 0; e < entries && used < kMaxInterfaceRows; ++e) {
    // Only IPv4 entries go on. The request copies just the name, so each of the three ioctls below
    // fills it afresh.
    if (list[e].ifr_addr.sa_family != AF_INET) continue;
    ifreq request{};
    std::memcpy(request.ifr_name, list[e].ifr_name, IFNAMSIZ);
    if (::ioctl(fd, SIOCGIFADDR, &request) < 0) continue;
    // The address is saved before SIOCGIFFLAGS because ifr_addr, ifr_flags and ifr_netmask share
    // one union in ifreq, and each later request overwrites it.
    sockaddr address = request.ifr_addr;
    // An interface that is down, or whose flags or netmask cannot be read, is skipped without
    // taking a row.
    if (::ioctl(fd, SIOCGIFFLAGS, &request) < 0 || !(request.ifr_flags & IFF_UP)) continue;
    if (::ioctl(fd, SIOCGIFNETMASK, &request) < 0) continue;
    interf_addr& row = rows[used++];
    // ifr_name holds at most IFNAMSIZ bytes and need not end in a zero, so the byte after it in
    // the 256-byte field ends the text.
    std::memcpy(row.name, list[e].ifr_name, IFNAMSIZ);
    row.name[IFNAMSIZ] = '\0';
    dotted(address, row.address);
    dotted(request.ifr_netmask, row.netmask);
  }
  // used counts the "all" row, so a host with two up IPv4 interfaces gives count 3.
  count = used;
  return rows;
}

std::unique_ptr<RelayNetwork[]> relayNetworksOf(const interf_addr* rows, int rowCount, int& count) {
  constexpr int kRoom = 40;
  auto result = std::make_unique<RelayNetwork[]>(kRoom);
  count = 0;
  // With only the "all" row, or no rows, there is nothing to reduce: the answer is an empty list
  // with room for 40 and count 0.
  if (rows == nullptr || rowCount <= 1) return result;

  // The arrays are sized rowCount and zero-initialized, so index 0 exists but stays 0 and is never
  // used.
  std::unique_ptr<uint32_t[]> address(new uint32_t[rowCount]());
  std::unique_ptr<uint32_t[]> mask(new uint32_t[rowCount]());
  std::unique_ptr<bool[]> dropped(new bool[rowCount]());
  for (int r = 1; r < rowCount; ++r) {
    address[r] = parseIpv4(rows[r].address);
    mask[r] = parseIpv4(rows[r].netmask);
  }
  for (int i = 1; i < rowCount - 1; ++i) {
    if (dropped[i]) continue;
    // Row i keeps being compared with the later rows even once it has been dropped.
    for (int j = i + 1; j < rowCount; ++j) {
      if (dropped[j]) continue;
      uint32_t common = minU32(mask[i], mask[j]);
      if ((address[i] & common) != (address[j] & common)) continue;
      if (mask[i] > mask[j]) {
        dropped[i] = true;
      } else {
        dropped[j] = true;
      }
    }
  }
  // Surviving rows keep their order; at most 40 are returned and any further ones are left out.
  for (int r = 1; r < rowCount && count < kRoom; ++r) {
    if (dropped[r]) continue;
    result[count].address = rows[r].address;
    result[count].netmask = rows[r].netmask;
    ++count;
  }
  return result;
}

std::unique_ptr<RelayNetwork[]> relayNetworks(int& count) {
  int rowCount = 0;
  std::unique_ptr<interf_addr[]> rows = interfaces(rowCount);
  // A null list must not be read with a count that interfaces left untouched, so zero rows are
  // passed and the answer is an empty list.
  if (!rows) rowCount = 0;
  return relayNetworksOf(rows.get(), rowCount, count);
}

uint32_t parseIpv4(const char* text) {
  static const int kShift[4] = {24, 16, 8, 0};
  uint32_t result = 0;
  uint32_t current = 0;
  int dots = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (isDigit(*p)) {
      current = current * 10 + static_cast<uint32_t>(*p - '0');
    } else if (*p == '.') {
      // Four dots use all four shifts; a fifth dot has no shift left, so the text is rejected as
      // 0.
      if (dots >= 4) return 0;
      result |= current << kShift[dots];
      ++dots;
      current = 0;
    } else {
      return 0;
    }
  }
  return result | current;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint32_t minU32(uint32_t a, uint32_t b) { return a < b ? a : b; }

namespace {

// Longest wait of a probe for its connect.
constexpr int kProbeMilliseconds = 3000;

}  // namespace

int probePort(const char* host, int port) {
  if (usePortCheckCache) {
    auto known = portCheckCache.find(port);
    // Only a port recorded as free is answered from the cache, with 1; busy and unknown ports are
    // probed again.
    if (known != portCheckCache.end() && known->second) return 1;
  }
  return probePortNow(host, port);
}

int probePortNow(const char* host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The errno becomes the result, so callers get the reason; 1 is returned when errno is 0, so
  // every failure stays non-zero.
  if (fd < 0) return errno != 0 ? errno : 1;
  Descriptor closer(fd);

  // errno is cleared so that a non-zero errno after gethostbyname comes from the lookup; otherwise
  // the result is h_errno, or 1 if that is also 0.
  errno = 0;
  hostent* entry = ::gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    if (errno != 0) return errno;
    return h_errno != 0 ? h_errno : 1;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  // Only the host's first IPv4 address is tried.
  std::memcpy(&peer.sin_addr, entry->h_addr_list[0], sizeof peer.sin_addr);
  // The connect is bounded: a listener that never completes it (its queue full) holds no
  // one up, and the port counts as free only once a connect has failed.
  int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode makes connect return EINPROGRESS at once instead of waiting out the kernel's
  // own timeout, so the poll below can bound the wait.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno != 0 ? errno : 1;
  int error = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    error = errno != 0 ? errno : 1;
    if (error == EINPROGRESS) {
      pollfd connecting{fd, POLLOUT, 0};
      int ready = ::poll(&connecting, 1, kProbeMilliseconds);
      // A timeout returns before the cache write: the port is reported non-zero but is not
      // recorded as free.
      if (ready == 0) return ETIMEDOUT;
      socklen_t size = sizeof error;
      if (ready < 0) {
        error = errno != 0 ? errno : 1;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno != 0 ? errno : 1;
      }
    }
  }
  if (error != 0) {
    // Any other failure marks the port free for later probePort calls; a success leaves the cache
    // as it is.
    portCheckCache[port] = true;
    return error;
  }
  return 0;
}
