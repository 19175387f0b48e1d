// The real program writing a page's data file while another process holds it (a
// spreadsheet, a share client): a "Clear log" pressed meanwhile, a long lock, a
// kill under the lock; another user's kept records in a shared folder; a value file
// mounted on its own; a data folder on a small volume; and a data folder that is a
// link to another volume.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/os_kept_records.h"
#include "one_page_app.h"
#include "support/deployment.h"
#include "virtual_screen.h"

namespace {

// Each cycle the page counts n, appends the record "<run><n>\n" (with `padding`
// behind n, `perCycle` times) to data/log.csv and writes n into count.txt; a press
// anywhere on its button clears the log to its header.
std::string loggingPage(const std::string& run, int perCycle = 1, const std::string& padding = "") {
  std::string page =
      "version 105\ndimension 1024 768\npainter EventP 0 0 8 8\n"
      "  action REPAINT 14 CO:n STRING:1\n"
      "  action REPAINT 2 CO:rec STRING:\"" + run + "\"\n"
      "  action REPAINT 16 CO:rec CO:n\n";
  if (!padding.empty()) page += "  action REPAINT 16 CO:rec STRING:\"" + padding + "\"\n";
  page += "  action REPAINT 16 CO:rec STRING:\"\\n\"\n";
  for (int i = 0; i < perCycle; ++i) page += "  action REPAINT 23 FILE:data/log.csv CO:rec\n";
  page += "  action REPAINT 22 FILE:count.txt CO:n\nend\n"
          "painter IButtonP 100 100 800 500 type=22\n"
          "  action MOUSE_UP 22 FILE:data/log.csv STRING:\"CLEARED\\n\"\n"
          "  repaint 1 STRING:\"Clear log\"\nend\n";
  return page;
}

// The lines of a text.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The n of a record "<run><n>..." (-1 for another line).
long numberOf(const std::string& line, char run) {
  if (line.empty() || line[0] != run) return -1;
  return std::strtol(line.c_str() + 1, nullptr, 10);
}

// "" when the lines from `at` on are records of `run` counting up by one from
// `first` (each `perCycle` times); else what is wrong. `at` ends after them.
std::string counting(const std::vector<std::string>& lines, size_t* at, char run, long first, int perCycle = 1) {
  long expected = first;
  int seen = 0;
  for (; *at < lines.size() && numberOf(lines[*at], run) >= 0; ++*at) {
    if (numberOf(lines[*at], run) != expected)
      return "line " + std::to_string(*at + 1) + " is " + lines[*at].substr(0, 12) + ", not " + run +
             std::to_string(expected);
    if (++seen == perCycle) {
      seen = 0;
      ++expected;
    }
  }
  return "";
}

class HeldDataFiles : public e2e::OnePageApp {
 protected:
  long count() const {
    const std::string text = lvtest::readFile(app_.file("count.txt"));
    return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
  }
  static bool within(int seconds, const std::function<bool()>& done) {
    for (int i = 0; i < seconds * 20; ++i, ::usleep(50 * 1000))
      if (done()) return true;
    return done();
  }
  std::string data() const { return app_.file("data/log.csv"); }
  void start(const std::string& page, const std::string& display = "") {
    std::filesystem::create_directories(app_.file("data"));
    writeApp(page.c_str(), "  <kiosk>1</kiosk>\r\n", 50);
    startApp({}, display);
  }
};

// The operator presses "Clear log" while a spreadsheet holds the CSV: the file
// holds the header and the records made after the press, none from before it.
TEST_F(HeldDataFiles, AClearWhileAReaderHoldsTheLogLeavesTheHeaderAndLaterRecords) {
  e2e::VirtualScreen screen;
  ASSERT_TRUE(screen.start()) << "Xvfb did not start";
  start(loggingPage("A"), screen.display);
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(within(60, [&] { return count() >= 5; })) << logText();
  const int reader = lvtest::heldByAnotherProcess(data());
  ASSERT_GE(reader, 0);
  const long held = count();
  ASSERT_TRUE(within(60, [&] { return count() >= held + 20; })) << logText();
  const long pressed = count();
  ASSERT_TRUE(screen.xdotool({"mousemove", "500", "350", "click", "1", "mousemove", "1023", "767"}));
  ASSERT_TRUE(within(60, [&] { return lvtest::readFile(data()).rfind("CLEARED\n", 0) == 0; })) << logText();
  const long cleared = count();
  ASSERT_TRUE(within(60, [&] { return count() >= cleared + 10; })) << logText();
  lvtest::letGo(reader);
  const long freed = count();
  ASSERT_TRUE(within(60, [&] { return count() >= freed + 10; })) << logText();
  const std::string log = stopApp();
  const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "CLEARED");
  const long first = numberOf(lines[1], 'A');
  EXPECT_GT(first, pressed) << "no record from before the press after the header";
  size_t at = 1;
  EXPECT_EQ(counting(lines, &at, 'A', first), "");
  EXPECT_EQ(at, lines.size());
  EXPECT_NE(log.find("File overwritten, "), std::string::npos) << log;
}

