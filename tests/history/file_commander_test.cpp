// The local/local file commander on a temporary drive root: listings, folder
// navigation, copies, renames and the delete question, as a page drives them
// through its variables.
#include "history/file_commander.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/data_fixture.h"
#include "support/full_disk.h"

namespace {

namespace fs = std::filesystem;

// Drives the file commander the way a page does: each test writes text values to named variables
// and reads the outcome back from other variables, from the pane listings on the RAM disk and from
// the real files. The commander sees drive C:, which is mapped onto a temporary folder, so
// "C:\data\" and the host path "data" under that folder are the same place. Pane paths, selections
// and messages live in the commander between writes, so the order of writes within a test matters.
// The fixture clears that state and builds the same small tree before each test.
class LocalCommander : public datatest::DataTest {
 protected:
  // The base fixture comes up first, then the RAM disk and the commander are cleared, so no
  // listing or selection of an earlier test shows through. The folder "zeta" holds nothing but a
  // dot file, which a copy does not count, so it serves below as a folder of no files.
  void SetUp() override {
    DataTest::SetUp();
    RD_reset();
    LFT_reset();
    OS_setDriveRoot(drive.path().c_str());
    put("data/logs/a.log", "alpha");
    put("data/logs/sub/b.log", "beta");
    put("data/readme.txt", "read me");
    put("data/zeta/.keep", "");
    fs::create_directories(drive.file("empty"));
  }
  // The drive root goes back to "/" while the temporary folder still exists, since the member that
  // owns it is destroyed only after this call.
  void TearDown() override {
    OS_setDriveRoot("/");
    LFT_reset();
    DataTest::TearDown();
  }
  // Goes to the host file system directly, past the commander, and makes missing parent folders;
  // the path is relative to the drive and uses forward slashes.
  void put(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(drive.file(relative)).parent_path());
    lvtest::writeFile(drive.file(relative), content);
  }
  // The expected 1 says that the variable name was accepted, not that the action worked: a failed
  // copy or a write to a read-only value returns 1 as well. Success has to be read from messageId,
  // cmdResult or the files.
  static void write(const std::string& name, const std::string& value) {
    EXPECT_EQ(LFT_writeLocalVar(name.c_str(), value.c_str()), 1) << name;
  }
  // The return value is dropped, so a misspelled name does not fail here but yields the
  // commander's "container not found" text, which then fails the caller's comparison.
  static std::string read(const std::string& name) {
    char out[LFT_TEXT_SIZE] = "";
    LFT_readLocalVar(name.c_str(), out);
    return out;
  }
  static std::string listing(const char* file) {
    int32_t h = RD_open(file, "r", 1);
    if (h < RD_FILE_HANDLE_BASE) return "<none>";
    std::string text;
    char block[256];
    for (int32_t n; (n = RD_read(h - RD_FILE_HANDLE_BASE, block, sizeof block)) > 0;) text.append(block, n);
    RD_closeHandle(h - RD_FILE_HANDLE_BASE);
    return text;
  }
  static std::string left() { return listing("RA://LOCAL_FT_ListingLeft.txt"); }
  static std::string right() { return listing("RA://LOCAL_FT_ListingRight.txt"); }
  // Joins id and text with one blank, so the state without a message reads "0 " with the blank at
  // its end.
  std::string message() { return read("messageId") + " " + read("messageText"); }

  lvtest::TempDir drive;
};

TEST_F(LocalCommander, ListsFoldersFirstWithoutDotEntries) {
  write("left.path", "C:\\data\\");
  EXPECT_EQ(left(), "/logs\n/zeta\nreadme.txt\n");
  write("right.path", "C:\\empty\\");
  EXPECT_EQ(right(), "");
  EXPECT_EQ(read("messageId"), "0") << "an empty folder is no missing one";
  // An update of an empty folder succeeds with 1, while the same command on a missing folder below
  // gives 0, although neither has an entry to show.
  write("cmd", "LFTCMD_UPDATE_RIGHT");
  EXPECT_EQ(read("cmdResult"), "1");

  write("right.path", "C:\\missing\\");
  EXPECT_EQ(message(), "207 Error: Path does not exist!");
  write("cmd", "LFTCMD_UPDATE_RIGHT");
  EXPECT_EQ(read("cmdResult"), "0");
  EXPECT_EQ(read("cmd"), "LFTCMD_UPDATE_RIGHT");
}

