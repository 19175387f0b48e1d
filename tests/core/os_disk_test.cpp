// Replacing a file whole: what is at the path decides whether it is written, and a
// replacement that cannot be written whole leaves the file as it was.
#include "core/os_disk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/deployment.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// A word from one process to another (a pipe). A process that waits hears the end
// when every sender is gone, so no child outlives a test that stopped early.
class Signal {
 public:
  Signal() {
    if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Signal() { forget(); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  // True when the word came, false when no process can send it any more.
  bool wait() {
    close(1);
    char byte = 0;
    return ::read(ends_[0], &byte, 1) == 1;
  }
  bool send() {
    close(0);
    return ::write(ends_[1], "s", 1) == 1;
  }
  // The process takes no part (the test once its children run).
  void forget() {
    close(0);
    close(1);
  }

 private:
  void close(int end) {
    if (ends_[end] >= 0) ::close(ends_[end]);
    ends_[end] = -1;
  }
  int ends_[2];
};

TEST(ReplaceFile, WritesRegularFilesWholeAndNothingElse) {
  lvtest::TempDir dir;
  const std::string target = dir.file("target.txt");
  struct Case {
    const char* label;
    void (*prepare)(const std::string& dir, const std::string& path);
    bool written;
    mode_t mode;  // of the file afterwards, when written
  } cases[] = {
      {"a new file gets the mode asked for", [](const std::string&, const std::string&) {}, true, 0600},
      {"a replaced file keeps the operator's mode",
       [](const std::string&, const std::string& path) {
         lvtest::writeFile(path, "old");
         ::chmod(path.c_str(), 0640);
       },
       true, 0640},
      {"a link is not written through",
       [](const std::string& d, const std::string& path) {
         lvtest::writeFile(d + "/elsewhere", "keep");
         ::symlink((d + "/elsewhere").c_str(), path.c_str());
       },
       false, 0},
      {"a folder", [](const std::string&, const std::string& path) { std::filesystem::create_directory(path); },
       false, 0},
      {"a pipe", [](const std::string&, const std::string& path) { ::mkfifo(path.c_str(), 0600); }, false, 0},
      {"a missing folder", [](const std::string&, const std::string&) {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(target);
    std::filesystem::remove(dir.file("elsewhere"));
    c.prepare(dir.path(), target);
    const std::string path = std::string(c.label) == "a missing folder" ? dir.file("none/target.txt") : target;
    EXPECT_EQ(OS_replaceFile(path.c_str(), "new\r\n", 0600), c.written);
    if (c.written) {
      EXPECT_EQ(lvtest::readFile(path), "new\r\n");
      EXPECT_EQ(modeOf(path) & 0777, c.mode);
    }
    EXPECT_FALSE(lvtest::fileExists(path + ".new")) << "no temporary file is left behind";
  }
}

TEST(ReplaceFile, TheLinksTargetStaysAsItWas) {
  lvtest::TempDir dir;
  lvtest::writeFile(dir.file("elsewhere"), "keep");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
  EXPECT_FALSE(OS_replaceFile(dir.file("link").c_str(), "new", 0600));
  EXPECT_EQ(lvtest::readFile(dir.file("elsewhere")), "keep");
  EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link"))));
}

// Writes fail past 4 KB, as on a full disk: whether written in one piece or through
// the stream, the old file stays whole and no temporary file is left beside it.
TEST(ReplaceFile, AFullDiskKeepsTheOldFile) {
  lvtest::TempDir dir;
  const std::string target = dir.file("recipe.csv"), old(8192, 'o'), bigger(65536, 'n');
  struct Case {
    const char* label;
    bool (*replace)(const std::string& path, const std::string& content);
  } cases[] = {
      {"whole", [](const std::string& path, const std::string& content) {
         return OS_replaceFile(path.c_str(), content, 0600);
       }},
      {"streamed", [](const std::string& path, const std::string& content) {
         OsFileReplacement file(path);
         for (size_t at = 0; file.stream() != nullptr && at < content.size(); at += 1000)
           std::fwrite(content.data() + at, 1, std::min<size_t>(1000, content.size() - at), file.stream());
         return file.commit();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lvtest::writeFile(target, old);
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      lvtest::FileSizeLimit limit(4096);
      return c.replace(target, bigger) ? 1 : 0;
    });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(lvtest::readFile(target) == old) << "the old file is whole";
    EXPECT_EQ(lvtest::entriesOf(dir.path()), std::vector<std::string>{"recipe.csv"});
    EXPECT_TRUE(c.replace(target, bigger)) << "the same write fits without the limit";
    EXPECT_TRUE(lvtest::readFile(target) == bigger);
  }
}

// What a user's file meets: a link is written through to its file, a folder named
// in another case reaches the file that is there (a name in an existing folder is a
// new file, as an open that creates makes it), a copy's mode is its own, and a file
// of the temporary's usual name is none of the replacement's business.
TEST(ReplaceFile, UsersFilesAreReplacedWhereTheyAre) {
  lvtest::TempDir dir;
  const std::string file = dir.file("Set/Data.csv");
  std::filesystem::create_directory(dir.file("Set"));
  ASSERT_EQ(::symlink(file.c_str(), dir.file("Set/link.csv").c_str()), 0);
  lvtest::writeFile(dir.file("Set/Data.csv.new"), "the user's own");
  struct Case {
    const char* path;
    OsReplaceOptions options;
    const char* written;  // the file that holds the new content, null when refused
  } cases[] = {
      {"Set/link.csv", {}, "Set/Data.csv"},
      {"Set/link.csv", {.followLinks = false}, nullptr},
      {"SET/Data.csv", {}, "Set/Data.csv"},
      {"SET/Data.csv", {.matchCase = false}, nullptr},
      {"Set/data.csv", {}, "Set/data.csv"},
      {"Set/Data.csv", {.exactMode = 0640}, "Set/Data.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    lvtest::writeFile(file, "old");
    ::chmod(file.c_str(), 0600);
    // The operator's file, where this process may give it away (as root).
    [[maybe_unused]] int given = ::chown(file.c_str(), 1234, 2345);
    struct stat owner {};
    ::stat(file.c_str(), &owner);
    OsFileReplacement replacement(dir.file(c.path), c.options);
    ASSERT_EQ(replacement.stream() != nullptr, c.written != nullptr);
    if (c.written == nullptr) continue;
    std::fputs("new", replacement.stream());
    EXPECT_TRUE(replacement.commit());
    EXPECT_EQ(lvtest::readFile(dir.file(c.written)), "new");
    if (dir.file(c.written) == file) {
      EXPECT_EQ(modeOf(file) & 0777, c.options.exactMode >= 0 ? 0640u : 0600u) << "kept unless given";
      struct stat after {};
      ::stat(file.c_str(), &after);
      // A copy (a mode of its own) is the program's: a private source stays private.
      const bool copy = c.options.exactMode >= 0;
      EXPECT_EQ(after.st_uid, copy ? ::geteuid() : owner.st_uid) << "still the operator's";
      EXPECT_EQ(after.st_gid, copy ? ::getegid() : owner.st_gid);
    }
    EXPECT_TRUE(S_ISLNK(modeOf(dir.file("Set/link.csv"))));
    std::filesystem::remove(dir.file("Set/data.csv"));
  }
  EXPECT_EQ(lvtest::readFile(dir.file("Set/Data.csv.new")), "the user's own");
  EXPECT_EQ(lvtest::entriesOf(dir.file("Set")), (std::vector<std::string>{"Data.csv", "Data.csv.new", "link.csv"}));

  // Given up, the file stays as it was.
  lvtest::writeFile(file, "old");
  {
    OsFileReplacement replacement(file);
    std::fputs("never", replacement.stream());
  }
  EXPECT_EQ(lvtest::readFile(file), "old");
  EXPECT_EQ(lvtest::entriesOf(dir.file("Set")).size(), 3u);

  // A name of 255 bytes still has room for its temporary file beside it.
  const std::string longest = dir.file(std::string(251, 'n') + ".csv");
  lvtest::writeFile(longest, "old");
  EXPECT_TRUE(OS_replaceFile(longest.c_str(), "new", 0600));
  EXPECT_EQ(lvtest::readFile(longest), "new");
  EXPECT_EQ(lvtest::entriesOf(dir.path()).size(), 2u) << "Set and the file";
}

// Who owns the new file: the old file's owner and group, whatever group the folder
// gives new files. A process that may not give a file away writes it in place.
TEST(ReplaceFile, OwnerGroupAndSetIdBitsAreKeptOnlyTogether) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give files away";
  struct Case {
    const char* label;
    bool setGroupFolder;  // the folder's group (3456) goes to new files in it
    uid_t uid;
    gid_t gid;
    mode_t mode;
    uid_t runAs;  // 0: this process
    uid_t wantUid;
    gid_t wantGid;
    mode_t wantMode;
  } cases[] = {
      {"the program's file in a shared folder", true, 0, 0, 0644, 0, 0, 0, 0644},
      {"the operator's file in a shared folder", true, 1234, 2345, 02775, 0, 1234, 2345, 02775},
      {"the operator's set-ID file", false, 1234, 2345, 06755, 0, 1234, 2345, 06755},
      // Another user's file is written in place: it stays that user's (a write by
      // another user takes its set-ID bits, as the system does).
      {"another user's set-ID file", false, 2345, 2345, 06777, 1234, 2345, 2345, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lvtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const std::string folder = dir.file("Shared"), file = folder + "/Data.csv";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, 3456), 0);
    ::chmod(folder.c_str(), c.setGroupFolder ? 02777 : 0777);
    lvtest::writeFile(file, "old");
    ASSERT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      if (c.runAs != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(c.runAs, c.runAs, c.runAs) != 0 ||
                           ::setresuid(c.runAs, c.runAs, c.runAs) != 0))
        return 2;
      return OS_replaceFile(file, "new", OsReplaceOptions{}) ? 0 : 1;
    });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(lvtest::readFile(file), "new");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.wantUid);
    EXPECT_EQ(after.st_gid, c.wantGid);
    EXPECT_EQ(after.st_mode & 07777, c.wantMode);
  }
}

