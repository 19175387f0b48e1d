#pragma once
// Server texts and addresses, and the escapers of request paths, CGI arguments
// and values. A text is escaped whole or not at all: an in-place escaper whose
// result would not fit the caller's buffer leaves the text as it was and answers
// null, so that no cut or changed text is ever sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os_socket.h"

// The current server as given (host[:port], at most 127 characters) and its numeric
// form (a.b.c.d[:port] or [v6][:port]).
constexpr int SRVR_HOST_TEXT_SIZE = 128;
constexpr int SRVR_NUMERIC_HOST_SIZE = 48;
extern char hostText[SRVR_HOST_TEXT_SIZE];
extern char numericHost[SRVR_NUMERIC_HOST_SIZE];
// The server's host text: hostText, else numericHost.
const char* SRVR_currentHostText();
// The server's address text: hostText when it is an IPv6 literal, else numericHost.
const char* SRVR_currentAddressText();

// An IPv4 address of all ones: none.
constexpr uint32_t SRVR_NO_ADDRESS = 0xFFFFFFFFu;

// 6 for an IPv6 literal, 4 for an IPv4 literal, else SRVR_resolveHost (any family).
// `address` receives 4 or 16 bytes in network order.
int SRVR_parseHost(const char* text, uint8_t address[16]);
// The host (and port) part of a URL, as the log names a controller.
std::string SRVR_urlHost(std::string_view url);
// 4, 6 or 0. Resolver failures and names without an address are logged.
int SRVR_resolveHost(const char* name, uint8_t address[16], int family);
// host, host:port, [v6] or [v6]:port: 4, 6 or 0; the port only when one is given.
int SRVR_parseHostPort(const char* text, uint8_t address[16], uint16_t* port);
// The IPv4 address (network order as in memory), 0 for IPv6, SRVR_NO_ADDRESS on failure;
// the numeric text (48 bytes) when `numeric` is given.
uint32_t SRVR_resolveHostText(char* numeric, const char* host);
// An IPv4 literal or a name resolved as IPv4; SRVR_NO_ADDRESS when none.
uint32_t SRVR_ipv4FromText(const char* text);
// IPv4 host[:port] into an address (0 when none) and a port (left alone without one).
void SRVR_parseIpv4HostPort(const char* text, uint32_t* address, uint16_t* port);
// "a.b.c.d:port" or "v6:port" into a 60-byte buffer; null for another family.
char* SRVR_formatSockAddr(const OsSockAddr& address, char* buffer);
// Keeps the host text (a null or over-long text empties it); forgets the
// Authorization unless a login is in progress.
void SRVR_setHostText(const char* text);

// With the CGI escape option off (or a text beginning "cgi-bin/") only blanks change,
// to '+'; with it on '%', '/', backslash, '=', '?', '&', ';', '#' (and '+' unless keepPlus),
// blanks and the bytes outside 32..126 are percent-escaped.
std::string SRVR_escapedCgiArg(std::string_view text, int keepPlus, int spacesOnly);
// '%', '/', backslash, '=', '?', '&', '+', '#' and the bytes outside 32..126 escaped, blanks as '+'.
std::string SRVR_escapedValue(std::string_view text);
// What would change a query argument escaped ('%', '&', '#', '=', '+' and the bytes
// outside 32..126), blanks as '+'.
std::string SRVR_escapedQueryArg(std::string_view text);
// In place in a buffer of `size` bytes: the text, or null when the escaped text would not fit.
char* SRVR_escapeChar(char* text, size_t size, char c);
char* SRVR_escapeNonPrintable(char* text, size_t size);
char* SRVR_escapeCgiArgs(char* text, size_t size, int keepPlus, int spacesOnly);
char* SRVR_escapeValue(char* text, size_t size);
