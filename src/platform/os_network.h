#pragma once
// What the program knows about the machine's network: the host name and the
// address data of one adapter (shown by the system variables LV_IpAddress,
// LV_Subnet, LV_Gateway and LV_LocalHostName and written to the log), refreshed
// from the main cycle, and the client identifier built from the IP address.
//
// Adapters are the machine's interfaces except loopback: those with an IPv4
// address first, then the others, each group in interface-index order; adapter 0
// is the first of them. Addresses come from getifaddrs and
// netlink, the default gateway from /proc/net/route, so the data always belongs
// to the network namespace of the caller.
#include <cstdint>
#include <string>
#include <vector>

struct NetworkInfo {
  int32_t ifaceNr;
  char hostName[128];
  char adapterName[256];
  char description[128];
  char ip[30];
  char mask[30];
  char gateway[30];
  char wins[30];
  char macText[30];
  uint8_t mac[34];
  int32_t macLength;
  uint32_t dhcpEnabled;
  uint32_t ipChanged;
  char clientId[48];
  int32_t configuredIface;
};

// The one record; read by the worker and the web-server thread without a lock
// (its texts are short and written in place).
extern NetworkInfo networkInfo;

// One adapter as the system reports it.
struct NetAdapter {
  std::string name;
  std::string description;       // the driver's name, else the interface name
  std::vector<std::string> ips;  // dotted IPv4 addresses, first one first
  std::vector<std::string> masks;
  std::string gateway;  // default gateway through this adapter, "" when none
  std::vector<uint8_t> mac;
  bool dynamicAddress;  // the first address has a lease (DHCP)
};

// A system-variable value callback: copies the value into `destination` and
// answers the position just behind the copied terminator.
using OsVariableCopy = char* (*)(char* destination);

// Services of later modules; each has a safe default.
struct NetworkHooks {
  // Lists the adapters (default: the system's). Answers 0, or an error code.
  int32_t (*listAdapters)(std::vector<NetAdapter>& out);
  // Installs the value callback of a system variable (default: nothing; the
  // system-variable table registers itself later).
  void (*installVariable)(const char* name, OsVariableCopy copy);
};
NetworkHooks& OS_networkHooks();

// Start-up: host name, adapter 0, the network block in the log, the variables.
void OS_loadNetworkSettings();
// Fills `info` from the adapter of that number (below 1: the first). 0 when the
// adapter has a 6-byte hardware address; -1 otherwise or when it does not exist
// (its texts are then emptied); the lister's error code when listing failed.
int32_t OS_readAdapterInfo(NetworkInfo& info, int32_t adapterNumber);
// Main-cycle service: re-reads the configured adapter when the refresh period has
// passed (one second while a page reads an address variable).
void OS_refreshNetworkInfo();
void OS_logNetworkInfo();
void OS_registerNetworkVariables();

char* OS_getIpAddressVar(char* destination);
char* OS_getSubnetVar(char* destination);
char* OS_getGatewayVar(char* destination);
char* OS_getHostNameVar(char* destination);
char* OS_getEmptyVar(char* destination);

// "C0A80164_042" for 192.168.1.100: the four address bytes in hex and a random
// number below 1000; made once and again after the IP address changed.
const char* OS_getClientId();

// Refresh period in seconds (0 or less: no refresh after start); default 30.
void OS_setNetworkRefreshPeriod(int32_t seconds);
int32_t OS_networkRefreshPeriod();
// Raises the read-request flag: the next refresh comes after one second.
void OS_requestNetworkRead();
// The adapter the refresh reads (set by the configuration variables).
void OS_setConfiguredIface(int32_t adapterNumber);

// The system's adapters (the default lister).
int32_t OS_listSystemAdapters(std::vector<NetAdapter>& out);

// True when a connection to this IPv4 address stays on this machine: 0.0.0.0/8
// and 127.0.0.0/8 (whatever spelling was resolved to them) and every address of
// its interfaces.
bool OS_isThisHostIpv4(const uint8_t address[4]);

// Back to program start (tests).
void OS_resetNetwork();
