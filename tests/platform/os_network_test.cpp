// Network information: adapters read in a network namespace of our own, the
// refresh timing, the client identifier.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "platform/os_network.h"
#include "support/test_support.h"
#include "support/required_peer.h"

namespace {

// ---------------------------------------------------------------- a namespace with two veth pairs

bool writeText(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  // The kernel takes an id map in a single write, so a short write counts as failure and is not
  // continued.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Enters a new network namespace: directly when we may, else inside a user namespace.
std::string enterNetworkNamespace() {
  // This succeeds only with the privilege to create network namespaces; the user namespace below
  // is the way for an ordinary user.
  if (::unshare(CLONE_NEWNET) == 0) return "";
  // Both ids must be read before the user namespace is entered: until its maps are written, getuid
  // and getgid there answer the overflow id and not the caller's.
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  // The kernel accepts a gid_map from an unprivileged process only after setgroups is denied, so
  // this comes before the maps.
  writeText("/proc/self/setgroups", "deny");
  // Each map has one entry that makes the caller root inside the namespace: uid 1000 gives "0 1000
  // 1", inside id 0, outside id 1000, length 1. The ip commands need that root.
  if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    return "user namespace mapping refused";
  return "";
}

const char* const NAMESPACE_SETUP[] = {
    "ip link set lo up",
    "ip link add veth0 type veth peer name veth1",
    "ip link set veth0 address 02:00:00:00:00:2a",
    "ip addr add 10.23.0.2/24 dev veth0",
    "ip link set veth0 up",
    "ip link set veth1 up",
    "ip route add default via 10.23.0.1 dev veth0",
    // A leased address (finite lifetime), as a DHCP client leaves it.
    "ip link add veth2 type veth peer name veth3",
    "ip addr add 10.24.0.5/16 dev veth2 valid_lft 3600 preferred_lft 3600",
    "ip link set veth2 up",
};

// In a child process: a fresh namespace, the adapters set up, each adapter read;
// the results come back as "n.key=value" lines ("skip=reason" when not allowed).
std::map<std::string, std::string> readAdaptersInNamespace() {
  // unshare moves the calling process itself, so the work is done in a forked child and the test
  // process keeps its own network. The pipe carries the child's report back.
  int out[2];
  if (::pipe(out) != 0) return {{"skip", "pipe"}};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    FILE* report = ::fdopen(out[1], "w");
    std::string refused = enterNetworkNamespace();
    if (!refused.empty()) {
      std::fprintf(report, "skip=%s\n", refused.c_str());
      std::fclose(report);
      ::_exit(0);
    }
    for (const char* command : NAMESPACE_SETUP) {
      std::string quiet = std::string(command) + " >/dev/null 2>&1";
      // A missing ip tool also gives a nonzero status here and so ends as a skip that names the
      // command.
      if (std::system(quiet.c_str()) != 0) {
        std::fprintf(report, "skip=%s failed\n", command);
        std::fclose(report);
        ::_exit(0);
      }
    }
    // Index 4 is one past the last of the four adapters and shows the answer for a number out of
    // range.
    for (int n = 0; n <= 4; ++n) {
      NetworkInfo info{};
      int32_t result = OS_readAdapterInfo(info, n);
      std::fprintf(report,
                   "%d.result=%d\n%d.name=%s\n%d.desc=%s\n%d.ip=%s\n%d.mask=%s\n%d.gateway=%s\n%d.mac=%s\n%d.dhcp=%u\n",
                   n, result, n, info.adapterName, n, info.description, n, info.ip, n, info.mask, n, info.gateway, n,
                   info.macText, n, info.dhcpEnabled);
    }
    // fclose has to come before _exit, which does not flush stdio buffers; without it the report
    // would be lost. _exit keeps the child from running the exit handlers it inherited from the
    // test program.
    std::fclose(report);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // Reads until the child's end of the pipe closes, which is seen only because the parent closed
  // its own write end first. Reading before waitpid also keeps a child with a long report from
  // blocking on a full pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    // The split is at the first '=', so a reason after "skip=" may contain more of them.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TEST(NetworkNamespace, AdaptersOfTheCallersNamespaceWithAddressGatewayAndLease) {
  auto values = readAdaptersInNamespace();
  LV_REQUIRE_PEER(!values.count("skip"), "network namespaces (as root) not allowed here: " + values["skip"], "iproute2");
  struct Expected {
    const char* adapter;
    const char* key;
    const char* value;
  } const table[] = {
      {"0", "result", "0"},          {"0", "name", "veth0"},        {"0", "desc", "veth"},
      {"0", "ip", "10.23.0.2"},      {"0", "mask", "255.255.255.0"}, {"0", "gateway", "10.23.0.1"},
      {"0", "mac", "02-00-00-00-00-2A"}, {"0", "dhcp", "0"},
      // Addressed adapters come first; the leased one reads as DHCP, without a gateway.
      {"1", "name", "veth2"},        {"1", "ip", "10.24.0.5"},      {"1", "mask", "255.255.0.0"},
      {"1", "gateway", "0.0.0.0"},   {"1", "dhcp", "1"},
      // Then the adapters without an address.
      {"2", "ip", "0.0.0.0"},        {"3", "result", "0"},
      // Beyond the last adapter: -1 and empty texts.
      {"4", "result", "-1"},         {"4", "name", ""},             {"4", "ip", ""},
      {"4", "gateway", ""},          {"4", "mac", ""},
  };
  for (const Expected& e : table) {
    std::string key = std::string(e.adapter) + "." + e.key;
    EXPECT_EQ(values[key], e.value) << key;
  }
  // The two peers without an address are veth1 and veth3 in some index order.
  std::string peers = values["2.name"] + "," + values["3.name"];
  EXPECT_TRUE(peers == "veth1,veth3" || peers == "veth3,veth1") << peers;
}

// ---------------------------------------------------------------- refresh and client id, with adapters of our own

std::vector<NetAdapter> fakeAdapters;
// Counts how often the adapters were listed; the timing tests compare it with the count after
// loading to tell whether a refresh read anything.
int fakeListings = 0;

int32_t listFakeAdapters(std::vector<NetAdapter>& out) {
  ++fakeListings;
  out = fakeAdapters;
  return 0;
}

NetAdapter adapter(const char* name, const char* ip) {
  return NetAdapter{name, "e1000", {ip}, {"255.255.255.0"}, "192.168.1.1", {0, 1, 2, 3, 4, 5}, false};
}

// Each test starts with reset core and network state, a log in its own folder and one fake adapter
// behind the listing hook. A test changes fakeAdapters to simulate a new address, moves the clock,
// and then calls OS_refreshNetworkInfo.
class NetworkRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_resetNetwork();
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", log.c_str());
    LOG_enable(true);
    fakeAdapters = {adapter("eth0", "192.168.1.100")};
    fakeListings = 0;
    OS_networkHooks().listAdapters = listFakeAdapters;
  }
  void TearDown() override {
    OS_resetNetwork();
    lvtest::resetCoreState();
  }
  int networkBlocks() {
    LOG_flush();
    std::string text = lvtest::readFile(log);
    int n = 0;
    // The leading line break makes only a whole heading line count, and stepping by one past each
    // hit keeps the search from finding the same one again.
    for (size_t at = 0; (at = text.find("\nNetwork:\n", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  lvtest::TempDir dir;
  // Declared after dir because its initializer uses it; members are initialized in the order they
  // are declared.
  std::string log = dir.file("log.txt");
  lvtest::ManualClock clock{1700000000};
};

TEST_F(NetworkRefreshTest, ReadsAgainAfterThePeriodOrWithinASecondOfAVariableRead) {
  OS_loadNetworkSettings();
  int afterStart = fakeListings;
  // The start leaves the read request raised, so the first refresh reads after a second.
  clock.advanceSeconds(2);
  OS_refreshNetworkInfo();
  EXPECT_EQ(fakeListings, afterStart + 1);

  // Time counts from the last listing, not from the last refresh call: 30 s after it nothing is
  // read, and the next second makes 31 and triggers a listing.
  clock.advanceSeconds(30);
  OS_refreshNetworkInfo();
  EXPECT_EQ(fakeListings, afterStart + 1) << "30 s is not more than the period";
  clock.advanceSeconds(1);
  OS_refreshNetworkInfo();
  EXPECT_EQ(fakeListings, afterStart + 2);

  char value[64];
  // Reading the variable raises the read request again, so the next listing comes 2 s after the
  // last one and not 31 s.
  OS_getIpAddressVar(value);
  EXPECT_STREQ(value, "192.168.1.100");
  clock.advanceSeconds(1);
  OS_refreshNetworkInfo();
  EXPECT_EQ(fakeListings, afterStart + 2) << "one second is not more than one second";
  clock.advanceSeconds(1);
  OS_refreshNetworkInfo();
  EXPECT_EQ(fakeListings, afterStart + 3);
}

TEST_F(NetworkRefreshTest, ZeroPeriodNeverRefreshes) {
  OS_setNetworkRefreshPeriod(0);
  OS_loadNetworkSettings();
  int afterStart = fakeListings;
  for (int i = 0; i < 5; ++i) {
    clock.advanceSeconds(100);
    OS_refreshNetworkInfo();
  }
  EXPECT_EQ(fakeListings, afterStart);
}

TEST_F(NetworkRefreshTest, ChangedAddressIsLoggedAndGivesANewClientId) {
  OS_loadNetworkSettings();
  EXPECT_EQ(networkBlocks(), 1);
  std::string first = OS_getClientId();
  // The prefix is the address in hexadecimal, one byte per number: 192 is C0, 168 is A8, 1 is 01
  // and 100 is 64.
  EXPECT_EQ(first.substr(0, 9), "C0A80164_");

  // 40 s is more than the period, so the adapters are due to be read again and only the equal
  // address holds back a new block.
  clock.advanceSeconds(40);
  OS_refreshNetworkInfo();
  EXPECT_EQ(networkBlocks(), 1) << "same address, no new block";
  EXPECT_EQ(OS_getClientId(), first) << "the identifier is kept while the address stays";

  fakeAdapters = {adapter("eth0", "10.0.0.7")};
  clock.advanceSeconds(40);
  OS_refreshNetworkInfo();
  EXPECT_EQ(networkBlocks(), 2);
  EXPECT_EQ(std::string(OS_getClientId()).substr(0, 9), "0A000007_");
}

TEST_F(NetworkRefreshTest, ClientIdFromTheAddressText) {
  struct Case {
    const char* ip;
    const char* prefix;
  } const cases[] = {
      {"192.168.1.100", "C0A80164_"},
      {"10.0.0.1", "0A000001_"},
      {"127.0.0.1", "7F000001_"},
      {"10.1", "0A010000_"},  // missing numbers count as 0
      {"", "00000000_"},
  };
  for (const Case& c : cases) {
    // The identifier is kept once made, so it is reset before the next address is put straight
    // into networkInfo.
    OS_resetNetwork();
    std::snprintf(networkInfo.ip, sizeof networkInfo.ip, "%s", c.ip);
    std::string id = OS_getClientId();
    ASSERT_EQ(id.size(), 12u) << c.ip;
    EXPECT_EQ(id.substr(0, 9), c.prefix) << c.ip;
    // With the size fixed at 12 and nine characters in the prefix, these two checks leave exactly
    // three decimal digits at the end.
    EXPECT_NE(id.find_first_of("0123456789", 9), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789", 9), std::string::npos) << id;
  }
}

TEST_F(NetworkRefreshTest, AdapterWithoutSixByteAddressIsReadButAnswersMinusOne) {
  NetAdapter tunnel = adapter("tun0", "10.8.0.2");
  tunnel.mac.clear();
  fakeAdapters = {tunnel};
  NetworkInfo info{};
  // -1 alone does not mean that there is no such adapter: here the address is filled in, while an
  // index past the last adapter leaves the texts empty.
  EXPECT_EQ(OS_readAdapterInfo(info, 0), -1);
  EXPECT_STREQ(info.ip, "10.8.0.2");
  EXPECT_EQ(info.macLength, 0);
}

}  // namespace
