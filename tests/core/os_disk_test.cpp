// Replacing a file whole: what is at the path decides whether it is written, and a
// replacement that cannot be written whole leaves the file as it was.
#include "core/os_disk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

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

// Who owns the new file: the old file's owner and group where they can be kept,
// whatever group the folder gives new files. A process that may not give a file
// away leaves it its own, and never as a set-ID file of its own.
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
      {"another user's set-ID file", false, 2345, 2345, 06777, 1234, 1234, 1234, 0777},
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
// its temporary file; the next run removes it when it first replaces that file.
// Temporaries of processes that run, of other files, and the user's files stay.
TEST(ReplaceFile, TemporariesOfAProcessThatDiedGoWithTheNextReplacement) {
  std::string euros;  // 253 bytes of three-byte characters: cut between two of them
  for (int i = 0; i < 83; ++i) euros += "\u20ac";
  for (const std::string& name : {std::string("perco.xml"), std::string(251, 'n') + ".xml", euros + ".xml"}) {
    SCOPED_TRACE(name.size());
    lvtest::TempDir dir;
    const std::string target = dir.file(name);
    lvtest::writeFile(target, "old");
    const lvtest::ChildRun killed = lvtest::runInChild([&] {
      OsFileReplacement replacement(target);
      std::fputs("half of it", replacement.stream());
      std::fflush(replacement.stream());
      ::kill(::getpid(), SIGKILL);
      return 0;
    });
    ASSERT_EQ(killed.exitCode, -1);
    const std::vector<std::string> left = lvtest::entriesOf(dir.path());
    ASSERT_EQ(left.size(), 2u) << "the file and the temporary";
    // The process that died, from its temporary's name ".<name>.<pid>-<n>.new".
    const std::string& temporary = left[0];
    const size_t mark = temporary.rfind('.', temporary.size() - 5) + 1;
    const std::string dead = temporary.substr(mark, temporary.find('-', mark) - mark);
    std::vector<std::string> kept = {"." + name + "." + std::to_string(::getppid()) + "-0.new",
                                     "." + name + "." + dead + "-x.new", ".other.xml." + dead + "-0.new",
                                     "." + name + ".new", name + ".new"};
    std::erase_if(kept, [](const std::string& other) { return other.size() > 255; });
    for (const std::string& other : kept) lvtest::writeFile(dir.file(other), "not ours to remove");
    // After a power cut the program may run under the number its killed save had, or
    // another process under it: a temporary of this process that is no save of its
    // own, and one older than the system's start, were left by a process that is gone.
    const std::vector<std::string> stale = {"." + name + "." + std::to_string(::getpid()) + "-7.new",
                                            "." + name + "." + std::to_string(::getppid()) + "-9.new"};
    for (const std::string& other : stale) {
      if (other.size() > 255) continue;
      lvtest::writeFile(dir.file(other), "half of it");
      const struct timespec longAgo[2] = {{978307200, 0}, {978307200, 0}};  // 2001
      if (other == stale[1]) ::utimensat(AT_FDCWD, dir.file(other).c_str(), longAgo, 0);
    }
    EXPECT_EQ(lvtest::readFile(target), "old");

    EXPECT_TRUE(OS_replaceFile(target.c_str(), "new", 0600));
    EXPECT_EQ(lvtest::readFile(target), "new");
    std::vector<std::string> expected = kept;
    expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lvtest::entriesOf(dir.path()), expected);
  }
}

}  // namespace