// A lock held far longer than the program ever kept records in memory (records of
// about a quarter of a kilobyte, 16 a cycle, past a megabyte under the lock): no
// record is lost, and all of them reach the file in order once it is free. Kept on
// the disk, the bound is 64 MB a file: a 150 s lock at two records a 50 ms cycle
// keeps about 60 KB, so the same mechanism over fewer records shows it.
TEST_F(HeldDataFiles, ALongLockLosesNoRecord) {
  const std::string padding(220, 'x');
  start(loggingPage("A", 16, padding));
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(within(60, [&] { return count() >= 5; })) << logText();
  const int reader = lvtest::heldByAnotherProcess(data());
  ASSERT_GE(reader, 0);
  const long held = count();
  // 16 records of 229 bytes a cycle: 1.2 MB kept in about 330 cycles.
  ASSERT_TRUE(within(240, [&] { return count() >= held + 330; })) << logText();
  lvtest::letGo(reader);
  const long freed = count();
  ASSERT_TRUE(within(60, [&] { return count() >= freed + 5; })) << logText();
  const std::string log = stopApp();
  const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
  size_t at = 0;
  EXPECT_EQ(counting(lines, &at, 'A', 1, 16), "");
  EXPECT_EQ(at, lines.size());
  EXPECT_GE(lines.size(), static_cast<size_t>(16 * (freed + 5)));
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
}

// The program killed (a power cut, SIGKILL) while the CSV is held: the next run
// writes every record the killed one made before its own, in order, once the file
// is free.
TEST_F(HeldDataFiles, RecordsMadeUnderALockBeforeAKillReachTheFileAfterARestart) {
  start(loggingPage("A"));
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(within(60, [&] { return count() >= 5; })) << logText();
  const int reader = lvtest::heldByAnotherProcess(data());
  ASSERT_GE(reader, 0);
  const long held = count();
  ASSERT_TRUE(within(60, [&] { return count() >= held + 50; })) << logText();
  ::kill(child_.pid, SIGKILL);
  ::waitpid(child_.pid, nullptr, 0);
  child_.pid = -1;
  const long killedAt = count();
  // The next run (another run's records) starts while the file is still held.
  std::filesystem::remove(app_.file("count.txt"));
  start(loggingPage("B"));
  ASSERT_TRUE(within(60, [&] { return count() >= 10; })) << logText();
  lvtest::letGo(reader);
  const long freed = count();
  ASSERT_TRUE(within(60, [&] { return count() >= freed + 5; })) << logText();
  stopApp();
  const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
  size_t at = 0;
  EXPECT_EQ(counting(lines, &at, 'A', 1), "");
  EXPECT_GE(static_cast<long>(at), killedAt) << "every record made before the kill";
  EXPECT_EQ(counting(lines, &at, 'B', 1), "");
  EXPECT_EQ(at, lines.size());
}

