// Zip extraction (disk and RAM disk) and gzip decoding, on archives and bodies made
// here with minizip's writer and zlib.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/zip.h"
#include "files_fixture.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Both fields are std::string, so data may hold zero bytes. A name that ends in a slash, with
// empty data, makes a folder entry.
struct Entry {
  std::string name;
  std::string data;
};

// Writes a zip archive; `method` 0 stores the data as it is.
void writeZip(const std::string& path, const std::vector<Entry>& entries, int method = Z_DEFLATED) {
  // APPEND_STATUS_CREATE starts a new archive over an existing file, so a loop can write to the
  // same path again and again.
  zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  // A failed ASSERT returns from this function and not from the test that called it, which is also
  // why the function must be void.
  ASSERT_NE(zf, nullptr);
  for (const Entry& e : entries) {
    zip_fileinfo info{};
    // With method 0 the bytes lie in the archive exactly as given, so a test can search for its
    // payload there and damage it.
    ASSERT_EQ(zipOpenNewFileInZip(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  method == 0 ? 0 : Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    // Closing the entry settles its checksum and sizes and has to come before the next entry is
    // opened. zipClose then writes the directory at the end of the archive.
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// One gzip member of `data`, with the given header fields (null: none).
std::string gzipMember(const std::string& data, gz_header* header = nullptr) {
  // The zeroed struct leaves the allocator pointers null, which makes zlib use its own.
  z_stream z{};
  // Window bits 31 are 15 for the largest window plus 16 for a gzip wrapper instead of a zlib one.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (header != nullptr) {
    // zlib accepts the header only between deflateInit2 and the first deflate, and keeps the
    // pointer, so the caller's struct must live until deflate has run.
    EXPECT_EQ(deflateSetHeader(&z, header), Z_OK);
  }
  // The bound is asked for after the header is set. The buffer must hold the whole member, because
  // the single deflate call below has to reach Z_STREAM_END.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts off the zero bytes behind the compressed data, which would otherwise count as garbage
  // after the member.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One gzip member whose header carries a file name and its own CRC-16.
std::string gzipMemberWithHeaderCheck(const std::string& data) {
  gz_header head{};
  char name[] = "body.html";
  head.name = reinterpret_cast<Bytef*>(name);
  // Adds a two-byte CRC-16 behind the name. The header is then 10 fixed bytes, 10 for "body.html"
  // with its final zero, and the CRC at offsets 20 and 21.
  head.hcrc = 1;
  return gzipMember(data, &head);
}

// Text that compresses a little but not to nothing, longer than the 8192-byte buffers.
std::string sampleText(size_t size, unsigned seed) {
  std::string s;
  // The unsigned arithmetic wraps at 32 bits, so a seed gives the same text on each run and
  // different seeds give tests texts they can tell apart.
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += "<p id=\"" + std::to_string(x % 997) + "\">Wert " + std::to_string((x >> 8) % 100000) + "</p>\n";
  }
  // The loop overshoots by part of a line; the cut gives exactly `size` bytes, possibly in the
  // middle of a tag.
  s.resize(size);
  return s;
}

// Every regular file below `root`, relative to it.
std::set<std::string> filesBelow(const std::string& root) {
  // Folders are left out, so an empty folder does not show up in the comparisons. The set makes
  // the result independent of directory order.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// Passed to ZIP_extractAll or ZIP_gunzipWith, this table makes them work on disk files. The RAM
// disk tests pass a null table to ZIP_extractAll instead.
ZipFileFuncs stdioTable() {
  ZipFileFuncs table;
  ZIP_fillStdioFuncs(&table);
  return table;
}

// The archive lies in `work` and the output goes below `dir` or another folder, so a listing of
// the output does not include the archive.
class ZipDiskTest : public FilesTest {
 protected:
  void TearDown() override {
    // Some tests replace hooks, which are shared by the whole process; without the reset they
    // would still be set in the next test.
    ZIP_resetHooks();
    FilesTest::TearDown();
  }
  std::string archive() const { return work.file("a.zip"); }
  lvtest::TempDir work;
};

TEST_F(ZipDiskTest, ExtractsIntoAFolderWithSubfoldersAndNonAsciiNames) {
  // The literals are split after \x9F because a hex escape takes in as many hex digits as follow,
  // and the "e" of "e.teq" is one. The GIF data gives its length, 6, since it contains a zero
  // byte.
  writeZip(archive(), {{"Start.html", "<html/>"},
                       {"Local/Start.html", "local"},
                       {"images/", ""},
                       {"images/B_LUMA_K.gif", std::string("GIF\0\1\2", 6)},
                       {"Gr\xC3\xBC\xC3\x9F" "e.teq", "utf8"}});
  std::string dest = dir.path() + "/out";

  // The count of 5 is four files plus the folder entry "images/". The destination "out" does not
  // exist beforehand and is given without a final slash.
  EXPECT_EQ(ZIP_extractArchiveToFolder(archive().c_str(), dest.c_str()), 5);

  EXPECT_EQ(lvtest::readFile(dest + "/Start.html"), "<html/>");
  EXPECT_EQ(lvtest::readFile(dest + "/Local/Start.html"), "local");
  EXPECT_EQ(lvtest::readFile(dest + "/images/B_LUMA_K.gif"), std::string("GIF\0\1\2", 6));
  EXPECT_EQ(lvtest::readFile(dest + "/Gr\xC3\xBC\xC3\x9F" "e.teq"), "utf8");
  EXPECT_NE(logText().find("zlib: File: " + dest + "/Local/Start.html\n"), std::string::npos);
}

// An entry that does not fit on the disk (writes fail past 16 KB) is a failed
// entry: logged, and no file cut short stays under its name.
TEST_F(ZipDiskTest, AnEntryThatDoesNotFitLeavesNoCutFile) {
  // 65536 equal bytes pack into a small archive, so the size limit is met by the extracted file
  // and not by the archive.
  writeZip(archive(), {{"small.txt", "small"}, {"large.bin", std::string(65536, 'z')}});
  const std::string dest = dir.path() + "/out";
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    // The limit is set inside the child, so the test process itself can go on writing files of any
    // size.
    lvtest::FileSizeLimit limit(16384);
    const int32_t extracted = ZIP_extractArchiveToFolder(archive().c_str(), dest.c_str());
    // Flushed before the child ends, so that the parent finds the child's lines in the log.
    LOG_flush();
    return extracted;
  });
  // The exit code carries the number of extracted entries: small.txt counts, large.bin does not.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(filesBelow(dest), std::set<std::string>{"small.txt"});
  EXPECT_NE(logText().find("zlib: error in writing extracted file"), std::string::npos) << logText();
}

// An entry that fails keeps the file of its name as it was: a full disk (writes fail
// past 16 KB), a damaged archive and a wrong checksum leave neither a cut file nor
// a temporary one; the entries before it are extracted.
TEST_F(ZipDiskTest, AFailedEntryKeepsTheFileItWouldHaveReplaced) {
  const std::string packed = sampleText(65536, 3);
  struct Case {
    const char* what;
    int method;
    std::function<void(std::string&)> damage;  // of the archive's bytes
    off_t diskLimit;                           // 0: no limit
    const char* logged;
  };
  // The three cases fail at different steps: writing the output, inflating, and closing the entry.
  // The checksum case stores its data with method 0, so a flipped bit still reads without error
  // and shows up only when the CRC is compared at the end.
  const Case cases[] = {
      {"a full disk", Z_DEFLATED, [](std::string&) {}, 16384, "zlib: error in writing extracted file\n"},
      {"damaged data", Z_DEFLATED,
       [](std::string& bytes) {
         // The first "page.teq" is the name in the entry's own header, ahead of its data, so
         // offsets 1000 to 2999 hit compressed bytes and leave the headers intact. The cast keeps
         // the low byte: i = 1000 gives 31000, stored as 24.
         for (size_t i = 1000; i < 3000; ++i) bytes[bytes.find("page.teq") + i] = static_cast<char>(i * 31);
       },
       0, "zlib: error with zipfile in unzReadCurrentFile\n"},
      {"a wrong checksum", 0,
       [&packed](std::string& bytes) { bytes[bytes.find(packed.substr(0, 64)) + 3] ^= 0x20; }, 0,
       "error with zipfile in unzCloseCurrentFile\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lvtest::TempDir out;
    writeZip(archive(), {{"first.txt", "first"}, {"page.teq", packed}}, c.method);
    std::string bytes = lvtest::readFile(archive());
    c.damage(bytes);
    lvtest::writeFile(archive(), bytes);
    // Written before the extraction, so that there is an old file for the failing entry to
    // replace.
    lvtest::writeFile(out.file("page.teq"), "the page that was there");
    // The log grows from case to case. Searching from this position keeps a message of an earlier
    // case from satisfying the check.
    const size_t logAt = logText().size();
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      std::unique_ptr<lvtest::FileSizeLimit> limit;
      // The pointer is declared outside the `if` so that the limit stays in force during the
      // extraction.
      if (c.diskLimit > 0) limit = std::make_unique<lvtest::FileSizeLimit>(c.diskLimit);
      const int32_t extracted = ZIP_extractArchiveToFolder(archive().c_str(), out.path().c_str());
      LOG_flush();
      return extracted;
    });
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(lvtest::readFile(out.file("page.teq")) == "the page that was there");
    // Compares the folder's whole listing, so a leftover temporary file under another name would
    // fail here.
    EXPECT_EQ(lvtest::entriesOf(out.path()), (std::vector<std::string>{"first.txt", "page.teq"}));
    EXPECT_NE(logText().find(c.logged, logAt), std::string::npos) << logText().substr(logAt);
    fs::remove(archive());
  }
}

TEST_F(ZipDiskTest, WorkingFolderSetUpUnpacksTheStartArchive) {
  lvtest::TempDir install;
  std::string given = install.file("Lumaview/");
  fs::create_directories(given);
  writeZip(given + "lvstart.zip", {{"Local/Start.html", "start"}, {"Start01.teq", "teq"}});
  OS_setInstallPrefixes({install.path()});
  // The hooks have to be in place before OS_prepareWorkingFolder, which is expected to unpack
  // lvstart.zip in the course of its work.
  ZIP_registerHooks();

  // A writable buffer, because the call replaces the path in it. The checks below read from the
  // new path and not from `given`.
  char folder[OS_MAX_PATH];
  std::snprintf(folder, sizeof folder, "%s", given.c_str());
  ASSERT_EQ(OS_prepareWorkingFolder(folder), OS_WORKING_FOLDER_MOVED);

  EXPECT_EQ(lvtest::readFile(std::string(folder) + "Local/Start.html"), "start");
  EXPECT_EQ(lvtest::readFile(std::string(folder) + "Start01.teq"), "teq");
}

// An entry that would land outside the destination ends the extraction; nothing is
// written outside and the entries behind it are not extracted.
TEST_F(ZipDiskTest, EntriesLeavingTheDestinationAreRefused) {
  lvtest::TempDir outside;
  OS_setDriveRoot(outside.path().c_str());
  struct Case {
    std::string entry;
    bool emptyDestination;  // the name alone decides where it lands
  };
  // "sub/../../x.txt" goes one folder down and two up, which from root/dest/ ends at root/x.txt.
  // The names with a leading slash, backslash or drive letter run with an empty destination, since
  // a prefix in front would turn them into ordinary relative names.
  const std::vector<Case> cases = {
      {"../x.txt", false},
      {"sub/../../x.txt", false},
      {"..\\x.txt", false},
      {"sub\\..\\..\\x.txt", false},
      {"..", false},
      {outside.file("x.txt"), true},
      {"\\" + outside.path().substr(1) + "\\x.txt", true},
      {"C:/x.txt", true},
      {"c:x.txt", true},
      {"C:\\x.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    lvtest::TempDir root;
    std::string dest = root.path() + "/dest/";
    fs::create_directories(dest);
    // The system can resolve "sub/.." only if `sub` exists. Without it, an escaping name could
    // fail for that reason and hide that it was not refused.
    fs::create_directories(root.path() + "/dest/sub");
    writeZip(archive(), {{"ok.txt", "ok"}, {c.entry, "evil"}, {"after.txt", "after"}});
    ZipFileFuncs table = stdioTable();
    std::string destination = c.emptyDestination ? std::string() : dest;
    fs::path previous = fs::current_path();
    fs::current_path(root.path());  // where names without a folder land

    // The 1 is ok.txt; neither the refused entry nor after.txt behind it is counted.
    EXPECT_EQ(ZIP_extractAll(archive().c_str(), destination.c_str(), 0, &table), 1);
    // The current folder belongs to the whole process and `root` is removed at the end of the
    // round, so it is put back first.
    fs::current_path(previous);

    EXPECT_EQ(filesBelow(outside.path()), std::set<std::string>{});
    std::set<std::string> written = filesBelow(root.path());
    EXPECT_EQ(written.count("dest/after.txt"), 0u);
    EXPECT_EQ(written.count("x.txt"), 0u);
    // With an empty destination ok.txt lands in the current folder, which is `root` itself, and
    // otherwise in dest.
    EXPECT_EQ(written.count(c.emptyDestination ? "ok.txt" : "dest/ok.txt"), 1u);
    EXPECT_NE(logText().find("zlib: refused entry name '" + c.entry + "'"), std::string::npos);
  }
}

TEST_F(ZipDiskTest, UnsafeNameCheck) {
  // Two dots are unsafe only as a whole part of the path: "a/.." is refused, "a/..b" and "..." are
  // not. A colon matters after a single leading letter, so "Z:a" is refused and "ab:c" passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a/b.txt", false},  {"..a/b", false},  {"a../b", false},  {"a/..b", false},  {"...", false},
      {"a/./b", false},    {"ab:c", false},    {"a/..", true},    {"a\\..", true},   {"/a", true},
      {"\\a", true},       {"Z:a", true},     {"../", true},
  };
  for (const auto& [name, unsafe] : cases) EXPECT_EQ(ZIP_isUnsafeEntryName(name.c_str()), unsafe) << name;
}

TEST_F(ZipDiskTest, LowercaseTouchesTheEntryNameOnly) {
  std::string dest = dir.path() + "/Mixed/Case/";
  fs::create_directories(dest);
  writeZip(archive(), {{"Dir/File.TXT", "x"}});
  ZipFileFuncs table = stdioTable();

  // The third argument 1 asks for lowercase names: "Dir/File.TXT" becomes "dir/file.txt", while
  // "Mixed/Case/" in front of it stays.
  EXPECT_EQ(ZIP_extractAll(archive().c_str(), dest.c_str(), 1, &table), 1);

  EXPECT_EQ(filesBelow(dir.path()), std::set<std::string>{"Mixed/Case/dir/file.txt"});
}

TEST_F(ZipDiskTest, ArchivesThatCannotBeOpenedAnswerZero) {
  lvtest::writeFile(work.file("text.zip"), "this is not a zip archive at all");
  ZipFileFuncs table = stdioTable();
  // A missing file and a file that is no archive give the same answer and the same message.
  for (std::string name : {work.file("missing.zip"), work.file("text.zip")}) {
    EXPECT_EQ(ZIP_extractAll(name.c_str(), dir.path().c_str(), 0, &table), 0);
    EXPECT_NE(logText().find("zlib: error with '" + name + "' in unzOpen\n"), std::string::npos);
  }
}

// A failed entry is an error: it is not counted and the extraction stops there.
TEST_F(ZipDiskTest, OutputThatCannotBeOpenedStopsTheExtraction) {
  std::string dest = dir.path() + "/";
  fs::create_directories(dest + "busy.txt");  // a folder where the file should go
  writeZip(archive(), {{"a.txt", "a"}, {"busy.txt", "b"}, {"c.txt", "c"}});
  ZipFileFuncs table = stdioTable();

  // Only a.txt counts. The result is the number of entries done before the failure, so a caller
  // cannot tell from it alone that the extraction stopped early.
  EXPECT_EQ(ZIP_extractAll(archive().c_str(), dest.c_str(), 0, &table), 1);

  EXPECT_TRUE(lvtest::fileExists(dest + "a.txt"));
  EXPECT_FALSE(lvtest::fileExists(dest + "c.txt"));
  EXPECT_NE(logText().find("zlib: error opening " + dest + "busy.txt\n"), std::string::npos);
}

TEST_F(ZipDiskTest, EntryWithWrongChecksumIsAnError) {
  const std::string payload = "stored payload that gets damaged";
  writeZip(archive(), {{"bad.txt", payload}, {"after.txt", "after"}}, 0);
  std::string bytes = lvtest::readFile(archive());
  size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  // Turns the "r" of "stored" into "R". The length stays the same and stored data has no structure
  // to break, so the checksum alone gives the change away.
  bytes[at + 3] ^= 0x20;
  lvtest::writeFile(archive(), bytes);
  ZipFileFuncs table = stdioTable();

  EXPECT_EQ(ZIP_extractAll(archive().c_str(), (dir.path() + "/").c_str(), 0, &table), 0);

  EXPECT_FALSE(lvtest::fileExists(dir.file("after.txt")));
  EXPECT_NE(logText().find("error with zipfile in unzCloseCurrentFile\n"), std::string::npos);
}

TEST_F(ZipDiskTest, ExportCopyFollowsEachExtractedEntry) {
  // Static, so that the hook below can reach it without a capture. It outlives the test body,
  // hence the clear() before use.
  static std::vector<std::string> exported;
  exported.clear();
  ZIP_hooks().exportExtractedFile = [](const char* source, const char*) { exported.emplace_back(source); };
  writeZip(archive(), {{"a.txt", "a"}, {"b.txt", "b"}});
  ZipFileFuncs table = stdioTable();
  std::string dest = dir.path() + "/";

  cfg.export_en = 0;
  EXPECT_EQ(ZIP_extractAll(archive().c_str(), dest.c_str(), 0, &table), 2);
  EXPECT_TRUE(exported.empty());
  cfg.export_en = 1;
  // The second run extracts over the files of the first and still counts both entries; only the
  // export setting differs.
  EXPECT_EQ(ZIP_extractAll(archive().c_str(), dest.c_str(), 0, &table), 2);
  EXPECT_EQ(exported, (std::vector<std::string>{dest + "a.txt", dest + "b.txt"}));
}

TEST(ZipFixEntryName, HighBytesTakeTheNameFromTheArchive) {
  struct Case {
    const char* archive;
    const char* path;
    const char* expected;
  };
  // The expected name is the archive's name without ".zip" and with its last underscore turned
  // into a dot: "a_b_c.zip" gives "a_b.c", and "plain.zip", without an underscore, gives "plain".
  // A pure ASCII path is left alone.
  const Case cases[] = {
      {"Visu_xml.zip", "Visu\xE4.xml", "Visu.xml"},
      {"a_b_c.zip", "\xC3\xA4", "a_b.c"},
      {"plain.zip", "x\x80", "plain"},
      {"Visu_xml.zip", "ascii_only.xml", "ascii_only.xml"},
  };
  for (const Case& c : cases) {
    // The name is rewritten in place, so the buffer has the full path size plus the final zero,
    // whatever the length of the input.
    char path[ZIP_MAX_PATH + 1];
    std::snprintf(path, sizeof path, "%s", c.path);
    ZIP_fixEntryName(c.archive, path);
    EXPECT_STREQ(path, c.expected) << c.archive;
  }
}

// ---------------------------------------------------------------- gzip

class GzipTest : public FilesTest {
 protected:
  // Decodes `body` from a file with the stdio table; answers the result code.
  int32_t gunzip(const std::string& body, int32_t feedSize, std::string* out) {
    // Calls share the names in.gz and out, so a result is right only if the decoder starts its
    // output file afresh.
    lvtest::writeFile(work.file("in.gz"), body);
    int32_t rc = ZIP_gunzipWith(table, work.file("in.gz").c_str(), work.file("out").c_str(), feedSize);
    *out = lvtest::readFile(work.file("out"));
    return rc;
  }
  ZipFileFuncs table = stdioTable();
  lvtest::TempDir work;
};

// Every case gives the same result whether zlib is fed byte by byte, in odd
// pieces or in whole blocks.
TEST_F(GzipTest, BodiesDecodeAloneAndInMembersWhateverTheFeedSize) {
  const std::string a = sampleText(20000, 1);
  const std::string b = sampleText(9000, 2);
  const std::string ma = gzipMember(a);
  const std::string mb = gzipMember(b);
  // A member whose deflate data starts with the invalid block type 3.
  const std::string badBlock = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07\x00\x00\x00", 14);
  // A gzip member ends with four bytes of CRC and four of length. Six from the end lies in the
  // CRC, and two from the end, used for badSize, lies in the length.
  std::string badCrc = ma;
  badCrc[badCrc.size() - 6] ^= 1;
  std::string badSize = ma;
  badSize[badSize.size() - 2] ^= 1;
  const std::string named = gzipMemberWithHeaderCheck(a);
  std::string badHeader = named;
  badHeader[10 + sizeof "body.html"] ^= 1;  // the header's CRC-16 behind the name

  // The output is `output` or, where the body breaks off, a prefix of it at least
  // `atLeast` long: what was decoded before the fault is kept.
  struct Case {
    const char* what;
    std::string body;
    int32_t rc;
    std::string output;
    size_t atLeast;
  };
  // A wrong checksum or length still yields all of `a`, because the trailer comes after the data
  // has been written out. A bad header CRC yields nothing of its member, so only `b` remains. An
  // empty body counts as success with empty output.
  const std::vector<Case> cases = {
      {"one member", ma, 0, a, a.size()},
      {"two members", ma + mb, 0, a + b, a.size() + b.size()},
      {"empty member first", gzipMember("") + mb, 0, b, b.size()},
      {"empty body", "", 0, "", 0},
      {"bad block in the second member", ma + badBlock, -1, a, a.size()},
      {"wrong checksum", badCrc, -1, a, a.size()},
      {"wrong size", badSize, -1, a, a.size()},
      {"named header with its own checksum", mb + named, 0, b + a, b.size() + a.size()},
      {"wrong header checksum", mb + badHeader, -1, b, b.size()},
      {"garbage behind a member", ma + "junk", -1, a, a.size()},
      {"cut inside the trailer", ma.substr(0, ma.size() - 3), -1, a, a.size()},
      {"cut after the header", ma.substr(0, 10), -1, "", 0},
      {"cut inside the second member", ma + mb.substr(0, mb.size() / 2), -1, a + b, a.size() + 1},
  };
  for (const Case& c : cases) {
    for (int32_t feed : {1, 7, ZIP_BUFFER_SIZE}) {
      SCOPED_TRACE(std::string(c.what) + ", feed " + std::to_string(feed));
      std::string out;
      EXPECT_EQ(gunzip(c.body, feed, &out), c.rc);
      EXPECT_GE(out.size(), c.atLeast);
      // Bounds the length first; together with the prefix check below it rules out extra bytes
      // after a fault.
      EXPECT_LE(out.size(), c.output.size());
      EXPECT_TRUE(out == c.output.substr(0, out.size()));
    }
  }
}

// The checksum of bodies: any length, any start in memory, any split into pieces.
TEST(GzipCrc, MatchesZlibForAnyLengthStartAndSplit) {
  std::string data(70000, '\0');
  uint32_t x = 99;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // The starts shift the data against 16-byte alignment. The largest reach is 15 + 69980 = 69995,
  // inside the 70000 bytes.
  for (size_t start : {0, 1, 7, 15}) {
    // The lengths lie on and around multiples of 16 and 64, where a checksum working in blocks
    // changes over to its remainder.
    for (size_t length : {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 255, 256, 320, 511, 1000, 4109, 69980}) {
      SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(length));
      const uint32_t expected = static_cast<uint32_t>(crc32_z(0, bytes + start, length));
      EXPECT_EQ(ZIP_crc32(0, bytes + start, length), expected);
      for (size_t cut : {size_t{1}, size_t{64}, length / 2 + 3}) {
        // Short lengths skip cuts that do not fit: length 0 takes none and length 1 takes just the
        // cut at 1, which leaves an empty second piece. Length 63 is also cut at 63 / 2 + 3 = 34,
        // into 34 and 29 bytes.
        if (cut > length) continue;
        EXPECT_EQ(ZIP_crc32(ZIP_crc32(0, bytes + start, cut), bytes + start + cut, length - cut), expected)
            << "cut " << cut;
      }
    }
  }
  // With null data the running checksum comes back unchanged, even though the length is 10.
  EXPECT_EQ(ZIP_crc32(0x12345678u, nullptr, 10), 0x12345678u);
}

