// Host facts: operating system and paths, interface list, relay networks, IPv4 parsing
// and the busy-port probe with its cache.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "setup/ops/zuv_help.h"
#include "support/PortImpostor.h"
#include "support/WizardWorld.h"

using zuv::test::runProgram;

namespace {

// Interface row held as strings, so rows taken from the fixed char arrays of interf_addr compare
// by value; the defaulted == lets whole vectors of rows be compared with EXPECT_EQ.
struct Row {
  std::string name, address, netmask;
  bool operator==(const Row&) const = default;
};

// Lets gtest print a row as "name address/netmask" when a comparison of rows fails.
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name << " " << row.address << "/" << row.netmask;
}

// Copies the first count entries of the list, so count must not exceed what the list holds.
std::vector<Row> rowsOf(const interf_addr* list, int count) {
  std::vector<Row> rows;
  for (int r = 0; r < count; ++r) rows.push_back({list[r].name, list[r].address, list[r].netmask});
  return rows;
}

// count starts at -1 so that an untouched count stands out. A null list becomes an empty vector,
// which differs from every expected list here, since each of those starts with the "all" row.
std::vector<Row> currentInterfaces() {
  int count = -1;
  std::unique_ptr<interf_addr[]> list = interfaces(count);
  if (!list) return {};
  return rowsOf(list.get(), count);
}

// Runs ip inside the test's namespace and fails the test on a nonzero exit. The message reads
// args[0] and args[1], so every call must pass at least two arguments. ASSERT_EQ here returns only
// from this helper.
void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(runProgram(argv), 0) << "ip " << args[0] << " " << args[1];
}

// Runs `ip` with each argument list when it goes out of scope: takes the test's
// interfaces and addresses away again.
class IpUndo {
 public:
  // Undo commands run in the order they were added. Their results are ignored, so one failing
  // removal does not stop the others. Deleting one end of a veth pair removes its peer too, so one
  // entry per pair is enough.
  ~IpUndo() {
    for (const auto& args : undo) {
      std::vector<std::string> argv = {"ip"};
      argv.insert(argv.end(), args.begin(), args.end());
      runProgram(argv);
    }
  }
  void add(std::vector<std::string> args) { undo.push_back(std::move(args)); }

 private:
  std::vector<std::vector<std::string>> undo;
};

// strcpy copies without a bound, so name, address and netmask must each fit the fixed arrays of
// interf_addr.
interf_addr makeRow(const char* name, const char* address, const char* netmask) {
  interf_addr row;
  std::strcpy(row.name, name);
  std::strcpy(row.address, address);
  std::strcpy(row.netmask, netmask);
  return row;
}

std::vector<std::pair<std::string, std::string>> relayOf(
    const std::vector<std::pair<const char*, const char*>>& networks) {
  std::vector<interf_addr> rows = {makeRow("all", "0.0.0.0", "")};
  int n = 0;
  for (const auto& [address, mask] : networks) {
    rows.push_back(makeRow(("if" + std::to_string(n++)).c_str(), address, mask));
  }
  int count = -1;
  std::unique_ptr<RelayNetwork[]> list =
      relayNetworksOf(rows.data(), static_cast<int>(rows.size()), count);
  std::vector<std::pair<std::string, std::string>> result;
  // count is set by relayNetworksOf. The "no interfaces" case expects nothing, so the "all" row by
  // itself yields no relay network.
  for (int r = 0; r < count; ++r) result.emplace_back(list[r].address, list[r].netmask);
  return result;
}

}  // namespace

TEST(HostFacts, DetectOsMatchesTheFiveSystemNamesExactly) {
  struct Case {
    const char* name;
    int before;
    int after;
  } cases[] = {{"Linux", OS_SUNOS, OS_LINUX},    {"FreeBSD", OS_LINUX, OS_FREEBSD},
               {"NetBSD", OS_LINUX, OS_NETBSD},  {"OpenBSD", OS_LINUX, OS_OPENBSD},
               {"SunOS", OS_LINUX, OS_SUNOS},    {"Darwin", OS_LINUX, OS_LINUX},
               {"Darwin", OS_NETBSD, OS_NETBSD}, {"linux", OS_SUNOS, OS_SUNOS},
               {"", OS_FREEBSD, OS_FREEBSD}};
  // Wherever the name is known, before differs from after, so a match shows as a change. For
  // "Darwin", lowercase "linux" and "", after equals before: an unknown name leaves currentOs as
  // it was, and the match is case-sensitive.
  for (const Case& c : cases) {
    currentOs = c.before;
    detectOsFromName(c.name);
    EXPECT_EQ(currentOs, c.after) << "'" << c.name << "'";
  }
  // Starting from FreeBSD shows that detectOs sets the system from the running host rather than
  // keeping the old value.
  currentOs = OS_FREEBSD;
  EXPECT_EQ(detectOs(), 0);
  EXPECT_EQ(currentOs, OS_LINUX);  // these tests run on Linux
}