// A folder of more entries than a listing holds (its names alone more than the RAM
// disk) lists its first entries and says so; the RAM disk keeps its room for the
// pages, and the worker's own files still find it.
TEST_F(LocalCommander, AHugeFolderListsItsFirstEntriesAndLeavesTheRamDiskToThePages) {
  // Each name is 130 + 5 characters and takes a line end in the listing: 8000 * 136 = 1,088,000
  // bytes, more than the 1,048,576 of a 1024 KB RAM disk. Counting from 10000 keeps all names
  // equally long.
  constexpr int kFiles = 8000;
  const std::string pad(130, 'n');
  for (int i = 0; i < kFiles; ++i) lvtest::writeFile(drive.file("empty/" + pad + std::to_string(10000 + i)), "");
  cfg.mem_ramdisk_kb = 1024;  // 8,000 names take more than this
  // The RAM disk is set up anew after the size is changed and before the pane is written, so the
  // listing is made on the small disk.
  RD_reset();
  RD_init();
  write("left.path", "C:\\empty\\");
  write("cmd", "LFTCMD_UPDATE_LEFT");
  EXPECT_EQ(read("cmdResult"), "1");
  const std::string shown = left();
  // Every entry ends with a line end, so counting those gives the number of entries; the log line
  // checked below must name the same number.
  const auto lines = static_cast<int64_t>(std::count(shown.begin(), shown.end(), '\n'));
  EXPECT_GT(lines, 100);
  EXPECT_LT(lines, kFiles);
  EXPECT_EQ(shown.back(), '\n') << "whole lines only";
  EXPECT_LE(static_cast<int64_t>(shown.size()), LFT_listingLimit());
  EXPECT_NE(logText().find("shows its first " + std::to_string(lines) + " entries only"), std::string::npos)
      << logText();
  EXPECT_FALSE(RD_isFull());
  EXPECT_TRUE(lvtest::ramFileFits(512 * 1024));
  cfg.mem_ramdisk_kb = 0;
  RD_reset();
}

TEST_F(LocalCommander, EntersAndLeavesFolders) {
  write("left.path", "C:\\");
  struct Step {
    const char* selection;
    const char* command;
    const char* path;
  };
  // The steps build on each other, each starting from the path the one before left behind. An
  // empty selection means that none is written, as the up commands do not need one.
  const Step steps[] = {
      {"/data", "LFTCMD_GOTO_LEFT_DIR", "C:\\data\\"},
      {"/logs", "LFTCMD_GOTO_LEFT_DIR", "C:\\data\\logs\\"},
      {"a.log", "LFTCMD_GOTO_LEFT_DIR", "C:\\data\\logs\\"},  // a file is not entered
      {"", "LFTCMD_LEFT_UP_DIR", "C:\\data\\"},
      {"", "LFTCMD_LEFT_UP_DIR", "C:\\"},
      {"", "LFTCMD_LEFT_UP_DIR", "C:\\"},  // the drive root stays
  };
  for (const Step& s : steps) {
    if (s.selection[0] != '\0') write("left.selectionName", s.selection);
    write("cmd", s.command);
    EXPECT_EQ(read("left.path"), s.path) << s.command << " " << s.selection;
  }
  write("left.path", "C:\\data\\logs\\");
  write("cmd", "LFTCMD_LEFT_UP_DIR");
  EXPECT_EQ(read("left.path"), "C:\\data\\");
  // No update command was sent: leaving a folder refreshes the pane's listing by itself.
  EXPECT_EQ(left(), "/logs\n/zeta\nreadme.txt\n");
}