// Where a rename cannot replace the file, or would take it from its owner, the
// whole new content is written over the old in place, the old length cut after it,
// with a line: a file mounted on its own, another user's file in a sticky folder, a
// writable file in a read-only folder, another user's group-writable file. The file
// stays the same file, its owner's, in its group and mode; nothing is left beside it.
TEST(ReplaceFile, FilesARenameCannotReplaceAreWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs other users' files";
  struct Case {
    const char* label;
    bool mounted;      // the file is a mount point of its own (run as root)
    mode_t folderMode;
    uid_t uid;         // the file's owner and group
    gid_t gid;
    mode_t mode;
    uid_t runAs;       // 0: as root
    gid_t runGroup;    // a group of the process beside its own
  } cases[] = {
      {"a file mounted on its own", true, 0755, 0, 0, 0644, 0, 0},
      {"another user's file in a sticky folder", false, 01777, 2345, 2345, 0666, 1234, 0},
      {"a writable file in a read-only folder", false, 0555, 1234, 1234, 0644, 1234, 0},
      {"another user's group-writable file", false, 0777, 2345, 3456, 0664, 1234, 3456},
  };
  const std::string old(20000, 'o');
  for (const Case& c : cases) {
    for (const std::string& content : {std::string("new\r\n"), std::string(70000, 'n')}) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(content.size()) + " bytes");
      lvtest::TempDir dir;
      ::chmod(dir.path().c_str(), 0755);
      const std::string folder = dir.file("Shared"), file = folder + "/Data.csv", mounted = dir.file("mounted.csv");
      std::filesystem::create_directory(folder);
      lvtest::writeFile(c.mounted ? mounted : file, old);
      if (c.mounted) lvtest::writeFile(file, "under the mount");
      const std::string& holder = c.mounted ? mounted : file;
      ASSERT_EQ(::chown(holder.c_str(), c.uid, c.gid), 0);
      ASSERT_EQ(::chmod(holder.c_str(), c.mode), 0);
      ::chmod(folder.c_str(), c.folderMode);
      struct stat before {};
      ::stat(holder.c_str(), &before);
      std::string written;  // the file that holds what the child writes at `file`
      const lvtest::ChildRun run = lvtest::runInChild([&] {
        logState.consoleCopy = 1;
        if (c.mounted) {
          written = lvtest::mountFileOver(mounted, file);
          if (written.empty()) return 3;
          std::printf("holder=%s\n", written.c_str());
        }
        if (c.runAs != 0 && (::setgroups(c.runGroup != 0 ? 1 : 0, &c.runGroup) != 0 ||
                             ::setresgid(c.runAs, c.runAs, c.runAs) != 0 || ::setresuid(c.runAs, c.runAs, c.runAs) != 0))
          return 2;
        return OS_replaceFile(file, content, OsReplaceOptions{}) ? 0 : 1;
      });
      ASSERT_EQ(run.exitCode, 0) << run.output;
      const std::string inPlace = run.output.find("holder=" + file) != std::string::npos ? file : holder;
      EXPECT_TRUE(lvtest::readFile(inPlace) == content) << "whole, the old length cut";
      struct stat after {};
      ASSERT_EQ(::stat(inPlace.c_str(), &after), 0);
      if (inPlace == holder) {
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
      }
      EXPECT_EQ(after.st_uid, c.uid);
      EXPECT_EQ(after.st_gid, c.gid);
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      EXPECT_NE(run.output.find("File written in place, not atomically ("), std::string::npos) << run.output;
      EXPECT_EQ(lvtest::entriesOf(folder), std::vector<std::string>{"Data.csv"});
    }
  }
}

