#include "core/ramdisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

// Bytes that differ from block to block, so that a misplaced block shows.
std::string pattern(size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed * 13 + i / 252) & 0xFF);
  return out;
}

class RamDisk : public ::testing::Test {
 protected:
  void SetUp() override { start(64); }
  void TearDown() override {
    LOG_reset();
    lvtest::resetCoreState();
  }
  void start(uint32_t kb) {
    lvtest::resetCoreState();
    cfg.mem_ramdisk_kb = kb;
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", logDir.file("log.txt").c_str());
    LOG_enable(true);
    OS_setAppFolder(app.path().c_str());
    OS_setHmiPath(hmi.path().c_str());
    RD_init();
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(logDir.file("log.txt"));
  }
  // Creates a file with the content; answers the result of the write.
  static int32_t put(const char* name, const std::string& content) {
    int32_t h = RD_open(name, "w");
    EXPECT_GE(h, RD_FILE_HANDLE_BASE) << name;
    if (h < RD_FILE_HANDLE_BASE) return -1;
    int32_t written = RD_write(h - RD_FILE_HANDLE_BASE, content.data(), static_cast<int32_t>(content.size()));
    RD_closeHandle(h - RD_FILE_HANDLE_BASE);
    return written;
  }
  // Whole file read with RD_read in pieces of `piece` bytes; "<missing>" when absent.
  static std::string get(const char* name, int32_t piece = 97) {
    int32_t h = RD_open(name, "r", 1);
    if (h < RD_FILE_HANDLE_BASE) return "<missing>";
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    int32_t n;
    while ((n = RD_read(h - RD_FILE_HANDLE_BASE, buffer.data(), piece)) > 0) out.append(buffer.data(), n);
    RD_closeHandle(h - RD_FILE_HANDLE_BASE);
    return out;
  }
  lvtest::TempDir app;
  lvtest::TempDir hmi;
  lvtest::TempDir logDir;
};

// ---- blocks ---------------------------------------------------------------------------

struct SizeCase {
  int32_t size;
  int32_t blocks;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size << " bytes"; }

class RamDiskSizes : public RamDisk, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RamDiskSizes, FileOccupiesWholeBlocksAndReadsBackByteForByteAndInPieces) {
  const SizeCase& c = GetParam();
  const int32_t freeBefore = RD_getFreeSpace();
  std::string content = pattern(static_cast<size_t>(c.size));
  ASSERT_EQ(put("f.bin", content), c.size);
  EXPECT_EQ(freeBefore - RD_getFreeSpace(), c.blocks * RD_BLOCK_SIZE);

  int32_t h = RD_open("f.bin", "r") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(h, 0);
  EXPECT_EQ(RD_getDirEntry(h + RD_FILE_HANDLE_BASE)->size, c.size);
  std::string bytes;
  for (int32_t b; (b = RD_getc(h)) != -1;) bytes.push_back(static_cast<char>(b));
  EXPECT_EQ(bytes, content);
  EXPECT_EQ(RD_getc(h), -1);  // stays at the end
  RD_closeHandle(h);
  for (int32_t piece : {1, 100, 252, 253, 4096}) EXPECT_EQ(get("f.bin", piece), content) << "piece " << piece;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, RamDiskSizes,
                         ::testing::Values(SizeCase{0, 1}, SizeCase{1, 1}, SizeCase{251, 1}, SizeCase{252, 1},
                                           SizeCase{253, 2}, SizeCase{504, 2}, SizeCase{505, 3},
                                           SizeCase{3000, 12}));

TEST_F(RamDisk, BlocksCarryMarkerDataAndBigEndianLinkInBand) {
  ASSERT_EQ(put("a", pattern(253)), 253);
  // A fresh pool hands out blocks from 0; the first links to the second, which
  // ends the chain by linking to itself.
  EXPECT_EQ(RD_nextBlock(0), 1);
  EXPECT_EQ(RD_nextBlock(1), 1);
  EXPECT_EQ(RD_nextBlock(1 << 20), 0);  // outside the pool
}

TEST_F(RamDisk, WritesByteWiseAndBlockWiseMixAndAppendContinuesTheFile) {
  int32_t h = RD_open("mix.txt", "w") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(h, 0);
  std::string expected;
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(RD_putc(h, 'a' + i % 26), 'a' + i % 26);
    expected.push_back(static_cast<char>('a' + i % 26));
  }
  std::string more = pattern(300, 5);
  ASSERT_EQ(RD_write(h, more.data(), 300), 300);
  expected += more;
  RD_closeHandle(h);
  int32_t a = RD_open("mix.txt", "a") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(a, 0);
  ASSERT_EQ(RD_write(a, "tail", 4), 4);
  RD_closeHandle(a);
  EXPECT_EQ(get("mix.txt"), expected + "tail");
  // Appending to a missing file creates it.
  int32_t n = RD_open("new.txt", "a") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(n, 0);
  RD_write(n, "x", 1);
  RD_closeHandle(n);
  EXPECT_EQ(get("new.txt"), "x");
}

TEST_F(RamDisk, RewritingReplacesTheContentAndReusesTheBlocks) {
  ASSERT_EQ(put("f", pattern(2000, 1)), 2000);
  const int32_t freeAfterFirst = RD_getFreeSpace();
  ASSERT_EQ(put("f", pattern(10, 2)), 10);
  EXPECT_EQ(get("f"), pattern(10, 2));
  EXPECT_EQ(RD_getFreeSpace(), freeAfterFirst + 7 * RD_BLOCK_SIZE);
}