TEST_F(LocalCommander, CopiesFilesAndFoldersWithTheirCounts) {
  write("left.path", "C:\\data\\");
  write("right.path", "C:\\empty\\");
  write("left.selectionName", "readme.txt");
  write("cmd", "LFTCMD_COPY_LR");
  EXPECT_EQ(message(), "104 File or directory successfully copied.");
  EXPECT_EQ(read("numCopy") + "/" + read("numCopied"), "1/1");
  EXPECT_EQ(lvtest::readFile(drive.file("empty/readme.txt")), "read me");
  EXPECT_EQ(right(), "readme.txt\n");

  write("left.selectionName", "/logs");
  // The leading slash marks the selection as a folder, the same form in which listings show
  // folders.
  EXPECT_EQ(read("left.selectionType"), "1");
  write("cmd", "LFTCMD_COPY_LR");
  // Only files are counted: a.log and sub/b.log make 2/2, and the folders "logs" and "sub" add
  // nothing.
  EXPECT_EQ(read("numCopy") + "/" + read("numCopied"), "2/2");
  EXPECT_EQ(lvtest::readFile(drive.file("empty/logs/sub/b.log")), "beta");
  EXPECT_EQ(right(), "/logs\nreadme.txt\n");

  write("right.selectionName", "gone.txt");
  write("cmd", "LFTCMD_COPY_RL");
  EXPECT_EQ(message(), "204 Error: Failed to copy file or directory.");
  // A missing single file still counts as one to copy, hence 1/0, whereas the empty selection
  // below is turned down with a message of its own.
  EXPECT_EQ(read("numCopy") + "/" + read("numCopied"), "1/0");
  write("right.selectionName", "");
  write("cmd", "LFTCMD_COPY_RL");
  EXPECT_EQ(message(), "201 Error: Please select a file!");
}

// The records the program keeps beside a held data file are its own until it moves
// them: the commander neither lists, copies, renames nor deletes them (a copy would
// be moved into the copied file by a later run, a delete would lose them).
TEST_F(LocalCommander, RecordsKeptBesideAHeldFileAreLeftAlone) {
  const std::string kept = ".log.csv.lumaview-0123456789abcdef.kept";
  const std::string records = "LUMAVIEW KEPT RECORDS 1\nfile log.csv\nmoving " + std::string(20, '-') +
                              "\na 3 1700000000000\nK1\n\n";
  put("data/" + kept, records);
  put("data/log.csv", "r0\n");
  write("left.path", "C:\\data\\");
  write("right.path", "C:\\empty\\");
  // The held data file is listed but the record beside it is not. The loop below therefore selects
  // the record by name, which a page can do without having seen it in a listing.
  EXPECT_EQ(left(), "/logs\n/zeta\nlog.csv\nreadme.txt\n");
  struct Case {
    const char* label;
    const char* variable;
    const char* value;
    const char* message;
  } cases[] = {
      {"copied", "cmd", "LFTCMD_COPY_LR", "204 Error: Failed to copy file or directory."},
      {"renamed", "left.newName", "log.csv.kept", "203 Error: Renaming failed!"},
      {"deleted", "cmd", "LFTCMD_DELETE_LEFT_SELECTED", "205 Error: Failed to delete selected file."},
  };
  // The selection is written anew for each case, and the content is compared afterwards, so an
  // action that fails but damages the record is caught too. The variable differs because a rename
  // is started by writing newName, not by a command.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write("left.selectionName", kept);
    write(c.variable, c.value);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(lvtest::readFile(drive.file("data/" + kept)), records);
    EXPECT_EQ(lvtest::entriesOf(drive.file("empty")), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(drive.file("data/log.csv.kept")));
  }
}

TEST_F(LocalCommander, RenamesWithoutOverwriting) {
  write("left.path", "C:\\data\\");
  write("left.selectionName", "/logs");
  // Opening the field fills newName with the selected name without its folder slash, so "/logs" is
  // offered as "logs".
  write("left.openRenameField", "1");
  EXPECT_EQ(read("left.openRenameField") + " " + read("left.newName"), "1 logs");
  EXPECT_EQ(read("messageId"), "102");

  // Writing newName carries out the rename at once, so an empty value is an attempt to rename and
  // has to be refused with the folder left in place.
  write("left.newName", "");
  EXPECT_EQ(message(), "202 Error: Cannot rename to empty file name!");
  EXPECT_TRUE(fs::exists(drive.file("data/logs/a.log")));

  write("left.selectionName", "readme.txt");
  // The new name is taken by a folder, not a file; the file must neither replace it nor be moved
  // into it.
  write("left.newName", "zeta");
  EXPECT_EQ(message(), "203 Error: Renaming failed!");
  EXPECT_EQ(lvtest::readFile(drive.file("data/readme.txt")), "read me");
  EXPECT_TRUE(fs::is_directory(drive.file("data/zeta")));

  write("left.selectionName", "readme.txt");
  write("left.newName", "notes.txt");
  EXPECT_EQ(message(), "103 Renaming done.");
  // A successful rename clears the selection, closes the field and empties the new name, so a
  // later write cannot act on the old name.
  EXPECT_EQ(read("left.selectionName") + "|" + read("left.openRenameField") + "|" + read("left.newName"), "|0|");
  EXPECT_EQ(lvtest::readFile(drive.file("data/notes.txt")), "read me");
  EXPECT_EQ(left(), "/logs\n/zeta\nnotes.txt\n");
}