TEST_F(GzipTest, CorruptBodyIsLogged) {
  std::string out;
  EXPECT_EQ(gunzip(gzipMember("abc") + "x", ZIP_BUFFER_SIZE, &out), -1);
  EXPECT_NE(logText().find("zlib: corrupt or truncated gzip data in " + work.file("in.gz") + "\n"),
            std::string::npos);
}

TEST_F(GzipTest, SmallOutputPiecesCrossMemberBoundaries) {
  const std::string a = sampleText(300, 3);
  const std::string b = sampleText(500, 4);
  lvtest::writeFile(work.file("in.gz"), gzipMember(a) + gzipMember(b));
  // The first member is 300 bytes long, so each of these sizes divides it evenly and a piece can
  // end exactly where the second member begins.
  for (int32_t piece : {1, 5, 300}) {
    FILE* f = std::fopen(work.file("in.gz").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ZipInflater inflater(table, f, 3);
    ASSERT_TRUE(inflater.ready());
    std::string out;
    uint8_t buffer[300];
    int32_t n;
    while ((n = ZIP_inflateStream(inflater, buffer, piece)) > 0) out.append(reinterpret_cast<char*>(buffer), n);
    std::fclose(f);
    // The loop above ends on zero and on a negative result alike, so the status is what tells a
    // clean end from a fault.
    EXPECT_EQ(inflater.status(), ZipInflateStatus::finished) << piece;
    EXPECT_TRUE(out == a + b) << piece;
  }
}

TEST_F(GzipTest, FilesThatCannotBeOpenedFail) {
  lvtest::writeFile(work.file("in.gz"), gzipMember("abc"));
  fs::create_directories(work.file("folder"));
  EXPECT_EQ(ZIP_gunzipWith(table, work.file("missing.gz").c_str(), work.file("out").c_str()), -1);
  // The input is opened first: when that fails, no output file is created.
  EXPECT_FALSE(lvtest::fileExists(work.file("out")));
  EXPECT_EQ(ZIP_gunzipWith(table, work.file("in.gz").c_str(), work.file("folder").c_str()), -1);
}

// ---------------------------------------------------------------- RAM disk

class ZipRamTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // Open handles and RAM disk contents outlive a test, so both are cleared before and after each
    // one.
    FS_resetAll();
    RD_reset();
  }
  void TearDown() override {
    FS_resetAll();
    RD_reset();
    ZIP_resetHooks();
    FilesTest::TearDown();
  }
  // Copies a file made on disk into the RAM disk under `name`.
  static void toRam(const std::string& name, const std::string& bytes) {
    FileHandle h = RD_open(name.c_str(), "wb");
    ASSERT_GE(h, FS_RAM_FIRST);
    // Handles from FS_RAM_FIRST upwards belong to the RAM disk. RD_write wants the number counted
    // from there, while FS_fileClose takes the handle as it is.
    ASSERT_EQ(RD_write(h - FS_RAM_FIRST, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    FS_fileClose(h);
  }
  static std::string ramFile(const std::string& name) {
    FileHandle h = RD_open(name.c_str(), "rb", 1);
    // A marker instead of an empty string, so that a missing file differs from an empty one such
    // as c.txt.
    if (h < FS_RAM_FIRST) return "<missing>";
    std::string out;
    char buffer[1000];
    int32_t n;
    while ((n = FS_fileRead(buffer, sizeof buffer, h)) > 0) out.append(buffer, static_cast<size_t>(n));
    FS_fileClose(h);
    return out;
  }
  // Names of the files in the RAM disk.
  static std::set<std::string> ramNames() {
    std::set<std::string> names;
    // Only these names are looked up. A test that expects or rules out another file has to add its
    // name here, or the file goes unnoticed.
    for (const char* n : {"a.txt", "b.txt", "c.txt", "ok.txt", "after.txt", "x.txt", "../x.txt", "/x.txt",
                          "C:x.txt", "C:/x.txt", "big.bin", "Visu.xml"})
      if (RD_exists(n) != 0) names.insert(n);
    return names;
  }
  // Leaves the archive on disk as well as returning its bytes, so a test can extract it from there
  // or copy it into the RAM disk.
  std::string makeArchive(const std::vector<Entry>& entries, int method = Z_DEFLATED) {
    writeZip(work.file("a.zip"), entries, method);
    return lvtest::readFile(work.file("a.zip"));
  }
  lvtest::TempDir work;
};

// The archive lies in the RAM disk, as a downloaded project does, and spans many
// blocks, so minizip's seeks to the directory at its end go through the RAM disk.
TEST_F(ZipRamTest, ThreeFilesOfAnArchiveInTheRamDiskLandInTheRamDisk) {
  const std::string big = sampleText(30000, 5);
  toRam("Project.zip", makeArchive({{"a.txt", "alpha"}, {"b.txt", big}, {"c.txt", ""}}, 0));

  // The empty destination and null table send the entries to the RAM disk under their own names.
  EXPECT_EQ(ZIP_extractAll("Project.zip", "", 0, nullptr), 3);

  EXPECT_EQ(ramFile("a.txt"), "alpha");
  EXPECT_TRUE(ramFile("b.txt") == big);
  EXPECT_EQ(ramFile("c.txt"), "");
}

TEST_F(ZipRamTest, ArchiveOnDiskAndNamesAsStoredOrLowercased) {
  const std::string name = "Gr\xC3\xBC\xC3\x9F" "e/Seite.TEQ";
  makeArchive({{name, "utf8"}, {"Start.HTML", "s"}});

  EXPECT_EQ(ZIP_extractAll(work.file("a.zip").c_str(), "", 0, nullptr), 2);
  EXPECT_EQ(ramFile(name), "utf8");
  const RamDiskDirEntry* entry = nullptr;
  FileHandle h = RD_open(name.c_str(), "rb", 1);
  entry = RD_getDirEntry(h);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->name, name.c_str());  // stored byte for byte
  FS_fileClose(h);

  // Emptied so that the second extraction creates its entries anew instead of meeting those with
  // the stored spelling.
  RD_reset();
  EXPECT_EQ(ZIP_extractAll(work.file("a.zip").c_str(), "", 1, nullptr), 2);
  // The lookup ignores case and finds the file under either spelling, so the test checks the name
  // in the directory entry.
  h = RD_open("Start.HTML", "rb", 1);
  entry = RD_getDirEntry(h);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->name, "start.html");
  FS_fileClose(h);
}