// Blocks freed all over the pool serve a new file that needs every one of them.
TEST_F(RamDisk, FreedBlocksScatteredOverThePoolMakeUpANewFile) {
  start(8);  // 32 blocks
  constexpr int32_t kFourBlocks = 4 * 252;
  const char* names[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
  for (unsigned i = 0; i < 8; ++i) ASSERT_EQ(put(names[i], pattern(kFourBlocks, i)), kFourBlocks);
  EXPECT_EQ(RD_getFreeSpace(), 0);
  for (unsigned i = 1; i < 8; i += 2) ASSERT_GE(RD_deleteFile(names[i]), 0);
  EXPECT_EQ(RD_getFreeSpace(), 16 * RD_BLOCK_SIZE);
  const std::string big = pattern(16 * 252, 9);
  ASSERT_EQ(put("big", big), 16 * 252);
  EXPECT_EQ(get("big", 1000), big);
  for (unsigned i = 0; i < 8; i += 2) EXPECT_EQ(get(names[i]), pattern(kFourBlocks, i)) << names[i];
  EXPECT_EQ(RD_getFreeSpace(), 0);
  EXPECT_EQ(RD_open("one", "w"), -1);
  EXPECT_TRUE(RD_isFull());
}

// ---- writes of many blocks ------------------------------------------------------------

// Blocks of a file's chain, first to last.
std::vector<int32_t> chainOf(const char* name) {
  std::vector<int32_t> blocks;
  int32_t h = RD_open(name, "r", 1);
  if (h < RD_FILE_HANDLE_BASE) return blocks;
  int32_t block = RD_getDirEntry(h)->firstBlock;
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  for (int32_t steps = 0; steps < (1 << 16); ++steps) {
    blocks.push_back(block);
    int32_t next = RD_nextBlock(block);
    if (next == block) break;
    block = next;
  }
  return blocks;
}

// Blocks a file of `size` bytes occupies: a full last block is only followed by
// another once more bytes come.
int32_t blocksFor(size_t size) { return std::max<int32_t>(1, static_cast<int32_t>((size + 251) / 252)); }

class RamDiskBlocks : public RamDisk {
 protected:
  // Every file reads back, owns a chain of just the blocks its size needs, shares
  // no block, and every other block of the pool counts as free.
  void expectConsistent(const std::map<std::string, std::string>& files, int32_t poolBlocks) {
    std::set<int32_t> used;
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(get(name.c_str(), 1000), content);
      std::vector<int32_t> chain = chainOf(name.c_str());
      EXPECT_EQ(static_cast<int32_t>(chain.size()), blocksFor(content.size()));
      for (int32_t b : chain) EXPECT_TRUE(used.insert(b).second) << "block " << b << " in two chains";
    }
    EXPECT_EQ(RD_getFreeSpace(), (poolBlocks - static_cast<int32_t>(used.size())) * RD_BLOCK_SIZE);
  }
  // Writes `pieces` one after the other into a new file: false when a write fails.
  static bool putPieces(const char* name, const std::vector<std::string>& pieces) {
    int32_t h = RD_open(name, "w") - RD_FILE_HANDLE_BASE;
    if (h < 0) return false;
    bool all = true;
    for (const std::string& piece : pieces)
      all = all && RD_write(h, piece.data(), static_cast<int32_t>(piece.size())) == static_cast<int32_t>(piece.size());
    RD_closeHandle(h);
    return all;
  }
};

// A write spanning many blocks takes them wherever they are free, in a fresh pool
// or in holes left by deleted files, and gives them all back with the file.
TEST_F(RamDiskBlocks, WritesOfManyBlocksFillFreeBlocksWhereverTheyAre) {
  struct Layout {
    const char* what;
    int32_t fileBlocks;  // the pool is filled with files of this many blocks ...
    bool deleteOdd;      // ... and every second one deleted
  };
  const Layout layouts[] = {{"fresh pool", 0, false}, {"holes of four blocks", 4, true}, {"holes of two blocks", 2, true}};
  // Up to 200 of the 256 blocks left free: runs that cross and fill the 64-block
  // words of the free-block index.
  const std::vector<std::vector<int32_t>> writes = {
      {200 * 252}, {1, 200 * 252 - 1}, {100, 2900, 20}, {252, 252, 3 * 252, 7}, {251, 2, 150 * 252}};
  for (const Layout& layout : layouts) {
    for (const std::vector<int32_t>& sizes : writes) {
      SCOPED_TRACE(std::string(layout.what) + ", first piece " + std::to_string(sizes[0]));
      start(128);  // 512 blocks
      std::map<std::string, std::string> files;
      if (layout.fileBlocks > 0) {
        for (int32_t i = 0; i < 512 / layout.fileBlocks; ++i) {
          std::string name = "f" + std::to_string(i);
          files[name] = pattern(static_cast<size_t>(layout.fileBlocks) * 252, static_cast<unsigned>(i));
          ASSERT_EQ(put(name.c_str(), files[name]), layout.fileBlocks * 252);
        }
        for (int32_t i = 1; i < 512 / layout.fileBlocks; i += 2) {
          files.erase("f" + std::to_string(i));
          ASSERT_GE(RD_deleteFile(("f" + std::to_string(i)).c_str()), 0);
        }
      }
      const int32_t freeBefore = RD_getFreeSpace();
      std::vector<std::string> pieces;
      std::string whole;
      for (size_t i = 0; i < sizes.size(); ++i) {
        pieces.push_back(pattern(static_cast<size_t>(sizes[i]), static_cast<unsigned>(40 + i)));
        whole += pieces.back();
      }
      ASSERT_TRUE(putPieces("new", pieces));
      files["new"] = whole;
      // No block of the new file is handed out again: the rest of the pool fits
      // one more file.
      const int32_t rest = RD_getFreeSpace() / RD_BLOCK_SIZE * 252;
      files["rest"] = pattern(static_cast<size_t>(rest), 50);
      ASSERT_EQ(put("rest", files["rest"]), rest);
      EXPECT_EQ(RD_getFreeSpace(), 0);
      expectConsistent(files, 512);
      ASSERT_GE(RD_deleteFile("rest"), 0);
      ASSERT_GE(RD_deleteFile("new"), 0);
      EXPECT_EQ(RD_getFreeSpace(), freeBefore);
    }
  }
}

// A write that needs more blocks than are free fails whole: the file keeps its
// bytes and blocks, no block is lost, and what still fits can be written after it.
TEST_F(RamDiskBlocks, DiskFullHalfWayThroughAWriteKeepsNothingOfIt) {
  for (int32_t kept : {0, 100, 252, 300, 504}) {
    SCOPED_TRACE("kept " + std::to_string(kept));
    start(2);  // 8 blocks
    const std::string other = pattern(3 * 252, 1);
    ASSERT_EQ(put("other", other), 3 * 252);
    int32_t h = RD_open("b", "w") - RD_FILE_HANDLE_BASE;
    ASSERT_GE(h, 0);
    const std::string head = pattern(static_cast<size_t>(kept), 2);
    ASSERT_EQ(RD_write(h, head.data(), kept), kept);
    const int32_t freeBlocks = RD_getFreeSpace() / RD_BLOCK_SIZE;
    const int32_t room = blocksFor(head.size()) * 252 - kept + freeBlocks * 252;

    const std::string tooMuch = pattern(static_cast<size_t>(room + 1), 3);
    EXPECT_EQ(RD_write(h, tooMuch.data(), room + 1), -1);
    EXPECT_TRUE(RD_isFull());
    EXPECT_EQ(RD_getDirEntry(h + RD_FILE_HANDLE_BASE)->size, kept);
    EXPECT_EQ(RD_getFreeSpace(), freeBlocks * RD_BLOCK_SIZE);

    const std::string fits = pattern(static_cast<size_t>(room), 4);
    EXPECT_EQ(RD_write(h, fits.data(), room), room);
    EXPECT_EQ(RD_getFreeSpace(), 0);
    EXPECT_EQ(RD_putc(h, 'z'), -1);
    RD_closeHandle(h);
    expectConsistent({{"other", other}, {"b", head + fits}}, 8);
  }
}

