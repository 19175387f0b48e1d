// Static files: the request path decoded once and confined to the HMI folder, the
// program's own files and the RAM disk's spools kept back, the folder redirect,
// and the file streamed from the RAM disk or the HMI folder.
#include "remote/web_files.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "remote/web_hooks.h"
#include "remote/web_reply.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kOwnFilesRefreshMs = 1000;
constexpr const char* kTunnelSettings = "OxaAgent.ini.txt";

struct FileIdentity {
  uint64_t device;
  uint64_t inode;
};

// What the file module keeps between requests (server thread only).
struct FilesState {
  char defaultDocument[WEB_PATH_SIZE] = "index.html";
  // The HMI folder as opened, and its handle.
  std::string folderText;
  int folder = -1;
  // The own files: names below the HMI folder (lower case) and identities.
  bool ownFilesKnown = false;
  int64_t ownFilesTick = 0;
  std::string ownFilesFolder;
  std::vector<std::string> ownNames;
  std::vector<std::string> ownPrefixes;  // folders whose content is private
  std::vector<FileIdentity> ownIdentities;
  int64_t longestCopySeconds = 0;
};
FilesState files;

int64_t readFile(WebFile& f, char* buffer, int64_t count) {
  if (f.ram.open()) return RD_readerRead(f.ram, buffer, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
  return OS_readDescriptor(f.fd, buffer, count);
}

void closeFile(WebFile& f) {
  RD_closeReader(f.ram);
  OS_closeDescriptor(f.fd);
  f = WebFile{};
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string hmiFolder() {
  std::string folder = OS_getHmiPath();
  return folder.empty() ? std::string(".") : folder;
}

int documentFolder() {
  std::string folder = hmiFolder();
  if (files.folder < 0 || folder != files.folderText) {
    OS_closeDescriptor(files.folder);
    files.folder = OS_openFolder(OS_toNativePath(folder.c_str()).c_str());
    files.folderText = folder;
  }
  return files.folder;
}

fs::path absoluteOf(const std::string& appFolder, const std::string& name) {
  std::string native = OS_toNativePath(name.c_str());
  fs::path p = OS_isAbsolutePath(name.c_str()) ? fs::path(native) : fs::path(appFolder) / native;
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? p.lexically_normal() : canonical;
}

// The part of `path` below `folder` in lower case, or empty when it is not below it.
std::string below(const fs::path& folder, const fs::path& path) {
  std::string f = folder.generic_string(), p = path.generic_string();
  if (!f.empty() && f.back() != '/') f += '/';
  if (p.size() <= f.size() || lower(p.substr(0, f.size())) != lower(f)) return std::string();
  return lower(p.substr(f.size()));
}

void remember(const std::string& path) {
  FileIdentity id{};
  if (OS_fileIdentity(path.c_str(), &id.device, &id.inode)) files.ownIdentities.push_back(id);
}

// The own files are looked up again at most once a second: names and files come
// and go (a settings file's ".bad" copy, a log made later, a new agent setting).
void refreshOwnFiles() {
  int64_t now = CLK_tickMs();
  std::string folderText = hmiFolder();
  if (files.ownFilesKnown && now >= files.ownFilesTick && now - files.ownFilesTick < kOwnFilesRefreshMs &&
      folderText == files.ownFilesFolder)
    return;
  files.ownFilesKnown = true;
  files.ownFilesTick = now;
  files.ownFilesFolder = folderText;
  files.ownNames.clear();
  files.ownPrefixes.clear();
  files.ownIdentities.clear();
  std::string appFolder = OS_getAppFolder();
  std::error_code ec;
  if (appFolder.empty()) appFolder = fs::current_path(ec).string() + "/";
  std::vector<std::string> names{kTunnelSettings};
  // The program's one list of its own files (with the tunnel agent's log and relays files).
  WEB_hooks().ownFiles(names);
  for (size_t i = 0, n = names.size(); i < n; ++i) names.push_back(names[i] + ".bad");
  fs::path folder = absoluteOf(appFolder, folderText);
  for (const std::string& name : names) {
    fs::path p = absoluteOf(appFolder, name);
    std::string rel = below(folder, p);
    if (!rel.empty()) files.ownNames.push_back(rel);
    remember(p.string());
  }
  // The configuration folder holds the password key and the trust list. Served
  // itself (an installed program works there), its files are the project's, and
  // the own files above, the key and the trust list among them, stay private.
  std::string config = OS_getConfigFolder();
  if (!config.empty()) {
    fs::path p = absoluteOf(appFolder, config);
    std::string rel = below(folder, p);
    if (!rel.empty()) files.ownPrefixes.push_back(rel + "/");
    std::error_code same;
    if (!fs::equivalent(p, folder, same))
      for (fs::directory_iterator it(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        remember(it->path().string());
  }
}

bool isOwnFile(const std::string& normalised, const OsBelowInfo* info) {
  refreshOwnFiles();
  std::string name = lower(normalised);
  for (const std::string& own : files.ownNames)
    if (name == own) return true;
  for (const std::string& prefix : files.ownPrefixes)
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  if (info != nullptr)
    for (const FileIdentity& id : files.ownIdentities)
      if (id.device == info->device && id.inode == info->inode) return true;
  return false;
}

bool wildcardNoCase(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (size_t i = 0; i <= name.size(); ++i)
      if (wildcardNoCase(pattern.substr(1), name.substr(i))) return true;
    return false;
  }
  return !name.empty() && std::tolower(static_cast<unsigned char>(pattern[0])) ==
                              std::tolower(static_cast<unsigned char>(name[0])) &&
         wildcardNoCase(pattern.substr(1), name.substr(1));
}

// Spool files the program keeps in the RAM disk for its own requests, the
// controller requests (rewritten every cycle) among them: no client's to read,
// list, replace or delete.
constexpr const char* kSpools[] = {"OXA_RESP_FILE",   "ILR-*.tmp",      "__audittrail__", "lv_http.tmp",
                                   "GZIPCONTENT.tmp", "GZIPSTREAM.tmp", "GZIPSTREAM.out", "_ILRR_.req",
                                   "_ILRW_.req",      "_S7R_.req"};

// Bytes no file the server gives out holds in its name: a request that has one
// names no file, and cutting it there would name another.
bool isForbiddenNameByte(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  return b < 0x20 || b == 0x7F || std::strchr("*:?\"<>|", b) != nullptr;
}

// A segment ending in '.' or a blank: the panel's platform drops those, so the
// name would stand for another file there.
bool hasTrimmedSegment(std::string_view name) {
  for (size_t end = name.find('/'); !name.empty(); end = name.find('/')) {
    std::string_view segment = name.substr(0, end);
    if (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) return true;
    name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
  }
  return false;
}

void notFound(WebConnection& c) {
  c.status = 404;
  if (cfg.httpd_debug_level > 1) LOG_print(1, "WEB: File not found: [%s]\n", LOG_excerpt(c.path).c_str());
}

bool takeRamFile(const std::string& name, bool upload, WebFile* out, OsBelowInfo* info) {
  if (!RD_openReader(name.c_str(), &out->ram, upload)) return false;
  out->size = out->ram.at.size;
  *info = OsBelowInfo{};
  return true;
}

// The worker rewrites its RAM-disk file within one call (a file viewer's copy of
// its source): a client asking meanwhile gets the new content once it is written,
// never a 404 for a file that is there. Bounded, as the server thread waits (a
// writer held longer, or one that never closes, answers 404 as before).
constexpr int64_t kRewriteWaitMs = 2000;

bool takeRewrittenRamFile(const std::string& name, WebFile* out, OsBelowInfo* info) {
  const int64_t until = CLK_tickMs() + kRewriteWaitMs;
  while (RD_exists(name.c_str()) != 0) {
    if (takeRamFile(name, false, out, info)) return true;
    if (CLK_tickMs() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Opens the file the normalised name stands for: the program's RAM-disk file first,
// then the HMI folder (a descriptor opened for the folder test is taken when it
// fits), then, with `uploads`, a client's upload.
bool openServed(const std::string& name, int* candidate, const OsBelowInfo& candidateInfo, WebFile* out,
                OsBelowInfo* info, bool uploads) {
  if (takeRamFile(name, false, out, info)) return true;
  // Being written by the worker: a local file of that name is another file.
  if (RD_exists(name.c_str())) return takeRewrittenRamFile(name, out, info);
  int fd = *candidate;
  *candidate = -1;
  if (fd >= 0) {
    *info = candidateInfo;
  } else {
    fd = OS_openBelow(documentFolder(), name.c_str(), info);
  }
  if (fd < 0) return uploads && takeRamFile(name, true, out, info);
  if (!info->isRegular) {
    OS_closeDescriptor(fd);
    return false;
  }
  out->fd = fd;
  out->size = info->size;
  return true;
}

}  // namespace

int64_t WEB_nextFileBytes(WebConnection& c, char* buffer, int64_t count) {
  if (c.bodyFileLeft <= 0) return 0;
  int64_t n = readFile(c.bodyFile, buffer, std::min(count, c.bodyFileLeft));
  if (n < 0)
    LOG_print(1, "WEB: The RAM disk took back the old content of %s: its transfer ends\n", LOG_excerpt(c.path).c_str());
  if (n <= 0) return -1;
  c.bodyFileLeft -= n;
  return n;
}

bool WEB_fillFromFile(WebConnection& c) {
  int64_t n = WEB_nextFileBytes(c, c.output + c.outputFill, WEB_BUFFER_SIZE - c.outputFill);
  if (n < 0) {
    // A file that shrank under us: the promised length cannot be kept.
    c.error = web_error::Socket;
    return false;
  }
  c.outputFill += static_cast<int>(n);
  return true;
}

void WEB_sendFileBody(WebConnection& c) {
  while (c.bodyFileLeft > 0 && !c.sendFailed) {
    if (c.outputFill == WEB_BUFFER_SIZE) WEB_flush(c);
    if (!WEB_fillFromFile(c)) break;
  }
  WEB_endFileBody(c);
}

void WEB_endFileBody(WebConnection& c) {
  if (!c.bodyFile.ram.open() && c.bodyFile.fd < 0) return;
  closeFile(c.bodyFile);
  c.bodyFileLeft = 0;
  int64_t seconds = (CLK_tickMs() - c.bodyFileStart) / 1000;
  if (seconds >= 9 || seconds > files.longestCopySeconds) {
    files.longestCopySeconds = std::max(files.longestCopySeconds, seconds);
    LOG_print(1, "WEB: Max time to send a file reached %d sec, for: %s\n", static_cast<int>(seconds), LOG_excerpt(c.path).c_str());
  }
}

const char* WEB_defaultDocument() { return files.defaultDocument; }

void WEB_setDefaultDocument(const char* name) {
  std::snprintf(files.defaultDocument, sizeof files.defaultDocument, "%s", name);
}

bool WEB_normalisePath(const std::string& path, std::string* out) {
  std::vector<std::string_view> segments;
  std::string_view rest(path);
  bool trailing = false;
  while (!rest.empty()) {
    size_t slash = rest.find_first_of("/\\");
    std::string_view segment = rest.substr(0, slash);
    trailing = slash != std::string_view::npos;
    rest = trailing ? rest.substr(slash + 1) : std::string_view();
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return false;
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  out->clear();
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) *out += '/';
    *out += segments[i];
  }
  if (trailing && !out->empty()) *out += '/';
  return true;
}

bool WEB_isPrivateName(const std::string& normalised) {
  std::string_view rest(normalised);
  std::string_view last;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (!segment.empty() && segment[0] == '.') return true;
    if (!segment.empty()) last = segment;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  for (const char* spool : kSpools)
    if (wildcardNoCase(spool, last) || wildcardNoCase(spool, normalised)) return true;
  return isOwnFile(normalised, nullptr);
}

bool WEB_clientFileName(std::string_view name, std::string* normalised) {
  normalised->clear();
  if (std::any_of(name.begin(), name.end(), isForbiddenNameByte)) return false;
  std::string resolved;
  if (!WEB_normalisePath(std::string(name), &resolved) || hasTrimmedSegment(resolved) || WEB_isPrivateName(resolved))
    return false;
  *normalised = std::move(resolved);
  return true;
}

bool WEB_isSafeRedirect(const char* target) {
  if (target == nullptr || target[0] == '\0' || target[0] == '/' || target[0] == '\\') return false;
  for (const char* p = target; *p != '\0'; ++p) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b < 0x20 || b == 0x7F || b == ':' || b == '\\') return false;
  }
  return std::strstr(target, "//") == nullptr;
}

void WEB_writeFileHeader(WebConnection& c, const unsigned char* head, int64_t headBytes, int64_t size) {
  const char* charset = nullptr;
  if (headBytes >= 2 && head[0] == 0xFF && head[1] == 0xFE)
    charset = "utf-16LE";
  else if (headBytes >= 2 && head[0] == 0xFE && head[1] == 0xFF)
    charset = "utf-16BE";
  else if (headBytes >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
    charset = "utf-8";
  if (charset != nullptr && cfg.httpd_debug_level > 1) LOG_print(0, " charset=%s\n", charset);

  WEB_putString(c, WEB_statusText(200));
  WEB_putBytes(c, "\r\n", 2);
  if (strcasestr(c.path, "nocache") != nullptr) c.noCache = true;
  WEB_writeCommonHeaders(c);
  WEB_contentType(c, c.path, charset);
  if (headBytes >= 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08)
    WEB_putString(c, "Content-Encoding: gzip\r\n");
  char line[48];
  int n = std::snprintf(line, sizeof line, "Content-Length: %lld\r\n", static_cast<long long>(size));
  WEB_putBytes(c, line, n);
  if (!c.noCache) WEB_writeCacheHeader(c, WEB_STATIC_MAX_AGE);
  WEB_putBytes(c, "\r\n", 2);
}

bool WEB_openServedFile(const std::string& name, WebFile* out) {
  *out = WebFile{};
  std::string normalised;
  if (!WEB_clientFileName(name, &normalised) || normalised.empty() || normalised.back() == '/') return false;
  int candidate = -1;
  OsBelowInfo info{};
  // A form page is the project's: never a client's upload.
  if (!openServed(normalised, &candidate, OsBelowInfo{}, out, &info, false)) return false;
  if (out->fd >= 0 && isOwnFile(normalised, &info)) {
    closeFile(*out);
    return false;
  }
  return true;
}

bool WEB_isFolderFile(const std::string& normalised) {
  OsBelowInfo info{};
  int fd = OS_openBelow(documentFolder(), normalised.c_str(), &info);
  OS_closeDescriptor(fd);
  return fd >= 0 && !info.isFolder;
}

int64_t WEB_readServedFile(WebFile& file, char* buffer, int64_t count) { return readFile(file, buffer, count); }

void WEB_closeServedFile(WebFile& file) { closeFile(file); }

void WEB_serveFile(WebConnection& c) {
  // Decoded once: "%252e" stays "%2e", a name and never a step up.
  std::replace(c.path, c.path + std::strlen(c.path), '+', ' ');
  STR_urlDecode(c.path);

  std::string name;
  if (!WEB_clientFileName(c.path, &name)) {
    notFound(c);
    return;
  }
  // An upload answers only a request for its very name: a completed name or one
  // with a query (a page loader's "Evil?x.teq") is another name.
  bool uploads = c.value[0] == '\0';
  const std::string document = WEB_defaultDocument();
  int candidate = -1;
  OsBelowInfo candidateInfo{};
  if (name.empty()) {
    name = document;
    uploads = false;
  } else if (name.back() == '/') {
    if (name.size() + document.size() < WEB_PATH_SIZE) name += document;
    uploads = false;
  } else {
    candidate = OS_openBelow(documentFolder(), name.c_str(), &candidateInfo);
    if (candidate >= 0 && candidateInfo.isFolder && !WEB_isPrivateName(name)) {
      OS_closeDescriptor(candidate);
      std::snprintf(c.path, sizeof c.path, "%s", name.c_str());
      WEB_redirectToFolder(c, c.path);
      return;
    }
    size_t slash = name.rfind('/');
    if (slash != std::string::npos && name.find('.', slash) == std::string::npos &&
        name.size() + 1 + document.size() < WEB_PATH_SIZE) {
      name += "/" + document;
      uploads = false;
      OS_closeDescriptor(candidate);
      candidate = -1;
    }
  }
  std::snprintf(c.path, sizeof c.path, "%s", name.c_str());

  WebFile file;
  OsBelowInfo info{};
  bool found = !WEB_isPrivateName(name) && openServed(name, &candidate, candidateInfo, &file, &info, uploads);
  OS_closeDescriptor(candidate);
  if (found && file.fd >= 0 && isOwnFile(name, &info)) {
    closeFile(file);
    found = false;
  }
  if (!found) {
    const char* login = std::strstr(c.path, "bauthlog_");
    if (login != nullptr && std::strstr(login, ".htm") != nullptr && WEB_isSafeRedirect(login + 9)) {
      WEB_redirectToFile(c, login + 9);
      return;
    }
    notFound(c);
    return;
  }

  unsigned char head[3] = {0, 0, 0};
  int64_t headBytes = file.ram.open() ? RD_readerRead(file.ram, head, 3) : OS_preadDescriptor(file.fd, head, 3, 0);
  RD_readerRewind(file.ram);
  WEB_writeFileHeader(c, head, headBytes, file.size);
  if (c.method == web_method::Head) {
    closeFile(file);
    return;
  }
  c.bodyFile = file;
  c.bodyFileLeft = file.size;
  c.bodyFileStart = CLK_tickMs();
}

void WEB_resetFiles() {
  OS_closeDescriptor(files.folder);
  char document[WEB_PATH_SIZE];
  std::memcpy(document, files.defaultDocument, sizeof document);
  files = FilesState{};
  std::memcpy(files.defaultDocument, document, sizeof document);
}
