#pragma once
// Helpers shared by the .cpp files of the file module; not for other modules.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/os_disk.h"
#include "core/os_files.h"

namespace os_files {

// '\' becomes '/', nothing else changes.
std::string slashed(std::string_view path);
// True when the native path names an existing folder (symbolic links followed).
bool isFolder(const std::string& native);
// The one open of the module: regular files only (a folder gives NULL with errno
// EISDIR, a device, pipe or socket with ENODEV, and nothing waits); a missing file
// is retried once with the case-insensitive match of its path. `opened` (optional)
// receives the path that was opened.
FILE* openNative(const std::string& native, const char* mode, std::string* opened = nullptr,
                 const OsOpenOptions& options = {});
// The same open giving the descriptor (-1 on failure, errno as above); `size`
// (optional) receives the file's length at the open.
int openNativeDescriptor(const std::string& native, const char* mode, std::string* opened,
                         const OsOpenOptions& options, int64_t* size);
// The native folder to list for `native`, matched ignoring case when it is
// missing; empty when there is none.
std::string folderToList(const std::string& native);
// Windows wildcard match ('*', '?'), ASCII case ignored; "*.*" matches every name.
bool wildcardMatch(std::string_view pattern, std::string_view name);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Copies one file by native paths; false when it could not be read or written.
// With a batch, the copy is put on the disk with the batch's other files.
bool copyNativeFile(const std::string& source, const std::string& destination, OsReplacementBatch* batch = nullptr,
                    bool replaceExisting = true);
// The line of a copy that failed.
void logCopyFailure(const std::string& destination, int error);

// Writes the file's data to the disk; a file system that cannot sync counts as done.
bool syncDescriptor(int fd);
// Takes (F_RDLCK, F_WRLCK) or gives up (F_UNLCK) the lock of the whole open file:
// one that belongs to the open file, not to the process, never waited for.
int lockWhole(int fd, short type);
// Hex digits of a name no other process makes (random once a process, then counted).
constexpr size_t kRandomDigits = 16;
std::string randomDigits();
// A name beside `target` no other process makes, ".<name>.lumaview-<digits><ending>"
// (the name cut to fit), and whether `name` is one of them.
std::string besideName(const std::string& target, std::string_view ending);
bool isBesideName(std::string_view name, std::string_view ending);
// The temporary of a save of `target`, beside it; and the removal of those in
// `folder` whose writers are gone (a folder is looked through once a run).
std::string temporaryName(const std::string& target);
void removeLeftTemporaries(const std::string& folder);

// Back to program start; one per .cpp file that holds state.
void resetFolders();
void resetListings();
void resetWorkingFolder();
void resetText();

}  // namespace os_files
