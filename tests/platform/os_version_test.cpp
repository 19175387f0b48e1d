// The version text and product name built from a kernel release and os-release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/os_version.h"
#include "support/test_support.h"

namespace {

// Feeds the version code a kernel release text and an os-release file of its own, then checks the
// version text, the major and minor numbers and the distribution name built from them. The text is
// built on the first read and then kept; OS_freeOsVersion or a new source makes the next read
// build it again. Each test therefore sets its source before reading, and the fixture takes the
// source away afterwards. The install path is checked separately, without a source.
class OsVersionTest : public ::testing::Test {
 protected:
  void TearDown() override { OS_setOsVersionSource(nullptr, nullptr); }
  lvtest::TempDir dir;
};

TEST_F(OsVersionTest, VersionTextFromKernelReleaseAndDistribution) {
  std::string osRelease = dir.file("os-release");
  lvtest::writeFile(osRelease,
                    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  struct Case {
    const char* release;
    const char* version;
    int major, minor;
  } const cases[] = {
      {"6.1.0-18-amd64", "6.1.0.18 (12)", 6, 1},
      {"5.15.0", "5.15.0.0 (12)", 5, 15},
      {"6.8.12+deb13-amd64", "6.8.12.0 (12)", 6, 8},  // no number behind the first '-'
      {"4.19", "4.19..0 (12)", 4, 19},
  };
  for (const Case& c : cases) {
    OS_setOsVersionSource(c.release, osRelease.c_str());
    EXPECT_STREQ(OS_readOsVersion(), c.version) << c.release;
    EXPECT_EQ(OS_getOsMajorVersion(), c.major) << c.release;
    EXPECT_EQ(OS_getOsMinorVersion(), c.minor) << c.release;
    EXPECT_STREQ(OS_getOsName(), "Debian GNU/Linux 12 (bookworm)");
  }
}

TEST_F(OsVersionTest, MissingDistributionFileLeavesNameAndDisplayVersionEmpty) {
  OS_setOsVersionSource("6.1.0-18-amd64", dir.file("absent").c_str());
  EXPECT_STREQ(OS_readOsVersion(), "6.1.0.18 ()");
  EXPECT_STREQ(OS_getOsName(), "");
}

TEST_F(OsVersionTest, ReadOnceThenKeptUntilReleased) {
  std::string osRelease = dir.file("os-release");
  lvtest::writeFile(osRelease, "NAME=Alpine\nVERSION_ID=3.19\n");
  OS_setOsVersionSource("6.6.1", osRelease.c_str());
  EXPECT_STREQ(OS_readOsVersion(), "6.6.1.0 (3.19)");
  EXPECT_STREQ(OS_getOsName(), "Alpine") << "NAME stands in for a missing PRETTY_NAME";
  lvtest::writeFile(osRelease, "NAME=Other\nVERSION_ID=9\n");
  EXPECT_STREQ(OS_getOsVersion(), "6.6.1.0 (3.19)") << "read on the first call only";
  char copy[64];
  char* end = OS_copyOsVersion(copy);
  EXPECT_STREQ(copy, "6.6.1.0 (3.19)");
  // The text has 14 characters, so the answer is copy + 15.
  EXPECT_EQ(end, copy + std::strlen(copy) + 1) << "answers the position behind the terminator";
  OS_freeOsVersion();
  EXPECT_STREQ(OS_getOsVersion(), "6.6.1.0 (9)");
}

TEST(InstallPath, FolderOfTheRunningProgram) {
  std::string path = OS_getInstallPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.back(), '/');
  EXPECT_TRUE(lvtest::fileExists(path + "platform_os_version_test"));
}

}  // namespace