// Content that goes in place takes its room first: when the disk is full the old
// file stays whole and the save fails. A file mounted on its own (writes fail past
// 4 KB), and a file of a read-only folder on a full file system of 128 KB (the
// content waits elsewhere, so only the file's own system is full).
TEST(ReplaceFile, AFullDiskKeepsTheOldFileWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs mounts and another user";
  const std::string old(8192, 'o'), bigger(160 * 1024, 'n');
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "a file mounted on its own" : "a read-only folder on a full file system");
    lvtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string folder = dir.file("Shared"), file = folder + "/Data.csv", volume = dir.file("volume.csv");
    std::filesystem::create_directory(folder);
    lvtest::writeFile(file, "under the mount");
    lvtest::writeFile(volume, old);
    // What the child saw afterwards: the file's content, and the folder's names.
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      bool saved = false;
      if (mounted) {
        if (lvtest::mountFileOver(volume, file).empty()) return 3;
        lvtest::FileSizeLimit limit(4096);
        saved = OS_replaceFile(file, bigger, OsReplaceOptions{});
      } else {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=128k") != 0)
          return 3;
        lvtest::writeFile(file, old + std::string(64 * 1024, 'o'));
        if (::chown(file.c_str(), 1234, 1234) != 0 || ::chmod(folder.c_str(), 0555) != 0 ||
            ::setgroups(0, nullptr) != 0 || ::setresgid(1234, 1234, 1234) != 0 || ::setresuid(1234, 1234, 1234) != 0)
          return 2;
        saved = OS_replaceFile(file, bigger, OsReplaceOptions{});
      }
      const std::string after = lvtest::readFile(file);
      std::printf("%s %zu %s", saved ? "saved" : "refused", after.size(),
                  after.find('n') == std::string::npos ? "old" : "mixed");
      for (const std::string& name : lvtest::entriesOf(folder)) std::printf(" %s", name.c_str());
      return 0;
    });
    if (run.exitCode == 3) GTEST_SKIP() << "no mount here";
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const size_t length = mounted ? old.size() : old.size() + 64 * 1024;
    EXPECT_EQ(run.output, "refused " + std::to_string(length) + " old Data.csv") << "the old file is whole";
  }
}

