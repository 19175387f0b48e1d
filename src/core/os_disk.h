#pragma once
// Putting written files on the disk whole. A file the user would miss is never
// written in place: its new content goes to a temporary file beside it, which is
// put on the disk and renamed over it, so that a full disk, a failed write or a
// power cut leaves either the old or the new content, never a cut file.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/os_files.h"

// Writes the stream's buffers and waits until the file's data is on the disk;
// false when either fails. A file system that cannot sync counts as done.
bool OS_syncFile(FILE* file);
// The same for a folder's entries (a name just created or renamed in it).
bool OS_syncFolder(const char* folder);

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
  // Puts everything written on the disk and renames it over the file; false when
  // any write, the sync, the close or the rename failed (the file is then unchanged).
  bool commit();
  // Gives the new content up: the temporary file is removed.
  void abandon();

 private:
  // The temporary file is no longer this replacement's.
  void forget();

  std::string target_;
  std::string temporary_;
  FILE* stream_ = nullptr;
};

// Replaces the file at `path` with `content` whole. A new file gets `createMode`,
// a replaced one keeps its mode. Links and case are not followed: anything but a
// regular file (a folder, a pipe, a link) at `path` is not written through. False
// on failure (the file is then unchanged).
bool OS_replaceFile(const char* path, std::string_view content, int createMode);
// The same at a native path, replaced as the options say.
bool OS_replaceFile(const std::string& path, std::string_view content, const OsReplaceOptions& options);

// Appends `content` to the file at `path` (a program path, opened as OS_fopenWith
// opens it with `options`; made when missing) whole or not at all: a write that
// fails cuts the file back to its length before. False on failure.
bool OS_appendFile(const char* path, std::string_view content, const OsOpenOptions& options = {});