TEST(HostFacts, PathTableGivesEachSystemItsInstallation) {
  // initOsPaths runs first because it sets currentOs, and getDocDir and copyDomainsDir read the
  // entry for that system.
  ASSERT_EQ(initOsPaths(), 0);
  EXPECT_EQ(currentOs, OS_LINUX);
  EXPECT_STREQ(getDocDir(), "/opt/zuvane/share/doc/");
  EXPECT_EQ(copyDomainsDir(), "/var/opt/zuvane/domains/");
  struct Case {
    int os;
    const char* config;
    const char* binary;
    const char* pid;
    const char* domains;
    const char* doc;
    const char* base;
    size_t passwordLength;
  } cases[] = {
      {0, "/var/opt/zuvane/run/zuvane.cfg", "/opt/zuvane/bin/zuvane",
       "/var/opt/zuvane/run/zuvane.pid", "/var/opt/zuvane/domains/", "/opt/zuvane/share/doc/",
       "/var/opt/zuvane/", 6},
      {1, "/var/zuvane/run/zuvane.cfg", "/usr/local/zuvane/bin/zuvane",
       "/var/zuvane/run/zuvane.pid", "/var/zuvane/domains/", "/usr/local/zuvane/share/doc/",
       "/var/zuvane/", 6},
      {2, "/var/zuvane/run/zuvane.cfg", "/usr/pkg/zuvane/bin/zuvane", "/var/zuvane/run/zuvane.pid",
       "/var/zuvane/domains/", "/usr/pkg/zuvane/share/doc/", "/var/zuvane/", 8},
      {3, "/var/zuvane/run/zuvane.cfg", "/usr/local/zuvane/bin/zuvane",
       "/var/zuvane/run/zuvane.pid", "/var/zuvane/domains/", "/usr/local/zuvane/share/doc/",
       "/var/zuvane/", 8},
      {4, "/var/opt/zuvane/run/zuvane.cfg", "/opt/zuvane/bin/zuvane ",
       "/var/opt/zuvane/run/zuvane.pid", "/var/opt/zuvane/domains/", "/opt/zuvane/share/doc/",
       "/var/opt/zuvane/", 6},
  };
  // osPathTable is indexed directly by 0 to 4, so every entry is checked whatever the host runs.
  // The fifth entry's binary path ends with a blank, and EXPECT_STREQ requires that blank to be
  // there.
  for (const Case& c : cases) {
    const OsPaths& os = osPathTable[c.os];
    EXPECT_STREQ(os.configFile, c.config) << c.os;
    EXPECT_STREQ(os.serverBinary, c.binary) << c.os;
    EXPECT_STREQ(os.pidFile, c.pid) << c.os;
    EXPECT_STREQ(os.domainsDir, c.domains) << c.os;
    EXPECT_STREQ(os.docDir, c.doc) << c.os;
    EXPECT_STREQ(os.baseDir, c.base) << c.os;
    // The default login passwords come from the build; only their length is checked.
    EXPECT_EQ(std::strlen(os.loginPassword), c.passwordLength) << c.os;
  }
}

TEST(HostFacts, ParseIpv4) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"10.0.0.1", (10u << 24) + 1},
      {"192.168.1.5", 0xC0A80105u},
      {"255.255.255.0", 0xFFFFFF00u},
      {"0.0.0.0", 0},
      {"", 0},
      {"10.0.0.a", 0},
      {"1.2.3.4.5", 0x01020305u},  // the fourth dot shifts by 0: 4 and 5 are ORed
      {"1.2.3.4.5.6", 0},          // a fifth dot gives 0
      {"1.2.3.4.", (1u << 24) | (2u << 16) | (3u << 8) | 4u},
      {"10.0.0.1 ", 0},
      {"1.256.0.0", (1u << 24) | (256u << 16)},  // 256 spills into the first byte
      {"7", 7},
  };
  // A trailing blank gives 0, while a trailing dot is accepted. Text without dots, such as "7", is
  // taken as the value itself.
  for (const Case& c : cases) EXPECT_EQ(parseIpv4(c.text), c.value) << "'" << c.text << "'";
  EXPECT_TRUE(isDigit('0'));
  EXPECT_TRUE(isDigit('9'));
  EXPECT_FALSE(isDigit('a'));
  EXPECT_FALSE(isDigit('.'));
  // minU32 returns the smaller value. 0xFF000000 is below 0xFFFFFF00, so the wider of two netmasks
  // comes out.
  EXPECT_EQ(minU32(0xFFFFFF00u, 0xFF000000u), 0xFF000000u);
}