// What a write of the file came to, told by the child that wrote it: "written",
// or "held" (refused at once, errno EAGAIN), or "failed".
std::string outcome(bool written) { return written ? "written" : errno == EAGAIN ? "held" : "failed"; }

// Another process holds a file the program writes: a reader's read lock (any user
// who may read it can take one), or the write lock of another instance in the
// middle of its save (or stopped there). An append or a save in place in the cycle
// never waits for it: it is refused at once while the other still holds the file,
// the file keeps every byte, and once the file is free the same write lands.
TEST(ReplaceFile, AFileAnotherProcessHoldsIsNeverWaitedForNorCut) {
  struct Case {
    const char* label;
    bool inPlace;  // a save in place (the file mounted on its own), else an append
    bool reader;   // a reader's lock, else another instance's save under way
  } cases[] = {
      {"an append, a reader's lock", false, true},
      {"an append, another instance's save", false, false},
      {"a save in place, a reader's lock", true, true},
      {"a save in place, another instance's save", true, false},
  };
  const std::string records = "2026-12-17;10:00;12.5\n2026-12-17;10:01;12.6\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lvtest::TempDir dir;
    const std::string file = dir.file("log.csv"), volume = dir.file("volume.csv");
    lvtest::writeFile(c.inPlace ? volume : file, records);
    if (c.inPlace) lvtest::writeFile(file, "under the mount");
    const std::string& holder = c.inPlace ? volume : file;
    const int other = lvtest::heldByAnotherProcess(holder, !c.reader);
    ASSERT_GE(other, 0);
    // The write runs in a process of its own (its mount); it tells what it came to,
    // then waits to write once more when the file is free.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    Signal freed;
    const pid_t child = lvtest::startAsFirstProcess([&] {
      ::close(other);
      ::close(report[0]);
      if (c.inPlace && lvtest::mountFileOver(volume, file).empty()) return 3;
      const auto write = [&] {
        return c.inPlace ? OS_replaceFile(file, records + "new\n", OsReplaceOptions{})
                         : OS_appendFile(file.c_str(), "2026-12-17;10:02;12.7\n");
      };
      const std::string first = outcome(write()) + "\n";
      if (::write(report[1], first.data(), first.size()) != static_cast<ssize_t>(first.size())) return 2;
      if (!freed.wait()) return 2;
      const std::string second = outcome(write()) + "\n";
      return ::write(report[1], second.data(), second.size()) == static_cast<ssize_t>(second.size()) ? 0 : 2;
    });
    ::close(report[1]);
    // The first outcome, while the other process still holds the file: a write
    // that waited for it would tell nothing until it lets go (the bound is only
    // for a write that never comes back).
    std::string told;
    struct pollfd ready {report[0], POLLIN, 0};
    if (::poll(&ready, 1, 20000) == 1) {
      char text[64] = {};
      const ssize_t n = ::read(report[0], text, sizeof text - 1);
      told.assign(text, n > 0 ? static_cast<size_t>(n) : 0);
    }
    EXPECT_EQ(told, "held\n") << "refused at once while the other holds the file";
    EXPECT_EQ(lvtest::readFile(holder), records) << "every byte kept";
    lvtest::letGo(other);
    freed.send();
    freed.forget();
    std::string rest;
    char text[64];
    for (ssize_t n; (n = ::read(report[0], text, sizeof text)) > 0;) rest.append(text, static_cast<size_t>(n));
    ::close(report[0]);
    const int code = lvtest::waitForChild(child);
    if (code == 3) GTEST_SKIP() << "no mount here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(told + rest, "held\nwritten\n");
    EXPECT_EQ(lvtest::readFile(holder), c.inPlace ? records + "new\n" : records + "2026-12-17;10:02;12.7\n");
  }
}

