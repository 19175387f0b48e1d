// Another program on the panel hands the running program a text with the small
// sender tool: it becomes CO_RFID, and a WEBfactory device message reaches its
// handler with the tag's content; a sender of another user is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "one_page_app.h"

namespace {

class CopyData : public e2e::OnePageApp {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(runtime_.path().c_str(), 0700), 0);
    writeApp("version 105\ndimension 640 400\n");
    startApp({"XDG_RUNTIME_DIR=" + runtime_.path(), "LUMAVIEW_TRACE=0x100"});
    ASSERT_TRUE(waitRunning()) << logText();
  }
  // lvsend as `user` (0: as we are); its exit status.
  int send(const std::string& text, uid_t user = 0) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
      if (user != 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) _exit(124);
      std::string pidText = std::to_string(child_.pid);
      execl(LVSEND_BIN, "lvsend", "-p", pidText.c_str(), text.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    e2e::ChildGuard guard{pid};
    return guard.wait(30);
  }
  lvtest::TempDir runtime_;
};

TEST_F(CopyData, ADeviceMessageSetsTheTagAndReachesItsHandler) {
  ASSERT_TRUE(lvtest::fileExists(runtime_.file("lumaview-" + std::to_string(child_.pid) + ".sock")));
  EXPECT_EQ(send("eWFMobileHdwIntV1.0/4711"), 0);
  std::string text = stopApp();
  EXPECT_NE(text.find("Write CO CO_RFID=\"eWFMobileHdwIntV1.0/4711\""), std::string::npos) << text;
  // The WEBfactory client takes the tag (no service answers here).
  EXPECT_NE(text.find("Write CO TagContent=\"4711\""), std::string::npos) << text;
  EXPECT_FALSE(lvtest::fileExists(runtime_.file("lumaview-" + std::to_string(child_.pid) + ".sock")))
      << "the socket outlived the program";
}

TEST_F(CopyData, AnotherUsersSenderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can send as another user";
  EXPECT_EQ(send("eWFMobileHdwIntV1.0/666", e2e::UNPRIVILEGED_USER), 3);
  EXPECT_EQ(send("plain tag"), 0);
  std::string text = stopApp();
  EXPECT_EQ(text.find("666"), std::string::npos) << text;
  EXPECT_NE(text.find("Write CO CO_RFID=\"plain tag\""), std::string::npos) << text;
  EXPECT_EQ(text.find("TagContent"), std::string::npos) << "only device messages go to the handler";
}

}  // namespace