TEST_F(LocalCommander, TheDeleteQuestionBelongsToOnePane) {
  write("left.path", "C:\\data\\");
  write("right.path", "C:\\data\\logs\\");
  write("left.askForDelete", "1");
  EXPECT_EQ(message(), "201 Error: Please select a file!");
  write("left.selectionName", "readme.txt");
  write("right.selectionName", "a.log");
  write("left.askForDelete", "1");
  EXPECT_EQ(message(), "105 Do you want to to delete selected file?");
  write("right.askForDelete", "1");
  // Asking in the right pane takes the question away from the left one, so "01" means that at most
  // one pane is asking.
  EXPECT_EQ(read("left.askForDelete") + read("right.askForDelete"), "01");
  write("right.askForDelete", "0");
  EXPECT_EQ(message(), "0 ");
  write("right.askForDelete", "1");
  // Any command withdraws the question; the delete command deletes.
  write("cmd", "LFTCMD_DELETE_RIGHT_SELECTED");
  EXPECT_EQ(message(), "106 Selected file deleted.");
  EXPECT_EQ(read("right.askForDelete"), "0");
  EXPECT_FALSE(fs::exists(drive.file("data/logs/a.log")));
  EXPECT_EQ(right(), "/sub\n");
  write("right.selectionName", "a.log");
  // The delete command works without a question asked first; it fails here only because a.log is
  // already gone.
  write("cmd", "LFTCMD_DELETE_RIGHT_SELECTED");
  EXPECT_EQ(message(), "205 Error: Failed to delete selected file.");
}

// A folder copy says "copied" only when the folder is there with every file of it;
// the counts tell how many files were copied.
TEST_F(LocalCommander, AFolderCopyThatMissedFilesReportsTheFailure) {
  struct Case {
    const char* what;
    const char* folder;                // copied from C:\data into C:\empty
    std::vector<std::string> blocked;  // folders in the place of what the copy makes
    std::vector<std::string> files;    // files in the place of what the copy makes
    off_t diskLimit;                   // writes past it fail (a full disk); 0 none
    const char* result;                // message and counts
  };
  // Results read as message, files to copy and files copied. For "/logs" with a folder where b.log
  // should go, a.log still arrives, giving 204 2/1. "/zeta" has no countable file, so 0/0 alone
  // would look complete and only the message shows that the folder could not be made.
  const Case cases[] = {
      {"every file copied", "/logs", {}, {}, 0, "104 2/2"},
      {"a folder in a file's place", "/logs", {"empty/logs/sub/b.log"}, {}, 0, "204 2/1"},
      {"a file in the folder's place", "/logs", {}, {"empty/logs"}, 0, "204 2/0"},
      {"an empty folder that cannot be made", "/zeta", {}, {"empty/zeta"}, 0, "204 0/0"},
      {"a folder that is gone", "/gone", {}, {}, 0, "204 0/0"},
      {"a full disk", "/big", {}, {}, 4096, "204 1/0"},
      {"a tree deeper than a copy goes", "/deep", {}, {}, 0, "204 2/1"},
  };
  put("data/big/values.csv", std::string(20000, 'v'));
  std::string deep = "data/deep/";
  put(deep + "top.txt", "top");
  // Seventy levels of "d/" add 140 characters, so the source path of bottom.txt has 13 + 140 + 10
  // = 163. That is well below the 255 limit, so the depth is what stops this copy and not the path
  // length.
  for (int level = 0; level < 70; ++level) deep += "d/";
  put(deep + "bottom.txt", "bottom");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target is emptied for each case; otherwise files copied by an earlier case could hide a
    // copy that failed.
    fs::remove_all(drive.file("empty"));
    fs::create_directories(drive.file("empty"));
    for (const std::string& folder : c.blocked) fs::create_directories(drive.file(folder));
    for (const std::string& file : c.files) put(file, "in the way");
    write("left.path", "C:\\data\\");
    write("right.path", "C:\\empty\\");
    write("left.selectionName", c.folder);
    auto copy = [this] {
      write("cmd", "LFTCMD_COPY_LR");
      return read("messageId") + " " + read("numCopy") + "/" + read("numCopied");
    };
    if (c.diskLimit == 0) {
      EXPECT_EQ(copy(), c.result);
      // cmdResult is 1 even in the cases that end with 204, so it does not tell whether a folder
      // was copied completely; the message does.
      EXPECT_EQ(read("cmdResult"), "1");
    } else {
      // The write limit is set in a child process so that it cannot reach the test itself. The
      // commander's variables changed there are not seen here, so the result comes back as printed
      // text.
      const lvtest::ChildRun run = lvtest::runInChild([&] {
        lvtest::FileSizeLimit limit(c.diskLimit);
        std::printf("%s", copy().c_str());
        return 0;
      });
      EXPECT_EQ(run.output, c.result);
    }
  }
}

