#pragma once
// Putting written files on the disk whole. A file the user would miss is never
// written in place while it can be replaced: its new content goes to a temporary
// file beside it, which is put on the disk and renamed over it, so that a full
// disk, a failed write or a power cut leaves either the old or the new content,
// never a cut file. Where a rename cannot replace the file (a file mounted on its
// own, a folder that takes no new name, another user's file), the whole new content
// is written over the old one in place, with a line in the log.
//
// A temporary file has a name no other process makes (".<name>.lumaview-<16 random
// hex digits>.new") and is locked while it is written, so no other instance, in
// this container or another one sharing the folder, takes it or clears it away.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/os_files.h"

// True for the name of a temporary file of a save (of any file).
bool OS_isTemporaryName(std::string_view name);

// Renames `from` (a native path) to `to` only where no file or folder has that
// name; false (errno EEXIST for a name taken) otherwise. Never replaces what another
// writer put there between a look and the rename.
bool OS_renameNoReplace(const char* from, const char* to);

// Writes the stream's buffers and waits until the file's data is on the disk;
// false when either fails. A file system that cannot sync counts as done.
bool OS_syncFile(FILE* file);
// The same for a folder's entries (a name just created or renamed in it).
bool OS_syncFolder(const char* folder);

// A save in place holds its file's write lock until the file's content is whole:
// another instance writing the same file (one file mounted into two containers)
// does not write it meanwhile, so that their blocks never mix, and a reader of the
// program's files takes a read lock, so that it never reads a file half written.
// Takes the lock of the open file `fd` (a read lock, or with `forWriting` the write
// lock); false (errno EAGAIN) when another process holds it. The worker and the
// window thread never wait for another process: the lock is tried once. Only while
// the program starts (OS_waitForLocksAtStart) a held lock is waited for, at most
// 5 s a file, with a line naming `name`; a termination signal ends the wait, and a
// file given up is not waited for again in that start. A file system without locks
// has no other holder.
bool OS_lockWholeFile(int fd, bool forWriting, const std::string& name);
// Turns the waits of the start on, and off once the start is over.
void OS_waitForLocksAtStart(bool on);

// Makes every missing folder of the native path `folder`, each synced into its
// parent once made, so that a power cut keeps the folders with the files saved in
// them. False when one could not be made.
bool OS_makeFolders(const std::string& folder);

// How the file at a path is replaced.
struct OsReplaceOptions {
  // Permission bits of a new file; a replaced file keeps its own.
  int createMode = 0666;
  // The umask narrows createMode, as it does for a file an open creates.
  bool umaskNarrows = true;
  // When 0 or more, the file's bits afterwards whatever they were (a copy takes its source's).
  int exactMode = -1;
  // A link at the path: replace the file it leads to, or (false) refuse.
  bool followLinks = true;
  // A path that does not exist is matched once more ignoring case, as opens are.
  bool matchCase = true;
  // False: a file at the path, there before or made meanwhile, is never replaced
  // (a move): the replacement is refused or its commit fails with EEXIST.
  bool replaceExisting = true;
};

// One replacement of a file: write through stream(), then commit(). Anything but
// a regular file at the path (a folder, a pipe, a device) and a file that may not
// be written are refused: stream() is then null. Without a successful commit the
// temporary file is removed and the file at the path stays as it was.
class OsFileReplacement {
 public:
  // `path` is a native path ('/'-separated, no drive prefix: OS_toNativePath).
  explicit OsFileReplacement(const std::string& path, const OsReplaceOptions& options = {});
  ~OsFileReplacement();
  OsFileReplacement(const OsFileReplacement&) = delete;
  OsFileReplacement& operator=(const OsFileReplacement&) = delete;

  // The temporary file; null when it could not be made.
  FILE* stream() const { return stream_; }
  // The file being replaced (after case matching and links).
  const std::string& target() const { return target_; }
  // A file was at the path (else the replacement makes it).
  bool replacesAFile() const { return existed_; }
  // Puts everything written on the disk and renames it over the file (or writes it
  // in place, see above); false when any write, the sync, the close or the rename
  // failed (the file is then unchanged): errno EAGAIN when the content was to go in
  // place and another process holds the file's lock (kept, it may be tried again).
  // While a file whose save in place met that lock is still held, the replacement
  // is refused at once (stream() null, errno EAGAIN): nothing is written for it.
  bool commit();
  // Gives the new content up: the temporary file is removed.
  void abandon();

