// The page's own server files fetched across steps, on both HTTP engines, against the
// controller simulator: a slow file comes in steps of a slice each and the file layer
// then reads it without asking again; a picture's bytes are kept with its validators
// (asked again with them, answered 304) within their bound; a busy answer is waited
// for, a missing file is told to the file layer once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/ramdisk.h"
#include "net/corva_sim.h"
#include "net/file_fetch.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/net_hooks.h"
#include "net/net_test_support.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"

namespace {

class FileFetch : public nettest::NetTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    INET_reset();
    cfg.mfc_http_en = GetParam();
    cfg.teq_cache = 0;
    SRVR_registerFileHooks();
    FS_setRemoteMode(1);
    NET_hooks().pageFolder = [] { return ""; };
    sim_ = std::make_unique<nettest::CorvaSim>("", std::vector<std::string>{"--pages", pages_.path()});
    SRVR_setHostText(sim_->host().c_str());
  }
  void TearDown() override {
    FS_setRemoteMode(0);
    INET_reset();
    NetTest::TearDown();
  }
  // Steps until the file has come; the longest step in ms, -1 when it did not come
  // within `seconds`.
  static int64_t stepUntilCome(const char* name, int seconds = 20) {
    int64_t longest = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (FETCH_coming(name, FetchFor::Picture)) {
      if (std::chrono::steady_clock::now() > end) return -1;
      const auto before = std::chrono::steady_clock::now();
      FETCH_cycle();
      longest = std::max<int64_t>(
          longest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count());
      usleep(20000);
    }
    return longest;
  }
  // The file as the file layer reads it ("" when it cannot be opened).
  static std::string read(const char* name) {
    const FileHandle h = FS_open(name, "rb");
    if (h <= 0) return "";
    std::string out;
    char block[4096];
    for (int32_t n; (n = FS_read(block, sizeof block, h)) > 0;) out.append(block, static_cast<size_t>(n));
    FS_close(h);
    return out;
  }
  int served(const std::string& line) const {
    int n = 0;
    for (const std::string& s : sim_->lines(sim_->control("served"))) n += s == line ? 1 : 0;
    return n;
  }

  lvtest::TempDir pages_;
  std::unique_ptr<nettest::CorvaSim> sim_;
};

std::string bytesOf(size_t n, char first) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

// 6 KB at 2 KB/s: it comes over steps of about a slice each, then the file layer
// reads it from here without asking the server again.
TEST_P(FileFetch, ASlowFileComesInStepsAndIsReadWithoutAskingAgain) {
  const std::string bytes = bytesOf(6000, 'a');
  lvtest::writeFile(pages_.file("slow.png"), bytes);
  sim_->option("file_rate", "2000");
  ASSERT_TRUE(FETCH_coming("slow.png", FetchFor::Picture));
  const int64_t longest = stepUntilCome("slow.png");
  ASSERT_GE(longest, 0) << logText();
  EXPECT_LT(longest, 500);
  EXPECT_EQ(read("slow.png"), bytes);
  EXPECT_EQ(sim_->requests(), std::vector<std::string>{"/slow.png"});
}

// A picture's bytes are kept with its validators: the next ask is answered 304 and
// the kept bytes are read; a changed file is fetched again; a server without
// validators keeps nothing.
TEST_P(FileFetch, KeptBytesAreAskedForWithTheirValidators) {
  sim_->option("validators", "1");
  lvtest::writeFile(pages_.file("pic.png"), bytesOf(3000, 'a'));
  ASSERT_GE(stepUntilCome("pic.png"), 0) << logText();
  EXPECT_EQ(read("pic.png"), bytesOf(3000, 'a'));
  EXPECT_EQ(FETCH_keptBytes(), 3000);
  for (int visit = 0; visit < 2; ++visit) {
    ASSERT_GE(stepUntilCome("pic.png"), 0) << logText();
    EXPECT_EQ(read("pic.png"), bytesOf(3000, 'a'));
  }
  EXPECT_EQ(served("200 /pic.png"), 1) << sim_->control("served");
  EXPECT_EQ(served("304 /pic.png"), 2) << sim_->control("served");
  lvtest::writeFile(pages_.file("pic.png"), bytesOf(2000, 'b'));
  ASSERT_GE(stepUntilCome("pic.png"), 0) << logText();
  EXPECT_EQ(read("pic.png"), bytesOf(2000, 'b'));
  EXPECT_EQ(served("200 /pic.png"), 2) << sim_->control("served");
  EXPECT_EQ(FETCH_keptBytes(), 2000);
  EXPECT_EQ(logText().find("304"), std::string::npos) << "a 304 is no failure to tell\n" << logText();

  sim_->option("validators", "0");
  lvtest::writeFile(pages_.file("plain.png"), bytesOf(1000, 'c'));
  for (int visit = 0; visit < 2; ++visit) {
    ASSERT_GE(stepUntilCome("plain.png"), 0) << logText();
    EXPECT_EQ(read("plain.png"), bytesOf(1000, 'c'));
  }
  EXPECT_EQ(served("200 /plain.png"), 2) << sim_->control("served");
  EXPECT_EQ(FETCH_keptBytes(), 2000);
}

