/*
 * Keeps networkInfo, the record of host name, adapter, addresses and MAC, in step with the system
 * and hands its texts out as variables. OS_readAdapterInfo fills it from the listAdapters hook, by
 * default OS_listSystemAdapters, which joins link data, netlink addresses, gateways and driver
 * names per interface. OS_loadNetworkSettings does the first read and registers the variable
 * getters; after that, OS_refreshNetworkInfo rereads when it is called and the period has run out.
 * Reading an address variable sets state.readRequest, which shortens that period. The shared state
 * has no lock, so calls from several threads must not overlap.
 */
#include "platform/os_network.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <map>
#include <net/if.h>
#include <net/route.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"

NetworkInfo networkInfo{};

namespace {

void noVariable(const char*, OsVariableCopy) {}

struct NetworkState {
  NetworkHooks hooks{OS_listSystemAdapters, noVariable};
  int32_t refreshPeriod = 30;
  int64_t lastRefresh = 0;
  int32_t readRequest = 1;
};
NetworkState state;

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string dotted(uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = networkOrder;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string maskOf(int prefixLength) {
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 24 gives ~0u
  // << 8 = 0xFFFFFF00, that is 255.255.255.0.
  uint32_t bits = prefixLength <= 0 ? 0u : prefixLength >= 32 ? 0xFFFFFFFFu : ~0u << (32 - prefixLength);
  return dotted(htonl(bits));
}

struct AddressEntry {
  std::string ip;
  std::string mask;
  bool dynamic;
};

// IPv4 addresses per interface index, in the kernel's order, through netlink
// (which also tells a leased address from a permanent one).
std::map<int, std::vector<AddressEntry>> readAddresses() {
  std::map<int, std::vector<AddressEntry>> out;
  Fd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (sock.fd < 0) return out;
  struct {
    nlmsghdr header;
    ifaddrmsg message;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = AF_INET;
  if (::send(sock.fd, &request, sizeof request, 0) < 0) return out;
  std::vector<char> buffer(32768);
  // A dump may span several datagrams, each with several messages, so reading goes on until
  // NLMSG_DONE. On an error the addresses gathered so far are returned.
  for (;;) {
    ssize_t n = ::recv(sock.fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return out;
    int remaining = static_cast<int>(n);
    // The kernel's netlink macros mix signed and unsigned lengths.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
#pragma GCC diagnostic pop
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return out;
      if (h->nlmsg_type != RTM_NEWADDR) continue;
      auto* message = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
      // The header holds only the low 8 flag bits; an IFA_FLAGS attribute, when present, replaces
      // them with the full 32.
      uint32_t flags = message->ifa_flags;
      uint32_t local = 0, address = 0;
      bool hasLocal = false, hasAddress = false;
      int length = static_cast<int>(IFA_PAYLOAD(h));
      for (auto* a = IFA_RTA(message); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) {
          std::memcpy(&local, RTA_DATA(a), 4);
          hasLocal = true;
        } else if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 4) {
          std::memcpy(&address, RTA_DATA(a), 4);
          hasAddress = true;
        } else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= 4) {
          std::memcpy(&flags, RTA_DATA(a), 4);
        }
      }
      if (!hasLocal && !hasAddress) continue;
      // On a point-to-point link IFA_ADDRESS is the other end and IFA_LOCAL this host, so the
      // local one wins. An address not flagged permanent has a lifetime, as leased ones do, and
      // counts as dynamic.
      out[static_cast<int>(message->ifa_index)].push_back(
          {dotted(hasLocal ? local : address), maskOf(message->ifa_prefixlen), (flags & IFA_F_PERMANENT) == 0});
    }
  }
}

// Default gateways per interface name from the routing table.
std::map<std::string, std::string> readDefaultGateways() {
  std::map<std::string, std::string> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refCount, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    unsigned long d = std::strtoul(destination.c_str(), nullptr, 16);
    // No byte swap is needed: on a little-endian machine the text 0101A8C0 becomes a word whose
    // bytes in memory are C0 A8 01 01, that is 192.168.1.1.
    unsigned long g = std::strtoul(gateway.c_str(), nullptr, 16);
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    unsigned long m = std::strtoul(mask.c_str(), nullptr, 16);
    // A default route has destination and mask 0; both flags must be set too, so a route that is
    // down or has no next hop is passed over. The first match per interface stays.
    if (d != 0 || m != 0 || (f & RTF_GATEWAY) == 0 || (f & RTF_UP) == 0) continue;
    // The file prints the address as the host reads the network-order word.
    if (out.find(name) == out.end()) out[name] = dotted(static_cast<uint32_t>(g));
  }
  return out;
}

std::string driverName(const std::string& interfaceName) {
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.fd < 0) return std::string();
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interfaceName.c_str());
  request.ifr_data = reinterpret_cast<char*>(&info);
  if (::ioctl(sock.fd, SIOCETHTOOL, &request) != 0) return std::string();
  return std::string(info.driver, strnlen(info.driver, sizeof info.driver));
}