// Rewriting a file gives back every block of its old content that the new one does
// not need, and another file can take them.
TEST_F(RamDiskBlocks, RewriteGivesBackTheBlocksTheNewContentDoesNotNeed) {
  struct Case {
    int32_t before;
    int32_t after;
  };
  for (const Case& c : {Case{12 * 252, 252}, Case{12 * 252, 0}, Case{12 * 252 + 5, 3 * 252 + 1}, Case{5 * 252, 5 * 252},
                        Case{2 * 252, 12 * 252}}) {
    SCOPED_TRACE(std::to_string(c.before) + " bytes rewritten with " + std::to_string(c.after));
    start(4);  // 16 blocks
    std::map<std::string, std::string> files = {{"other", pattern(2 * 252, 1)}};
    ASSERT_EQ(put("other", files["other"]), 2 * 252);
    ASSERT_EQ(put("f", pattern(static_cast<size_t>(c.before), 2)), c.before);
    files["f"] = pattern(static_cast<size_t>(c.after), 3);
    ASSERT_EQ(put("f", files["f"]), c.after);
    expectConsistent(files, 16);
    // The rest of the pool serves one more file to the last block.
    const int32_t rest = RD_getFreeSpace() / RD_BLOCK_SIZE * 252;
    files["g"] = pattern(static_cast<size_t>(rest), 4);
    ASSERT_EQ(put("g", files["g"]), rest);
    EXPECT_EQ(RD_getFreeSpace(), 0);
    expectConsistent(files, 16);
  }
}

TEST_F(RamDisk, ClosingAWrittenFileRecordsItsTime) {
  lvtest::ManualClock clock(1700000000);
  int32_t h = RD_open("t", "w");
  clock.advanceSeconds(5);
  const RamDiskDirEntry* e = RD_getDirEntry(h);
  ASSERT_NE(e, nullptr);
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  EXPECT_EQ(e->writeTime, 1700000005);
  EXPECT_EQ(RD_getDirEntry(h), nullptr);  // the handle is free again
}

// ---- names, busy and missing files -------------------------------------------------------

// A name past 259 characters is never taken for its cut form, which is another
// file's name: a write refuses it (logged), a look-up finds nothing.
TEST_F(RamDisk, NamesCompareWithoutAsciiCaseAndLongNamesAreRefused) {
  ASSERT_EQ(put("RA://Page1.teq", "x"), 1);
  EXPECT_EQ(RD_exists("ra://PAGE1.TEQ"), 1);
  EXPECT_EQ(RD_exists("Page1.teq"), 0);  // the prefix is part of the name
  const std::string name259(259, 'n');
  ASSERT_EQ(put(name259.c_str(), "kept"), 4);
  int32_t h = RD_open(name259.c_str(), "r", 1);
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  EXPECT_EQ(std::strlen(RD_getDirEntry(h)->name), 259u);
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  const std::string longName = name259 + "x";
  for (const char* mode : {"w", "a"}) EXPECT_LT(RD_open(longName.c_str(), mode), 0) << mode;
  EXPECT_EQ(get(longName.c_str()), "<missing>");
  EXPECT_EQ(RD_exists(longName.c_str()), 0);
  EXPECT_LT(RD_deleteFile(longName.c_str()), 0);
  EXPECT_EQ(get(name259.c_str()), "kept");
  EXPECT_NE(logText().find("RA: a name of more than 259 characters is refused"), std::string::npos) << logText();
}

TEST_F(RamDisk, BusyAndMissingFiles) {
  ASSERT_EQ(put("f", "data"), 4);
  int32_t reader = RD_open("f", "r") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(reader, 0);
  EXPECT_EQ(RD_open("f", "w"), RD_BUSY);
  EXPECT_EQ(RD_open("f", "a"), RD_BUSY);
  EXPECT_EQ(RD_deleteFile("f"), -1);
  RD_closeHandle(reader);

  int32_t writer = RD_open("f", "w") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(writer, 0);
  EXPECT_EQ(RD_openForRead("f"), RD_BUSY);
  EXPECT_EQ(RD_open("f", "r"), -1);
  EXPECT_EQ(RD_open("f", "w"), RD_BUSY);
  EXPECT_EQ(RD_exists("f"), 1);  // also while being written
  EXPECT_EQ(RD_deleteFile("f"), -1);
  RD_closeHandle(writer);

  EXPECT_EQ(RD_open("missing", "r", 1), -1);
  EXPECT_EQ(RD_open("missing", "r"), -1);  // no local file either
  EXPECT_EQ(RD_deleteFile("missing"), -1);
  EXPECT_EQ(RD_exists("missing"), 0);
  EXPECT_EQ(RD_open("", "r"), -1);
  EXPECT_EQ(RD_open(nullptr, "w"), -1);
  EXPECT_EQ(RD_open("f", "x"), -1);
  EXPECT_NE(logText().find("Error: Failed to open file in Ramdisk, due to invalid mode x\n"), std::string::npos);
  EXPECT_GE(RD_deleteFile("F"), 0);
  EXPECT_EQ(RD_exists("f"), 0);
}

TEST_F(RamDisk, FileStaysBusyUntilItsLastReaderCloses) {
  ASSERT_EQ(put("shared", pattern(600)), 600);
  int32_t first = RD_open("shared", "r") - RD_FILE_HANDLE_BASE;
  int32_t second = RD_open("shared", "r") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  RD_read(second, nullptr, 300);
  RD_closeHandle(first);
  // The second reader is still inside the file: its blocks must not change.
  EXPECT_EQ(RD_open("shared", "w"), RD_BUSY);
  EXPECT_EQ(RD_deleteFile("shared"), -1);
  EXPECT_EQ(RD_deleteAll(nullptr), 0);
  int32_t third = RD_open("shared", "r") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(third, 0);
  RD_closeAndDelete(third);  // others still read: only closed
  char rest[400];
  EXPECT_EQ(RD_read(second, rest, sizeof rest), 300);
  EXPECT_EQ(std::string(rest, 300), pattern(600).substr(300));
  RD_closeHandle(second);
  int32_t writer = RD_open("shared", "w");
  EXPECT_GE(writer, RD_FILE_HANDLE_BASE);
  RD_closeAndDelete(writer - RD_FILE_HANDLE_BASE);
  EXPECT_EQ(RD_exists("shared"), 0);
}