// A busy answer is waited for and the file asked again; a missing one is told to the
// file layer (its status kept) without the layer asking again.
TEST_P(FileFetch, ABusyAnswerIsWaitedForAndAMissingFileToldOnce) {
  lvtest::writeFile(pages_.file("busy.png"), bytesOf(500, 'd'));
  ASSERT_EQ(sim_->control("hdlog?file=busy.png&fail=503:1"), "OK");
  ASSERT_GE(stepUntilCome("busy.png"), 0) << logText();
  EXPECT_EQ(read("busy.png"), bytesOf(500, 'd'));
  EXPECT_EQ(sim_->requests(), (std::vector<std::string>{"/busy.png", "/busy.png"}));

  ASSERT_GE(stepUntilCome("gone.png"), 0) << logText();
  EXPECT_EQ(read("gone.png"), "");
  EXPECT_EQ(lastReplyInfo.status, 404);
  int asked = 0;
  for (const std::string& r : sim_->requests()) asked += r == "/gone.png" ? 1 : 0;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(FETCH_count(), 0);
}

// A file that came and was not taken (a picture whose name has changed since) is
// nobody's past FETCH_UNTAKEN_MS: a picture's bytes with validators stay kept, others go.
TEST_P(FileFetch, AFileNotTakenIsNobodysAfterItsTime) {
  lvtest::writeFile(pages_.file("kept.png"), bytesOf(700, 'k'));
  lvtest::writeFile(pages_.file("plain.png"), bytesOf(600, 'p'));
  // The clock stands still while both come from a prompt server: they end at one time.
  CLK_useManual(CLK_wallMs(), CLK_tickMs());
  sim_->option("validators", "1");
  ASSERT_GE(stepUntilCome("kept.png"), 0) << logText();
  sim_->option("validators", "0");
  ASSERT_GE(stepUntilCome("plain.png"), 0) << logText();
  CLK_advanceMs(FETCH_UNTAKEN_MS);
  FETCH_cycle();
  EXPECT_EQ(FETCH_count(), 2) << "at its time";
  EXPECT_EQ(FETCH_keptBytes(), 0);
  CLK_advanceMs(1);
  FETCH_cycle();
  EXPECT_EQ(FETCH_count(), 1);
  EXPECT_EQ(FETCH_keptBytes(), 700);
  CLK_useSystem();
  // The kept one is asked for with its validators at its next use.
  sim_->option("validators", "1");
  ASSERT_GE(stepUntilCome("kept.png"), 0) << logText();
  EXPECT_EQ(read("kept.png"), bytesOf(700, 'k'));
  EXPECT_EQ(served("304 /kept.png"), 1) << sim_->control("served");
}

INSTANTIATE_TEST_SUITE_P(Engines, FileFetch, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
                         });

// The kept bytes stay within FETCH_KEPT_MOST_BYTES: at the bound all stay, one byte
// past it the one used longest ago leaves.
class KeptBound : public FileFetch {};

TEST_P(KeptBound, KeptBytesStayWithinTheirBound) {
  RD_reset();
  cfg.mem_ramdisk_kb = 100 * 1024;  // room for the largest file in the RAM disk
  sim_->option("validators", "1");
  const size_t first = 40 << 20, second = size_t(FETCH_KEPT_MOST_BYTES) - first;
  lvtest::writeFile(pages_.file("first.png"), std::string(first, 'f'));
  lvtest::writeFile(pages_.file("second.png"), std::string(second, 's'));
  lvtest::writeFile(pages_.file("third.png"), "t");
  ASSERT_GE(stepUntilCome("first.png", 60), 0) << logText();
  EXPECT_EQ(read("first.png").size(), first);
  EXPECT_EQ(FETCH_keptBytes(), int64_t(first));
  ASSERT_GE(stepUntilCome("second.png", 60), 0) << logText();
  EXPECT_EQ(read("second.png").size(), second);
  EXPECT_EQ(FETCH_keptBytes(), FETCH_KEPT_MOST_BYTES);
  ASSERT_GE(stepUntilCome("third.png", 60), 0) << logText();
  EXPECT_EQ(read("third.png"), "t");
  EXPECT_EQ(FETCH_keptBytes(), int64_t(second) + 1);
  // The second is still kept: asked again it is answered 304.
  ASSERT_GE(stepUntilCome("second.png", 60), 0) << logText();
  EXPECT_EQ(read("second.png").size(), second);
  EXPECT_EQ(served("304 /second.png"), 1) << sim_->control("served");
  RD_reset();
  cfg.mem_ramdisk_kb = 0;
}

INSTANTIATE_TEST_SUITE_P(OwnEngine, KeptBound, ::testing::Values(0));

}  // namespace
