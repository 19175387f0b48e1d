// The hand-over of an edit control's text: whole UTF-8 characters within the
// buffer, one waiting text per object, and a window thread handing over while
// the worker takes.
#include "platform/edit_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

class EditHandOver : public ::testing::Test {
 protected:
  void SetUp() override { EDIT_reset(); }
  void TearDown() override { EDIT_reset(); }
  static std::string take(int16_t id) {
    char out[EDIT_TEXT_SIZE];
    return EDIT_takeText(id, out) ? out : "(none)";
  }
};

TEST_F(EditHandOver, CutsOnlyBetweenCharacters) {
  struct Case {
    std::string text;
    int limit;
    int fit;
  } cases[] = {{"abc", 5, 3}, {"abc", 2, 2}, {"a\xE2\x82\xAC", 3, 1}, {"a\xE2\x82\xAC", 4, 4},
               {"\xF0\x9F\x98\x80", 3, 0}, {"", 3, 0}, {"abc", 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(EDIT_fitUtf8(c.text.c_str(), c.limit), c.fit) << c.text << " " << c.limit;
}

TEST_F(EditHandOver, OneTextPerObjectTheNewestWins) {
  EDIT_handOverText(3, "old");
  EDIT_handOverText(3, "new");
  EDIT_handOverText(4, "other");
  EXPECT_EQ(take(3), "new");
  EXPECT_EQ(take(3), "(none)") << "taken once";
  EXPECT_EQ(take(4), "other");
  EDIT_handOverText(-1, "nobody");
  EXPECT_EQ(take(-1), "(none)");
  std::string longText(300, 'x');
  longText += "\xE2\x82\xAC";
  EDIT_handOverText(5, longText.c_str());
  EXPECT_EQ(take(5), std::string(255, 'x'));
}

TEST_F(EditHandOver, EntryConfirmedFlag) {
  EXPECT_FALSE(EDIT_entryConfirmed());
  EDIT_setEntryConfirmed(true);
  EXPECT_TRUE(EDIT_entryConfirmed());
}

TEST(EditHandOverThreads, WindowThreadHandsOverWhileTheWorkerTakes) {
  EDIT_reset();
  std::atomic<bool> done{false};
  std::thread window([&] {
    char text[32];
    for (int i = 0; i < 20000; ++i) {
      std::snprintf(text, sizeof text, "%d", i);
      EDIT_handOverText(static_cast<int16_t>(i % 3), text);
    }
    done = true;
  });
  int taken = 0;
  char out[EDIT_TEXT_SIZE];
  auto takeAll = [&] {
    for (int16_t id = 0; id < 3; ++id)
      if (EDIT_takeText(id, out)) {
        ++taken;
        EXPECT_EQ(std::atoi(out) % 3, id);
      }
  };
  while (!done.load()) takeAll();
  window.join();
  // The window thread may finish before the worker's first look: the last texts still wait.
  takeAll();
  EXPECT_GT(taken, 0);
  EDIT_reset();
}

}  // namespace
