#pragma once
// The file commander: a two-pane file manager that a page builds from file
// viewers, buttons and text fields, driven through the containers
// "LV_LOCAL_FT.*" (both panes local) and "LV_HTTP_FT.*" (a local pane and a pane
// on the controller's web server). Reads give the state as text; writes set it or
// run commands. Pane listings are RAM-disk text files for the page's file viewers.
// Names, prefixes and commands compare ignoring letter case. Main worker thread only.
#include <cstdint>
#include <string>

class OsReplacementBatch;

constexpr int32_t LFT_TEXT_SIZE = 256;

struct LftPane {
  std::string path;       // ends with a separator
  std::string pattern;    // path + filter
  std::string selection;  // "/name" for a folder, "name" for a file, "" none
  int32_t selectionType = 0;
  int32_t renameOpen = 0;
  std::string newName;
  int32_t askForDelete = 0;
  int32_t index = 0;
  const char* listingFile = "";
  bool remote = false;
};

struct LftCommander {
  LftPane panes[2];  // left/local, right/remote
  const char* paneNames[2];
  std::string lastCommand;
  int32_t commandResult = 0;
  int32_t numCopy = 0;
  int32_t numCopied = 0;
  int32_t messageId = 0;
  std::string messageText;
  std::string filter = "*";
  bool initialised = false;
};

// The two commanders, set up on first access.
LftCommander& LFT_localCommander();
LftCommander& LFT_httpCommander();

// Message ids and their texts.
void LFT_setMessage(LftCommander& c, int32_t id);
const char* LFT_messageText(int32_t id);

// ---- local/local ("LV_LOCAL_FT.")
// The value of a variable into out (LFT_TEXT_SIZE bytes); 1 when the name is known.
int32_t LFT_readLocalVar(const char* name, char* out);
int32_t LFT_writeLocalVar(const char* name, const char* value);
int32_t LFT_runLocalCommand(const char* command);

// ---- shared by both commanders
// Lists the pane into its listing file; 1 on success.
int32_t LFT_updatePane(LftCommander& c, LftPane& pane);
// Writes the listing of the pattern's folder: folders ("/" + name) first, then
// files. 0 when the folder does not exist (an existing empty folder lists nothing).
// A folder with more entries than the listing's bound lists the first ones and is
// reported.
int32_t LFT_listLocalDir(const char* pattern, const char* listingFile);
// The bytes a listing or a transfer list may take in the RAM disk: a sixteenth of it
// (16 KB at least), so that the disk stays the pages' however large a folder is.
int64_t LFT_listingLimit();
// Up one folder at `separator`; a drive root ("C:\") stays. Then lists.
int32_t LFT_upDir(LftCommander& c, LftPane& pane, char separator);
// Enters the selected folder (selection without its '/', then the separator); lists.
int32_t LFT_enterDir(LftCommander& c, LftPane& pane, char separator);
// Copy and delete answer the command's result: 1, or 0 when a joined path would
// not fit (the failure message is set, nothing is touched).
int32_t LFT_copy(LftCommander& c, LftPane& source, LftPane& destination);
int32_t LFT_delete(LftCommander& c, LftPane& pane);
int32_t LFT_writePaneVar(LftCommander& c, LftPane& pane, LftPane& other, const char* name, const char* value);
// The variables both commanders have (cmd, cmdResult, numCopy, numCopied,
// messageId, messageText) into out; false for other names.
bool LFT_readCommanderVar(const LftCommander& c, const char* name, char* out);
// Writes of those variables: "cmd" runs the command unless the initial values
// load; 1 handled, -1 for other names.
int32_t LFT_writeCommanderVar(LftCommander& c, const char* name, const char* value, int32_t (*run)(const char*));
// A pane variable into out; 1 when known.
bool LFT_readPaneVar(const LftPane& pane, const char* name, char* out);
// The selection's name: without the leading '/' of a folder.
std::string LFT_selectionName(const LftPane& pane);
// A pane's folder joined with a name into *out; false (logged) when the path would
// pass 255 characters, which a command then refuses rather than cut.
bool LFT_join(const std::string& folder, const std::string& name, std::string* out);

// ---- local/HTTP ("LV_HTTP_FT.")
int32_t LFT_readHttpVar(const char* name, char* out);
int32_t LFT_writeHttpVar(const char* name, const char* value);
int32_t LFT_writeHttpPaneVar(LftPane& pane, LftPane& other, const char* name, const char* value);
int32_t LFT_runHttpCommand(const char* command);
// Upload of the transfer list; 1 when every file of it was uploaded.
int32_t LFT_upload();
int32_t LFT_uploadFolder(const char* source);
// Writes every file below the pattern's folder into the open listing (RAM handle);
// false when a line did not go in or a folder lies below the deepest the walk goes.
bool LFT_listTree(int32_t ramHandle, const char* pattern);
// Download of the transfer list for the remote folder `folder`; 1 when the list was read.
int32_t LFT_download(const char* folder);
// What the transfers below answer, inside a step scope, for a reply still on its way:
// the same call goes on at a later cycle.
constexpr int32_t LFT_PENDING = -1;
// One server file into a local file; 1 on success. With a batch, the file is put
// on the disk with the batch's other files (a failure there is the batch's to tell).
// LFT_PENDING inside a step scope while the file is still coming.
int32_t LFT_downloadFile(const char* localPath, const char* serverPath, OsReplacementBatch* batch = nullptr);
// The rdir listing of the server folder into the transfer list; 1 when it brought data
// (or LFT_PENDING).
int32_t LFT_listRemoteDir(const char* folder);
// The local path of one rdir line, or "" when the line must be skipped: it does not
// lie below `folder` or leaves it with "..".
std::string LFT_downloadTarget(const std::string& line, const std::string& folder, const std::string& remotePath,
                               const std::string& localPath);
// A server path as requests carry it: percent-escaped in the server's
// percent-encoding mode, else blanks as '+'; `query` also escapes the characters
// that would change a query.
std::string LFT_escapeServerPath(const std::string& path, bool query);
// The FileOps CGI path ("cgi-bin/FileOps.exe" or ".cgi").
std::string LFT_fileOpsPath();

// Both commanders back to program start (tests).
void LFT_reset();