// Readers of their own (the web server's transfers) take none of the 16 handles:
// with more of them than handles open, every handle is still there for others.
TEST_F(RamDisk, ReadersOfTheirOwnLeaveTheHandlesFree) {
  const std::string content = pattern(1000);
  ASSERT_EQ(put("big.bin", content), 1000);
  std::vector<RamDiskReader> readers(RD_HANDLES + 4);
  for (RamDiskReader& r : readers) ASSERT_TRUE(RD_openReader("BIG.bin", &r));
  std::vector<int32_t> handles;
  for (int i = 0; i < RD_HANDLES; ++i) {
    int32_t h = RD_open(("worker" + std::to_string(i)).c_str(), "w");
    ASSERT_GE(h, RD_FILE_HANDLE_BASE) << i;
    handles.push_back(h - RD_FILE_HANDLE_BASE);
  }
  for (int32_t h : handles) RD_closeHandle(h);
  // Each reads from a position of its own.
  char head[3];
  ASSERT_EQ(RD_readerRead(readers[0], head, 3), 3);
  RD_readerRewind(readers[0]);
  for (size_t i = 0; i < readers.size(); ++i) {
    std::string got;
    char piece[300];
    for (int32_t n; (n = RD_readerRead(readers[i], piece, static_cast<int32_t>(i % 2 == 0 ? 300 : 97))) > 0;)
      got.append(piece, static_cast<size_t>(n));
    EXPECT_EQ(got, content) << i;
  }
  for (RamDiskReader& r : readers) RD_closeReader(r);
  RD_closeReader(readers[0]);  // a second close changes nothing
  EXPECT_GE(RD_deleteFile("big.bin"), 0);
  RamDiskReader missing;
  EXPECT_FALSE(RD_openReader("big.bin", &missing));
  EXPECT_EQ(RD_readerRead(missing, head, 3), 0);
  int32_t writing = RD_open("new.bin", "w");
  ASSERT_GE(writing, RD_FILE_HANDLE_BASE);
  EXPECT_FALSE(RD_openReader("new.bin", &missing)) << "a file being written";
  RD_closeHandle(writing - RD_FILE_HANDLE_BASE);
}

TEST_F(RamDisk, HandleAndDirectoryLimits) {
  start(256);  // a block for each of the 500 files
  std::vector<int32_t> open;
  for (int i = 0; i < RD_HANDLES; ++i) {
    int32_t h = RD_open(("h" + std::to_string(i)).c_str(), "w");
    ASSERT_GE(h, RD_FILE_HANDLE_BASE) << i;
    open.push_back(h);
  }
  EXPECT_EQ(RD_open("one-more", "w"), -1);
  EXPECT_EQ(RD_exists("one-more"), 0);
  for (int32_t h : open) RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  for (int i = RD_HANDLES; i < RD_DIR_ENTRIES; ++i) ASSERT_EQ(put(("h" + std::to_string(i)).c_str(), ""), 0) << i;
  EXPECT_EQ(RD_open("entry-501", "w"), -1);
  EXPECT_GE(RD_deleteFile("h7"), 0);
  EXPECT_GE(RD_open("entry-501", "w"), RD_FILE_HANDLE_BASE);
}

// With every handle taken, a file of the RAM disk cannot be opened; the local file
// of the same name is another file and must not be read (nor copied over it) instead.
TEST_F(RamDisk, FileInTheRamDiskIsNotReplacedByTheLocalOneWhenNoHandleIsFree) {
  static uint8_t mode = 255;  // a dialog page: local page files are cached
  FS_pageHooks().pageLoadMode = [] { return mode; };
  ASSERT_EQ(put("page.teq", "from the controller"), 19);
  lvtest::writeFile(hmi.file("page.teq"), "an old local page");
  std::vector<int32_t> open;
  for (int i = 0; i < RD_HANDLES; ++i) {
    int32_t h = RD_open(("other" + std::to_string(i)).c_str(), "w");
    ASSERT_GE(h, RD_FILE_HANDLE_BASE);
    open.push_back(h - RD_FILE_HANDLE_BASE);
  }
  int32_t h = RD_open("page.teq", "r");
  EXPECT_EQ(h, -1);
  if (h > 0) FS_fileClose(h);
  for (int32_t o : open) RD_closeHandle(o);
  EXPECT_EQ(get("page.teq"), "from the controller");
}

TEST_F(RamDisk, DeleteAllSparesBuiltInPagesAndOpenFiles) {
  for (const char* name : {"keypad.teq", "ALPHAPAD.TEQ", "MsgBox.teq", "a.teq", "b.TEQ", "c.xml", "held.teq",
                           "my_keypad.teq"})
    ASSERT_EQ(put(name, "x"), 1);
  int32_t held = RD_open("held.teq", "r");
  cfg.debug_level = 3;
  EXPECT_EQ(RD_deleteAll(".teq"), 3);
  for (const char* kept : {"keypad.teq", "alphapad.teq", "msgbox.teq", "c.xml", "held.teq"})
    EXPECT_EQ(RD_exists(kept), 1) << kept;
  for (const char* gone : {"a.teq", "b.teq", "my_keypad.teq"}) EXPECT_EQ(RD_exists(gone), 0) << gone;
  EXPECT_NE(logText().find("RA: Del. File: a.teq\n"), std::string::npos);
  RD_closeHandle(held - RD_FILE_HANDLE_BASE);
  EXPECT_EQ(RD_deleteAll(nullptr), 2);  // c.xml and held.teq
  EXPECT_EQ(RD_exists("keypad.teq"), 1);
}

// ---- a web client's uploads --------------------------------------------------------------