void copyText(char* destination, size_t size, const std::string& text) {
  std::snprintf(destination, size, "%s", text.c_str());
}

char* copyVariable(char* destination, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(destination, text, n + 1);
  return destination + n + 1;
}

}  // namespace

// A reference into the live state: hooks set before OS_loadNetworkSettings take part in the first
// read and in the registration, and OS_resetNetwork puts the defaults back.
NetworkHooks& OS_networkHooks() { return state.hooks; }

bool OS_isThisHostIpv4(const uint8_t address[4]) {
  if (address[0] == 0 || address[0] == 127) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool own = false;
  for (ifaddrs* entry = list; entry != nullptr && !own; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    own = std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, address, 4) == 0;
  }
  ::freeifaddrs(list);
  return own;
}

int32_t OS_listSystemAdapters(std::vector<NetAdapter>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return errno != 0 ? errno : -1;
  // Keyed by interface index, which also fixes the order of the result and matches the keys of
  // readAddresses.
  std::map<int, NetAdapter> byIndex;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    NetAdapter& adapter = byIndex[link->sll_ifindex];
    adapter.name = entry->ifa_name;
    adapter.mac.assign(link->sll_addr, link->sll_addr + std::min<size_t>(link->sll_halen, sizeof link->sll_addr));
  }
  ::freeifaddrs(list);
  auto addresses = readAddresses();
  auto gateways = readDefaultGateways();
  for (auto& [index, adapter] : byIndex) {
    adapter.description = driverName(adapter.name);
    if (adapter.description.empty()) adapter.description = adapter.name;
    auto found = addresses.find(index);
    if (found != addresses.end()) {
      for (const AddressEntry& a : found->second) {
        adapter.ips.push_back(a.ip);
        adapter.masks.push_back(a.mask);
      }
      adapter.dynamicAddress = !found->second.empty() && found->second.front().dynamic;
    }
    auto gateway = gateways.find(adapter.name);
    if (gateway != gateways.end()) adapter.gateway = gateway->second;
    out.push_back(std::move(adapter));
  }
  // Configured networks first, so that adapter 0 is the one that carries traffic.
  std::stable_partition(out.begin(), out.end(), [](const NetAdapter& a) { return !a.ips.empty(); });
  return 0;
}

int32_t OS_readAdapterInfo(NetworkInfo& info, int32_t adapterNumber) {
  // Cleared before the list is read, so a failed listing leaves no MAC of an earlier read, while
  // the address and name fields keep their values.
  std::memset(info.mac, 0, sizeof info.mac);
  info.macLength = 0;
  info.macText[0] = '\0';
  std::vector<NetAdapter> adapters;
  int32_t error = state.hooks.listAdapters(adapters);
  if (error != 0) return error;
  // Numbers below 1 mean the first adapter; others are a zero-based index, so 1 is the second.
  size_t index = adapterNumber < 1 ? 0 : static_cast<size_t>(adapterNumber);
  if (index >= adapters.size()) {
    info.adapterName[0] = info.description[0] = info.ip[0] = info.mask[0] = '\0';
    info.gateway[0] = info.wins[0] = info.macText[0] = '\0';
    return -1;
  }
  const NetAdapter& adapter = adapters[index];
  // An adapter without an address reads as 0.0.0.0, as the system reports it.
  std::string ip = adapter.ips.empty() ? "0.0.0.0" : adapter.ips.front();
  info.ifaceNr = adapterNumber;
  // Must come before info.ip is overwritten below, as it compares the new address with the
  // previous one.
  info.ipChanged = ip != info.ip ? 1 : 0;
  info.dhcpEnabled = adapter.dynamicAddress ? 1 : 0;
  info.macLength = static_cast<int32_t>(std::min<size_t>(adapter.mac.size(), 16));
  copyText(info.adapterName, sizeof info.adapterName, adapter.name);
  copyText(info.description, sizeof info.description, adapter.description);
  copyText(info.ip, sizeof info.ip, ip);
  copyText(info.mask, sizeof info.mask, adapter.masks.empty() ? "0.0.0.0" : adapter.masks.front());
  copyText(info.gateway, sizeof info.gateway, adapter.gateway.empty() ? "0.0.0.0" : adapter.gateway);
  if (info.macLength > 0) std::memcpy(info.mac, adapter.mac.data(), static_cast<size_t>(info.macLength));
  // Six bytes are printed whatever the length; those the adapter did not supply are 0 from the
  // memset.
  std::snprintf(info.macText, sizeof info.macText, "%.2X-%.2X-%.2X-%.2X-%.2X-%.2X", info.mac[0], info.mac[1],
                info.mac[2], info.mac[3], info.mac[4], info.mac[5]);
  // Only a 6-byte MAC counts as success, but the fields above are filled either way.
  return info.macLength == 6 ? 0 : -1;
}