// One file mounted into two containers is saved in place by both instances: a save
// never writes while another one holds the file for its own, so that their blocks
// never mix, and each save that lands is whole. A save refused because the other
// held the file is tried again, as the cycle does.
TEST(ReplaceFile, SavesInPlaceOfOneFileNeverMix) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs mounts";
  lvtest::TempDir dir;
  const std::string file = dir.file("Data.csv"), volume = dir.file("volume.csv");
  lvtest::writeFile(file, "under the mount");
  lvtest::writeFile(volume, std::string(300000, 'o'));
  // Two instances saving at once, contents of other lengths: the file is one of them whole.
  std::vector<pid_t> instances;
  for (const char letter : {'a', 'b'})
    instances.push_back(lvtest::startAsFirstProcess([&, letter] {
      if (lvtest::mountFileOver(volume, file) != volume) return 3;
      for (int n = 0, tries = 0; n < 30; ++tries) {
        if (OS_replaceFile(file, std::string(letter == 'a' ? 1 << 20 : 3 << 19, letter), OsReplaceOptions{}))
          ++n;
        else if (errno != EAGAIN || tries > 100000)
          return 1;
      }
      return 0;
    }));
  for (const pid_t instance : instances) {
    const int code = lvtest::waitForChild(instance);
    if (code == 3) GTEST_SKIP() << "no mount here";
    EXPECT_EQ(code, 0);
  }
  const std::string text = lvtest::readFile(volume);
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text == std::string(text[0] == 'a' ? 1 << 20 : 3 << 19, text[0])) << "one save whole";
  EXPECT_EQ(lvtest::entriesOf(dir.path()), (std::vector<std::string>{"Data.csv", "volume.csv"}));
}