// Whole upload, "<missing>" when there is none (or it is being written).
std::string upload(const char* name) {
  int32_t h = RD_openUpload(name);
  if (h < RD_FILE_HANDLE_BASE) return "<missing>";
  const int32_t ram = h - RD_FILE_HANDLE_BASE;
  std::string out(static_cast<size_t>(RD_handleSize(ram)), '\0');
  out.resize(static_cast<size_t>(std::max(0, RD_read(ram, out.data(), static_cast<int32_t>(out.size())))));
  RD_closeHandle(ram);
  return out;
}

int32_t putUpload(const char* name, const std::string& content) {
  int32_t h = RD_createUpload(name);
  if (h < 0) return h;
  int32_t written = RD_write(h, content.data(), static_cast<int32_t>(content.size()));
  RD_closeHandle(h);
  return written;
}

// An upload lives beside the program's files under the same names: the program's
// openers, tests and writers never meet it, and it never takes a name the program holds.
TEST_F(RamDisk, AnUploadLivesBesideTheProgramsFiles) {
  lvtest::writeFile(hmi.file("Demo1.teq"), "the project's page");
  ASSERT_EQ(putUpload("demo1.TEQ", "a client's page"), 15);
  EXPECT_EQ(upload("DEMO1.teq"), "a client's page");
  EXPECT_EQ(RD_exists("Demo1.teq"), 0);
  EXPECT_EQ(RD_openForRead("Demo1.teq"), -1);
  EXPECT_EQ(get("Demo1.teq"), "<missing>");
  // Reading through the RAM disk finds the project's file.
  int32_t local = RD_open("Demo1.teq", "r");
  ASSERT_GT(local, 0);
  ASSERT_LT(local, RD_FILE_HANDLE_BASE);
  FS_fileClose(local);

  // The program's file of the name is made beside it, and then keeps the name.
  ASSERT_EQ(put("Demo1.teq", "the server's page"), 17);
  EXPECT_EQ(get("Demo1.teq"), "the server's page");
  EXPECT_EQ(upload("Demo1.teq"), "a client's page");
  EXPECT_EQ(putUpload("Demo1.teq", "another"), -1);
  EXPECT_EQ(putUpload("cached.png", "x"), 1);
  ASSERT_EQ(put("cached.png", "the server's picture"), 20);
  EXPECT_EQ(putUpload("CACHED.PNG", "y"), -1);
  EXPECT_EQ(upload("cached.png"), "x");

  // Each delete takes its own side.
  EXPECT_GE(RD_deleteFile("Demo1.teq"), 0);
  EXPECT_EQ(upload("Demo1.teq"), "a client's page");
  EXPECT_GE(RD_deleteUpload("Demo1.teq"), 0);
  EXPECT_EQ(RD_deleteUpload("Demo1.teq"), -1);
  EXPECT_EQ(get("cached.png"), "the server's picture");

  // An upload being read or written is busy for the client, not for the program.
  ASSERT_EQ(putUpload("data.txt", "old"), 3);
  int32_t reading = RD_openUpload("data.txt");
  ASSERT_GE(reading, RD_FILE_HANDLE_BASE);
  EXPECT_EQ(RD_createUpload("data.txt"), RD_BUSY);
  EXPECT_EQ(RD_deleteUpload("data.txt"), -1);
  EXPECT_EQ(put("data.txt", "mine"), 4);
  RD_closeHandle(reading - RD_FILE_HANDLE_BASE);
  int32_t writing = RD_createUpload("new.txt");
  ASSERT_GE(writing, 0);
  EXPECT_EQ(RD_openUpload("new.txt"), RD_BUSY);
  RD_closeHandle(writing);

  // Emptying the disk takes uploads too, whatever their names.
  ASSERT_EQ(putUpload("keypad.teq", "k"), 1);
  EXPECT_EQ(RD_deleteAll(".teq"), 1);
  EXPECT_EQ(RD_deleteAll(nullptr), 5);  // cached.png and data.txt, each twice, and new.txt
  EXPECT_EQ(upload("cached.png"), "<missing>");
}

// ---- web readers and the worker -------------------------------------------------------

// Blocks a file of `size` bytes occupies.
int32_t blocksOf(size_t size) { return std::max<int32_t>(1, static_cast<int32_t>((size + 251) / 252)); }

std::string readAll(RamDiskReader& r, int32_t piece) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (int32_t n; (n = RD_readerRead(r, buffer.data(), piece)) > 0;) out.append(buffer.data(), static_cast<size_t>(n));
  return out;
}

struct UnderReaderCase {
  const char* what;
  size_t oldSize;
  bool upload;
  // The worker's (or another client's) change of the file: true when it succeeded.
  bool (*change)();
  // What the name holds after it ("<missing>": nothing).
  std::string (*after)();
};

const char kServed[] = "served.bin";
std::string fresh() { return pattern(700, 9); }
std::string missing() { return "<missing>"; }

// Writes `text` into kServed opened with `mode`, then closes it or, for a write cut
// short, closes and deletes it: true when the text was written.
bool writeThrough(const char* mode, const std::string& text, bool keep) {
  const int32_t h = RD_open(kServed, mode);
  if (h < RD_FILE_HANDLE_BASE) return false;
  const int32_t size = static_cast<int32_t>(text.size());
  const bool written = RD_write(h - RD_FILE_HANDLE_BASE, text.data(), size) == size;
  if (keep)
    RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  else
    RD_closeAndDelete(h - RD_FILE_HANDLE_BASE);
  return written;
}

