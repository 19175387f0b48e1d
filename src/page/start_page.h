#pragma once
// Start-page loading: check and resolve the start name, fetch and analyse the page,
// react to what the analysis found (VNC, redirect, login, CoDeSys, error), apply the
// page's applet parameters and open the first page file. Also the request URLs of
// the current server. Main worker thread.
#include <cstdint>

// Failure classes of LV_Config_Error.
constexpr int32_t LV_CONFIG_OK = 0;
constexpr int32_t LV_CONFIG_CONNECTION = 1;
constexpr int32_t LV_CONFIG_NOT_FOUND = 2;
constexpr int32_t LV_CONFIG_INVALID = 5;

// The error page is shown this many times, 500 ms each.
constexpr int32_t VM_ERROR_PAGE_REPEATS = 6;
// The error page with `secondLine` (a URL or page name) below the text, shown
// VM_ERROR_PAGE_REPEATS times 500 ms or until the page run stops.
void VM_showErrorPage(const char* text, const char* secondLine);

// The page run rests `ms` without a page, serving what other threads hand over (the
// web server's commands, library calls); false when it was cut short because the
// program ends or another page was asked for meanwhile.
bool VM_restServing(int64_t ms);
// The start page's controller did not answer what the page cannot go on without (its
// first call, its symbol file): the page is loaded again once a busy answer's wait
// (429, 503: its Retry-After, else 5 s) or, after any other failure, 10 s have passed,
// as the start page itself is loaded again. Always 0 (the load did not end in a page).
int32_t VM_loadAgainLater(int32_t status, const char* url, const char* what);
// Whether an HTTP status is a server's busy answer (429, 503).
bool VM_isBusyStatus(int32_t status);

// `name` is a buffer of VM_PAGE_NAME_SIZE bytes (pageName): URLs are split in place.
int32_t loadHtmlFile(char* name);
char* VM_resolveStartName(char* name, int32_t apply);
int32_t VM_loadHtmlPage(char* url, char* file);
int32_t VM_makeServerUrl(char* dst, uint32_t dstSize, const char* folder, const char* name, int32_t raw);
int32_t VM_makeRequestUrl(char* dst, uint32_t dstSize, const char* folder, const char* name);
int32_t VM_percentEncode(char* dst, const char* src);
void VM_setServerBase(const char* url);
// The failure class as the system variable LV_Config_Error shows it.
void VM_setConfigError(int32_t code);
int32_t VM_configError();