// A path past 255 characters is refused, never cut: cut, "log.txt.old" in a
// 248-character folder would name its sibling "log.txt". Every command fails with
// its message and leaves both files as they were.
TEST_F(LocalCommander, APathPastItsLimitNamesNoOtherFile) {
  // "C:\" plus 244 characters plus "\" gives 248. With "log.txt" the path has exactly 255 and
  // fits; with "log.txt.old" it has 259, and cutting it to 255 would leave "log.txt".
  const std::string folder(244, 'f');
  const std::string longPane = "C:\\" + folder + "\\";  // 248 characters
  ASSERT_EQ(longPane.size(), 248u);
  // In "C:\\short\\" a name of 247 characters is cut to this one.
  const std::string sibling(246, 's');
  // Both members of each confusable pair exist with different contents, so acting on the wrong one
  // shows up as a changed or missing file. For "C:\short\", 9 characters long, the longest name
  // that fits has 255 - 9 = 246.
  const std::map<std::string, std::string> files = {{folder + "/log.txt", "new"},
                                                    {folder + "/log.txt.old", "old"},
                                                    {"short/log.txt.old", "target"},
                                                    {"short/" + sibling, "sibling"}};
  for (const auto& [name, content] : files) put(name, content);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> writes;
    const char* message;
    const char* result;  // of the last command, "" for a pane write
  };
  // The same refusal shows under the message of the action: 205 for a delete, 204 for a copy, 206
  // for a rename. Renames have no result to check because they are started by a variable and not
  // by cmd.
  const Case cases[] = {
      {"delete",
       {{"left.path", longPane}, {"left.selectionName", "log.txt.old"}, {"cmd", "LFTCMD_DELETE_LEFT_SELECTED"}},
       "205",
       "0"},
      {"copy from the long folder",
       {{"left.path", longPane},
        {"right.path", "C:\\short\\"},
        {"left.selectionName", "log.txt.old"},
        {"cmd", "LFTCMD_COPY_LR"}},
       "204",
       "0"},
      {"copy into the long folder",
       {{"left.path", longPane},
        {"right.path", "C:\\short\\"},
        {"right.selectionName", "log.txt.old"},
        {"cmd", "LFTCMD_COPY_RL"}},
       "204",
       "0"},
      {"rename", {{"left.path", longPane}, {"left.selectionName", "log.txt.old"}, {"left.newName", "other"}}, "206", ""},
      {"rename to a name past the limit",
       {{"right.path", "C:\\short\\"}, {"right.selectionName", "log.txt.old"}, {"right.newName", std::string(247, 't')}},
       "206",
       ""},
      {"a selection past the limit",
       {{"right.path", "C:\\short\\"},
        {"right.selectionName", sibling + "x"},
        {"cmd", "LFTCMD_DELETE_RIGHT_SELECTED"}},
       "205",
       "0"},
  };
  // Lines of a path past the limit, repeats the log counted included.
  auto tooLong = [this] {
    LOG_close();
    return lvtest::timesLogged(logText(), "is too long");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log grows over all cases, so each one compares with the count taken just before its own
    // writes.
    const size_t logAt = tooLong();
    for (const auto& [name, value] : c.writes) write(name, value);
    EXPECT_EQ(read("messageId"), c.message) << read("messageText");
    if (c.result[0] != '\0') {
      EXPECT_EQ(read("cmdResult"), c.result);
    }
    for (const auto& [name, content] : files) EXPECT_EQ(lvtest::readFile(drive.file(name)), content) << name;
    // The content check above would miss an extra file; a count of two shows that no copy or
    // rename left a new name in "short".
    EXPECT_EQ(std::distance(fs::directory_iterator(drive.file("short")), fs::directory_iterator()), 2);
    EXPECT_GT(tooLong(), logAt) << logText();
  }
  EXPECT_EQ(message(), "205 Error: Failed to delete selected file.");

  // A path written past the limit leaves the pane where it was.
  write("left.path", "C:\\short\\");
  // 248 + 20 + 1 = 269 characters, so the write is refused and reported like a path that does not
  // exist.
  write("left.path", longPane + std::string(20, 'g') + "\\");
  EXPECT_EQ(read("left.path"), "C:\\short\\");
  EXPECT_EQ(message(), "207 Error: Path does not exist!");

  // A name longer than a listing entry holds is left out, not listed as its cut.
  put("names/" + std::string(255, 'a'), "255");
  put("names/" + std::string(254, 'a'), "254");
  write("left.path", "C:\\names\\");
  // The name limit is separate from the path limit: "C:\names\" and 254 characters make 263, more
  // than a command would accept, yet the entry is still listed.
  EXPECT_EQ(left(), std::string(254, 'a') + "\n");
}