// However many clients download a file and however slowly, the worker rewrites,
// appends to and deletes it at once. The readers read the content their open found
// to its end; its blocks stay in use until the last of them closes.
TEST_F(RamDisk, WebReadersNeverHoldTheWorkerAndReadTheContentTheyOpened) {
  const UnderReaderCase cases[] = {
      {"rewrite", 1000, false, [] { return put(kServed, fresh()) == 700; }, fresh},
      {"rewrite, empty", 1000, false, [] { return put(kServed, "") == 0; }, [] { return std::string(); }},
      {"delete", 1000, false, [] { return RD_deleteFile(kServed) >= 0; }, missing},
      {"delete all", 1000, false, [] { return RD_deleteAll(".BIN") == 1; }, missing},
      {"delete everything", 600, false, [] { return RD_deleteEverything() == 1; }, missing},
      {"delete by the worker's last reading handle", 1000, false,
       [] {
         int32_t h = RD_open(kServed, "r");
         if (h < RD_FILE_HANDLE_BASE) return false;
         RD_closeAndDelete(h - RD_FILE_HANDLE_BASE);
         return RD_exists(kServed) == 0;
       },
       missing},
      {"rewrite cut short", 1000, false, [] { return writeThrough("w", "part", false); }, missing},
      // The last block is half full: the append writes into it behind the readers' end.
      {"append", 1000, false, [] { return writeThrough("a", fresh(), true); }, [] { return pattern(1000) + fresh(); }},
      // The last block is full: the append links a new one to it.
      {"append at a block's end", 504, false, [] { return writeThrough("a", "!", true); },
       [] { return pattern(504) + "!"; }},
      {"append cut short", 1000, false, [] { return writeThrough("a", "part", false); }, missing},
      {"another client's upload", 1000, true, [] { return putUpload(kServed, fresh()) == 700; }, fresh},
      {"upload deleted", 1000, true, [] { return RD_deleteUpload(kServed) >= 0; }, missing},
  };
  const int32_t pool = RD_getFreeSpace();
  for (const UnderReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = pattern(c.oldSize);
    ASSERT_EQ(c.upload ? putUpload(kServed, old) : put(kServed, old), static_cast<int32_t>(c.oldSize));
    // One reader half-way through, one that has read nothing yet.
    RamDiskReader inside;
    RamDiskReader waiting;
    ASSERT_TRUE(RD_openReader(kServed, &inside, c.upload));
    ASSERT_TRUE(RD_openReader(kServed, &waiting, c.upload));
    std::string insideGot(300, '\0');
    ASSERT_EQ(RD_readerRead(inside, insideGot.data(), 300), 300);

    ASSERT_TRUE(c.change());
    // The name stands for the new content at once, for the program and for new readers.
    const std::string now = c.after();
    const bool appended = now.size() > c.oldSize && now.compare(0, c.oldSize, old) == 0;
    EXPECT_EQ(c.upload ? upload(kServed) : get(kServed), now);
    RamDiskReader later;
    if (now == "<missing>") {
      EXPECT_FALSE(RD_openReader(kServed, &later, c.upload));
    } else {
      ASSERT_TRUE(RD_openReader(kServed, &later, c.upload));
      EXPECT_EQ(readAll(later, 97), now);
      RD_closeReader(later);
    }
    // The old blocks are still counted in use (an append shares them).
    const int32_t nowBlocks = now == "<missing>" ? 0 : blocksOf(now.size());
    const int32_t oldBlocks = appended ? 0 : blocksOf(c.oldSize);
    EXPECT_EQ(RD_getFreeSpace(), pool - (nowBlocks + oldBlocks) * RD_BLOCK_SIZE);

    insideGot += readAll(inside, 100);
    EXPECT_EQ(insideGot, old);
    RD_closeReader(inside);
    // A file written now would take any block given back too early.
    ASSERT_EQ(put("filler", pattern(2000, 5)), 2000);
    EXPECT_EQ(readAll(waiting, 251), old);
    RD_readerRewind(waiting);
    EXPECT_EQ(readAll(waiting, 4096), old) << "a rewind goes back to the content it opened";
    RD_closeReader(waiting);
    EXPECT_EQ(RD_getFreeSpace(), pool - (nowBlocks + blocksOf(2000)) * RD_BLOCK_SIZE);

    RD_deleteAll(nullptr);
    EXPECT_EQ(RD_getFreeSpace(), pool) << "every block is back";
  }
}

// A handle of the worker reading the file still holds it; the web readers beside
// it change nothing of that.
TEST_F(RamDisk, AWorkerReadingHandleStillHoldsItsFileBesideWebReaders) {
  ASSERT_EQ(put(kServed, pattern(600)), 600);
  RamDiskReader web;
  ASSERT_TRUE(RD_openReader(kServed, &web));
  int32_t h = RD_open(kServed, "r");
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  EXPECT_EQ(RD_open(kServed, "w"), RD_BUSY);
  EXPECT_EQ(RD_open(kServed, "a"), RD_BUSY);
  EXPECT_EQ(RD_deleteFile(kServed), -1);
  EXPECT_EQ(RD_deleteAll(nullptr), 0);
  EXPECT_EQ(RD_deleteEverything(), 0);
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  EXPECT_EQ(put(kServed, "new"), 3);
  EXPECT_EQ(readAll(web, 97), pattern(600));
  RD_closeReader(web);
  EXPECT_EQ(get(kServed), "new");
}

// Each rewrite under a reader leaves the old content to it; when no slot for one
// more is left, the content kept longest is taken back (its reader ends, and never
// reads blocks given to another file) and the rewrite goes on.
TEST_F(RamDisk, OldContentLeftToReadersHasABound) {
  const int32_t pool = RD_getFreeSpace();
  std::vector<RamDiskReader> readers(RD_DETACHED_CHAINS + 1);
  for (size_t i = 0; i < readers.size(); ++i) {
    const std::string name = "f" + std::to_string(i);
    ASSERT_EQ(put(name.c_str(), pattern(10, static_cast<unsigned>(i))), 10);
    ASSERT_TRUE(RD_openReader(name.c_str(), &readers[i]));
    EXPECT_EQ(put(name.c_str(), "new"), 3) << i;
  }
  char byte;
  EXPECT_EQ(RD_readerRead(readers[0], &byte, 1), -1) << "the content kept longest was taken back";
  RD_closeReader(readers[0]);
  for (size_t i = 1; i < readers.size(); ++i) {
    EXPECT_EQ(readAll(readers[i], 97), pattern(10, static_cast<unsigned>(i))) << i;
    RD_closeReader(readers[i]);
  }
  RD_deleteAll(nullptr);
  EXPECT_EQ(RD_getFreeSpace(), pool);
}

