/*
 * Gives tests their temporary folders, whole-file reads and writes, log counts, a clock set by
 * hand and file locks that stand for another process's. The clock and the core modules are state
 * of the whole process: a ManualClock puts the system clock back when it ends, so two should not
 * overlap, and resetCoreState clears what an earlier test left. A descriptor from
 * heldByAnotherProcess keeps its lock until it is given to letGo.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/datetime.h"
#include "core/file_handle.h"
#include "core/profile.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "core/xml_reader.h"

namespace lvtest {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/lvtest-XXXXXX";
  // mkdtemp writes the name it chose over the X's, so it needs a buffer it may change.
  std::string buffer = base;
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a folder that is missing or cannot be read ends the loop instead of
  // throwing; the names found so far are answered.
  for (std::filesystem::directory_iterator it(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char part[4];
  for (unsigned char c : bytes) {
    std::snprintf(part, sizeof part, "%02X ", c);
    out += part;
  }
  return out;
}

// Adds the copies written out in the log to the repeats its count lines stand for. For "disk
// full", a log of "disk full" and then "[1] disk full ... repeated 3 times" gives 1 + 3 = 4. Count
// lines are left out of `written`, or their own mention of the text would count once more. A text
// of several lines is matched whole in `written`, but by its first line alone in a count line.
size_t timesLogged(const std::string& log, const std::string& line) {
  if (line.empty()) return 0;
  static const std::string kRepeated = " ... repeated ";
  const std::string firstLine = line.substr(0, line.find('\n'));
  std::string written;  // the log without its count lines
  size_t counted = 0;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string text = log.substr(at, end - at);
    at = end;
    const size_t mark = text.rfind(kRepeated);
    unsigned long times = 0;
    char tail[16] = {};
    // `tail` catches words after "times": sscanf then answers 2, and the line is kept as an
    // ordinary one.
    if (mark != std::string::npos && text.compare(0, 1, "[") == 0 &&
        std::sscanf(text.c_str() + mark + kRepeated.size(), "%lu times%15s", &times, tail) == 1 &&
        text.compare(text.size() - 7, 7, " times\n") == 0) {
      if (!firstLine.empty() && text.substr(0, mark).find(firstLine) != std::string::npos) counted += times;
      continue;
    }
    written += text;
  }
  size_t copies = 0;
  for (size_t at = written.find(line); at != std::string::npos; at = written.find(line, at + 1)) ++copies;
  return copies + counted;
}

ManualClock::ManualClock(int64_t wallSeconds) { CLK_useManual(wallSeconds * 1000, 1000000); }
ManualClock::~ManualClock() { CLK_useSystem(); }
void ManualClock::advanceSeconds(int64_t s) { CLK_advanceMs(s * 1000); }
void ManualClock::advanceMs(int64_t ms) { CLK_advanceMs(ms); }
// The present tick is passed back in, so the wall time jumps without any time seeming to elapse.
void ManualClock::setWallSeconds(int64_t wallSeconds) { CLK_useManual(wallSeconds * 1000, CLK_tickMs()); }

void resetCoreState() {
  LOG_reset();
  MU_resetAll();
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  OS_resetFiles();
  PRF_reset();
  CP_reset();
  DT_reset();
  XML_reset();
  FS_resetAll();
  RD_reset();
  SEC_forgetSecretNames();
}

bool ramFileFits(int32_t bytes) {
  const int32_t h = RD_open("fits.teq", "w", 1);
  if (h < RD_FILE_HANDLE_BASE) return false;
  const std::string block(64 * 1024, 'p');
  int32_t left = bytes;
  bool whole = true;
  // Stops at the first short write; 100000 bytes go as 65536 and then 34464. Full or not, the file
  // is closed and deleted afterwards, so the trial does not keep the space it measured.
  while (whole && left > 0) {
    const int32_t n = std::min<int32_t>(left, static_cast<int32_t>(block.size()));
    whole = RD_write(h - RD_FILE_HANDLE_BASE, block.data(), n) == n;
    left -= n;
  }
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  RD_deleteFile("fits.teq");
  return whole;
}

std::string sourceDir() { return LV_SOURCE_DIR; }

int heldByAnotherProcess(const std::string& path, bool forSaving) {
  const int fd = ::open(path.c_str(), (forSaving ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = forSaving ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  // An open file description lock belongs to this open, not to the process, so it conflicts even
  // with locks taken through other opens in the same process. The zero length covers the whole
  // file, and F_OFD_SETLK fails at once instead of waiting.
  if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

void letGo(int held) {
  if (held < 0) return;
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  (void)::fcntl(held, F_OFD_SETLK, &lock);
  ::close(held);
}

}  // namespace lvtest
