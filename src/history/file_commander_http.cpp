// The local/HTTP file commander: a local pane and a pane of server folders.
// Uploads go through the HTTP client's file upload, downloads read server files
// through the file layer, and folder listings, deletions and renames go to the
// server's FileOps CGI.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "history/file_commander.h"
#include "net/inet.h"
#include "net/net_hooks.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "net/transfers.h"

namespace {

constexpr const char* kTransferList = "RA://HTTP_FT_ListingTemp.txt";
// Folder walks stop this deep (a link back up would never end).
constexpr int kMaxTreeDepth = 64;

LftCommander httpCommander;
// The share of a cycle a download's step takes before it lets the page run on.
constexpr int64_t kStepMs = 40;
bool downloadRunning = false;

bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

void setUp(LftCommander& c) {
  if (c.initialised) return;
  c = LftCommander{};
  c.panes[0].listingFile = "RA://HTTP_FT_ListingLocal.txt";
  c.panes[1].listingFile = "RA://HTTP_FT_ListingRemote.txt";
  c.panes[1].remote = true;
  c.paneNames[0] = "local";
  c.paneNames[1] = "remote";
  c.initialised = true;
}

LftPane& localPane() { return LFT_httpCommander().panes[0]; }
LftPane& remotePane() { return LFT_httpCommander().panes[1]; }

// The lines of a RAM file, without their line ends.
std::vector<std::string> ramLines(const char* name) {
  std::string text;
  int32_t handle = RD_open(name, "r", 1);
  if (handle >= RD_FILE_HANDLE_BASE) {
    char block[4096];
    for (int32_t n; (n = RD_read(handle - RD_FILE_HANDLE_BASE, block, sizeof block)) > 0;)
      text.append(block, static_cast<size_t>(n));
    RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  }
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

bool percentMode() { return (cfg.optionBits & option_bits::EncodeSpecialChar) != 0; }

// A server path relative to the server root, its leading '/' gone and escaped.
bool uploadOne(const std::string& local, std::string serverPath) {
  std::string escaped = LFT_escapeServerPath(serverPath, false);
  return HTTPS_uploadFile(local.c_str(), escaped.c_str()) != 0;
}

// One FileOps request; true when the server answered 200.
bool fileOps(const std::string& query) {
  std::string url = NET_hooks().makeRequestUrl(NET_hooks().pageFolder(), (LFT_fileOpsPath() + query).c_str());
  int length = 0, error = 0, status = 0;
  char* body = HTTP_requestText(url.c_str(), &length, &error, &status);
  bool ok = error == 0 && status == 200;
  if (!ok)
    LOG_print(0, "FileOps failed (status %d): %s\n", status,
              LOG_excerpt(body != nullptr ? body : "", static_cast<size_t>(body != nullptr ? length : 0)).c_str());
  std::free(body);
  return ok;
}

// False when a line did not go into the list (a full RAM disk, the list's bound) or a
// folder lies below the deepest the walk goes: the list then names only part of the
// folder. `written` counts the list's bytes.
bool walkTree(int32_t ram, const std::string& pattern, int depth, int64_t* written) {
  if (depth > kMaxTreeDepth) return false;
  std::string folder = pattern.substr(0, pattern.size() - (!pattern.empty() && pattern.back() == '*' ? 1 : 0));
  int32_t isFolder = 0;
  CorvaFindHandle h = Corva_findFirstFile(pattern.c_str(), &isFolder);
  if (h == CORVA_NO_LISTING) return true;
  bool whole = true;
  do {
    std::string name = Corva_findData().name;
    if (isFolder != 0) {
      whole = walkTree(ram, folder + name + "\\*", depth + 1, written);
    } else {
      std::string line = folder + name + "\n";
      const auto size = static_cast<int64_t>(line.size());
      whole = *written + size <= LFT_listingLimit() && RD_write(ram, line.data(), static_cast<int32_t>(size)) == size;
      *written += size;
    }
  } while (whole && Corva_findNextFile(h, &isFolder) != 0);
  Corva_findClose(h);
  return whole;
}

int32_t upload(LftCommander& c) {
  LftPane& local = c.panes[0];
  LftPane& remote = c.panes[1];
  int32_t result = 1;
  if (local.selection.empty()) {
    LFT_setMessage(c, 201);
  } else {
    std::string name = LFT_selectionName(local);
    std::string source, destination;
    bool ok;
    if (!LFT_join(local.path, name, &source) ||
        (local.selectionType == 0 && !LFT_join(remote.path, name, &destination))) {
      ok = false;
      result = 0;
    } else if (local.selectionType != 0) {
      ok = LFT_uploadFolder(source.c_str()) != 0;
    } else {
      c.numCopy = 1;
      // A destination that does not begin at the server root cannot be uploaded.
      ok = !destination.empty() && destination[0] == '/' && uploadOne(source, destination.substr(1));
      c.numCopied = ok ? 1 : 0;
    }
    LFT_setMessage(c, ok ? 104 : 204);
  }
  LFT_updatePane(c, remote);
  return result;
}

// The files of a folder's transfer list, downloaded one after the other; across
// cycles inside a step scope, in one go outside one.
struct FolderDownload {
  std::string folder;
  std::vector<std::string> lines;
  size_t next = 0;
  size_t downloaded = 0;
  // The files go on the disk together, not one sync each.
  OsReplacementBatch batch{[](const std::string& target) {
    LOG_print(0, "Download failed: '%s'\n", LOG_excerpt(target).c_str());
  }};

  // Downloads on until a file is still coming (false) or every line is done (true).
  bool step() {
    LftCommander& c = LFT_httpCommander();
    const int64_t until = CLK_tickMs() + kStepMs;
    for (; next < lines.size(); ++next) {
      const std::string& line = lines[next];
      const std::string target = LFT_downloadTarget(line, folder, remotePane().path, localPane().path);
      if (target.empty()) {
        ++c.numCopy;
        LOG_print(0, "Download skipped, not below the folder: '%s'\n", LOG_excerpt(line.c_str()).c_str());
        continue;
      }
      if (CLK_tickMs() >= until) return false;
      const int32_t result = LFT_downloadFile(target.c_str(), line.c_str(), &batch);
      if (result == LFT_PENDING) return false;
      LOG_print(0, "Downloading: '%s' to %s'\n", LOG_excerpt(line.c_str()).c_str(), LOG_excerpt(target.c_str()).c_str());
      ++c.numCopy;
      if (result != 0) {
        ++c.numCopied;
        ++downloaded;
      }
    }
    return true;
  }
  // Puts the files on the disk: true when every file of the list was copied.
  bool finish() {
    LftCommander& c = LFT_httpCommander();
    const int32_t failed = batch.finish();
    c.numCopied -= failed;
    downloaded -= static_cast<size_t>(failed);
    return !lines.empty() && downloaded == lines.size();
  }
};

// A download of the remote selection: the program's work across cycles, so that a
// slow server never holds the page; its message comes when it has ended.
struct Download {
  std::string source, destination;
  bool folder = false;
  bool listed = false;
  std::unique_ptr<FolderDownload> files;

  bool end(bool ok) {
    LftCommander& c = LFT_httpCommander();
    if (folder) RD_deleteFile(kTransferList);
    LFT_setMessage(c, ok ? 104 : 204);
    LFT_updatePane(c, localPane());
    downloadRunning = false;
    return true;
  }
  bool step() {
    LftCommander& c = LFT_httpCommander();
    if (!folder) {
      const int32_t result = LFT_downloadFile(destination.c_str(), source.c_str());
      if (result == LFT_PENDING) return false;
      c.numCopied = result != 0 ? 1 : 0;
      return end(result != 0);
    }
    if (!listed) {
      const int32_t result = LFT_listRemoteDir(source.c_str());
      if (result == LFT_PENDING) return false;
      if (result == 0) return end(false);
      listed = true;
      files = std::make_unique<FolderDownload>();
      files->folder = source;
      files->lines = ramLines(kTransferList);
    }
    if (!files->step()) return false;
    return end(files->finish());
  }
};

int32_t download(LftCommander& c) {
  LftPane& local = c.panes[0];
  LftPane& remote = c.panes[1];
  if (downloadRunning) {
    // The copy under way tells its end; a second press of the button starts none.
    LOG_print(0, "Download not started: another one is under way\n");
    return 1;
  }
  if (remote.selection.empty()) {
    LFT_setMessage(c, 201);
    LFT_updatePane(c, local);
    return 1;
  }
  std::string name = LFT_selectionName(remote);
  auto job = std::make_shared<Download>();
  if (!LFT_join(remote.path, name, &job->source) || !LFT_join(local.path, name, &job->destination)) {
    LFT_setMessage(c, 204);
    LFT_updatePane(c, local);
    return 0;
  }
  job->folder = remote.selectionType != 0;
  if (!job->folder) c.numCopy = 1;
  downloadRunning = true;
  XFER_startJob("Download of " + LOG_excerpt(job->source), [job] { return job->step(); });
  return 1;
}

int32_t deleteRemote(LftCommander& c) {
  LftPane& remote = c.panes[1];
  int32_t result = 1;
  if (remote.selection.empty()) {
    // The path alone would name the pane's own folder.
    LFT_setMessage(c, 201);
  } else if (remote.path.size() + remote.selection.size() + 34 >= LFT_TEXT_SIZE) {
    // A request that does not fit fails the command, as a path that does not fit does.
    LFT_setMessage(c, 206);
    result = 0;
  } else {
    std::string target = remote.path + remote.selection;
    bool ok = fileOps("?cmd=del&path=" + LFT_escapeServerPath(target, true));
    LFT_setMessage(c, ok ? 106 : 205);
  }
  remote.selection.clear();
  remote.askForDelete = 0;
  LFT_updatePane(c, remote);
  return result;
}

void renameRemote(LftCommander& c, LftPane& remote, const char* value) {
  c.numCopy = c.numCopied = 0;
  LFT_setMessage(c, 0);
  if (value[0] == '\0') {
    LFT_setMessage(c, 202);
    return;
  }
  if (remote.selection.empty()) {
    LFT_setMessage(c, 201);
    return;
  }
  remote.newName = value;
  if (2 * (remote.path.size() + 20) + remote.selection.size() + remote.newName.size() >= LFT_TEXT_SIZE) {
    LFT_setMessage(c, 206);
    return;
  }
  bool ok = fileOps("?cmd=move&src=" + LFT_escapeServerPath(remote.path + remote.selection, true) +
                    "&dest=" + LFT_escapeServerPath(remote.path + remote.newName, true));
  if (ok) remote.selection.clear();
  LFT_setMessage(c, ok ? 103 : 203);
}

}  // namespace

LftCommander& LFT_httpCommander() {
  setUp(httpCommander);
  return httpCommander;
}

std::string LFT_fileOpsPath() {
  return SRVR_detect().cgiSuffixCgi != 0 ? "cgi-bin/FileOps.cgi" : "cgi-bin/FileOps.exe";
}

std::string LFT_escapeServerPath(const std::string& path, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool percent = percentMode() && !(!query && path.compare(0, 8, "cgi-bin/") == 0);
  std::string out;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool escape = c < 32 || c > 126 || c == '%' || c == '#' || c == '?' ||
                  (query && (c == '&' || c == '=' || c == '+')) || (c == ' ' && percent);
    if (c == ' ' && !percent) {
      out += '+';
    } else if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool LFT_listTree(int32_t ramHandle, const char* pattern) {
  int64_t written = 0;
  return pattern == nullptr || walkTree(ramHandle, pattern, 0, &written);
}

int32_t LFT_upload() {
  LftCommander& c = LFT_httpCommander();
  const std::string& localPath = localPane().path;
  std::string remoteBase = remotePane().path;
  if (!remoteBase.empty() && remoteBase[0] == '/') remoteBase.erase(0, 1);
  std::vector<std::string> lines = ramLines(kTransferList);
  size_t uploaded = 0;
  for (const std::string& line : lines) {
    std::string relative = line.size() > localPath.size() ? line.substr(localPath.size()) : std::string();
    for (char& ch : relative)
      if (ch == '\\') ch = '/';
    std::string serverPath = remoteBase + relative;
    LOG_print(0, "Uploading: '%s' to ", line.c_str());
    LOG_print(0, "%s'\n", serverPath.c_str());
    ++c.numCopy;
    if (!relative.empty() && uploadOne(line, serverPath)) {
      ++c.numCopied;
      ++uploaded;
    } else {
      LOG_print(0, "Upload failed: '%s'\n", line.c_str());
    }
  }
  // Copied only when every file of the list was.
  return !lines.empty() && uploaded == lines.size() ? 1 : 0;
}

int32_t LFT_uploadFolder(const char* source) {
  LftCommander& c = LFT_httpCommander();
  std::string pattern = std::string(source != nullptr ? source : "") + "\\" + c.filter;
  int32_t handle = RD_open(kTransferList, "w", 1);
  if (handle < RD_FILE_HANDLE_BASE) return 0;
  const bool whole = LFT_listTree(handle - RD_FILE_HANDLE_BASE, pattern.c_str());
  RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  // A list that could not hold every file would upload part of the folder as all of it.
  int32_t result = 0;
  if (whole)
    result = LFT_upload();
  else
    LOG_print(0, "Listing failed: '%s'\n", LOG_excerpt(pattern).c_str());
  RD_deleteFile(kTransferList);
  return result;
}

int32_t LFT_listRemoteDir(const char* folder) {
  int32_t handle = RD_open(kTransferList, "w", 1);
  if (handle < RD_FILE_HANDLE_BASE) return 0;
  int32_t ram = handle - RD_FILE_HANDLE_BASE;
  FileHandle in = -1;
  if (FS_isRemoteMode() != 0) {
    std::string request = LFT_fileOpsPath() + "?cmd=rdir&path=" + LFT_escapeServerPath(folder, true);
    in = FS_open(request.c_str(), "ru");
  }
  if (in < 0 && lastReplyInfo.status == HTTP_STATUS_PENDING) {
    RD_closeHandle(ram);
    RD_deleteFile(kTransferList);
    return LFT_PENDING;
  }
  if (in < 0) {
    RD_closeHandle(ram);
    RD_deleteFile(kTransferList);
    return 0;
  }
  int64_t total = 0;
  bool written = true;
  char block[4096];
  for (int32_t n; written && (n = FS_read(block, sizeof block, in)) > 0; total += n)
    written = total + n <= LFT_listingLimit() && RD_write(ram, block, n) == n;
  // A list that broke off (its close tells), or was cut in the RAM disk or at its
  // bound, names only part of the folder: no transfer of that part is the folder's.
  const bool whole = FS_close(in) == 0 && written;
  RD_closeHandle(ram);
  if (!whole) {
    LOG_print(0, "Listing failed: '%s'\n", LOG_excerpt(folder).c_str());
    RD_deleteFile(kTransferList);
    return 0;
  }
  return total > 0 ? 1 : 0;
}

std::string LFT_downloadTarget(const std::string& line, const std::string& folder, const std::string& remotePath,
                               const std::string& localPath) {
  // The line must name something below the folder asked for.
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (line.size() <= prefix.size() || line.compare(0, prefix.size(), prefix) != 0) return "";
  if (prefix.size() < remotePath.size() || prefix.compare(0, remotePath.size(), remotePath) != 0) return "";
  std::string_view rest = std::string_view(line).substr(prefix.size());
  for (size_t pos = 0; pos <= rest.size();) {
    size_t end = rest.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(pos, end - pos) == "..") return "";
    pos = end + 1;
  }
  if (rest.find('\0') != std::string_view::npos) return "";
  std::string target = localPath + line.substr(remotePath.size());
  for (size_t i = localPath.size(); i < target.size(); ++i)
    if (target[i] == '/') target[i] = '\\';
  return target;
}

int32_t LFT_download(const char* folder) {
  FolderDownload files;
  files.folder = folder != nullptr ? folder : "";
  files.lines = ramLines(kTransferList);
  while (!files.step()) {
  }
  // Copied only when every file of the list was.
  return files.finish() ? 1 : 0;
}

int32_t LFT_downloadFile(const char* localPath, const char* serverPath, OsReplacementBatch* batch) {
  if (localPath == nullptr || serverPath == nullptr || FS_isRemoteMode() == 0) return 0;
  std::string escaped = LFT_escapeServerPath(serverPath, false);
  FileHandle in = FS_open(escaped.c_str(), "ru");
  if (in < 0 && lastReplyInfo.status == HTTP_STATUS_PENDING) return LFT_PENDING;
  if (in < 0) {
    LOG_print(0, "Download failed: '%s'\n", LOG_excerpt(serverPath).c_str());
    return 0;
  }
  OS_createPathFor(localPath, batch);
  // Written beside the local file and renamed over it only when whole: a transfer
  // that fails midway keeps the file it would have replaced.
  auto out = std::make_unique<OsFileReplacement>(OS_toNativePath(localPath));
  bool ok = out->stream() != nullptr;
  char block[8192];
  for (int32_t n; ok && (n = FS_read(block, sizeof block, in)) != 0;)
    ok = n > 0 && std::fwrite(block, 1, static_cast<size_t>(n), out->stream()) == static_cast<size_t>(n);
  // A body that broke off ends like a whole one; its close tells them apart.
  ok = FS_close(in) == 0 && ok;
  if (ok && (batch != nullptr ? batch->add(std::move(out)) : out->commit())) return 1;
  LOG_print(0, "Download failed: '%s'\n", LOG_excerpt(serverPath).c_str());
  return 0;
}

int32_t LFT_readHttpVar(const char* name, char* out) {
  return LFT_readCommanderVar(LFT_httpCommander(), name != nullptr ? name : "", out) ? 1 : 0;
}

int32_t LFT_writeHttpPaneVar(LftPane& pane, LftPane& other, const char* name, const char* value) {
  LftCommander& c = LFT_httpCommander();
  if (pane.remote && same(name, "newName")) {
    if (CO_isInitialValueLoad() == 0) renameRemote(c, pane, value);
    return 1;
  }
  return LFT_writePaneVar(c, pane, other, name, value);
}

int32_t LFT_runHttpCommand(const char* command) {
  LftCommander& c = LFT_httpCommander();
  LftPane& local = c.panes[0];
  LftPane& remote = c.panes[1];
  c.numCopy = c.numCopied = 0;
  if (same(command, "LFTCMD_UPDATE_LOCAL")) return LFT_updatePane(c, local);
  if (same(command, "LFTCMD_UPDATE_REMOTE")) return LFT_updatePane(c, remote);
  if (same(command, "LFTCMD_GOTO_LOCAL_DIR")) return LFT_enterDir(c, local, '\\');
  if (same(command, "LFTCMD_GOTO_REMOTE_DIR")) return LFT_enterDir(c, remote, '/');
  if (same(command, "LFTCMD_LOCAL_UP_DIR")) return LFT_upDir(c, local, '\\');
  if (same(command, "LFTCMD_REMOTE_UP_DIR")) return LFT_upDir(c, remote, '/');
  if (same(command, "LFTCMD_COPY_LR")) return upload(c);
  if (same(command, "LFTCMD_COPY_RL")) return download(c);
  if (same(command, "LFTCMD_DELETE_LOCAL_SELECTED")) return LFT_delete(c, local);
  if (same(command, "LFTCMD_DELETE_REMOTE_SELECTED")) return deleteRemote(c);
  if (same(command, "INITIALISE")) {
    LFT_updatePane(c, remote);
    LFT_updatePane(c, local);
    LFT_setMessage(c, 101);
  }
  return 1;
}

int32_t LFT_writeHttpVar(const char* name, const char* value) {
  LftCommander& c = LFT_httpCommander();
  if (name == nullptr) return 0;
  if (value == nullptr) value = "";
  if (int32_t common = LFT_writeCommanderVar(c, name, value, LFT_runHttpCommand); common >= 0) return common;
  if (strncasecmp(name, "local.", 6) == 0) return LFT_writeHttpPaneVar(c.panes[0], c.panes[1], name + 6, value);
  if (strncasecmp(name, "remote.", 7) == 0) return LFT_writeHttpPaneVar(c.panes[1], c.panes[0], name + 7, value);
  return 0;
}

void LFT_reset() {
  downloadRunning = false;
  LFT_localCommander().initialised = false;
  httpCommander.initialised = false;
}