// The program killed while the CSV is held, and restarted while a backup tool holds
// every file of the folder, the killed run's kept file too: that kept file is taken
// over within seconds of its release, and its records reach the file before the new
// run's.
TEST_F(HeldDataFiles, AKeptFileHeldAtTheNextStartIsTakenOverOnceReleased) {
  start(loggingPage("A"));
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(within(60, [&] { return count() >= 5; })) << logText();
  const int reader = lvtest::heldByAnotherProcess(data());
  ASSERT_GE(reader, 0);
  const long held = count();
  ASSERT_TRUE(within(60, [&] { return count() >= held + 50; })) << logText();
  ::kill(child_.pid, SIGKILL);
  ::waitpid(child_.pid, nullptr, 0);
  child_.pid = -1;
  const long killedAt = count();
  std::vector<int> backup = {reader};
  for (const std::string& name : lvtest::entriesOf(app_.file("data")))
    if (name.find(".lumaview-") != std::string::npos)
      backup.push_back(lvtest::heldByAnotherProcess(app_.file("data/" + name)));
  ASSERT_EQ(backup.size(), 2u);
  ASSERT_GE(backup[1], 0);
  std::filesystem::remove(app_.file("count.txt"));
  start(loggingPage("B"));
  ASSERT_TRUE(within(60, [&] { return count() >= 20; })) << logText();
  // Let go in the order of the names, the hidden kept file first (the data file
  // freed first would take this run's records before the other's are found free).
  lvtest::letGo(backup[1]);
  lvtest::letGo(backup[0]);
  const long freed = count();
  ASSERT_TRUE(within(60, [&] { return lvtest::readFile(data()).find("\nB1\n") != std::string::npos; })) << logText();
  EXPECT_LE(count(), freed + 200) << "taken over within seconds of the release";
  ASSERT_TRUE(within(60, [&] { return count() >= freed + 5; })) << logText();
  stopApp();
  const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
  size_t at = 0;
  EXPECT_EQ(counting(lines, &at, 'A', 1), "");
  EXPECT_GE(static_cast<long>(at), killedAt) << "every record made before the kill";
  EXPECT_EQ(counting(lines, &at, 'B', 1), "");
  EXPECT_EQ(at, lines.size());
}

// A killed run left 64 MB of records kept for the CSV (a lock held for days): they
// go into the file over cycles, a few megabytes each, so the page goes on counting
// while the move is under way, and its own records follow the left ones in order.
TEST_F(HeldDataFiles, AMoveOf64MegabytesLeavesThePageGoingOn) {
  std::filesystem::create_directories(app_.file("data"));
  lvtest::writeFile(data(), "");
  std::string kept = "LUMAVIEW KEPT RECORDS 1\nfile log.csv\nmoving " + std::string(20, '-') + "\n";
  const std::string padding(91, '.');
  long records = 0;
  int64_t bytes = 0;
  for (; bytes + 200 < OS_KEPT_BYTES_MAX; ++records) {
    char record[128];
    std::snprintf(record, sizeof record, "K%07ld%s\n", records + 1, padding.c_str());
    kept += "a 100 1700000000000\n" + std::string(record) + "\n";
    bytes += 100;
  }
  lvtest::writeFile(app_.file("data/.log.csv.lumaview-0123456789abcdef.kept"), kept);
  kept.clear();
  start(loggingPage("A"));
  ASSERT_TRUE(waitRunning()) << logText();
  // The cycles counted while the file was seen part written.
  long firstSeen = -1, counted = 0;
  ASSERT_TRUE(within(240, [&] {
    std::error_code ec;
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(data(), ec));
    if (!ec && size > 0 && size < bytes) {
      if (firstSeen < 0) firstSeen = count();
      counted = count() - firstSeen;
    }
    return !ec && size >= bytes;
  })) << logText();
  EXPECT_GE(counted, 5) << "the page went on while the records were moved";
  const long moved = count();
  ASSERT_TRUE(within(60, [&] { return count() >= moved + 5; })) << logText();
  stopApp();
  const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
  size_t at = 0;
  EXPECT_EQ(counting(lines, &at, 'K', 1), "");
  EXPECT_EQ(static_cast<long>(at), records);
  EXPECT_EQ(counting(lines, &at, 'A', 1), "");
  EXPECT_EQ(at, lines.size());
}

