#pragma once
// Files that pages, controllers and converted projects name: they stay among the
// page's files. The HMI folder (the page folder lies inside it) and the RAM disk
// hold those; the program's own files (its settings, log, lists and keys) are never
// among them, wherever they lie.
//
// The openers of such names (value sources, pictures, language tables) hold an
// OsPageNames scope around their open; the file layer then opens a local file only
// where OS_isPageSidePath allows, after every "file://" is taken off and the name is
// joined as the open would join it. RAM-disk files and a server's files are no
// local files and are not touched.
#include <functional>
#include <string>
#include <vector>

// The program's own files besides those the settings name (log, configuration
// variables, persistent values): names relative to the application folder, as the
// start-up registers them.
void OS_setOwnFileNames(std::vector<std::string> names);
// Own files named elsewhere (the tunnel agent's settings name its log and relays
// files): asked for them at each OS_ownFileNames.
void OS_setOwnFileSource(std::function<void(std::vector<std::string>&)> source);
// Every own file name: the settings' three that are set, the registered ones, then
// the source's. The one list of the page-name check and the web server.
std::vector<std::string> OS_ownFileNames();

// While one lives on a thread, local opens of the file layer there are held to the
// page's files. Scopes nest.
class OsPageNames {
 public:
  OsPageNames();
  ~OsPageNames();
  OsPageNames(const OsPageNames&) = delete;
  OsPageNames& operator=(const OsPageNames&) = delete;
};
bool OS_pageNamesOnly();

// `path` (absolute, or relative to the working folder) with "." and ".." parts
// taken out, absolute, '/'-separated, a drive prefix mapped as the opens map it.
std::string OS_normalisedPath(const std::string& path);
// OS_normalisedPath with the links of its existing part followed (a missing rest
// joined to it as named), parts of another case matched as an open matches them.
std::string OS_resolvedPath(const std::string& path);
// One of the program's own files (by its name or by the file its links lead to), or a file of the configuration folder (keys,
// trust list) but of a project in it (an installed program works there): compared ignoring case, as a failed open
// matches names.
bool OS_isOwnFile(const std::string& path);
// A local path among the page's files: inside the HMI folder by its name, none of
// the own files nor the configuration folder's (by the file a link, or another name
// of it, leads to), and no name the program makes beside a file for itself. A link
// the project's owner put into the project (a data folder on an SD card) is part of
// it. A refusal is logged once per call with `given`, the name as the page gave it.
bool OS_isPageSidePath(const std::string& path, const char* given);

// Once per project folder (the HMI folder, when it changes): a line for each link
// in it that leads outside it, and the records kept by an earlier run in its folders
// (linked ones too) taken over.
void OS_surveyProject();
// Forgets the project surveyed (tests).
void OS_resetProjectSurvey();

// The local file that a URL or path handed to the desktop's opener names: a
// "file:" URL as the opener reads it (a host other than "localhost" names no local
// file here, escapes are decoded once, a query or fragment is no part of it), or a
// name without a scheme. False for another scheme, which names no local file; true
// with an empty `path` for a file URL that names nothing usable.
bool OS_localFileOfUrl(const char* url, std::string* path);