TEST_F(ZipRamTest, EntriesLeavingTheRamDiskNamesAreRefused) {
  for (const char* evil : {"../x.txt", "/x.txt", "C:x.txt", "C:/x.txt"}) {
    SCOPED_TRACE(evil);
    RD_reset();
    toRam("p.zip", makeArchive({{"ok.txt", "ok"}, {evil, "evil"}, {"after.txt", "a"}}));

    EXPECT_EQ(ZIP_extractAll("p.zip", "", 0, nullptr), 1);

    // p.zip is in the RAM disk too, but it is not among the names ramNames() looks up.
    EXPECT_EQ(ramNames(), std::set<std::string>{"ok.txt"});
  }
}

TEST_F(ZipRamTest, EntryBiggerThanTheFreeRamDiskFailsCleanly) {
  cfg.mem_ramdisk_kb = 16;  // 64 blocks
  // The new size takes effect through RD_init, so it has to follow the change of the setting. 16
  // KB in 64 blocks makes 256 bytes a block, far too little for the 40000 bytes of big.bin.
  RD_init();
  std::string big = sampleText(40000, 6);
  makeArchive({{"a.txt", "small"}, {"big.bin", big}, {"c.txt", "c"}});

  EXPECT_EQ(ZIP_extractAll(work.file("a.zip").c_str(), "", 0, nullptr), 1);

  EXPECT_TRUE(RD_isFull());
  EXPECT_NE(logText().find("zlib: error in writing extracted file\n"), std::string::npos);
  EXPECT_EQ(RD_exists("c.txt"), 0);
  // Every handle was given back: the partial file can be deleted and the space reused.
  EXPECT_GE(RD_deleteFile("big.bin"), 0);
  // The full mark stays set after the file is deleted and has to be cleared separately. The second
  // run then gets as far as the first: a.txt is extracted and big.bin fails again.
  RD_clearFull();
  EXPECT_EQ(ZIP_extractAll(work.file("a.zip").c_str(), "", 0, nullptr), 1);
}

