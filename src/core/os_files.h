#pragma once
// Files and folders by UTF-8 path, the folders relative names resolve against, the
// working folder chosen at start, text conversion at the system boundary and two
// small time functions.
//
// Paths are '/'-separated inside the program; '\' from page data and settings is
// accepted and mapped, and a drive prefix ("C:\...") maps to a configurable root.
// Projects made on Windows mix the case of names: when an open fails because the
// file is missing, each part of the path is matched once more ignoring (ASCII) case.
//
// Result buffers (the made HMI path, the listing entry, the file list) belong to the
// calling thread and are overwritten by its next call: copy a result before that.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t OS_MAX_PATH = 260;
constexpr size_t OS_HMI_PATH_BUFFER_SIZE = 256;
constexpr size_t OS_FIND_NAME_SIZE = 255;
constexpr size_t OS_SERVER_TEXT_SIZE = 8191;
constexpr int32_t OS_DEFAULT_SERVER_CODE_PAGE = 1252;
// Answer of OS_prepareWorkingFolder when it moved the working folder.
constexpr int32_t OS_WORKING_FOLDER_MOVED = 26;

// ---------------------------------------------------------------- folders

// Application folder: empty at start, else always ends with '/'. A folder of 259
// characters or more is ignored.
void OS_setAppFolder(const char* folder);
const char* OS_getAppFolder();
// HMI path (local page files): an absolute name replaces it, a relative one is
// appended; ends with '/' when not empty. Logs "Set HMI path [%s]".
void OS_setHmiPath(const char* folder);
const char* OS_getHmiPath();
// Folder of the current start page (e.g. "project1/"), owned by the view manager.
void OS_setPageFolder(const char* folder);
const char* OS_getPageFolder();
// Root that a drive prefix "X:" maps to; "/" at start, always ends with '/'.
void OS_setDriveRoot(const char* root);
const char* OS_getDriveRoot();

// The web server marks its thread as its first action. Names resolved on that
// thread stay inside the HMI path: no "..", no absolute name, no "file://".
void OS_setWebServerThread(int32_t mark);
int32_t OS_isWebServerThread();

// ---------------------------------------------------------------- paths and opens

// True for "/x", "\x" and "C:..." names.
bool OS_isAbsolutePath(const char* name);
// The path the system sees: '\' becomes '/', a drive prefix becomes the drive root.
std::string OS_toNativePath(const char* path);
// `native` with every part that does not exist replaced by an existing entry whose
// name differs only in case (the first in byte order). When a part has no match the
// answer is empty, except for the last part with `lastMayBeMissing` (a file about
// to be created), which is then kept as given.
std::string OS_matchPathCase(const std::string& native, bool lastMayBeMissing);
// The Windows error code (2 file not found, 5 access denied, ...) for an errno value.
int32_t OS_winErrorFromErrno(int error);

// How a file is opened beyond its fopen mode.
struct OsOpenOptions {
  // False: a link as the last part of the path is refused (errno ELOOP).
  bool followLinks = true;
  // Permission bits of a file the open creates (before the umask).
  int createMode = 0666;
};

// What reading a whole small file came to.
// Held: another process holds the file's write lock (a save in place under way,
// or a stopped instance in the middle of one); nothing was read.
enum class OsReadResult { Ok, Missing, NotRegular, TooLarge, Failed, Held };
// Files the program reads whole (settings, shortcuts) are refused above this size.
constexpr size_t OS_SMALL_FILE_MAX = 4u << 20;