// Clients that begin a download each time the worker rewrites the file, and read
// nothing: the old contents kept for them stay within the clients' share (half the
// pool), the one kept longest taken back first, and the worker's writes never fail
// for them, even one that needs the kept blocks. A reader whose content was taken
// back ends; the latest readers read theirs whole.
TEST_F(RamDisk, WhatWebReadersKeepStaysWithinTheClientsShare) {
  const int32_t poolBlocks = RD_getFreeSpace() / RD_BLOCK_SIZE;
  const int32_t share = poolBlocks / 2;
  const size_t size = 30 * RD_BLOCK_DATA;
  constexpr int kReaders = 12;  // their contents together outgrow the pool
  std::vector<RamDiskReader> readers(kReaders);
  for (int i = 0; i < kReaders; ++i) {
    ASSERT_EQ(put(kServed, pattern(size, static_cast<unsigned>(i))), static_cast<int32_t>(size)) << i;
    EXPECT_LE(poolBlocks - RD_getFreeSpace() / RD_BLOCK_SIZE, 30 + share) << i;
    ASSERT_TRUE(RD_openReader(kServed, &readers[static_cast<size_t>(i)]));
  }
  ASSERT_EQ(put(kServed, "now"), 3);
  // The last four old contents fit the share (120 blocks); the others were taken back.
  for (int i = 0; i < kReaders; ++i) {
    const std::string got = readAll(readers[static_cast<size_t>(i)], 1000);
    EXPECT_EQ(got, i >= kReaders - 4 ? pattern(size, static_cast<unsigned>(i)) : std::string()) << i;
  }
  EXPECT_EQ(RD_readerRead(readers[0], nullptr, 1), -1);
  // The worker's file that needs the blocks of two of the kept contents takes them.
  const int32_t big = (RD_getFreeSpace() / RD_BLOCK_SIZE + 60) * RD_BLOCK_DATA;
  EXPECT_EQ(put("big.bin", pattern(static_cast<size_t>(big))), big);
  EXPECT_EQ(readAll(readers[kReaders - 1], 1000), "") << "read already";
  RD_readerRewind(readers[kReaders - 3]);
  EXPECT_EQ(RD_readerRead(readers[kReaders - 3], nullptr, 1), -1) << "taken back for the worker";
  RD_readerRewind(readers[kReaders - 1]);
  EXPECT_EQ(readAll(readers[kReaders - 1], 1000), pattern(size, kReaders - 1)) << "the latest is kept";
  EXPECT_FALSE(RD_isFull());
  EXPECT_EQ(logText().find("Out of memory"), std::string::npos) << logText();
  for (RamDiskReader& r : readers) RD_closeReader(r);
  RD_deleteAll(nullptr);
  EXPECT_EQ(RD_getFreeSpace(), poolBlocks * RD_BLOCK_SIZE);
}

// The files the program writes for clients (uploads, ordered lists, the tunnel's
// spool) share the same half with the kept contents: a write beyond it fails
// quietly (no full disk, no error for the operator), kept contents are taken back
// before it, and such files take at most half the directory.
TEST_F(RamDisk, FilesWrittenForClientsStayWithinTheSameShare) {
  struct Case {
    const char* what;
    int32_t (*create)(const char* name);
  };
  const Case cases[] = {{"upload", RD_createUpload}, {"a file for a client", RD_createForClient}};
  const int32_t poolBlocks = RD_getFreeSpace() / RD_BLOCK_SIZE;
  // Half the disk, less the room a reply spool keeps (an eighth of the half).
  const int32_t share = poolBlocks / 2 - poolBlocks / 2 / 8;
  auto write = [](const Case& c, const char* name, size_t size) {
    const int32_t h = c.create(name);
    if (h < 0) return h;
    const int32_t n = RD_write(h, pattern(size).data(), static_cast<int32_t>(size));
    RD_closeHandle(h);
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(64);
    EXPECT_EQ(RD_clientRoom(), share * RD_BLOCK_SIZE);
    // Beyond the share: refused quietly, and the worker still has its half.
    EXPECT_EQ(write(c, "huge", static_cast<size_t>(share + 1) * RD_BLOCK_DATA), -1);
    EXPECT_FALSE(RD_isFull());
    EXPECT_EQ(logText().find("Out of memory"), std::string::npos) << logText();
    RD_deleteAll(nullptr);
    const size_t half = static_cast<size_t>(poolBlocks - share) * RD_BLOCK_DATA;
    ASSERT_EQ(put("worker.bin", pattern(half)), static_cast<int32_t>(half));
    RD_deleteAll(nullptr);

    // A content kept for a reader gives way to the client's file.
    ASSERT_EQ(put(kServed, pattern(60 * RD_BLOCK_DATA)), 60 * RD_BLOCK_DATA);
    RamDiskReader reader;
    ASSERT_TRUE(RD_openReader(kServed, &reader));
    ASSERT_EQ(put(kServed, "new"), 3);
    EXPECT_EQ(RD_clientRoom(), share * RD_BLOCK_SIZE);
    EXPECT_EQ(write(c, "within", 100 * RD_BLOCK_DATA), 100 * RD_BLOCK_DATA);
    EXPECT_EQ(RD_readerRead(reader, nullptr, 1), -1);
    RD_closeReader(reader);
    EXPECT_EQ(RD_clientRoom(), (share - 100) * RD_BLOCK_SIZE);
    RD_deleteAll(nullptr);

    // Half the directory less the entries a reply spool keeps (in a pool whose share
    // holds more files).
    start(1024);
    for (int i = 0; i < RD_DIR_ENTRIES / 2 - 8; ++i)
      ASSERT_EQ(write(c, ("c" + std::to_string(i)).c_str(), 1), 1) << i;
    EXPECT_EQ(c.create("one more"), -1);
    EXPECT_EQ(put("worker.txt", "w"), 1);
    RD_deleteAll(nullptr);
    EXPECT_EQ(RD_getFreeSpace(), 4096 * RD_BLOCK_SIZE);
  }
}

// ---- disk full ------------------------------------------------------------------------------

TEST_F(RamDisk, FailedWriteKeepsNothingOfTheCallAndSetsTheFullFlag) {
  start(1);  // 4 blocks
  ASSERT_EQ(put("a", pattern(300, 1)), 300);  // 2 blocks
  int32_t h = RD_open("b", "w") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(h, 0);  // its first block is the third
  ASSERT_EQ(RD_write(h, "xy", 2), 2);
  std::string big = pattern(600, 2);  // needs 3 blocks, 2 remain
  EXPECT_EQ(RD_write(h, big.data(), 600), -1);
  EXPECT_TRUE(RD_isFull());
  EXPECT_EQ(RD_getDirEntry(h + RD_FILE_HANDLE_BASE)->size, 2);
  EXPECT_EQ(RD_getFreeSpace(), RD_BLOCK_SIZE);  // the block taken by the failed call is back
  // What fits is still written behind the kept bytes.
  std::string fits = pattern(250 + 252, 3);
  EXPECT_EQ(RD_write(h, fits.data(), static_cast<int32_t>(fits.size())), static_cast<int32_t>(fits.size()));
  EXPECT_EQ(RD_putc(h, 'z'), -1);
  RD_closeHandle(h);
  EXPECT_EQ(get("b"), "xy" + fits);
  EXPECT_EQ(get("a"), pattern(300, 1));
  std::string log = logText();
  EXPECT_NE(log.find("Error: Out of memory in Ramdisk\n"), std::string::npos);
  EXPECT_NE(log.find("Out of memory in Ramdisk!\n"), std::string::npos);

  // The main cycle deletes the cached files and clears the flag.
  RD_deleteAll(nullptr);
  RD_clearFull();
  EXPECT_FALSE(RD_isFull());
  EXPECT_EQ(RD_getFreeSpace(), 4 * RD_BLOCK_SIZE);
}