// A file the program reads whole (its settings, the persistent values, the station
// list) while another instance saves it in place is read at the start once that
// save has ended: never half written, which would read as a damaged file. Past the
// start it is not waited for: the read says the file is held, and reads nothing.
TEST(ReplaceFile, AReadWaitsForASaveInPlaceUnderWay) {
  lvtest::TempDir dir;
  const std::string file = dir.file("LumaviewTor.xml");
  const std::string old(40000, 'o'), fresh(30000, 'n');
  lvtest::writeFile(file, old);
  // The other instance has written half of its content over the old one.
  const int other = lvtest::heldByAnotherProcess(file, true);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::pwrite(other, fresh.data(), fresh.size() / 2, 0), static_cast<ssize_t>(fresh.size() / 2));
  Signal reading;
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t reader = lvtest::startAsFirstProcess([&] {
    ::close(other);
    ::close(result[0]);
    reading.send();
    // At the start: the other save is waited for (bounded).
    OS_waitForLocksAtStart(true);
    std::string content;
    const bool read = OS_readSmallFile(file.c_str(), OS_SMALL_FILE_MAX, &content) == OsReadResult::Ok;
    const std::string report = !read ? "failed" : content == fresh ? "new" : content == old ? "old" : "mixed";
    return ::write(result[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1;
  });
  ::close(result[1]);
  reading.wait();
  reading.forget();
  // The save ends a while after the reader has begun.
  ::usleep(300 * 1000);
  ASSERT_EQ(::pwrite(other, fresh.data() + fresh.size() / 2, fresh.size() - fresh.size() / 2,
                     static_cast<off_t>(fresh.size() / 2)),
            static_cast<ssize_t>(fresh.size() - fresh.size() / 2));
  ASSERT_EQ(::ftruncate(other, static_cast<off_t>(fresh.size())), 0);
  lvtest::letGo(other);
  char report[16] = {};
  const ssize_t n = ::read(result[0], report, sizeof report - 1);
  ::close(result[0]);
  EXPECT_EQ(lvtest::waitForChild(reader), 0);
  EXPECT_EQ(std::string(report, n > 0 ? static_cast<size_t>(n) : 0), "new") << "read once the save ended";

  const int held = lvtest::heldByAnotherProcess(file, true);
  ASSERT_GE(held, 0);
  std::string content = "before";
  EXPECT_EQ(OS_readSmallFile(file.c_str(), OS_SMALL_FILE_MAX, &content), OsReadResult::Held);
  EXPECT_EQ(content, "");
  lvtest::letGo(held);
}

// The other instance of the append test: asked to append its record, and what it
// says when done.
int appendAsked = -1, appendDone = -1;

// Asks the other instance to append while this one's append is under way, and
// gives it a while to do so.
void anotherInstanceAppends() {
  (void)!::write(appendAsked, "a", 1);
  struct pollfd done {appendDone, POLLIN, 0};
  (void)::poll(&done, 1, 2000);
}

// Two instances append records to one file of a shared folder; the record of one
// does not fit (a full disk) and is cut back: the other's record, asked for
// meanwhile and appended once the file is free, stays.
TEST(ReplaceFile, AFailedAppendNeverCutsAnotherInstancesRecord) {
  lvtest::TempDir dir;
  const std::string file = dir.file("production.csv");
  lvtest::writeFile(file, "line0\n");
  int ask[2], done[2];
  ASSERT_EQ(::pipe(ask), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t other = lvtest::startAsFirstProcess([&] {
    ::close(ask[1]);
    ::close(done[0]);
    char byte = 0;
    if (::read(ask[0], &byte, 1) != 1) return 2;
    bool appended = OS_appendFile(file.c_str(), "B;record\n");
    (void)!::write(done[1], "d", 1);
    // Refused while the other append holds the file: tried again, as the next cycle does.
    for (int tries = 0; !appended && errno == EAGAIN && tries < 2000; ++tries) {
      ::usleep(10 * 1000);
      appended = OS_appendFile(file.c_str(), "B;record\n");
    }
    return appended ? 0 : 1;
  });
  ::close(ask[0]);
  ::close(done[1]);
  appendAsked = ask[1];
  appendDone = done[0];
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(64, anotherInstanceAppends);
    return OS_appendFile(file.c_str(), std::string(200, 'A') + "\n") ? 1 : 0;
  });
  ::close(ask[1]);
  ::close(done[0]);
  EXPECT_EQ(run.exitCode, 0) << "the record that did not fit failed " << run.output;
  EXPECT_EQ(lvtest::waitForChild(other), 0) << "the other record";
  EXPECT_EQ(lvtest::readFile(file), "line0\nB;record\n");
}

// A copy of a private file goes in place (here: a read-only folder) only into a
// file of the program's own, which takes the copy's mode first: never into another
// user's file.
TEST(ReplaceFile, ACopyGoesInPlaceOnlyIntoAFileOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs other users' files";
  for (const uid_t owner : {1234u, 2345u}) {
    SCOPED_TRACE(owner == 1234 ? "the program's own file" : "another user's file");
    lvtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string folder = dir.file("Shared"), file = folder + "/Data.csv", source = dir.file("secret.txt");
    std::filesystem::create_directory(folder);
    lvtest::writeFile(file, "old");
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
    ::chmod(file.c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    lvtest::writeFile(source, "private");
    ASSERT_EQ(::chown(source.c_str(), 1234, 1234), 0);
    ::chmod(source.c_str(), 0600);
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(1234, 1234, 1234) != 0 || ::setresuid(1234, 1234, 1234) != 0)
        return 2;
      return Corva_copyFile(source.c_str(), file.c_str()) != 0 ? 0 : 1;
    });
    if (owner == 1234) {
      EXPECT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(lvtest::readFile(file), "private");
      EXPECT_EQ(modeOf(file) & 07777, 0600u);
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_EQ(lvtest::readFile(file), "old");
      EXPECT_EQ(modeOf(file) & 07777, 0666u);
    }
    EXPECT_EQ(lvtest::entriesOf(folder), std::vector<std::string>{"Data.csv"});
  }
}

