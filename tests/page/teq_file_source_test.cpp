// Page files read through file handles: a local file and a RAM-disk file give the
// same objects as the bytes read from memory, across the source's refill window.
#include "page/teq_file_source.h"

#include <gtest/gtest.h>

#include <string>

#include "core/file_handle.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "page/object_table.h"
#include "page/teq_reader.h"
#include "page_test_support.h"

namespace {

// Enough painters that the file is several refill windows long.
pagetest::Bytes bigPage() {
  // Every painter stays inside the 800 by 600 page: x ends at most at 699 + 30 = 729 and y at 499
  // + 20 = 519.
  return pagetest::page(105, [](TeqWriter& w) {
    w.dimension(800, 600);
    for (int i = 0; i < 1000; ++i) {
      TeqWPainter p;
      p.x = i % 700, p.y = i % 500, p.w = 30, p.h = 20;
      p.classNumber = 1;
      p.className = "RectangleP";
      p.typeCode = 1;
      w.painterWithCommonPart(p, TeqWMPainter{});
    }
    w.endMarker();
  });
}

// Gives back the result of teqFileReader, or -100 when the name doesn't open, so a failed open
// can't pass for a successful read.
int readThroughHandle(const char* name) {
  FileHandle h = FS_open(name, "rb");
  EXPECT_GT(h, 0) << name;
  // EXPECT_GT only records the failure and carries on, so the bad handle has to be turned away
  // here.
  if (h <= 0) return -100;
  std::snprintf(TEQ_reader().pageName, TEQ_NAME_SIZE, "%s", name);
  TeqFileSource source(h);
  EXPECT_EQ(source.remaining(), FS_getSize(h));
  int result = teqFileReader(source);
  FS_close(h);
  return result;
}

TEST(TeqFileSource, LocalAndRamDiskFilesGiveTheObjectsOfTheSameBytes) {
  pagetest::PageEnv env;
  pagetest::Bytes bytes = bigPage();
  // A shorter page could be read without crossing a refill, and the test would then prove little.
  ASSERT_GT(bytes.size(), 3 * 4096u);
  ASSERT_EQ(pagetest::readPage(bytes), 0) << env.log();
  int expected = OB_table().count;
  ASSERT_GT(expected, 0);

  OS_setHmiPath(env.dir().c_str());
  lvtest::writeFile(env.dir() + "/local.teq", std::string(bytes.begin(), bytes.end()));
  // RD_open returns a handle offset by the base, while RD_write and RD_closeHandle take the index
  // without it.
  int32_t ram = RD_open("ram.teq", "w") - RD_FILE_HANDLE_BASE;
  ASSERT_GE(ram, 0);
  ASSERT_EQ(RD_write(ram, bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  RD_closeHandle(ram);

  for (const char* name : {"local.teq", "ram.teq"}) {
    // Empties the table so that the count checked below comes from this file alone.
    OB_reset();
    EXPECT_EQ(readThroughHandle(name), 0) << name << env.log();
    EXPECT_EQ(OB_table().count, expected) << name;
  }
}

TEST(TeqFileSource, CutFileEndsWithAnErrorNotACrash) {
  pagetest::PageEnv env;
  pagetest::Bytes bytes = bigPage();
  // Half the bytes end among the painters, with the end marker gone.
  bytes.resize(bytes.size() / 2);
  OS_setHmiPath(env.dir().c_str());
  lvtest::writeFile(env.dir() + "/cut.teq", std::string(bytes.begin(), bytes.end()));
  EXPECT_NE(readThroughHandle("cut.teq"), 0);
  EXPECT_NE(teq_errno, 0);
}

}  // namespace
