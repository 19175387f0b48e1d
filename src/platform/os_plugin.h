#pragma once
// Loading the optional plug-in libraries that an installation may put into the
// application folder, and the port test of the external web server.
//
// A library is loaded only from an absolute path, and only when it is a regular
// file owned by the user running the program or by root that no one else may
// write: whoever can change a library runs code as this program.
#include <cstdint>
#include <string>

enum class PluginLoad { Loaded, Missing, Refused, Failed };

// Loads the library at `path`. On anything but Loaded the handle is null and
// `why` says what kept it out.
void* OS_loadPluginLibrary(const char* path, PluginLoad* result, std::string* why);
// An entry point of a loaded library, or null.
void* OS_pluginEntry(void* library, const char* name);
void OS_unloadPluginLibrary(void* library);

// 0 when a TCP socket can be bound to the port on any address, else the socket
// error (Winsock numbers, 10048 for a port in use); -1 when no socket was had.
int32_t EXT_isPortFree(uint16_t port);