// A value file the page writes each cycle, mounted on its own as a container mounts
// it (so written in place), while a backup tool holds it for seconds: each cycle's
// value replaces the one kept before it, as it would replace it in the file, so the
// log tells no record lost; once free the file gets the latest value and nothing is
// left beside it.
TEST_F(HeldDataFiles, AValueFileWrittenInPlaceEachCycleUnderALockTellsNoRecordLost) {
  lvtest::TempDir volume;
  const std::string mounted = volume.file("count.txt"), target = app_.file("count.txt");
  lvtest::writeFile(mounted, "0");
  lvtest::writeFile(target, "");
  // Without a mount (no privilege), renames fail as over a mount point, and the file
  // in the project holds the values.
  inChild_ = [mounted, target] { lvtest::writeFile(target + ".holder", lvtest::mountFileOver(mounted, target)); };
  start(loggingPage("A"));
  ASSERT_TRUE(waitRunning()) << logText();
  const std::string holder = lvtest::readFile(target + ".holder");
  ASSERT_FALSE(holder.empty()) << "neither a mount nor its stand-in could be made";
  // The page's count, from the records it appends to a file nobody holds.
  const auto last = [&] {
    const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
    return lines.empty() ? -1L : numberOf(lines.back(), 'A');
  };
  const auto value = [&] { return std::strtol(lvtest::readFile(holder).c_str(), nullptr, 10); };
  ASSERT_TRUE(within(60, [&] { return value() >= 5; })) << logText();
  // Taken between two of the program's writes, which lock the file while they last.
  int reader = -1;
  ASSERT_TRUE(within(60, [&] { return (reader = lvtest::heldByAnotherProcess(holder)) >= 0; }));
  const long held = last();
  // Some seconds of cycles, each with its own time in any line it would write.
  ASSERT_TRUE(within(120, [&] { return last() >= held + 60; })) << logText();
  lvtest::letGo(reader);
  const long freed = last();
  ASSERT_TRUE(within(60, [&] { return value() >= freed; })) << logText();
  const std::string log = stopApp();
  EXPECT_EQ(log.find("File overwritten, "), std::string::npos) << log;
  for (const std::string& name : lvtest::entriesOf(app_.path()))
    EXPECT_EQ(name.find(".lumaview-"), std::string::npos) << name;
}

