// A reply body's spool: its temporary file is made in the folder TMPDIR names, and
// where none can be made the body stays in memory up to its bound, byte for byte.
#include "core/body_spool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

class BodySpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("TMPDIR");
    hadTmpdir_ = saved != nullptr;
    if (hadTmpdir_) savedTmpdir_ = saved;
  }
  void TearDown() override {
    if (hadTmpdir_)
      ::setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // Appends `total` bytes of a pattern in pieces of 1 MB; false at the first refusal.
  static bool fill(BodySpool& spool, int64_t total) {
    std::string piece(1 << 20, '\0');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>('a' + i % 23);
    for (int64_t done = 0; done < total;) {
      const auto n = static_cast<size_t>(std::min<int64_t>(total - done, static_cast<int64_t>(piece.size())));
      if (!spool.append(piece.data(), n)) return false;
      done += static_cast<int64_t>(n);
    }
    return true;
  }
  bool hadTmpdir_ = false;
  std::string savedTmpdir_;
};

TEST_F(BodySpoolTest, ALargeBodyGoesToAFileInTheFolderTmpdirNames) {
  lvtest::TempDir folder;
  ::setenv("TMPDIR", folder.path().c_str(), 1);
  BodySpool spool;
  ASSERT_TRUE(fill(spool, SPOOL_MEMORY_BYTES + 1));
  EXPECT_TRUE(spool.spooled());
  EXPECT_EQ(spool.size(), SPOOL_MEMORY_BYTES + 1);
}

// No file can be made where TMPDIR points: the body is held in memory, whole, below and
// at its bound; a byte more is refused.
TEST_F(BodySpoolTest, WhereNoFileCanBeMadeTheBodyStaysInMemoryUpToItsBound) {
  lvtest::TempDir folder;
  ::setenv("TMPDIR", (folder.path() + "/no-such-folder").c_str(), 1);
  for (const int64_t size : {SPOOL_MEMORY_BYTES + 1, int64_t{10} << 20, SPOOL_MEMORY_MOST_BYTES}) {
    SCOPED_TRACE(size);
    BodySpool spool;
    ASSERT_TRUE(fill(spool, size));
    EXPECT_FALSE(spool.spooled());
    ASSERT_EQ(static_cast<int64_t>(spool.memory().size()), size);
    EXPECT_EQ(spool.memory()[static_cast<size_t>(size - 1)], static_cast<char>('a' + ((size - 1) % (1 << 20)) % 23));
  }
  BodySpool over;
  ASSERT_TRUE(fill(over, SPOOL_MEMORY_MOST_BYTES));
  EXPECT_FALSE(over.append("x", 1));
}

}  // namespace