void OS_loadNetworkSettings() {
  if (cfg.debug_level >= 2) LOG_print(1, "Load network settings...\n");
  // A default for the case that no adapter can be listed; it is also what the first read compares
  // against for ipChanged.
  STR_copy(networkInfo.ip, "127.0.0.1", sizeof networkInfo.ip);
  char name[128];
  if (::gethostname(name, sizeof name) == 0) {
    name[sizeof name - 1] = '\0';
    STR_copy(networkInfo.hostName, name, sizeof networkInfo.hostName);
  } else {
    LOG_print(1, "Failed to get local hostname (errno: %d)!\n", errno);
  }
  OS_readAdapterInfo(networkInfo, 0);
  OS_logNetworkInfo();
  OS_registerNetworkVariables();
  if (cfg.debug_level >= 2) LOG_print(1, "Done\n");
}

void OS_refreshNetworkInfo() {
  if (state.refreshPeriod <= 0) return;
  // A pending request shortens the wait to 1 but does not remove it, so frequent variable reads do
  // not cause a listing on each call. With the default 30, a read last done at 100 is repeated
  // from 131 on, or from 102 on when a request is pending.
  int64_t period = state.readRequest ? 1 : state.refreshPeriod;
  int64_t now = CLK_now();
  if (now - state.lastRefresh > period) {
    state.lastRefresh = now;
    OS_readAdapterInfo(networkInfo, networkInfo.configuredIface);
    if (networkInfo.ipChanged) {
      OS_logNetworkInfo();
      // The id is built from the address, so it is dropped here and OS_getClientId makes a new one
      // on its next call.
      networkInfo.clientId[0] = '\0';
    }
    state.readRequest = 0;
  }
}

void OS_logNetworkInfo() {
  const NetworkInfo& n = networkInfo;
  // One line for the whole block: a block told again after a change is written whole,
  // not cut down to the rows that changed by the log's count of repeated lines.
  LOG_print(0,
            "\nNetwork:\n"
            "Hostname: %s\n"
            " IfaceNr: %d\n"
            " Adapter: %s\n"
            " Desc.  : %s\n"
            " MAC    : %s\n"
            " IP     : %s\n"
            " Subnet : %s\n"
            " Is DHCP: %d\n\n",
            n.hostName, n.ifaceNr, n.adapterName, n.description, n.macText, n.ip, n.mask,
            static_cast<int32_t>(n.dhcpEnabled));
}

void OS_registerNetworkVariables() {
  state.hooks.installVariable("LV_IpAddress", OS_getIpAddressVar);
  state.hooks.installVariable("LV_Subnet", OS_getSubnetVar);
  state.hooks.installVariable("LV_Gateway", OS_getGatewayVar);
  state.hooks.installVariable("LV_LocalHostName", OS_getHostNameVar);
}

// Reading the value asks for a fresh one: this call still hands out the stored address, and a
// later OS_refreshNetworkInfo updates it.
char* OS_getIpAddressVar(char* destination) {
  state.readRequest = 1;
  return copyVariable(destination, networkInfo.ip);
}

char* OS_getSubnetVar(char* destination) {
  state.readRequest = 1;
  return copyVariable(destination, networkInfo.mask);
}

char* OS_getGatewayVar(char* destination) {
  state.readRequest = 1;
  return copyVariable(destination, networkInfo.gateway);
}

// Asks for no reread, because a refresh does not touch the host name.
char* OS_getHostNameVar(char* destination) { return copyVariable(destination, networkInfo.hostName); }

char* OS_getEmptyVar(char* destination) { return copyVariable(destination, ""); }

const char* OS_getClientId() {
  // Made once and kept, as the random part could otherwise differ on each call.
  if (networkInfo.clientId[0] == '\0') {
    int parts[4] = {0, 0, 0, 0};
    std::sscanf(networkInfo.ip, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    std::snprintf(networkInfo.clientId, sizeof networkInfo.clientId, "%.2X%.2X%.2X%.2X_%.3d",
                  static_cast<unsigned>(parts[0]), static_cast<unsigned>(parts[1]), static_cast<unsigned>(parts[2]),
                  static_cast<unsigned>(parts[3]), std::rand() % 1000);
  }
  return networkInfo.clientId;
}

// 0 or less turns OS_refreshNetworkInfo off, even with a read request pending.
void OS_setNetworkRefreshPeriod(int32_t seconds) { state.refreshPeriod = seconds; }
int32_t OS_networkRefreshPeriod() { return state.refreshPeriod; }
void OS_requestNetworkRead() { state.readRequest = 1; }
void OS_setConfiguredIface(int32_t adapterNumber) { networkInfo.configuredIface = adapterNumber; }

void OS_resetNetwork() {
  state = NetworkState{};
  networkInfo = NetworkInfo{};
}
