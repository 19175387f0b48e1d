// ASV alarm-text files read into the language table: blocks, the marker-less form,
// bad versions, byte-order marks, CR LF and 8-bit text, the once-per-language rule
// and the state-text fallbacks.
#include "history/asv_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_handle.h"
#include "data/lang_text.h"
#include "page/html_page.h"

namespace {

class AsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LANG_resetAll();
    LANG_initHeap();
    HTML_resetHooks();
    HTML_hooks().languageText = LANG_getText;
    dir = std::filesystem::temp_directory_path() / ("lv_asv_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    prefix = (dir / "Plant").string();
    LANG_addText("LANG_SYMB", "en");
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    HTML_resetHooks();
    LANG_resetAll();
  }
  void write(const std::string& bytes, const std::string& symbol = "en") {
    std::ofstream(prefix + "_" + symbol + ".asv", std::ios::binary) << bytes;
  }
  std::string text(const std::string& key) {
    const char* t = LANG_getText((prefix + key).c_str());
    return t != nullptr ? t : "<none>";
  }
  std::filesystem::path dir;
  std::string prefix;
};

const char kBlocks[] =
    "#!version;1\n#!BB1\nDEFSTATUS;Off;On\n#!EB\n#!BB2\n17;Pump;Pump 1 failed;Check fuse;Gone;Came\n#!EB\n";

TEST_F(AsvTest, BlocksGiveDefaultStatesAndAlarmTexts) {
  write(kBlocks);
  int32_t tried = 0;
  EXPECT_EQ(AEL_openAsvFile(prefix.c_str(), &tried), 0);
  EXPECT_EQ(tried, 1);
  EXPECT_EQ(text("_DEFSTA_1"), "Off");
  EXPECT_EQ(text("_DEFSTA_2"), "On");
  EXPECT_EQ(text("_17_SHORT"), "Pump");
  EXPECT_EQ(text("_17_LONG"), "Pump 1 failed");
  EXPECT_EQ(text("_17_HELP"), "Check fuse");
  EXPECT_EQ(AEL_stateText(prefix.c_str(), 17, 1), "Gone");
  EXPECT_EQ(AEL_stateText(prefix.c_str(), 17, 2), "Came");
  // State 3: no text of its own, no default: the number.
  EXPECT_EQ(AEL_stateText(prefix.c_str(), 17, 3), "3");
  // Alarm 18 has no state texts: the defaults.
  EXPECT_EQ(AEL_stateText(prefix.c_str(), 18, 2), "On");
  EXPECT_EQ(AEL_alarmText(prefix.c_str(), 17, "LONG"), "Pump 1 failed");
  EXPECT_EQ(AEL_stateText(nullptr, 17, 2), "2");
  EXPECT_EQ(AEL_alarmText("", 17, "LONG"), "");
}

TEST_F(AsvTest, EmptyFieldsAndTheMarkerlessForm) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"empty defaults use no number", "#!BB1\nDEFSTATUS;A;;B\n#!EB\n", {{"_DEFSTA_1", "A"}, {"_DEFSTA_2", "B"}}},
      {"empty states keep their number",
       "#!BB2\n5;s;l;h;A;;B\n",
       {{"_5_STA_1", "A"}, {"_5_STA_2", "<none>"}, {"_5_STA_3", "B"}, {"_5_SHORT", "s"}}},
      {"Version;1 switches to alarm lines", "Version;1;whatever\n9;nine;Nine long\n", {{"_9_SHORT", "nine"}, {"_9_LONG", "Nine long"}}},
      {"lines outside blocks are ignored", "9;nine\n#!BB3\n8;eight\n", {{"_9_SHORT", "<none>"}, {"_8_SHORT", "<none>"}}},
      {"a line may end after any field", "#!BB2\n4;four\n", {{"_4_SHORT", "four"}, {"_4_LONG", "<none>"}}},
      {"non-digit lines are skipped", "#!BB2\nx4;four\n 4;four\n4\n", {{"_4_SHORT", "<none>"}}},
      {"BOM and CR LF", "\xEF\xBB\xBF#!VERSION;2\r\n#!BB2\r\n7;S\xC3\xA4ge;L\r\n", {{"_7_SHORT", "S\xC3\xA4ge"}, {"_7_LONG", "L"}}},
      {"8-bit text", "#!BB2\n7;S\xE4ge;L\n", {{"_7_LONG", "L"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LANG_resetAll();
    LANG_initHeap();
    LANG_addText("LANG_SYMB", "en");
    write(c.file);
    EXPECT_EQ(AEL_openAsvFile(prefix.c_str()), 0);
    for (const auto& [key, want] : c.want) EXPECT_EQ(text(key), want) << key;
  }
}

TEST_F(AsvTest, BadVersionsAndBadDefaultLinesStopReading) {
  struct Case {
    const char* file;
    int32_t result;
  } cases[] = {
      {"#!BB2\n1;kept\n#!version;100\n2;lost\n", -6},
      {"#!version;0\n1;lost\n", -6},
      {"#!BB1\nDEFAULTS;A\n", -6},
      {"#!version;99\n#!BB2\n1;kept\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LANG_resetAll();
    LANG_initHeap();
    LANG_addText("LANG_SYMB", "en");
    write(c.file);
    EXPECT_EQ(AEL_openAsvFile(prefix.c_str()), c.result);
  }
  EXPECT_EQ(text("_1_SHORT"), "kept");
}

TEST_F(AsvTest, ReadOncePerLanguageAndAgainAfterALanguageLoad) {
  write(kBlocks);
  int32_t tried = 0;
  EXPECT_EQ(AEL_openAsvFile(prefix.c_str(), &tried), 0);
  EXPECT_EQ(tried, 1);
  write("#!BB2\n17;Changed\n");
  EXPECT_EQ(AEL_openAsvFile(prefix.c_str(), &tried), 0);
  EXPECT_EQ(tried, 0);
  EXPECT_EQ(text("_17_SHORT"), "Pump");
  // A missing file is tried once too.
  LANG_addText("LANG_SYMB", "de");
  EXPECT_EQ(AEL_openAsvFile(prefix.c_str(), &tried), -1);
  EXPECT_EQ(tried, 1);
  EXPECT_EQ(AEL_openAsvFile(prefix.c_str(), &tried), 0);
  EXPECT_EQ(tried, 0);
  // A language load empties the table and the language heap; the reader's line
  // buffer is its own and reads on.
  LANG_resetHeap();
  LANG_initHeap();
  LANG_addText("LANG_SYMB", "en");
  EXPECT_EQ(AEL_openAsvFile(prefix.c_str(), &tried), 0);
  EXPECT_EQ(tried, 1);
  EXPECT_EQ(text("_17_SHORT"), "Changed");
  // Without a language symbol or prefix nothing is tried.
  LANG_resetAll();
  LANG_initHeap();
  EXPECT_EQ(AEL_openAsvFile(prefix.c_str(), &tried), 0);
  EXPECT_EQ(tried, 0);
}

}  // namespace