 private:
  friend class OsReplacementBatch;
  // Everything written has left the stream's buffers; false when a write failed.
  bool written();
  // written(), then the stream closed and the temporary held by a descriptor alone.
  bool hold();
  // The temporary's descriptor.
  int descriptor() const;
  // The written content on the disk (`synced`: it is already) in the file's place;
  // `syncFolder`: its name too. The temporary is gone afterwards, put or not.
  bool put(bool synced, bool syncFolder);
  // Writes the content over the file's own, which is cut to its length afterwards.
  bool writeInPlace(const char* why);

  std::string target_;
  // Empty for content gathered in an unnamed file (the folder takes no new name).
  std::string temporary_;
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  // The temporary once its stream is closed (hold()).
  int held_ = -1;
  // The file system of the content written.
  uint64_t device_ = 0;
  // The file at the path was there, and is the program's own (its owner is this process's).
  bool existed_ = false;
  bool ownFile_ = false;
  // A copy: the content may go in place only into a file of the program's own, with the copy's mode.
  int exactMode_ = -1;
  // A file at the path is never replaced.
  bool keepExisting_ = false;
  // Why the content goes in place (null: by rename).
  const char* inPlace_ = nullptr;
};

// Replacements of many files put on the disk together (a folder copy, an archive's
// files, a folder download): each file's content is written beside it, the disk is
// synced once for the files written, each is then renamed over its file, and the
// new names are synced once at the end. At most a bounded number wait open; the
// batch puts them on the disk when it is full. A file that could not be put there
// stays as it was and is reported to `failed`.
class OsReplacementBatch {
 public:
  explicit OsReplacementBatch(std::function<void(const std::string& target)> failed = {});
  ~OsReplacementBatch();
  OsReplacementBatch(const OsReplacementBatch&) = delete;
  OsReplacementBatch& operator=(const OsReplacementBatch&) = delete;

  // Takes a replacement whose content is written; false (the replacement given up)
  // when a write failed.
  bool add(std::unique_ptr<OsFileReplacement> file);
  // A folder made for the batch, synced into its parent with the files.
  void folderMade(const std::string& folder);
  // Puts everything added on the disk; the number of files that failed since the
  // last call (each reported to `failed`).
  int32_t finish();

 private:
  void flush();

  std::function<void(const std::string&)> failed_;
  std::vector<std::unique_ptr<OsFileReplacement>> waiting_;
  // A folder of each file system written to, synced once at the end.
  std::vector<std::pair<uint64_t, std::string>> fileSystems_;
  size_t capacity_;
  int32_t failures_ = 0;
};

// Corva_createPath for the files of a batch: the folders made are synced into
// their parents with the batch's files, not one by one.
int32_t OS_createPathFor(const char* path, OsReplacementBatch* batch);

// Replaces the file at `path` with `content` whole. A new file gets `createMode`,
// a replaced one keeps its mode. Links and case are not followed: anything but a
// regular file (a folder, a pipe, a link) at `path` is not written through. False
// on failure (the file is then unchanged).
bool OS_replaceFile(const char* path, std::string_view content, int createMode);
// The same at a native path, replaced as the options say.
bool OS_replaceFile(const std::string& path, std::string_view content, const OsReplaceOptions& options);

// A file the program could not read whole (damaged, cut, too large, a failed read)
// copied beside it as "<path>.bad" before a save replaces it, so that what it held
// is not lost under the values of this run. The copy replaces an earlier one only
// when whole and is never written through a link; a path where no regular file is
// any more needs none. False when the copy failed (the save should then keep the file).
bool OS_keepUnreadFile(const std::string& path);

// Appends `content` to the file at `path` (a program path, opened as OS_fopenWith
// opens it with `options`; made when missing) whole or not at all: a write that
// fails cuts the file back to its length before. Holds the file's write lock while
// it appends, so that another instance's append is never cut back with a failed
// one. False on failure; errno EAGAIN when another process holds the file's lock:
// then nothing was written and the file is as it was.
bool OS_appendFile(const char* path, std::string_view content, const OsOpenOptions& options = {});