// A shared data folder (sticky, as /tmp is) where another user's run was killed
// while the CSV was held, its kept records left writable for the group. This run
// moves them into the file but may not remove their file: it empties it, so the
// next run, after the log was rotated, writes none of them again.
TEST_F(HeldDataFiles, AnotherUsersKeptRecordsAreWrittenOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user are made by the superuser";
  constexpr uid_t kOther = 1;
  const uid_t user = e2e::UNPRIVILEGED_USER;
  std::filesystem::create_directories(app_.file("data"));
  const std::string kept = app_.file("data/.log.csv.lumaview-0123456789abcdef.kept");
  lvtest::writeFile(kept, "LUMAVIEW KEPT RECORDS 1\nfile log.csv\nmoving " + std::string(20, '-') +
                              "\na 3 1700000000000\nK1\n\na 3 1700000001000\nK2\n\n");
  lvtest::writeFile(data(), "r0\n");
  writeApp(loggingPage("A").c_str(), "", 50);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app_.path()))
    ASSERT_EQ(::chown(entry.path().c_str(), user, user), 0) << entry.path();
  ASSERT_EQ(::chown(app_.path().c_str(), user, user), 0);
  // The shared folder is neither user's: only a file's owner may remove it there.
  ASSERT_EQ(::chown(app_.file("data").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(app_.file("data").c_str(), 01777), 0);
  for (const std::string& file : {kept, data()}) {
    ASSERT_EQ(::chown(file.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  }
  const auto run = [&] {
    std::filesystem::remove(app_.file("count.txt"));
    child_.pid = e2e::start({.appDir = app_.path(),
                             .stdoutPath = app_.file("stdout.txt"),
                             .stderrPath = app_.file("stderr.txt"),
                             .user = user});
    ASSERT_TRUE(within(60, [&] { return count() >= 5; })) << logText();
    stopApp();
  };
  run();
  ASSERT_EQ(lvtest::readFile(data()).rfind("r0\nK1\nK2\nA1\n", 0), 0u) << lvtest::readFile(data());
  // A backup tool rotates the log: the file begins anew, its owner's still.
  lvtest::writeFile(data(), "");
  run();
  const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
  size_t at = 0;
  EXPECT_EQ(counting(lines, &at, 'A', 1), "");
  EXPECT_EQ(at, lines.size()) << "only this run's records after the rotation, from A1";
}

// A small volume of its own (tmpfs, `bytes` large) on `folder` while the object lives.
class SmallVolume {
 public:
  SmallVolume(const std::string& folder, long bytes) : folder_(folder) {
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// The data folder a small volume (an SD card nearly full) and the CSV held long
// enough for the records kept beside it to fill the volume: the records that fit
// are kept only while they can still be moved into the file, so once it is free they
// reach it, and every record made after goes in too; those that did not fit are
// told with their count.
TEST_F(HeldDataFiles, RecordsKeptOnAFullVolumeStillReachTheFileOnceFree) {
  std::filesystem::create_directories(app_.file("data"));
  SmallVolume volume(app_.file("data"), 256 << 10);
  if (!volume.mounted()) GTEST_SKIP() << "no mount here";
  const std::string padding(220, 'x');
  start(loggingPage("A", 16, padding));
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(within(60, [&] { return count() >= 5; })) << logText();
  int reader = -1;
  ASSERT_TRUE(within(60, [&] { return (reader = lvtest::heldByAnotherProcess(data())) >= 0; }));
  ASSERT_TRUE(within(120, [&] { return logText().find("no record can be kept beside it") != std::string::npos; }))
      << logText();
  const long full = count();
  ASSERT_TRUE(within(60, [&] { return count() >= full + 10; })) << logText();
  lvtest::letGo(reader);
  const long freed = count();
  // A record made once the file is free is in it.
  ASSERT_TRUE(within(60, [&] {
    const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
    return !lines.empty() && numberOf(lines.back(), 'A') > freed;
  })) << logText();
  const std::string log = stopApp();
  // From the first record on, in order, each cycle's 16 once; one gap, where the
  // volume was full.
  const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
  long previous = 0;
  int copies = 0, gaps = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const long n = numberOf(lines[i], 'A');
    ASSERT_GE(n, previous) << "line " << i + 1;
    if (n > previous + 1) ++gaps;
    copies = n == previous ? copies + 1 : 1;
    ASSERT_LE(copies, 16) << "line " << i + 1;
    previous = n;
  }
  EXPECT_EQ(numberOf(lines.front(), 'A'), 1);
  EXPECT_EQ(gaps, 1);
  EXPECT_NE(log.find(" records for a held file dropped since "), std::string::npos) << log;
}

// The data folder a card of its own (data -> the card's folder), a reader holding
// the CSV when the card is pulled and plugged again: the kept file of the card that
// went is begun anew, so the records made after the plug reach the card, and the
// exit tells no file held that is free.
TEST_F(HeldDataFiles, ACardPulledAndPluggedAgainUnderALockGetsTheRecordsAfterThePlug) {
  lvtest::TempDir slot;
  lvtest::PluggableCard card(slot.file("card"));
  if (!card.mounted()) GTEST_SKIP() << "no card of its own here (superuser, loop device, mkfs.ext4)";
  std::filesystem::create_directory_symlink(slot.file("card"), app_.file("data"));
  start(loggingPage("A"));
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(within(60, [&] { return count() >= 5; })) << logText();
  int reader = -1;
  ASSERT_TRUE(within(60, [&] { return (reader = lvtest::heldByAnotherProcess(data())) >= 0; }));
  const long held = count();
  ASSERT_TRUE(within(60, [&] { return count() >= held + 20; })) << logText();
  ASSERT_TRUE(card.pull());
  lvtest::letGo(reader);
  const long pulled = count();
  ASSERT_TRUE(within(60, [&] { return count() >= pulled + 20; })) << logText();
  ASSERT_TRUE(card.plug());
  const long plugged = count();
  ASSERT_TRUE(within(120, [&] { return count() >= plugged + 200; })) << logText();
  const std::string log = stopApp();
  // Those after the plug, in order and once: all but a cycle or two at its moment.
  long after = 0, previous = 0;
  for (const std::string& line : linesOf(lvtest::readFile(data()))) {
    const long n = numberOf(line, 'A');
    if (n <= plugged) continue;
    ASSERT_GT(n, previous) << "in order, once";
    previous = n;
    ++after;
  }
  EXPECT_GE(after * 100, (previous - plugged) * 99) << after << " of " << previous - plugged;
  EXPECT_GE(previous, plugged + 200);
  EXPECT_EQ(log.find("File still held by another process"), std::string::npos) << log;
}

// A data file bound writable into a read-only folder (a container's volume), held
// for seconds: no file can be kept beside it, so the records are kept in memory and
// every one reaches the file, in order, once it is free.
TEST_F(HeldDataFiles, ALockOnAWritableFileInAReadOnlyFolderLosesNoRecord) {
  std::filesystem::create_directories(app_.file("data"));
  lvtest::writeFile(data(), "");
  const std::string folder = app_.file("data"), file = data(), made = app_.file("readonly.txt");
  inChild_ = [folder, file, made] {
    if (lvtest::readOnlyFolderWithWritableFile(folder, file)) lvtest::writeFile(made, "1");
  };
  start(loggingPage("A"));
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_EQ(lvtest::readFile(made), "1") << "no read-only folder could be made";
  ASSERT_TRUE(within(60, [&] { return count() >= 5; })) << logText();
  int reader = -1;
  ASSERT_TRUE(within(60, [&] { return (reader = lvtest::heldByAnotherProcess(data())) >= 0; }));
  const long held = count();
  // 10 s of 50 ms cycles.
  ASSERT_TRUE(within(120, [&] { return count() >= held + 200; })) << logText();
  lvtest::letGo(reader);
  const long freed = count();
  ASSERT_TRUE(within(60, [&] { return count() >= freed + 5; })) << logText();
  const std::string log = stopApp();
  const std::vector<std::string> lines = linesOf(lvtest::readFile(data()));
  size_t at = 0;
  EXPECT_EQ(counting(lines, &at, 'A', 1), "");
  EXPECT_EQ(at, lines.size());
  EXPECT_GE(static_cast<long>(lines.size()), freed + 5);
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("records kept in memory"), std::string::npos) << log;
}

// The project keeps its data on another volume through a link (data -> the SD
// card's folder): the start-up says where the link leads, and the linked folder
// receives every record and every overwrite.
TEST_F(HeldDataFiles, ALinkedDataFolderReceivesEveryRecord) {
  lvtest::TempDir card;
  std::filesystem::create_directories(card.file("data"));
  std::filesystem::create_directory_symlink(card.file("data"), app_.file("data"));
  start(loggingPage("A") + "painter EventP 8 8 8 8\n  action REPAINT 22 FILE:data/last.txt CO:n\nend\n");
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(within(60, [&] { return count() >= 20; })) << logText();
  const std::string log = stopApp();
  const std::vector<std::string> lines = linesOf(lvtest::readFile(card.file("data/log.csv")));
  size_t at = 0;
  EXPECT_EQ(counting(lines, &at, 'A', 1), "");
  EXPECT_EQ(at, lines.size());
  EXPECT_GE(static_cast<long>(lines.size()), 20);
  EXPECT_GE(std::atol(lvtest::readFile(card.file("data/last.txt")).c_str()), 20);
  EXPECT_TRUE(std::filesystem::is_symlink(app_.file("data")));
  EXPECT_NE(log.find("Project link leads outside the project folder: data -> " + card.file("data")), std::string::npos)
      << log;
  EXPECT_EQ(log.find("File name refused"), std::string::npos) << log;
}

}  // namespace