TEST(HostFacts, RelayNetworksLeaveOutNestedAndRepeatedNetworks) {
  using Net = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> interfaces;
    Net networks;
  } cases[] = {
      {"lo and eth0",
       {{"127.0.0.1", "255.0.0.0"}, {"192.168.1.5", "255.255.255.0"}},
       {{"127.0.0.1", "255.0.0.0"}, {"192.168.1.5", "255.255.255.0"}}},
      {"nested, wide first",
       {{"10.0.0.1", "255.0.0.0"}, {"10.1.2.3", "255.255.0.0"}},
       {{"10.0.0.1", "255.0.0.0"}}},
      {"nested, narrow first",
       {{"10.1.2.3", "255.255.0.0"}, {"10.0.0.1", "255.0.0.0"}},
       {{"10.0.0.1", "255.0.0.0"}}},
      {"equal networks keep the first",
       {{"192.168.1.5", "255.255.255.0"}, {"192.168.1.77", "255.255.255.0"}},
       {{"192.168.1.5", "255.255.255.0"}}},
      {"three, the middle one widest",
       {{"10.1.2.3", "255.255.0.0"},
        {"10.0.0.1", "255.0.0.0"},
        {"10.9.9.9", "255.255.255.0"},
        {"172.16.0.1", "255.240.0.0"}},
       {{"10.0.0.1", "255.0.0.0"}, {"172.16.0.1", "255.240.0.0"}}},
      {"no interfaces", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(relayOf(c.interfaces), c.networks) << c.what;
}

TEST(HostFacts, InterfacesListOnlyUpInterfacesWithAnIpv4Address) {
  // Inside the private network namespace only lo exists; add veth pairs with chosen
  // addresses: one up, one up with a second labelled address, one down, one without IPv4.
  IpUndo undo;
  ip({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"});
  // Each undo is registered right after its link is made, so a later failing step still removes
  // the link when undo goes out of scope.
  undo.add({"link", "del", "zv0"});
  ip({"link", "add", "zv2", "type", "veth", "peer", "name", "zv3"});
  undo.add({"link", "del", "zv2"});
  ip({"addr", "add", "192.168.1.5/24", "dev", "zv0"});
  ip({"addr", "add", "10.1.2.3/16", "dev", "zv0", "label", "zv0:1"});
  ip({"addr", "add", "10.0.0.1/8", "dev", "zv1"});
  ip({"addr", "add", "172.16.4.4/32", "dev", "zv2"});
  ip({"link", "set", "zv0", "up"});
  ip({"link", "set", "zv2", "up"});
  ip({"link", "set", "zv3", "up"});  // up, but without any IPv4 address
  // zv1 stays down.
  std::vector<Row> expected = {{"all", "0.0.0.0", ""},
                               {"lo", "127.0.0.1", "255.0.0.0"},
                               {"zv0", "192.168.1.5", "255.255.255.0"},
                               {"zv0:1", "10.1.2.3", "255.255.0.0"},
                               {"zv2", "172.16.4.4", "255.255.255.255"}};
  // The second address on zv0 is listed under its label zv0:1, and the /32 address under netmask
  // 255.255.255.255. zv1 (down) and zv3 (no IPv4) are absent.
  EXPECT_EQ(currentInterfaces(), expected);

  int count = -1;
  std::unique_ptr<RelayNetwork[]> networks = relayNetworks(count);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(networks[0].address, "127.0.0.1");
  EXPECT_EQ(networks[1].address, "192.168.1.5");
  EXPECT_EQ(networks[2].address, "10.1.2.3");
  EXPECT_EQ(networks[2].netmask, "255.255.0.0");
  EXPECT_EQ(networks[3].netmask, "255.255.255.255");
}

TEST(HostFacts, InterfacesListHasRoomForTwentyNineInterfaces) {
  IpUndo undo;
  // 32 labelled addresses on lo, plus lo itself and the "all" row, give more rows than
  // kMaxInterfaceRows, so the list has to stop at that bound.
  for (int n = 1; n <= 32; ++n) {
    std::string address = "10.7." + std::to_string(n) + ".1/24";
    ip({"addr", "add", address, "dev", "lo", "label", "lo:" + std::to_string(n)});
    undo.add({"addr", "del", address, "dev", "lo"});
  }
  std::vector<Row> rows = currentInterfaces();
  ASSERT_EQ(rows.size(), static_cast<size_t>(kMaxInterfaceRows));
  // Row 0 is "all" and row 1 is lo. rows[29] being lo:28 shows that the labelled addresses follow
  // in the order they were added.
  EXPECT_EQ(rows[1].name, "lo");
  EXPECT_EQ(rows[29].name, "lo:28");
}

TEST(HostFacts, InterfacesOfTheRealHostMatchWhatIpShows) {
  // Read the host's interfaces from a child that joins the host's network namespace
  // (reading only), and compare with the up IPv4 addresses that ip lists there.
  int hostNet = zuv::test::hostNetworkNamespace();
  // Only the forked child joins the host's namespace through this descriptor; the test process
  // keeps its private one.
  ASSERT_GE(hostNet, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // In the child, each failure ends with its own exit code: 2 if setns fails, 3 if the write
  // fails. _exit skips gtest's exit handlers, and the parent checks only for status 0.
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::setns(hostNet, CLONE_NEWNET) != 0) ::_exit(2);
    std::ostringstream text;
    for (const Row& row : currentInterfaces())
      text << row.name << " " << row.address << " " << row.netmask << "\n";
    // "--\n" separates the rows from ip's listing, so the parent can split the single stream it
    // reads.
    text << "--\n";
    std::string listing;
    runProgram({"ip", "-4", "-o", "addr", "show", "up"}, &listing);
    text << listing;
    std::string all = text.str();
    if (::write(pipeFds[1], all.data(), all.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  // The read loop ends at end of file. That comes only after the child exits, because the parent
  // closed its own write end above; without that close, read would never return 0.
  std::string all;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) all.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Both halves are cut at the first "--\n". The rows come first because the child writes them
  // before the listing.
  std::string rowsText = all.substr(0, all.find("--\n"));
  std::string listing = all.substr(all.find("--\n") + 3);
  std::istringstream rows(rowsText);
  std::string name, address, netmask;
  // The "all" row has an empty netmask, so only its name and address are read. This keeps the
  // later reads aligned to whole triples of name, address and netmask.
  ASSERT_TRUE(static_cast<bool>(rows >> name >> address));
  EXPECT_EQ(name, "all");
  EXPECT_EQ(address, "0.0.0.0");
  int listed = 0;
  bool loopback = false;
  while (rows >> name >> address >> netmask) {
    ++listed;
    loopback = loopback || (name == "lo" && address == "127.0.0.1" && netmask == "255.0.0.0");
    // ip shows "inet <address>/<prefix>"; the prefix must be the netmask's.
    in_addr mask{};
    ASSERT_EQ(::inet_pton(AF_INET, netmask.c_str(), &mask), 1);
    int prefix = __builtin_popcount(ntohl(mask.s_addr));
    EXPECT_NE(listing.find("inet " + address + "/" + std::to_string(prefix)), std::string::npos)
        << name << " " << address << "/" << netmask << " not in\n"
        << listing;
  }
  EXPECT_TRUE(loopback);
  EXPECT_GE(listed, 1);
}

TEST(HostFacts, ProbePortFindsBusyAndFreePortsAndRemembersFreeOnes) {
  int server = zuv::test::listenTcp(INADDR_LOOPBACK, 7101);
  ASSERT_GE(server, 0);

  // The cache is cleared and switched off. Even with it off, probePort still probes and still
  // records a port found free, as 7102 shows, but it records no busy port.
  portCheckCache.clear();
  usePortCheckCache = false;
  EXPECT_EQ(probePort("127.0.0.1", 7101), 0);             // busy
  EXPECT_EQ(probePort("127.0.0.1", 7102), ECONNREFUSED);  // free, and remembered
  EXPECT_TRUE(portCheckCache[7102]);
  EXPECT_EQ(portCheckCache.count(7101), 0u);

  // A probe that connects leaves no connection open: the one accepted is closed already.
  int accepted = ::accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char byte;
  // read returning 0 means end of file: the probe's side had already closed the connection before
  // the test accepted it.
  EXPECT_EQ(::read(accepted, &byte, 1), 0);
  ::close(accepted);

  // Once the cache is in use, a port found free stays free even when it is taken since.
  int later = zuv::test::listenTcp(INADDR_LOOPBACK, 7102);
  ASSERT_GE(later, 0);
  EXPECT_EQ(probePort("127.0.0.1", 7102), 0);  // without the cache: probed, busy
  usePortCheckCache = true;
  // With the cache on, a port recorded as free is answered with 1 without probing, even though
  // 7102 now has a listener.
  EXPECT_EQ(probePort("127.0.0.1", 7102), 1);  // the cache answers "free"
  EXPECT_EQ(probePort("127.0.0.1", 7101), 0);  // never found free: probed for real
  // A host name that cannot be resolved gives a nonzero result and adds no cache entry for its
  // port.
  EXPECT_NE(probePort("no-such-host.invalid", 7103), 0);
  EXPECT_EQ(portCheckCache.count(7103), 0u);  // a failed lookup does not touch the cache
  usePortCheckCache = false;
  ::close(later);
  ::close(server);
}