// A file shared with another user by its access list stays shared with that user,
// and one without a list gets none from its folder's default list.
TEST(ReplaceFile, TheAccessListIsKept) {
  // Version 2; the owner rw, user 1234 rw, the group r, mask rw, others nothing.
  const uint32_t list[] = {2, 0x00060001, ~0u, 0x00060002, 1234, 0x00040004, ~0u, 0x00060010, ~0u, 0x00000020, ~0u};
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "a file with a list" : "a file without one in a folder with a default list");
    lvtest::TempDir dir;
    const std::string file = dir.file("Data.csv");
    lvtest::writeFile(file, "old");
    ::chmod(file.c_str(), 0660);
    const std::string& listed = shared ? file : dir.path();
    if (::setxattr(listed.c_str(), shared ? "system.posix_acl_access" : "system.posix_acl_default", list, sizeof list,
                   0) != 0)
      GTEST_SKIP() << "no access lists here";
    ASSERT_TRUE(OS_replaceFile(file, "new", OsReplaceOptions{}));
    EXPECT_EQ(lvtest::readFile(file), "new");
    uint32_t after[16] = {};
    const ssize_t size = ::getxattr(file.c_str(), "system.posix_acl_access", after, sizeof after);
    if (shared) {
      ASSERT_EQ(size, static_cast<ssize_t>(sizeof list));
      EXPECT_TRUE(std::equal(std::begin(list), std::end(list), after));
    } else {
      EXPECT_LT(size, 0) << "no list of its own";
    }
    EXPECT_EQ(modeOf(file) & 07777, 0660u);
  }
}

// A replacement cut off by the death of its process (SIGKILL, a power cut) leaves
// its temporary file; the next replacement in its folder removes it. A temporary
// that another process writes, and every file the program did not make, stay:
// names like a temporary's, of this process's number too, and one of another
// program's own that is not written any more.
TEST(ReplaceFile, OnlyTemporariesNoProcessWritesGoWithTheNextReplacement) {
  std::string euros;  // 253 bytes of three-byte characters: cut between two of them
  for (int i = 0; i < 83; ++i) euros += "\u20ac";
  for (const std::string& name : {std::string("recipe.csv"), std::string(251, 'n') + ".xml", euros + ".xml"}) {
    SCOPED_TRACE(name.size());
    lvtest::TempDir dir;
    const std::string target = dir.file(name);
    lvtest::writeFile(target, "old");
    // Another process writing a file of the folder right now.
    Signal go;
    const std::string live = dir.file("live.csv");
    const pid_t writer = lvtest::startAsFirstProcess([&] {
      OsFileReplacement replacement(live);
      std::fputs("the other process's", replacement.stream());
      std::fflush(replacement.stream());
      return go.wait() && replacement.commit() ? 0 : 1;
    });
    for (int i = 0; i < 2000 && lvtest::entriesOf(dir.path()).size() < 2; ++i) ::usleep(5000);
    const lvtest::ChildRun killed = lvtest::runInChild([&] {
      OsFileReplacement replacement(target);
      std::fputs("half of it", replacement.stream());
      std::fflush(replacement.stream());
      ::kill(::getpid(), SIGKILL);
      return 0;
    });
    ASSERT_EQ(killed.exitCode, -1);
    ASSERT_EQ(lvtest::entriesOf(dir.path()).size(), 3u) << "the file and two temporaries";
    const std::string pid = std::to_string(::getpid()), parent = std::to_string(::getppid());
    std::vector<std::string> kept = {"." + name + ".2024-06.new",          "." + name + ".20240617-1.new",
                                     "." + name + "." + pid + "-0.new",     "." + name + "." + pid + "-7.new",
                                     "." + name + "." + parent + "-9.new",  "." + name + ".lumaview-0123.new",
                                     "." + name + ".lumaview-0123456789ABCDEF.new", "." + name + ".new",
                                     name + ".new",                         name + ".lumaview-0123456789abcdef.new"};
    std::erase_if(kept, [](const std::string& other) { return other.size() > 255; });
    for (const std::string& other : kept) lvtest::writeFile(dir.file(other), "not ours to remove");
    const std::vector<std::string> before = lvtest::entriesOf(dir.path());

    EXPECT_TRUE(OS_replaceFile(target.c_str(), "new", 0600));
    EXPECT_EQ(lvtest::readFile(target), "new");
    ASSERT_TRUE(go.send());
    go.forget();
    EXPECT_EQ(lvtest::waitForChild(writer), 0) << "the other process's save is whole";
    EXPECT_EQ(lvtest::readFile(live), "the other process's");
    std::vector<std::string> expected = kept;
    expected.push_back(name);
    expected.push_back("live.csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lvtest::entriesOf(dir.path()), expected) << "before: " << ::testing::PrintToString(before);
  }
}

// A folder on a file system in memory where there is one (syncs cost nothing
// there), removed with the object.
class MemoryFolder {
 public:
  MemoryFolder() {
    char pattern[] = "/dev/shm/lv-replace-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern) != nullptr) made_ = pattern;
  }
  ~MemoryFolder() {
    if (!made_.empty()) std::filesystem::remove_all(made_);
  }
  const std::string& path() const { return made_.empty() ? fallback_.path() : made_; }

 private:
  std::string made_;
  lvtest::TempDir fallback_;
};

// What the cleanup remembers stays bounded however many files a long run saves:
// 10,000 files in 100 folders leave no memory behind with it.
TEST(ReplaceFile, TheCleanupRemembersABoundedAmount) {
  MemoryFolder root;
  const auto saveAll = [&](int round) {
    for (int folder = 0; folder < 100; ++folder) {
      const std::string path = root.path() + "/" + std::to_string(round) + "-" + std::to_string(folder);
      std::filesystem::create_directory(path);
      for (int n = 0; n < 100; ++n)
        if (!OS_replaceFile((path + "/value-" + std::to_string(n) + ".csv").c_str(), "1", 0600)) return false;
    }
    return true;
  };
  ASSERT_TRUE(saveAll(0));
  const size_t before = ::mallinfo2().uordblks;
  ASSERT_TRUE(saveAll(1));
  const size_t after = ::mallinfo2().uordblks;
  EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes";
}

// Threads of one process save into the same folders while the cleanup reads them
// again and again (more folders than it remembers): no save loses its temporary to
// a cleanup, each file ends whole, and no temporary is left.
TEST(ReplaceFile, ThreadsSavingIntoSharedFoldersLoseNoSave) {
  MemoryFolder root;
  constexpr int kFolders = 100, kThreads = 6, kSaves = 200;
  for (int f = 0; f < kFolders; ++f) std::filesystem::create_directory(root.path() + "/" + std::to_string(f));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < kSaves; ++n) {
        const std::string folder = root.path() + "/" + std::to_string((n * 7 + t) % kFolders);
        // Every third save of a thread goes to a file all threads save.
        const std::string file = folder + (n % 3 == 0 ? "/shared.csv" : "/own-" + std::to_string(t) + ".csv");
        const std::string content(4096 + t, static_cast<char>('a' + t));
        if (!OS_replaceFile(file.c_str(), content, 0600)) ++failed;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  for (int f = 0; f < kFolders; ++f) {
    for (const std::string& name : lvtest::entriesOf(root.path() + "/" + std::to_string(f))) {
      EXPECT_NE(name[0], '.') << "a temporary left: " << name;
      const std::string text = lvtest::readFile(root.path() + "/" + std::to_string(f) + "/" + name);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text, std::string(text.size(), text[0])) << name << " is one save's";
      EXPECT_EQ(text.size(), 4096u + static_cast<size_t>(text[0] - 'a')) << name << " is whole";
    }
  }
}

