// Texts of other programs: the socket of this instance takes one text per
// connection from programs of the same user only, and a text is valid UTF-8 cut
// to 255 bytes at a character boundary.
#include "platform/os_copydata.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

TEST(CopyDataText, ValidUtf8UpToTheFirstZeroCutAtACharacter) {
  struct Case {
    std::string block;
    std::string text;
  };
  const std::string e = "\xC3\xA9";  // é, two bytes
  const Case cases[] = {
      {"eWFMobileHdwIntV1.0/4711", "eWFMobileHdwIntV1.0/4711"},
      {std::string("ab\0cd", 5), "ab"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {std::string(254, 'a') + e, std::string(254, 'a')},
      {std::string(253, 'a') + e, std::string(253, 'a') + e},
      {"\xF0\x9F\x94\x91 key", "\xF0\x9F\x94\x91 key"},
      {"bad \xC3", ""},          // cut sequence
      {"bad \xC0\xAF", ""},      // overlong '/'
      {"bad \xED\xA0\x80", ""},  // surrogate
      {"bad \xFF", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OS_copyDataText(c.block.data(), c.block.size()), c.text) << c.block;
}

std::mutex receivedMutex;
std::vector<std::string> received;

// Sends a block to the socket and answers the listener's reply byte (0: none).
char send(const std::string& path, const std::string& block) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 0;
  }
  ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char answer = 0;
  if (::recv(fd, &answer, 1, 0) != 1) answer = 0;
  ::close(fd);
  return answer;
}

class CopyDataListener : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    received.clear();
    ASSERT_TRUE(OS_startCopyDataListener([](const char* data, size_t size) {
      std::lock_guard lock(receivedMutex);
      received.emplace_back(data, size);
    }));
  }
  void TearDown() override {
    OS_stopCopyDataListener();
    unsetenv("XDG_RUNTIME_DIR");
  }
  lvtest::TempDir runtime_;
};

TEST_F(CopyDataListener, OneTextPerConnectionFromTheSameUser) {
  std::string path = OS_copyDataSocketPath();
  EXPECT_EQ(path, runtime_.file("lumaview-" + std::to_string(getpid()) + ".sock"));
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(send(path, "first"), 'A');
  EXPECT_EQ(send(path, "second text"), 'A');
  std::lock_guard lock(receivedMutex);
  EXPECT_EQ(received, (std::vector<std::string>{"first", "second text"}));
}

TEST_F(CopyDataListener, ASocketLeftBehindIsReplacedAndRemovedAtTheEnd) {
  std::string path = OS_copyDataSocketPath();
  OS_stopCopyDataListener();
  EXPECT_FALSE(lvtest::fileExists(path));
  lvtest::writeFile(path, "stale");
  ASSERT_TRUE(OS_startCopyDataListener([](const char*, size_t) {}));
  EXPECT_EQ(send(path, "x"), 'A');
}

// The file's mode is one guard; the sender's credentials are the other, and they
// hold even where the socket could be reached.
TEST_F(CopyDataListener, ATextOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can send as another user";
  std::string path = OS_copyDataSocketPath();
  ASSERT_EQ(::chmod(runtime_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  pid_t child = fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    _exit(send(path, "from nobody") == 'R' ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sender was not refused";
  std::lock_guard lock(receivedMutex);
  EXPECT_TRUE(received.empty());
}

TEST(CopyDataWithoutRuntimeFolder, NothingListens) {
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(OS_startCopyDataListener([](const char*, size_t) {}));
  EXPECT_EQ(OS_copyDataSocketPath(), "");
}

}  // namespace
