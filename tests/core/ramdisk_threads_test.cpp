// The worker writes RAM-disk files while the web-server thread reads them; both
// open local files and streams at the same time. Meant for the ThreadSanitizer
// build, where any unguarded access between the two threads is reported; every
// build checks that no reader ever sees a file change under it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "support/test_support.h"

namespace {

constexpr int kIterations = 1500;
constexpr int kFiles = 5;

// A file is a run of records: length (4 bytes), seed (4 bytes), then `length`
// bytes that follow from the seed. A reader that meets anything else has seen
// blocks change under it or a write that was only half undone.
std::string record(uint32_t length, uint32_t seed) {
  std::string out(8 + length, '\0');
  std::memcpy(out.data(), &length, 4);
  std::memcpy(out.data() + 4, &seed, 4);
  for (uint32_t i = 0; i < length; ++i) out[8 + i] = static_cast<char>((seed * 31 + i * 7) & 0xFF);
  return out;
}

bool validRecords(const std::string& content) {
  size_t at = 0;
  while (at < content.size()) {
    if (content.size() - at < 8) return false;
    uint32_t length;
    uint32_t seed;
    std::memcpy(&length, content.data() + at, 4);
    std::memcpy(&seed, content.data() + at + 4, 4);
    if (content.size() - at - 8 < length) return false;
    if (content.compare(at, 8 + length, record(length, seed)) != 0) return false;
    at += 8 + length;
  }
  return true;
}

std::string name(int i) { return "page" + std::to_string(i) + ".teq"; }

std::string readWhole(FileHandle h) {
  std::string out;
  char buffer[333];
  for (int32_t n; (n = FS_read(buffer, sizeof buffer, h)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

struct Outcome {
  std::atomic<int> filesRead{0};
  std::atomic<int> downloads{0};  // whole files read by a web reader
  std::atomic<int> badContent{0};
  std::atomic<int> badSize{0};
  std::atomic<int> badLocal{0};
  std::atomic<int> badStream{0};
  std::atomic<int> badText{0};
  std::atomic<int> writesRefused{0};
};

class RamDiskThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    cfg.mem_ramdisk_kb = 8;  // small enough that writes also meet a full disk
    OS_setHmiPath(hmi.path().c_str());
    for (int i = 0; i < 3; ++i) lvtest::writeFile(hmi.file("local" + std::to_string(i) + ".txt"), localText(i));
    FileHandle h = FS_open("text.txt", "w");
    FS_fileWriteString("\xEF\xBB\xBF\xE2\x82\xAC\xC3\xA9" "a\n", h);
    FS_close(h);
  }
  void TearDown() override { lvtest::resetCoreState(); }
  static std::string localText(int i) { return std::string(700 + i * 300, static_cast<char>('k' + i)); }

  // A local file (the RAM disk holds no file of that name) and a memory stream.
  static void sideReads(int i, Outcome& out) {
    FileHandle local = FS_open(("local" + std::to_string(i % 3) + ".txt").c_str(), "r");
    if (local <= 0 || local >= FS_RAM_FIRST || readWhole(local) != localText(i % 3)) out.badLocal++;
    FS_close(local);
    FileHandle stream = FS_openMemoryStream(nullptr);
    if (stream == 0) {
      out.badStream++;
      return;
    }
    FS_chainAppend(stream, "ab", 2);
    FS_chainAppend(stream, "cd", 2);
    std::string got;
    for (int32_t c; (c = FS_readByte(stream)) != -1;) got.push_back(static_cast<char>(c));
    if (got != "abcd") out.badStream++;
    FS_close(stream);
  }

  // A text open decodes by this thread's mode, whatever the other thread opens or closes.
  static void textRead(Outcome& out) {
    FileHandle h = FS_open("text.txt", "rt");
    std::vector<int32_t> chars;
    for (int k = 0; k < 3; ++k) {
      chars.push_back(FS_getc(h));
      std::this_thread::yield();
    }
    if (chars != std::vector<int32_t>{0x20AC, 0xE9, 'a'}) out.badText++;
    FS_close(h);
  }

  lvtest::TempDir hmi;
};

TEST_F(RamDiskThreads, WebServerReadsWhileTheWorkerWrites) {
  Outcome out;
  std::atomic<bool> workerDone{false};

  std::thread worker([&] {
    for (int i = 0; i < kIterations; ++i) {
      int file = i % kFiles;
      bool append = i % 4 == 3;
      int32_t h = RD_open(name(file).c_str(), append ? "a" : "w");
      if (h >= FS_RAM_FIRST) {
        int32_t ram = h - FS_RAM_FIRST;
        for (int r = 0; r < 1 + i % 3; ++r) {
          std::string rec = record(static_cast<uint32_t>((i * 97 + r * 31) % 1400), static_cast<uint32_t>(i + r));
          bool bytewise = r == 1 && rec.size() < 300;
          bool written = true;
          if (bytewise) {
            // Byte-wise writes of one record: a failure midway leaves half a
            // record, so the file is dropped like a failed download.
            for (char c : rec) written = written && RD_putc(ram, static_cast<uint8_t>(c)) != -1;
          } else {
            written = RD_write(ram, rec.data(), static_cast<int32_t>(rec.size())) != -1;
          }
          if (!written) {
            out.writesRefused++;
            if (bytewise) {
              RD_closeAndDelete(ram);
              ram = -1;
            }
            break;
          }
        }
        if (ram >= 0) RD_closeHandle(ram);
      }
      if (i % 7 == 0) RD_deleteFile(name((i / 7) % kFiles).c_str());
      if (i % 50 == 0 && RD_isFull()) {
        RD_deleteAll(".teq");
        RD_clearFull();
      }
      RD_getFreeSpace();
      RD_exists(name(file).c_str());
      if (i % 10 == 0) sideReads(i, out);
      if (i % 25 == 0) textRead(out);
    }
    workerDone = true;
  });

  std::thread server([&] {
    OS_setWebServerThread(1);
    // A slow download beside them: a little of its file each round, while the
    // worker rewrites, appends to and deletes that file.
    RamDiskReader download;
    std::string downloaded;
    for (int i = 0; !workerDone || i < kIterations; ++i) {
      if (!download.open() && RD_openReader(name(i % kFiles).c_str(), &download)) downloaded.clear();
      if (download.open()) {
        char piece[61];
        int32_t n = RD_readerRead(download, piece, sizeof piece);
        if (n < 0) {
          // The worker needed the blocks of the old content: the transfer ends.
          RD_closeReader(download);
          continue;
        }
        downloaded.append(piece, static_cast<size_t>(n));
        if (n == 0) {
          out.downloads++;
          if (!validRecords(downloaded)) out.badContent++;
          if (static_cast<int32_t>(downloaded.size()) != download.at.size) out.badSize++;
          RD_closeReader(download);
        }
      }
      std::string n = name(i % kFiles);
      // Two readers of one file: the first close must leave the second protected.
      FileHandle first = FS_open(n.c_str(), "r");
      FileHandle second = first >= FS_RAM_FIRST ? FS_open(n.c_str(), "r") : -1;
      if (first >= FS_RAM_FIRST) {
        int32_t size = FS_getSize(first);
        std::string content = readWhole(first);
        out.filesRead++;
        if (!validRecords(content)) out.badContent++;
        if (static_cast<int32_t>(content.size()) != size) out.badSize++;
        FS_close(first);
      }
      if (second >= FS_RAM_FIRST) {
        std::this_thread::yield();
        int32_t size = FS_getSize(second);
        std::string content = readWhole(second);
        if (!validRecords(content)) out.badContent++;
        if (static_cast<int32_t>(content.size()) != size) out.badSize++;
        FS_close(second);
      }
      if (i % 10 == 5) sideReads(i, out);
      if (i % 25 == 5) textRead(out);
      if (i > 20 * kIterations) break;
    }
    RD_closeReader(download);
  });

  worker.join();
  server.join();
  EXPECT_GT(out.filesRead.load(), 0);
  EXPECT_GT(out.downloads.load(), 0);
  EXPECT_GT(out.writesRefused.load(), 0);  // the full disk was met
  EXPECT_EQ(out.badContent.load(), 0);
  EXPECT_EQ(out.badSize.load(), 0);
  EXPECT_EQ(out.badLocal.load(), 0);
  EXPECT_EQ(out.badStream.load(), 0);
  EXPECT_EQ(out.badText.load(), 0);
  // Nothing is left open and every block is accounted for.
  RD_deleteAll(nullptr);
  EXPECT_EQ(RD_exists("text.txt"), 0);
  EXPECT_EQ(static_cast<uint64_t>(RD_getFreeSpace()), RD_getPoolSize());
}

}  // namespace
