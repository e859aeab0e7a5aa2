// Facts about the host that the wizard needs before and while it runs: the operating
// system with the mail server's installation paths, the IPv4 interfaces, the local
// networks that may relay, and a probe for busy TCP ports with its cache.
// Lists returned by interfaces() and relayNetworks() belong to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Installation paths and the administration login password of one operating system.
struct OsPaths {
  static constexpr int kTextChars = 255;
  char configFile[kTextChars + 1] = {};
  char serverBinary[kTextChars + 1] = {};
  char pidFile[kTextChars + 1] = {};
  char loginPassword[kTextChars + 1] = {};  // secret: never shown, logged or written
  char domainsDir[kTextChars + 1] = {};
  char docDir[kTextChars + 1] = {};
  char baseDir[kTextChars + 1] = {};
};

// Rows of osPathTable, as set in currentOs.
enum OsId { OS_LINUX = 0, OS_FREEBSD = 1, OS_NETBSD = 2, OS_OPENBSD = 3, OS_SUNOS = 4 };
constexpr int kOsCount = 5;

extern OsPaths osPathTable[kOsCount];
extern int currentOs;  // 0 (Linux) until detectOs() finds another system

// One row of the interface list; row 0 is the "all" row.
struct interf_addr {
  static constexpr int kTextChars = 255;
  char name[kTextChars + 1] = {};
  char address[kTextChars + 1] = {};
  char netmask[kTextChars + 1] = {};
};

// One local network offered for relaying.
struct RelayNetwork {
  std::string address;  // dotted IPv4
  std::string netmask;  // dotted IPv4
};

// Most rows of an interface list: "all" and 29 interfaces.
constexpr int kMaxInterfaceRows = 30;

// The lists the wizard builds at start (filled by its main program).
extern std::unique_ptr<interf_addr[]> interfaceList;
extern int interfaceCount;
extern std::unique_ptr<RelayNetwork[]> relayNetworkList;
extern int relayNetworkCount;

// Ports a probe has found free (flag set), and whether that answer is reused.
extern std::map<int, bool> portCheckCache;
extern bool usePortCheckCache;

// Fills osPathTable (login passwords from the build-time defaults), then detectOs().
// Returns the result of detectOs().
[[nodiscard]] int initOsPaths();

// Sets currentOs from uname's system name ("Linux", "FreeBSD", "NetBSD", "OpenBSD",
// "SunOS"); another name keeps it. Returns 0, or 1 when uname fails.
[[nodiscard]] int detectOs();

// Same as detectOs(), from a given system name (the part that does not need uname).
void detectOsFromName(const char* sysname);

// The documentation directory of currentOs (points into osPathTable).
const char* getDocDir();

// A copy of the default domain storage directory of currentOs.
std::string copyDomainsDir();

// The up IPv4 interfaces with address and netmask, after the "all" row; `count` gets the
// number of rows. Returns nullptr (count unchanged) when the socket or request fails.
std::unique_ptr<interf_addr[]> interfaces(int& count);

// The distinct local networks of the up interfaces, nested ones left out; `count` gets
// their number (0 and an empty list when the interfaces cannot be read).
std::unique_ptr<RelayNetwork[]> relayNetworks(int& count);

// Same reduction over a given interface list (row 0 takes no part).
std::unique_ptr<RelayNetwork[]> relayNetworksOf(const interf_addr* rows, int rowCount, int& count);

// The number of a dotted IPv4 text, first part in the highest byte; 0 when the text has
// anything but digits and dots, or five dots. Parts above 255 spill into the next byte.
uint32_t parseIpv4(const char* text);

bool isDigit(char c);
uint32_t minU32(uint32_t a, uint32_t b);

// 0 when a TCP connection to host:port succeeds (busy). Otherwise non-zero (free): the
// errno of the failed step, or 1 when the cache answered. A refused connect is cached.
// The connect is waited for at most 3 s; ETIMEDOUT then, and nothing is cached.
[[nodiscard]] int probePort(const char* host, int port);

// The same probe without asking the cache first (a refused connect is still cached).
[[nodiscard]] int probePortNow(const char* host, int port);
