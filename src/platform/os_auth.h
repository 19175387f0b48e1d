#pragma once
// The Basic authorization texts that the HTTP client sends after the operator
// entered credentials for a server or a proxy.
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t OS_AUTH_TEXT_SIZE = 1024;

// Marks of `optionBits`: credentials are waiting to be sent.
namespace option_bits {
constexpr uint32_t ServerCredentialsPending = 0x400000;
constexpr uint32_t ProxyCredentialsPending = 0x800000;
}  // namespace option_bits

// Builds "Basic " + base64(user ":" password) (ANSI code page) for the server
// (proxy 0) or the proxy and raises that target's pending mark; with `keep` stores
// the credentials (UTF-8, at most 39 bytes each) in http_user/http_pass or
// proxy_user/proxy_pass. Credentials too long for the text leave it empty and
// are still stored.
void OS_setBasicAuth(std::u16string_view user, std::u16string_view password, int32_t proxy, bool keep = true);

// Copies the authorization text of the target (proxy 0: server) into
// `destination`; answers its length.
size_t OS_copyAuthorization(int32_t proxy, char* destination, size_t size);
void OS_clearAuthorization(int32_t proxy);
// Replaces the authorization text of the target (a Digest value, a login page's value).
void OS_setAuthorization(int32_t proxy, const char* text);
// Fills the buffer from the system's random source; false when it failed.
bool OS_randomBytes(void* buffer, size_t length);