TEST_F(ZipRamTest, CodesysPagesNameHighByteEntriesAfterTheArchive) {
  // With this hook answering true, an entry name with a byte above 0x7F is replaced by one made
  // from the archive's name, here "Visu_xml.zip" to "Visu.xml".
  ZIP_hooks().isCodesysV2Page = [] { return true; };
  toRam("Visu_xml.zip", makeArchive({{"Visu\xE4.xml", "<visu/>"}}));

  EXPECT_EQ(ZIP_extractAll("Visu_xml.zip", "", 0, nullptr), 1);

  EXPECT_EQ(ramFile("Visu.xml"), "<visu/>");
}

TEST_F(ZipRamTest, GzipBodyFromOneRamFileIntoAnother) {
  const std::string a = sampleText(20000, 7);
  const std::string b = sampleText(3000, 8);
  toRam("GZIPCONTENT.tmp", gzipMember(a) + gzipMember(b));

  EXPECT_EQ(ZIP_gunzipFile("GZIPCONTENT.tmp", "lv_http.tmp"), 0);
  EXPECT_TRUE(ramFile("lv_http.tmp") == a + b);

  const std::string whole = gzipMember(a);
  toRam("cut.gz", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(ZIP_gunzipFile("cut.gz", "out.tmp"), -1);
  std::string partial = ramFile("out.tmp");
  // What was decoded before the break stays in the destination, so a caller must go by the result
  // code and not by the file being there.
  EXPECT_GT(partial.size(), 0u);
  EXPECT_TRUE(partial == a.substr(0, partial.size()));

  EXPECT_EQ(ZIP_gunzipFile("missing.gz", "out2.tmp"), -1);
  EXPECT_EQ(RD_exists("out2.tmp"), 0);
  // The destination is being read: it cannot be rewritten.
  FileHandle reader = RD_open("lv_http.tmp", "rb", 1);
  EXPECT_EQ(ZIP_gunzipFile("GZIPCONTENT.tmp", "lv_http.tmp"), -1);
  // The handle is closed after the check, since it is the open reader that makes the rewrite fail.
  FS_fileClose(reader);
}

TEST_F(ZipRamTest, GzipIntoAFullRamDiskFails) {
  cfg.mem_ramdisk_kb = 16;
  RD_init();
  // The equal bytes compress to far less than 16 KB, so the input fits and the disk fills up only
  // while the output is written.
  toRam("in.gz", gzipMember(std::string(100000, 'x')));
  EXPECT_EQ(ZIP_gunzipFile("in.gz", "out.tmp"), -1);
  EXPECT_TRUE(RD_isFull());
}

}  // namespace
