// The page's files: the HMI folder without the program's own files, for the names
// pages, controllers and converted projects give.
#include "core/os_page_files.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/config_record.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/os_kept_records.h"
#include "core/str.h"

namespace fs = std::filesystem;

namespace {

std::mutex ownMutex;
std::vector<std::string> registeredOwnFiles;
std::function<void(std::vector<std::string>&)> ownFileSource;
thread_local int pageNameScopes = 0;

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// `folder` normalised with a '/' at its end.
std::string asFolder(const std::string& folder) {
  std::string f = OS_normalisedPath(folder);
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

bool below(const std::string& path, const std::string& folder, bool ignoreCase) {
  if (path.size() <= folder.size()) return false;
  const std::string head = path.substr(0, folder.size());
  return ignoreCase ? lowered(head) == lowered(folder) : head == folder;
}

std::string appPath(const std::string& name) {
  if (OS_isAbsolutePath(name.c_str())) return name;
  return std::string(OS_getAppFolder()) + name;
}

// True when the file `file` (another name of it: a hard link) is one of the
// configuration folder's (its keys, trust list, profile), as the web server
// tells them. Only a file with more than one name can be.
bool linkedIntoConfigFolder(const struct stat& file, const std::string& config) {
  if (file.st_nlink < 2 || config.empty()) return false;
  std::error_code ec;
  for (fs::directory_iterator it(config, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat own {};
    if (::lstat(it->path().c_str(), &own) == 0 && S_ISREG(own.st_mode) && own.st_dev == file.st_dev &&
        own.st_ino == file.st_ino)
      return true;
  }
  return false;
}

// The project folder whose links were told last.
std::string surveyedProject;
// A walk of a project stops after so many entries (a link to a whole disk is not walked).
constexpr size_t kSurveyEntriesMax = 50000;
constexpr int kLinkLinesMax = 32;

}  // namespace

void OS_setOwnFileNames(std::vector<std::string> names) {
  std::lock_guard lock(ownMutex);
  registeredOwnFiles = std::move(names);
}

void OS_setOwnFileSource(std::function<void(std::vector<std::string>&)> source) {
  std::lock_guard lock(ownMutex);
  ownFileSource = std::move(source);
}

std::vector<std::string> OS_ownFileNames() {
  std::vector<std::string> names;
  for (const char* name : {cfg.log_file, cfg.config_file, cfg.perco_file})
    if (name[0] != '\0') names.emplace_back(name);
  // The log's older generations.
  if (cfg.log_file[0] != '\0') LOG_addGenerationNames(cfg.log_file, names);
  std::function<void(std::vector<std::string>&)> source;
  {
    std::lock_guard lock(ownMutex);
    names.insert(names.end(), registeredOwnFiles.begin(), registeredOwnFiles.end());
    source = ownFileSource;
  }
  if (source) source(names);
  return names;
}

OsPageNames::OsPageNames() { ++pageNameScopes; }
OsPageNames::~OsPageNames() { --pageNameScopes; }
bool OS_pageNamesOnly() { return pageNameScopes > 0; }

std::string OS_normalisedPath(const std::string& path) {
  fs::path p(OS_toNativePath(path.c_str()));
  if (p.is_relative()) {
    std::error_code ec;
    p = fs::current_path(ec) / p;
  }
  std::string out = p.lexically_normal().generic_string();
  // A folder's own name ("/a/b/") and the folder ("/a/b") are one.
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string OS_resolvedPath(const std::string& path) {
  std::string normal = OS_normalisedPath(path);
  // As an open finds it: a part missing in this case is the entry of another case.
  struct stat info {};
  if (::lstat(normal.c_str(), &info) != 0) {
    const std::string matched = OS_matchPathCase(normal, true);
    if (!matched.empty()) normal = matched;
  }
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(fs::path(normal), ec);
  if (ec) return normal;
  std::string out = real.generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool OS_isOwnFile(const std::string& path) {
  const std::string normal = lowered(OS_normalisedPath(path));
  // The file a name leads to as the open finds it (links followed, case matched): an
  // own file reached by a link, or by another name of it, is the own file.
  const std::string real = OS_resolvedPath(path);
  const std::string resolved = lowered(real);
  struct stat file {};
  const bool exists = ::stat(real.c_str(), &file) == 0;
  const auto same = [&](const std::string& other) {
    struct stat own {};
    return exists && ::stat(other.c_str(), &own) == 0 && own.st_dev == file.st_dev && own.st_ino == file.st_ino;
  };
  for (const std::string& name : OS_ownFileNames()) {
    const std::string ownPath = OS_normalisedPath(appPath(name)), own = lowered(ownPath);
    // Also one not made yet, named through a link to the program's folder. Links are
    // followed without matching case (the names are compared in lower case), so the
    // many own names not made yet (older log files) search no folder at each open.
    std::error_code ec;
    const fs::path ownReal = fs::weakly_canonical(fs::path(ownPath), ec);
    const std::string ownResolved = lowered(ec ? ownPath : ownReal.generic_string());
    for (const std::string& candidate : {normal, resolved})
      if (candidate == own || candidate == own + ".bad" || candidate == ownResolved || candidate == ownResolved + ".bad")
        return true;
    if (same(ownPath) || same(ownPath + ".bad")) return true;
  }
  const std::string config = OS_getConfigFolder();
  if (config.empty()) return false;
  // An installed program works in its configuration folder: the project it placed
  // there is the project's, and only the own files above are private in it.
  const std::string resolvedConfig = lowered(OS_resolvedPath(config));
  const std::string hmi = OS_getHmiPath();
  std::vector<std::string> project;
  if (!hmi.empty()) {
    project = {lowered(OS_normalisedPath(hmi)), lowered(OS_resolvedPath(hmi))};
    if (project[1] != resolvedConfig && !below(project[1], resolvedConfig + "/", false)) project.clear();
  }
  const auto inProject = [&](const std::string& candidate) {
    return std::any_of(project.begin(), project.end(),
                       [&](const std::string& folder) { return below(candidate, folder + "/", false); });
  };
  for (const std::string& folder : {lowered(OS_normalisedPath(config)), resolvedConfig})
    for (const std::string& candidate : {normal, resolved})
      if (candidate == folder || (below(candidate, folder + "/", false) && !inProject(candidate))) return true;
  // Where the project is the folder itself, its files are no other names of private ones.
  const bool projectIsConfig = !project.empty() && project[1] == resolvedConfig;
  return exists && !projectIsConfig && linkedIntoConfigFolder(file, config);
}

bool OS_isPageSidePath(const std::string& path, const char* given) {
  const std::string normal = OS_normalisedPath(path);
  // By the name: inside the project folder. A link the project's owner put there
  // (a data folder on an SD card) is part of the project; what leads to the
  // program's own files or the configuration folder, through links too, is not,
  // nor a name the program makes beside a file for itself.
  const size_t slash = normal.rfind('/');
  const std::string_view base = std::string_view(normal).substr(slash == std::string::npos ? 0 : slash + 1);
  const bool inside = below(normal, asFolder(OS_getHmiPath()), false);
  if (inside && !OS_isTemporaryName(base) && !OS_isKeptRecordsName(base) && !OS_isOwnFile(normal)) return true;
  LOG_print(1, "File name refused, not one of the project's files: %s\n",
            (given != nullptr ? LOG_excerpt(given) : LOG_excerpt(path)).c_str());
  return false;
}

void OS_surveyProject() {
  const std::string hmi = OS_getHmiPath();
  if (hmi.empty() || hmi == surveyedProject) return;
  surveyedProject = hmi;
  const std::string project = OS_normalisedPath(hmi), resolvedProject = asFolder(OS_resolvedPath(project));
  std::vector<std::string> folders{project};
  int told = 0, untold = 0;
  size_t walked = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(project, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && walked < kSurveyEntriesMax; it.increment(ec), ++walked) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      folders.push_back(it->path().generic_string());
      continue;
    }
    if (!it->is_symlink(ec)) continue;
    const std::string link = it->path().generic_string(), leadsTo = OS_resolvedPath(link);
    // A linked folder's own files (a data folder on an SD card) are the project's.
    if (fs::is_directory(link, ec)) folders.push_back(link);
    if (below(leadsTo + "/", resolvedProject, false) || leadsTo + "/" == resolvedProject) continue;
    if (told++ < kLinkLinesMax)
      LOG_print(1, "Project link leads outside the project folder: %s -> %s\n",
                LOG_excerpt(link.substr(std::min(link.size(), project.size() + 1))).c_str(),
                LOG_excerpt(leadsTo).c_str());
    else
      ++untold;
  }
  if (untold > 0) LOG_print(1, "Project links leading outside the project folder not told: %d more\n", untold);
  for (const std::string& folder : folders) OS_takeOverKeptRecords(folder);
}

void OS_resetProjectSurvey() { surveyedProject.clear(); }

bool OS_localFileOfUrl(const char* url, std::string* path) {
  path->clear();
  if (url == nullptr || url[0] == '\0') return false;
  const bool drive = std::isalpha(static_cast<unsigned char>(url[0])) && url[1] == ':';
  if (strncasecmp(url, "file:", 5) != 0) {
    if (std::strchr(url + 1, ':') != nullptr && !drive) return false;
    *path = url;
    return true;
  }
  std::string p = url + 5;
  p.resize(std::min(p.find_first_of("?#"), p.size()));
  if (p.rfind("//", 0) == 0) {
    const size_t slash = p.find('/', 2);
    const std::string host = p.substr(2, slash != std::string::npos ? slash - 2 : std::string::npos);
    if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return true;
    p = slash != std::string::npos ? p.substr(slash) : std::string();
  }
  STR_urlDecode(p.data());
  p.resize(std::strlen(p.c_str()));
  // file:///C:/x names C:/x
  if (p.size() > 2 && p[0] == '/' && std::isalpha(static_cast<unsigned char>(p[1])) && p[2] == ':') p.erase(0, 1);
  *path = p;
  return true;
}