// Application folder + name, or the absolute name unchanged; empty when too long.
void OS_makeAppPath(char* destination, const char* name);
// Opens name relative to the application folder (absolute names unchanged).
FILE* OS_fopenAppRelative(const char* name, const char* mode);
// Opens a UTF-8 path; NULL for an empty path, a folder, anything but a regular
// file (a device or pipe: errno ENODEV) or on failure. Never waits for a pipe.
FILE* OS_fopenUtf8(const char* path, const char* mode);
FILE* OS_fopenWith(const char* path, const char* mode, const OsOpenOptions& options);
// Reads a whole regular file of at most `maxBytes` into `content` (emptied unless Ok).
OsReadResult OS_readSmallFile(const char* path, size_t maxBytes, std::string* content);
// "missing", "not a regular file", "too large", "not readable", "held by another
// process" ("read" for Ok).
const char* OS_readResultText(OsReadResult result);
// Opens a page-side name or "file://" URL read-only ("rb"): HMI path, page folder
// (not on the web-server thread) and name.
FILE* OS_openHmiFile(const char* name);
// The same open giving the read-only descriptor (close it with close()), -1 on
// failure; `size` (optional) receives the length the open saw.
int OS_openHmiDescriptor(const char* name, int64_t* size);
// Size of the file a stream just opened for reading reads from, asked of the
// file itself (no seeks); -1 when it cannot be told.
int64_t OS_openedFileSize(FILE* file);
// Files below one folder (the web server's document folder). A folder handle
// stays valid while the folder is renamed; -1 when it cannot be opened.
int OS_openFolder(const char* path);
// What an open below a folder found.
struct OsBelowInfo {
  bool isFolder;
  bool isRegular;
  int64_t size;
  uint64_t device;
  uint64_t inode;
};
// Opens `relative` read-only below `folder` (a handle of OS_openFolder). Links are
// followed only while they stay below the folder; "..", absolute names and links
// that leave it fail with errno EXDEV (ELOOP for a loop). A missing part is
// matched once more ignoring case. Never waits for a pipe. Answers the descriptor
// (a folder too) or -1; `info` receives what the open found.
int OS_openBelow(int folder, const char* relative, OsBelowInfo* info);
// Identity of an existing file (links followed); false when it cannot be told.
bool OS_fileIdentity(const char* path, uint64_t* device, uint64_t* inode);
// The same for an open stream.
bool OS_streamIdentity(FILE* stream, uint64_t* device, uint64_t* inode);
// Plain descriptor I/O for the above: bytes read (0 at the end) or -1; pread reads
// at an offset without moving the position.
int64_t OS_readDescriptor(int fd, void* buffer, int64_t size);
int64_t OS_preadDescriptor(int fd, void* buffer, int64_t size, int64_t offset);
void OS_closeDescriptor(int fd);
// Makes a page-side name absolute into the thread's path buffer (OS_hmiPathResult);
// answers its length, 0 (and an empty buffer) when too long or refused.
int32_t OS_makeHmiPath(const char* name);
const char* OS_hmiPathResult();

// ---------------------------------------------------------------- listings

// Entry attributes (the values of the Windows listing interface).
constexpr uint32_t CORVA_ATTR_READONLY = 0x1;
constexpr uint32_t CORVA_ATTR_HIDDEN = 0x2;
constexpr uint32_t CORVA_ATTR_DIRECTORY = 0x10;
constexpr uint32_t CORVA_ATTR_NORMAL = 0x80;

// The current entry of the calling thread's listing. Hidden means a name that
// begins with '.'; "." and ".." are never listed.
struct CorvaFindData {
  uint32_t attributes;
  int64_t modified;  // seconds since 1970
  uint64_t size;
  char name[OS_FIND_NAME_SIZE];  // UTF-8, at most 254 bytes
};

// A listing handle; 0 is "none". Handles belong to the thread that made them.
using CorvaFindHandle = int32_t;
constexpr CorvaFindHandle CORVA_NO_LISTING = 0;

// Patterns are a folder and a name with '*' and '?' (case ignored, "*.*" is "*");
// entries come in name order. `isFolder` (optional) receives 1 for a folder.
CorvaFindHandle Corva_findFirstFile(const char* pattern, int32_t* isFolder = nullptr);
int32_t Corva_findNextFile(CorvaFindHandle handle, int32_t* isFolder = nullptr);
// The same with the thread's internal listing; a new one ends the previous.
int32_t Corva_findFirst(const char* pattern, int32_t* isFolder = nullptr);
int32_t Corva_findNext(int32_t* isFolder = nullptr);
// Ends a listing: clears the entry record and closes the handle.
void Corva_findClose(CorvaFindHandle handle);
void Corva_findEnd();
const CorvaFindData& Corva_findData();
const char* Corva_findName();

// ---------------------------------------------------------------- files and folders

// 1 on success; 0 for a NULL or empty path or on failure (logged).
int32_t Corva_deleteFile(const char* path);
// Copies a file, overwriting the destination; 1 or 0.
int32_t Corva_copyFile(const char* source, const char* destination);
// Moves or renames a file or folder without overwriting; 1 or 0.
int32_t Corva_moveFile(const char* source, const char* destination);
// Copies a folder with everything below it (names beginning with '.' skipped).
// The optional counts receive the number of files found and copied.
void Corva_copyFolder(const char* source, const char* destination, int32_t* toCopy = nullptr,
                      int32_t* copied = nullptr);
void Corva_copyTree(const char* source, const char* destination, int32_t* toCopy = nullptr,
                    int32_t* copied = nullptr);