TEST_F(RamDisk, NoFreeBlockForANewFile) {
  start(1);
  ASSERT_EQ(put("a", pattern(4 * 252)), 4 * 252);
  EXPECT_EQ(RD_open("b", "w"), -1);
  EXPECT_TRUE(RD_isFull());
  EXPECT_EQ(RD_exists("b"), 0);
  // Rewriting a file frees its blocks before taking a new one.
  EXPECT_EQ(put("a", "small"), 5);
  EXPECT_EQ(get("a"), "small");
}

TEST_F(RamDisk, OversizedSettingLeavesThePoolWithoutBlocks) {
  start(RD_MAX_POOL_KB + 1);
  EXPECT_EQ(cfg.mem_ramdisk_kb, RD_MAX_POOL_KB);
  EXPECT_EQ(RD_getPoolSize(), 0u);
  EXPECT_EQ(RD_open("a", "w"), -1);
  EXPECT_TRUE(RD_isFull());
  EXPECT_NE(logText().find("Error found in configuration file: mem_ramdisk_kb [4194305] is greater than the max "
                           "size!\n"),
            std::string::npos);
}

TEST_F(RamDisk, DefaultPoolSizeAndHighWaterMark) {
  start(0);
  EXPECT_EQ(RD_getPoolSize(), RD_DEFAULT_POOL_BYTES);
  cfg.debug_level = 2;
  ASSERT_EQ(put("a", pattern(1000)), 1000);
  EXPECT_EQ(RD_getMaxUsed(), 4u * RD_BLOCK_SIZE);
  EXPECT_EQ(LOG_hooks().ramDiskMaxUsed(), 4u * RD_BLOCK_SIZE);
}

// ---- local files ------------------------------------------------------------------------------

struct CacheCase {
  const char* name;
  uint8_t loadMode;
  bool cached;
};
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name << " mode " << int(c.loadMode); }

class RamDiskCache : public RamDisk, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(RamDiskCache, PageFilesOfLayersAndDialogsAreCopiedIntoTheRamDisk) {
  const CacheCase& c = GetParam();
  static uint8_t mode;
  mode = c.loadMode;
  FS_pageHooks().pageLoadMode = [] { return mode; };
  std::string content = pattern(700);
  lvtest::writeFile(hmi.file(c.name), content);
  int32_t h = RD_open(c.name, "r");
  ASSERT_GT(h, 0);
  EXPECT_EQ(h >= RD_FILE_HANDLE_BASE, c.cached);
  EXPECT_EQ(RD_exists(c.name), c.cached ? 1 : 0);
  std::string read(700, '\0');
  EXPECT_EQ(FS_fileRead(read.data(), 700, h), 700);
  EXPECT_EQ(read, content);
  EXPECT_EQ(FS_fileGetc(h), -1);
  FS_fileClose(h);
}

INSTANTIATE_TEST_SUITE_P(LoadModes, RamDiskCache,
                         ::testing::Values(CacheCase{"p.teq", 0, false}, CacheCase{"p.teq", 1, true},
                                           CacheCase{"P.TEQ", 2, true}, CacheCase{"p.teq", 255, true},
                                           CacheCase{"p.xml", 255, false}));

TEST_F(RamDisk, LocalFileThatDoesNotFitStaysLocal) {
  start(1);
  static uint8_t mode = 1;
  FS_pageHooks().pageLoadMode = [] { return mode; };
  lvtest::writeFile(hmi.file("big.teq"), pattern(2000));
  int32_t h = RD_open("big.teq", "r");
  ASSERT_GT(h, 0);
  EXPECT_LT(h, RD_FILE_HANDLE_BASE);
  EXPECT_EQ(RD_exists("big.teq"), 0);  // no partial copy
  EXPECT_EQ(FS_fileSize(h), 2000);
  FS_fileClose(h);
}

TEST_F(RamDisk, CopyLocalFileIntoTheRamDisk) {
  std::string content = pattern(5000);
  lvtest::writeFile(app.file("page.teq"), content);
  EXPECT_EQ(RD_copyLocalFileToRamdisk("RA://page.teq", "page.teq"), 1);
  EXPECT_EQ(get("RA://page.teq"), content);
  // Already there with data: the local file is not read again.
  lvtest::writeFile(app.file("page.teq"), "changed");
  EXPECT_EQ(RD_copyLocalFileToRamdisk("RA://page.teq", "page.teq"), 1);
  EXPECT_EQ(get("RA://page.teq"), content);
  // An empty cached file is filled.
  ASSERT_EQ(put("empty.teq", ""), 0);
  EXPECT_EQ(RD_copyLocalFileToRamdisk("empty.teq", "page.teq"), 1);
  EXPECT_EQ(get("empty.teq"), "changed");
  EXPECT_NE(logText().find("Empty file in cache (empty.teq)!!!\n"), std::string::npos);
}

TEST_F(RamDisk, CopyFailsWithoutLeavingAFileBehind) {
  // A page file of that name under the HMI path is no copy in the RAM disk.
  lvtest::writeFile(hmi.file("MsgBox.teq"), "local page");
  EXPECT_EQ(RD_copyLocalFileToRamdisk("MsgBox.teq", "MsgBox.teq"), 0);
  EXPECT_EQ(RD_exists("MsgBox.teq"), 0);

  start(1);
  lvtest::writeFile(app.file("big.teq"), pattern(2000));
  EXPECT_EQ(RD_copyLocalFileToRamdisk("big.teq", "big.teq"), 0);
  EXPECT_EQ(RD_exists("big.teq"), 0);
  EXPECT_EQ(RD_getFreeSpace(), 4 * RD_BLOCK_SIZE);

  // Busy: someone else is writing that file.
  lvtest::writeFile(app.file("small.teq"), "s");
  int32_t writer = RD_open("small.teq", "w");
  EXPECT_EQ(RD_copyLocalFileToRamdisk("small.teq", "small.teq"), 0);
  RD_closeHandle(writer - RD_FILE_HANDLE_BASE);
}

}  // namespace
