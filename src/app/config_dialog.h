#pragma once
// The Configuration dialog: the operator enters the start page as host and path,
// or as a full URL in the path field.
#include <cstdint>
#include <string>

// Runs the dialog (on the window thread; a call from the worker waits for it).
// 1 when the operator confirmed a valid entry (the new start page is requested),
// 0 when cancelled, when there is no main window, or when the window closes.
int32_t CFG_runConfigDialog();

// Splits a stored start page into the two fields: "http://" pages give host and
// path, anything else goes whole into the path. False when a field had to be cut.
bool CFG_splitStartUrl(char host[128], char path[260], const char* url);

// True when the text names a URL: a scheme, "://" and a host (an IPv6 literal in
// brackets counts for http and https).
bool CFG_isValidUrl(const std::u16string& text);

// The result of checking what the operator entered.
enum class ConfigEntry { Accepted, InvalidUrl };
// Checks host and path as the dialog does on OK; on acceptance `startPage` is the
// new start page (UTF-8). On InvalidUrl `startPage` is the refused URL.
ConfigEntry CFG_checkConfigEntry(const std::u16string& host, const std::u16string& path, std::string& startPage);