// Creates the missing folders of a path; the part after the last separator names a
// file and is not created. Always 0.
int32_t Corva_createPath(const char* path);
// destination (256 bytes) := folder, '/' when needed, name. 1 when joined; 0 for a
// NULL argument or a path past 255 characters (destination emptied, logged), never a cut one.
constexpr size_t CORVA_JOINED_PATH_MAX = 255;
int32_t Corva_joinPath(char* destination, const char* folder, const char* name);
// Creates every folder of the first `count` characters of the path; 0 or the
// Windows error code of the first folder that cannot be created.
int32_t OS_createDirectories(const char* path, int32_t count);
// Makes sure a writable file exists (creating its folders when needed); nonzero
// on success, 0 for a read-only file or a folder.
int32_t OS_createFile(const char* path);
// The very file a call made (its path as opened, its device and number): a failure
// afterwards removes that file, never another one stored under its name since.
struct OsMadeFile {
  std::string path;  // empty: the call made no file (one was there)
  uint64_t device = 0;
  uint64_t inode = 0;
};
// OS_createFile telling in `made` whether it made the file (no file of the name was
// there; one made by another writer meanwhile is opened, not made).
int32_t OS_createFile(const char* path, OsMadeFile* made);
// Removes the file `made` names when its path still leads to that very file and the
// file is still empty (nothing was stored in it); true when removed. `made` is
// cleared.
bool OS_removeMadeFile(OsMadeFile& made);
// Names of the files (no folders, no hidden files) matching folder + pattern,
// separated by '\n'; "" when nothing matches. An empty pattern means "*".
const char* OS_listFiles(const char* folder, const char* pattern);
// Copies every file (not the folders) of the source folder into the destination
// folder, overwriting; answers the number copied, -1 when memory ran out.
int32_t OS_copyFolderFiles(const char* destination, const char* source);
// Replaces the '*' of the pattern's file name (room for 260 characters) by one more
// than the highest number among the matching files (1 when none); answers the new
// length, 0 when nothing could be done.
int32_t OS_nextNumberedFileName(char* pattern);
// The same, and the file of the name made empty (with its folders) where no file
// or folder has the name: a number another writer took between the listing and the
// making is passed over for the next one, so that no two writers share a number.
// `made` (optional) receives the file made. Answers the new length, 0 (the pattern
// unchanged) when no file could be made.
int32_t OS_makeNumberedFile(char* pattern, OsMadeFile* made);

// ---------------------------------------------------------------- working folder

// Services of later modules that this module calls; each has a safe default.
struct OsHooks {
  // Unpacks a zip archive into a folder; answers the number of entries written
  // (default: nothing, 0).
  int32_t (*extractArchive)(const char* archive, const char* folder);
  // Stores one entry of the copyright list as the CO of that name (default: nothing).
  void (*storeCopyrightEntry)(const char* coName, const char* text);
};
OsHooks& OS_hooks();

// Base of the user's configuration (the roaming application data): the override
// when set, else $XDG_CONFIG_HOME, else $HOME/.config; empty when none is known.
void OS_setAppDataFolder(const char* folder);
std::string OS_getAppDataFolder();
// The program's own configuration folder: app data + "/Corvane/Lumaview"; empty
// when the app data folder is unknown.
std::string OS_getConfigFolder();
// Folders of installed programs (not writable by the user); a working folder below
// one of them moves to the configuration folder. Default /usr, /usr/local, /opt.
void OS_setInstallPrefixes(const std::vector<std::string>& prefixes);

// Loads "copyright_files.txt" of the application folder into the COs
// "LV_copyright_files[n]"; answers the number of entries.
int32_t OS_loadCopyrightFiles();
// Chooses the working folder (current folder or program folder, by the profile
// value cwd_en) and makes it the application folder.
void OS_selectWorkingFolder();
// folder (in and out, 260 bytes): an installed program works in the configuration
// folder, prepared on first start; answers OS_WORKING_FOLDER_MOVED when replaced.
int32_t OS_prepareWorkingFolder(char* folder);

// Folders, drive root, code page, overrides and hooks back to program start (tests).
void OS_resetFiles();

// ---------------------------------------------------------------- time

// The current local time broken down, in the calling thread's result area.
const std::tm* OS_localTimeNow();
// Milliseconds since 1 January 1970 UTC.
int64_t OS_timeMs();

// ---------------------------------------------------------------- text conversion
// "Wide" texts are UTF-16 as on the system this program came from.

// An empty or invalid text gives an empty string; invalid UTF-8 is reported.
std::u16string OS_utf8ToWide(const char* text);
// Length of the well-formed UTF-8 sequence at text[at] and its code point; 0 when
// the bytes there are none (a stray or cut byte, an overlong form, a surrogate).
size_t OS_utf8SequenceAt(std::string_view text, size_t at, uint32_t* codePoint);
// At most size - 1 bytes of whole characters, terminated; returns destination.
char* OS_wideToUtf8(char* destination, std::u16string_view wide, size_t size);
// The same in the ANSI code page (Windows-1252 here, '?' for what it lacks);
// answers the byte count.
int32_t OS_wideToAnsi(char* destination, std::u16string_view wide, size_t size);
// Code page of 8-bit texts from servers and CoDeSys files (1252 at start; 0 is the
// ANSI code page).
void OS_setServerCodePage(int32_t codePage);
int32_t OS_getServerCodePage();
// Converts a server text; answers the length in UTF-16 units.
int32_t OS_serverTextToWide(std::u16string& out, const char* text);
// destination of OS_SERVER_TEXT_SIZE bytes; answers the UTF-8 length.
int32_t OS_serverTextToUtf8(char* destination, const char* text);
// Logs "Error: %s\n" without a trailing line break of the message.
void OS_logWideError(std::u16string_view message);