// Two instances of one process number (each the first process of its container)
// save one file on a shared folder at once: each save lands whole, and the one
// that ends last is the file.
TEST(ReplaceFile, TwoInstancesOfOneProcessNumberEachSaveWhole) {
  lvtest::TempDir dir;
  const std::string target = dir.file("recipe.csv");
  lvtest::writeFile(target, "old");
  const std::string first(1 << 20, 'a'), second(1 << 20, 'b');
  Signal firstReady, secondHalf, firstDone;
  // The first writes half, waits until the second has written half of its own,
  // then writes the rest and commits; the second commits after it.
  bool contained = false;
  const pid_t one = lvtest::startAsFirstProcess(
      [&] {
        OsFileReplacement replacement(target);
        std::fwrite(first.data(), 1, first.size() / 2, replacement.stream());
        std::fflush(replacement.stream());
        if (!firstReady.send() || !secondHalf.wait()) return 2;
        std::fwrite(first.data() + first.size() / 2, 1, first.size() / 2, replacement.stream());
        const bool committed = replacement.commit();
        firstDone.send();
        return committed ? 0 : 1;
      },
      &contained);
  const pid_t two = lvtest::startAsFirstProcess([&] {
    if (!firstReady.wait()) return 2;
    OsFileReplacement replacement(target);
    std::fwrite(second.data(), 1, second.size() / 2, replacement.stream());
    std::fflush(replacement.stream());
    if (!secondHalf.send() || !firstDone.wait()) return 2;
    std::fwrite(second.data() + second.size() / 2, 1, second.size() / 2, replacement.stream());
    return replacement.commit() ? 0 : 1;
  });
  for (Signal* signal : {&firstReady, &secondHalf, &firstDone}) signal->forget();
  if (!contained) std::printf("no namespaces here: two processes of different numbers\n");
  EXPECT_EQ(lvtest::waitForChild(one), 0) << "the first save";
  EXPECT_EQ(lvtest::waitForChild(two), 0) << "the second save";
  EXPECT_TRUE(lvtest::readFile(target) == second) << "whole, of the save that ended last";
  EXPECT_EQ(lvtest::entriesOf(dir.path()), std::vector<std::string>{"recipe.csv"});
}

}  // namespace