TEST_F(LocalCommander, NamesAndCommandsInAnyLetterCase) {
  write("LEFT.PATH", "C:\\data\\");
  write("Left.SelectionName", "/logs");
  // Variable names and command words ignore letter case, for reading as well as for writing.
  write("CMD", "lftcmd_goto_left_dir");
  EXPECT_EQ(read("left.path"), "C:\\data\\logs\\");
  EXPECT_EQ(read("CmdResult"), "1");
  write("cmd", "initialise");
  EXPECT_EQ(message(), "101 Welcome! Dozi Zedezavoz sucessfully started.");
}

TEST_F(LocalCommander, UnknownNamesAndReadOnlyValues) {
  char out[LFT_TEXT_SIZE];
  EXPECT_EQ(LFT_readLocalVar("nothing", out), 0);
  EXPECT_STREQ(out, "LV_LOCAL_FT container not found");
  // An unknown name behind a known pane prefix returns 1, unlike the wholly unknown name above;
  // only the text shows that nothing was found.
  EXPECT_EQ(LFT_readLocalVar("left.nothing", out), 1);
  EXPECT_STREQ(out, "LV_LOCAL_FT container not found");
  EXPECT_EQ(LFT_writeLocalVar("nothing", "1"), 0);
  // The write is accepted, as the helper's check for 1 requires, but the value is ignored and the
  // count stays 0.
  write("numCopied", "7");
  EXPECT_EQ(read("numCopied"), "0");
}

TEST_F(LocalCommander, WhileInitialValuesLoadOnlyThePathIsTaken) {
  // While the flag is set, the selection and the command are accepted with 1 and then dropped. The
  // listing checked at the end therefore comes from the path write and not from the update
  // command.
  CO_setInitialValueLoad(1);
  write("left.path", "C:\\data\\");
  write("left.selectionName", "readme.txt");
  write("cmd", "LFTCMD_UPDATE_LEFT");
  CO_setInitialValueLoad(0);
  EXPECT_EQ(read("left.path"), "C:\\data\\");
  EXPECT_EQ(read("left.selectionName"), "");
  EXPECT_EQ(read("cmd"), "");
  EXPECT_EQ(left(), "/logs\n/zeta\nreadme.txt\n");
}

}  // namespace
