/*
 * Builds the requests to the controller's web server, sends them through a replaceable table of
 * transport functions and turns the replies into stored values or result codes. Blocking requests
 * take the busy flag, choose path and query by kind, and leave the reply in one shared buffer that
 * the next such request overwrites. Requests with callbacks go another way: they are filled with a
 * kind, a view generation and a completion function, and the reply is handed on by kind when it
 * arrives. Both ways build their URLs with the same helper and share file-level state without
 * locks, so they belong on one thread.
 */
#include "net/cl_request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "core/str.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/http_limits.h"
#include "net/ilr_xml.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/s7_blocks.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"

// Points into the shared reply buffer after a successful GET of any kind but PlainGet, and is null
// otherwise. CL_storeReadFileReply takes null as the sign to parse its caller's buffer instead.
const char* lastCgiReply = nullptr;
// Held at 1 by BusyGuard for the length of one CL_requestLocked call; CL_request itself does not
// look at it.
int32_t clBusy = 0;
// Put before the alias of names in readVal and writeVal queries; TBox writes go without it.
char targetPpoPrefix[CL_PREFIX_SIZE] = "";

namespace {

std::unique_ptr<char[]> replyBuffer;
// 1 while a server info request (kind 12) or a page value request (kind 13 without an item
// function) waits for its reply.
int32_t pendingMark = 0;
// Bytes in the reply buffer without the terminator. Kept apart because a reply may hold NUL bytes,
// where strlen would stop early.
int32_t replyLength = 0;
bool keepAliveStarted = false;

// POST of a form body through the engine mfc_http_en picks.
char* postText(const char* url, const char* body, int bodyLength, const char* contentType, int* length,
                  int* error, int* status) {
  HttpRequest request{};
  request.method = HTTP_POST;
  request.url = url;
  request.body = body;
  request.bodyLength = bodyLength;
  request.contentType = contentType;
  HttpReply reply{};
  int result = cfg.mfc_http_en != 0 ? INET_execute(&request, &reply) : HTTPS_execute(&request, &reply, &lastReplyInfo);
  *error = result;
  *status = reply.status;
  *length = reply.length;
  // The reply's memory passes to the caller, and CL_request releases it with free().
  return reply.data;
}

// Stands in until a real parser is put into the transport table: replies of kind 13 are then
// dropped.
int noIlrReader(const char*, void*, void*) { return 0; }
int32_t counterZero() { return 0; }
void raiseRedraw() { DATA_hooks().VM_setRedrawNeeded(); }

ClTransport defaults() {
  return ClTransport{.getText = HTTP_requestText,
                     .postText = postText,
                     .run = HTTP_run,
                     .ilrParseReply = noIlrReader,
                     .ppoCounter = counterZero,
                     .valuesChanged = raiseRedraw};
}

ClTransport transport = defaults();

// Sets clBusy for one request. Everything runs on the one worker thread, so a
// request that finds the flag set was started from inside another one (a
// completion callback): waiting would never end, so it is refused.
class BusyGuard {
 public:
  // The flag is tested before it is set, so taken_ records whether this guard is the one that owns
  // it.
  BusyGuard() : taken_(clBusy == 0) {
    if (taken_)
      clBusy = 1;
    else
      LOG_print(1, "CorvaLink request refused: another request is still running\n");
  }
  ~BusyGuard() {
    // A refused guard must leave the flag alone, or the outer request would lose its protection
    // while still running.
    if (taken_) clBusy = 0;
  }
  // A copy would carry taken_ along and clear the flag a second time, possibly during a later
  // request.
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

// Copies at most size - 1 bytes and always terminates: with size 256, a text of 300 bytes keeps
// its first 255. A null destination or a size of 0 is left untouched.
void copyCut(char* destination, const char* text, size_t length, int size) {
  if (destination == nullptr || size <= 0) return;
  if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
  std::memmove(destination, text, length);
  destination[length] = '\0';
}

// The escaped name as it goes into a query: prefix + alias.
std::string escapedName(const char* name, bool withPrefix) {
  return CL_escapedArg(std::string(withPrefix ? targetPpoPrefix : "") + PPO_aliasName(name));
}

// Each '+'-joined name escaped on its own, so the separators stay.
std::string escapedNameList(const char* names) {
  // With the prefix "X" and names that are their own aliases, "a+b" becomes "Xa+Xb".
  std::string out;
  const char* p = names;
  for (;;) {
    const char* plus = std::strchr(p, '+');
    std::string one(p, plus != nullptr ? static_cast<size_t>(plus - p) : std::strlen(p));
    // The position is tested as well as the text so far: after an empty first name `out` may still
    // be empty, and its '+' must not be lost.
    if (!out.empty() || p != names) out += '+';
    out += escapedName(one.c_str(), true);
    if (plus == nullptr) break;
    p = plus + 1;
  }
  return out;
}

std::string escapedArg(const char* argument) { return CL_escapedArg(argument != nullptr ? argument : ""); }

// For "readVal" this gives "cgi-bin/readVal.cgi" or "cgi-bin/readVal.exe", depending on the suffix
// the server detection found.
std::string cgi(const char* name) {
  std::string path = "cgi-bin/";
  path += name;
  path += SRVR_detect().cgiSuffixCgi != 0 ? ".cgi" : ".exe";
  return path;
}

// The reply of a failed request may be anything a server sends: only its start,
// escaped, reaches the console.
void consoleError(const char* url, int status, const char* body, int length) {
  if (logState.consoleCopy == 0) return;
  LOG_console("Error in %s\n", url);
  LOG_console(" statusCode: %d\n", status);
  // A negative length counts as 0; converted to size_t unchanged it would become a huge one.
  LOG_console(" Data '%s'\n", body != nullptr ? LOG_excerpt(body, static_cast<size_t>(std::max(length, 0))).c_str()
                                               : "null");
}

// A controller answers a writeVal it took with the value it stored, decoded as it
// decodes the query ('+' a blank, then %xx); an empty body or an error text in
// its place is a refused write.
bool echoesValue(std::string_view reply, const std::string& sent) {
  std::string value = sent;
  // Blanks are restored before the %xx decoding, so that an escaped plus survives: "a+b%2Bc"
  // becomes "a b+c", not "a b c".
  STR_replaceChar(value.data(), '+', ' ');
  value.resize(std::strlen(STR_urlDecode(value.data())));
  if (!reply.starts_with(value)) return false;
  reply.remove_prefix(value.size());
  // Only a line end may follow the value. For a sent "12" the reply "12\n" passes, while "123"
  // leaves "3" and is refused. An empty value is confirmed by an empty reply.
  return reply.empty() || reply == "\n" || reply == "\r\n";
}

// The folder of the current page, for page-relative paths.
const char* pageFolder() {
  const char* folder = SRVR_pageHooks().pageFolder();
  return folder != nullptr ? folder : "";
}

// Answers a malloc'd URL that the caller frees, or null when the hook reports a negative length or
// memory runs out.
char* makeUrl(const char* folder, const char* path, int hasQuery) {
  ServerPageHooks& h = SRVR_pageHooks();
  // The first call, without a buffer, only asks for the length; the second writes into a buffer of
  // that length plus the terminator.
  int needed = h.makeServerUrl(folder, path, hasQuery, nullptr, 0);
  if (needed < 0) return nullptr;
  auto* url = static_cast<char*>(std::malloc(static_cast<size_t>(needed) + 1));
  if (url == nullptr) return nullptr;
  h.makeServerUrl(folder, path, hasQuery, url, static_cast<size_t>(needed) + 1);
  return url;
}

}  // namespace

// The buffer is allocated at first use and never replaced afterwards, so pointers into it stay
// valid while their content changes with each request.
char* CL_cgiReply() {
  if (!replyBuffer) {
    replyBuffer = std::make_unique<char[]>(CL_REPLY_SIZE);
    replyBuffer[0] = '\0';
  }
  return replyBuffer.get();
}

int32_t CL_cgiReplyLength() { return replyLength; }

// Handed out by reference, so single functions of the table can be exchanged; CL_resetTransport
// puts all defaults back.
ClTransport& CL_transport() { return transport; }
void CL_resetTransport() { transport = defaults(); }

// The option bit picks the escaper. In the special case "cgi-bin/x" is sent as "c" plus the
// escaped "gi-bin/x", which no longer begins like a CGI path.
std::string CL_escapedArg(std::string_view text) {
  if ((cfg.optionBits & option_bits::EncodeSpecialChar) != 0) {
    // The escaper leaves a text that begins like a CGI path unescaped; a name or a
    // value is escaped whatever it begins with, or "%41" would arrive as "A".
    if (text.starts_with("cgi-bin/")) return "c" + SRVR_escapedCgiArg(text.substr(1), 0, 0);
    return SRVR_escapedCgiArg(text, 0, 0);
  }
  return SRVR_escapedQueryArg(text);
}

// Reads a decimal number into the low `bits` bits of *word, negative ones in two's complement.
// `bits` must lie between 1 and 32. On failure *word is 0.
bool CL_readTextWord(std::string_view text, int bits, uint32_t* word) {
  *word = 0;
  const size_t first = text.find_first_not_of(" \t");
  // An empty text counts as 0 and succeeds; one made only of blanks fails.
  if (first == std::string_view::npos) return text.empty();
  text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  // The range joins the signed and unsigned ones: with 8 bits, -128 to 255 is accepted.
  const uint64_t most = negative ? uint64_t{1} << (bits - 1) : (uint64_t{1} << bits) - 1;
  uint64_t n = 0;
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so n is below 2^32 before the next multiplication and cannot
    // overflow 64 bits, however long the text.
    if (n > most) return false;
  }
  // For "-2" with 8 bits, n is 2, its 64-bit negation ends in 0xFE, and the mask leaves 254.
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  *word = static_cast<uint32_t>((negative ? (~n + 1) : n) & mask);
  return true;
}

// Answers 1 for a status 200 without a transport error, and for writeVal only if the value is
// echoed too; otherwise 0. Depending on the kind, io brings a value or path in, and it takes the
// reply out. The first parameter has no effect: the address comes from the server base path or the
// page folder.
int CL_request(const char*, int kind, const char* argument, char* io, int ioSize) {
  char* reply = CL_cgiReply();
  // The previous reply is cleared before anything can fail, so a failed request never leaves old
  // values to be parsed as new ones.
  reply[0] = '\0';
  replyLength = 0;
  lastCgiReply = nullptr;
  if (!keepAliveStarted) {
    NET_hooks().initKeepAliveClient();
    keepAliveStarted = true;
  }
  if (argument == nullptr) argument = "";
  ServerDetectState& detect = SRVR_detect();
  std::string body;
  bool hasBody = false;
  // io is the value or path of the kinds that send one, otherwise only room for the
  // reply: never read past ioSize.
  std::string ioText = io != nullptr && ioSize > 0 ? std::string(io, ::strnlen(io, static_cast<size_t>(ioSize))) : "";
  if (kind == cl_kind::PlainPost) {
    // "/a?x=1" is posted to "/a" with the body "x=1"; without a '?' the body is empty, but the
    // request is still a POST.
    size_t q = ioText.find('?');
    if (q != std::string::npos) {
      body = ioText.substr(q + 1);
      ioText.resize(q);
    }
    hasBody = true;
  } else if (kind == cl_kind::OrderPost) {
    body = argument;
    hasBody = true;
  }
  std::string base = ILR_serverBasePath();
  // The base path is the rule; only the plain kinds may switch to the page's folder below.
  std::string folder = base;
  std::string path;
  std::string writtenValue;  // the value of a writeVal, as sent
  // Alarm and trend requests to such a server are passed through a DLL, whose name goes before the
  // usual CGI path.
  bool beckhoffDll = PPO_link().serverLetter == 'g' && (cfg.optionBits & server_flags::LsWebServer) == 0;
  bool pcv = PPO_link().controllerType == 12;
  switch (kind) {
    case cl_kind::ReadVal: path = cgi("readVal") + "?" + escapedNameList(argument); break;
    case cl_kind::WriteVal:
      // The name is separated from the value by "=" for a .cgi server and by "+" for an .exe one.
      // The value goes in as it is, so the caller must have escaped it.
      path = cgi("writeVal") + "?" + escapedName(argument, true) + (detect.cgiSuffixCgi != 0 ? "=" : "+") + ioText;
      writtenValue = ioText;
      break;
    case cl_kind::ReadFile: path = cgi("ReadFile") + "?" + escapedArg(argument); break;
    // The argument is not escaped here: CL_orderValues has already escaped each name, and a second
    // pass would spoil the '+' separators.
    case cl_kind::OrderValues: path = cgi("OrderValues") + "?" + argument; break;
    case cl_kind::Alarm:
    case cl_kind::Trend:
      if (pcv && kind == cl_kind::Alarm) {
        path = argument;
        break;
      }
      path = std::string(beckhoffDll ? "trendingAlarming.dll?" : "") + cgi(kind == cl_kind::Alarm ? "alarm" : "trend") +
             "?" + argument;
      break;
    case cl_kind::Alarm2: path = pcv ? std::string(argument) : cgi("alarm2") + "?" + argument; break;
    case cl_kind::Plc: path = "plc?" + escapedArg(argument); break;
    // No query here, since the list travels in the body; that is how it can exceed the length
    // allowed for a URL.
    case cl_kind::OrderPost: path = cgi("OrderValues"); break;
    case cl_kind::ReadTimestamp: path = cgi("readTimestamp"); break;
    case cl_kind::GetSrvInfo: path = "cgi-bin/GetSrvInfo.exe"; break;
    case cl_kind::TBoxWrite:
      // The name escaped as the value is: a raw '&', '=' or '#' would end it early.
      path = "TBoxWriteReturn.html?" + escapedName(argument, false) + "=" + ioText + "&%24=";
      break;
    case cl_kind::TBoxRead: path = argument; break;
    case cl_kind::PlainGet:
    case cl_kind::PlainPost: {
      // A leading '/' means relative to the server's base path, anything else relative to the
      // current page.
      if (ioText.empty() || ioText[0] != '/') folder = pageFolder();
      // Leading slashes are dropped and blanks become '+': "//a b" gives "a+b". A text of slashes
      // alone gives an empty path.
      size_t start = ioText.find_first_not_of('/');
      path = start == std::string::npos ? std::string() : ioText.substr(start);
      for (char& c : path)
        if (c == ' ') c = '+';
      break;
    }
    default:
      copyCut(io, "Relay URL: Undefined command !\n", std::strlen("Relay URL: Undefined command !\n"), ioSize);
      LOG_error(0, "%s\n", "Relay URL: Undefined command !\n");
      return 0;
  }
  // Emptied only now, after its text has gone into ioText and the path. A transfer that fails
  // leaves the caller an empty string.
  if (io != nullptr && ioSize > 0) io[0] = '\0';
  char* url = makeUrl(folder.c_str(), path.c_str(), path.find('?') != std::string::npos ? 1 : 0);
  if (url == nullptr) return 0;
  int length = 0, error = 0, status = 0;
  char* data;
  // A reply that would not fit the reply buffer is broken: it fails, whatever its length.
  HttpReplyScope cgiReply(CL_REPLY_SIZE - 1, false);
  if (hasBody) {
    data = transport.postText(url, body.c_str(), static_cast<int>(body.size()), "application/x-www-form-urlencoded",
                              &length, &error, &status);
    // An accepted order is recognised by its five-byte reply. CL_orderValues looks for this
    // "Done." after the last part; with any other length io stays empty.
    if (kind == cl_kind::OrderPost && error == 0 && status == 200 && data != nullptr && length == 5)
      copyCut(io, "Done.", 5, ioSize);
  } else {
    data = transport.getText(url, &length, &error, &status);
    if (error == 0 && status == 200) {
      const char* text = data != nullptr ? data : "";
      size_t n = data != nullptr ? static_cast<size_t>(length) : 0;
      if (n > CL_REPLY_SIZE - 1) n = CL_REPLY_SIZE - 1;
      // Copied by length, not as a string, because values may hold NUL bytes.
      std::memcpy(reply, text, n);
      reply[n] = '\0';
      replyLength = static_cast<int32_t>(n);
      // A plain GET reports only success: its reply stays in the shared buffer, but is neither
      // copied to io nor announced through lastCgiReply.
      if (kind != cl_kind::PlainGet) {
        // io gets as much as fits; callers that need all of a long reply read it through
        // lastCgiReply or CL_cgiReply.
        copyCut(io, reply, n, ioSize);
        lastCgiReply = reply;
      }
    }
  }
  bool done = error == 0 && status == 200;
  std::string_view answer(reply, static_cast<size_t>(replyLength));
  if (done && kind == cl_kind::WriteVal && !echoesValue(answer, writtenValue)) {
    // An answer that is no echo may still hold the value, a password's too.
    const std::string shown = answer.empty()                ? std::string("nothing")
                              : SEC_isSecretName(argument) ? std::string("***")
                                                           : LOG_excerpt(answer.data(), answer.size());
    LOG_print(1, "writeVal of \"%s\" not taken, the controller answered: %s\n", LOG_excerpt(argument).c_str(),
              shown.c_str());
    // The HTTP status recorded below remains 200, so only the return value tells that the write
    // was refused.
    done = false;
  }
  // Tests the transfer rather than `done`, so a refused write, already logged above, is not
  // reported again as an HTTP error.
  if (error != 0 || status != 200) consoleError(url, status, data, length);
  // Released only after consoleError has read it; the reply buffer holds a copy of its own.
  std::free(data);
  std::free(url);
  PPO_link().lastHttpStatus = status;
  return done ? 1 : 0;
}

int CL_requestLocked(const char* host, int kind, const char* argument, char* io, int ioSize) {
  BusyGuard busy;
  // A refused request leaves io untouched, so after a 0 its content may still be what the caller
  // put there.
  if (!busy.taken()) return 0;
  return CL_request(host, kind, argument, io, ioSize);
}

int CL_readValText(const char* host, const char* names, char* reply, int replySize) {
  if (reply == nullptr || replySize <= 0) return 0;
  int result = CL_requestLocked(host, cl_kind::ReadVal, names, reply, replySize);
  // Only a successful reply from a server that does not use UTF-8 is converted.
  if (result == 0 || PPO_link().serverUtf8 != 0) return result;
  const std::string converted = PPO_utf8OfServerText(reply);
  // The converted text may be longer than the server's, so it is cut again to the caller's room.
  copyCut(reply, converted.data(), converted.size(), replySize);
  return result;
}

int CL_plainRequest(const char* host, const char* method, const char* path) {
  char io[256];
  // One buffer carries the path in and takes the reply room on the way out; a path beyond 255
  // bytes is cut.
  copyCut(io, path != nullptr ? path : "", std::strlen(path != nullptr ? path : ""), sizeof io);
  int kind = method != nullptr && std::strcmp(method, "POST") == 0 ? cl_kind::PlainPost : cl_kind::PlainGet;
  return CL_requestLocked(host, kind, "", io, sizeof io);
}

int CL_alarm2Request(const char* arguments, char* reply) {
  int ok = CL_requestLocked(nullptr, cl_kind::Alarm2, arguments, reply, 256);
  int result = -1;
  if (ok != 0) {
    // Only a minus sign followed by a digit is an error code: "-5" gives -5, while "12", "-x" and
    // an empty reply all give 0. A request that failed outright gives -1.
    result = reply[0] == '-' && reply[1] >= '0' && reply[1] <= '9' ? std::atoi(reply) : 0;
  }
  // The code -1335 is returned like any other, but not logged as a failure.
  if (result != 0 && result != -1335) {
    LOG_error(result, "cgi-bin/alarm2.exe?%.200s failed !\n", arguments != nullptr ? arguments : "");
  }
  return result;
}

int CL_alarmRequest(int version, const char* arguments, char* reply) {
  // The two versions report differently: CL_alarm2Request answers 0 for success, which is turned
  // here into the 1 that the older request gives.
  if (version == 2) return CL_alarm2Request(arguments, reply) == 0 ? 1 : 0;
  int ok = CL_requestLocked(nullptr, cl_kind::Alarm, arguments, reply, 256);
  if (ok == 0) {
    LOG_error(0, "cgi-bin/alarm.exe?%.200s failed !\n", arguments != nullptr ? arguments : "");
  }
  return ok;
}

int CL_trendRequest(const char* arguments, char* reply) {
  // Emptied here too, because a request refused as busy does not touch the reply, and the error
  // message below prints it.
  reply[0] = '\0';
  int ok = CL_requestLocked(nullptr, cl_kind::Trend, arguments, reply, 256);
  int result = -1;
  if (ok != 0) result = reply[0] == '-' && reply[1] >= '0' && reply[1] <= '9' ? std::atoi(reply) : 0;
  if (result != 0) {
    LOG_error(result, "TR-Error: %s\n", LOG_excerpt(reply).c_str());
    LOG_print(0, " in /cgi-bin/trend.exe?%s\n", arguments != nullptr ? arguments : "");
  }
  return result;
}

namespace {

// Calls fn(name, value) for each "name=value" line of the text (a CR before the
// line end dropped, lines of "#" and shorter than two characters skipped). A line
// holding a NUL byte is no line: its value would end there, cut.
template <typename Fn>
void forEachNameValueLine(std::string_view text, Fn fn) {
  // Each round cuts one line off the front; the last one may lack its '\n'.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text.remove_prefix(end != std::string_view::npos ? end + 1 : text.size());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    // The name ends at the first '=', so "a=b=c" gives "a" and "b=c". The value points into the
    // local line and is valid only during the call of fn.
    if (line.size() >= 2 && line[0] != '#' && eq != std::string::npos && line.find('\0') == std::string::npos)
      fn(line.substr(0, eq), line.c_str() + eq + 1);
  }
}

void storeNameValueLines(std::string_view text) {
  forEachNameValueLine(text, [](const std::string& name, const char* value) { PPO_storeByName(name.c_str(), value); });
}

// A TBox that keeps answering without our values is named when the reason changes.
LogOnChange returnFileFailure;

}  // namespace

int CL_readReturnValues(const char* host, char* nameBuffer, char* reply) {
  const char* file = SRVR_detect().tboxReturnFile;
  // Without a configured return file nothing is requested, and the read counts as failed.
  if (file[0] == '\0') return 0;
  std::strcpy(nameBuffer, file);
  int result = CL_requestLocked(host, cl_kind::TBoxRead, nameBuffer, reply, PPO_BUFFER_SIZE);
  // The file is read whole from the reply buffer: its copy in `reply` ends where that
  // buffer does, and the line cut there would store the start of its value.
  const std::string_view whole(CL_cgiReply(), result != 0 ? static_cast<size_t>(CL_cgiReplyLength()) : 0);
  if (result != 0) {
    // A 200 that names no variable of the page (empty, a login page, other names) is
    // no read: nothing of it is stored, and the page's values would stand as current.
    bool ours = false;
    // The first pass only looks for a known name and the second stores, so a foreign reply changes
    // no value. One match is enough to accept the file.
    forEachNameValueLine(whole, [&](const std::string& name, const char*) {
      if (PPO_find(name.c_str()) != nullptr) ours = true;
    });
    if (!ours) {
      if (returnFileFailure.changed(file))
        LOG_print(1, "TBox: the return file %s names no variable of the page: %s\n", LOG_excerpt(file).c_str(),
                  LOG_excerpt(reply).c_str());
      reply[0] = '\0';
      return 0;
    }
    // A good read clears the remembered failure, so the next one is logged again even for the same
    // file.
    returnFileFailure.reset();
  }
  // After a failed request `whole` is empty and nothing is stored.
  storeNameValueLines(whole);
  reply[0] = '\0';
  return result;
}

int CL_storeNameValueLines(const char* text) {
  storeNameValueLines(text != nullptr ? text : "");
  return 0;
}

// ---------------------------------------------------------------- requests with callbacks

char* CLHTTP_buildUrl(const char* path) {
  // The result is allocated in every case and is freed by the caller; null means no path or no
  // URL.
  if (path == nullptr) return nullptr;
  if (STR_startsWithNoCase("http:", path) || STR_startsWithNoCase("https:", path)) return strdup(path);
  // CGI paths, "__S7Sys/" paths and "plcpost" belong to the server itself; all others are taken
  // relative to the current page.
  const char* folder = STR_startsWith("cgi-bin/", path) || STR_startsWith("__S7Sys/", path) ||
                               std::strcmp(path, "plcpost") == 0
                           ? ILR_serverBasePath()
                           : pageFolder();
  std::string copy = folder;  // the base path lives in a buffer the next call rewrites
  return makeUrl(copy.c_str(), path, std::strchr(path, '?') != nullptr ? 1 : 0);
}

int CLHTTP_get(int kind, const char* url, int, void* context, void* itemFn) {
  if (url == nullptr) return -1;
  HttpRequest request{};
  request.kind = kind;
  request.method = HTTP_GET;
  request.url = url;
  request.onComplete = CLHTTP_receiveData;
  request.context = context;
  request.itemFn = itemFn;
  // Stamps the request with the current view, so that CLHTTP_receiveData can recognise a reply
  // that comes after the view has changed.
  request.viewGeneration = SRVR_pageHooks().viewGeneration();
  // Marked before the run: set afterwards, the mark would stay on if the reply had already been
  // handled inside the call.
  if (kind == 12) pendingMark = 1;
  if (kind == 13) {
    // Remembers the state of the variable list the reply will be matched against.
    request.counter = transport.ppoCounter();
    if (itemFn == nullptr) pendingMark = 1;
  }
  int result = transport.run(&request);
  // A request that could not be started gets no completion call, so the mark is taken back here.
  if (result != 0 && (kind == 12 || kind == 13)) pendingMark = 0;
  return result;
}

int CLHTTP_sendHttpPostRequestWithBody(int kind, const char* path, const char* body, int bodyLength,
                                       const char* contentType, void* context, void* itemFn) {
  // Only these kinds have a completion handler chosen below, or deliberately none (32); others are
  // refused before anything is allocated.
  switch (kind) {
    case 13:
    case 14:
    case 17:
    case 19:
    case 20:
    case 21:
    case 32: break;
    default:
      LOG_console("Unknown action (%d) in CLHTTP_sendHttpPostRequestWithBody()\n", kind);
      return -1;
  }
  char* url = CLHTTP_buildUrl(path);
  if (url == nullptr) return -1;
  HttpRequest request{};
  request.kind = kind;
  request.method = HTTP_POST;
  request.url = url;
  request.body = body;
  request.bodyLength = bodyLength;
  request.contentType = contentType;
  request.context = context;
  request.itemFn = itemFn;
  request.viewGeneration = SRVR_pageHooks().viewGeneration();
  // Kinds 13 and 17 fall through to CLHTTP_receiveData.
  request.onComplete = kind == 32                ? nullptr
                        : kind == 14 || kind == 21 ? ILR_onStatusReply
                        : kind == 19 || kind == 20 ? S7_onBlockReply
                                                   : CLHTTP_receiveData;
  // With an item function the reply goes to that function alone, so neither the counter nor the
  // pending mark is needed.
  bool marks = kind == 13 && itemFn == nullptr;
  if (marks) {
    request.counter = transport.ppoCounter();
    pendingMark = 1;
  }
  int result = transport.run(&request);
  if (result != 0 && marks) pendingMark = 0;
  // The URL is gone once this returns, and callers release the body soon after, so the transport
  // must not keep either pointer beyond run().
  std::free(url);
  return result;
}

int CLHTTP_postRamFile(int kind, const char* path, const char* fileName, const char* contentType, void* context,
                       void* itemFn) {
  int handle = fileName != nullptr ? RD_open(fileName, "rb", 1) : -1;
  // Handles below the base do not belong to the RAM disk, and the calls below subtract that base.
  if (handle < RD_FILE_HANDLE_BASE) return -1;
  int32_t length = RD_handleSize(handle - RD_FILE_HANDLE_BASE);
  // The extra zero byte terminates the body and gives even an empty file a valid buffer; it is not
  // counted in the length sent.
  std::vector<char> body(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  int32_t got = length > 0 ? RD_read(handle - RD_FILE_HANDLE_BASE, body.data(), length) : 0;
  // Closed before the outcome is judged, so a short read does not leave the handle open.
  RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  // An empty or unreadable file sends nothing.
  if (length <= 0 || got != length) return -1;
  return CLHTTP_sendHttpPostRequestWithBody(kind, path, body.data(), length, contentType, context, itemFn);
}

int CLHTTP_sendCgi(const char* method, const char* command) {
  if (command == nullptr) return 0;
  std::string contentType = "application/x-www-form-urlencoded";
  bool post = false;
  // A missing or empty method means GET. HEAD is accepted too, but goes out as a GET.
  if (method != nullptr && method[0] != '\0') {
    if (STR_startsWith("POST", method)) {
      post = true;
      // "POST, text/plain" sets the content type to "text/plain"; a plain "POST" keeps the form
      // type.
      if (const char* comma = std::strchr(method, ','); comma != nullptr) {
        const char* type = comma + 1;
        while (*type == ' ') ++type;
        if (*type != '\0') contentType = type;
      }
    } else if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
      return 0;
    }
  }
  if (PPO_link().linkMode == 0) {
    LOG_console("Failed to send CGI: \"%s\", on local HMI!\n", command);
    return 0;
  }
  // Commands carrying "pwd=" or "password=" are left out of this trace.
  if (cfg.debug_level >= 1 && std::strstr(command, "pwd=") == nullptr && std::strstr(command, "password=") == nullptr)
    LOG_print(1, "CGI: \"%s\"\n", command);
  int result;
  std::string path = command;
  if (post) {
    std::string body;
    // The query of a POST moves into the body: "cgi-bin/x.exe?a=1" posts "a=1" to "cgi-bin/x.exe".
    if (size_t q = path.find('?'); q != std::string::npos) {
      body = path.substr(q + 1);
      path.resize(q);
    }
    result = CLHTTP_sendHttpPostRequestWithBody(17, path.c_str(), body.c_str(), static_cast<int>(body.size()),
                                                contentType.c_str(), nullptr, nullptr);
  } else {
    char* url = CLHTTP_buildUrl(command);
    // A URL that could not be built is null here; CLHTTP_get answers -1 for it, which leads into
    // the common error report.
    result = CLHTTP_get(17, url, 0, nullptr, nullptr);
    std::free(url);
  }
  if (result != 0) {
    LOG_errorFormatted(result, "Error %d, failed to send CGI (%.80s)", result, post ? "POST" : "GET");
    LOG_print(0, " [%s]\n", path.c_str());
  }
  // Turns the transport's 0 for success into 1. It says the request was started without error, not
  // what the server answered.
  return result == 0 ? 1 : 0;
}

int CLHTTP_receiveData(HttpRequest* request, HttpReply* reply) {
  // A reply requested under an earlier view is dropped before its context or item function is
  // used.
  if (request->viewGeneration != SRVR_pageHooks().viewGeneration()) return 0;
  int kind = request->kind;
  if (reply->status == 200) {
    if (reply->data != nullptr && reply->length > 0) {
      if (kind == 12) {
        ILR_parseServerInfo(reply->data);
      } else if (kind == 13) {
        if (request->itemFn != nullptr) {
          transport.ilrParseReply(reply->data, request->context, request->itemFn);
        } else if (request->counter == transport.ppoCounter()) {
          // The context is passed on only for a POST; the reply of a GET is parsed without one.
          transport.ilrParseReply(reply->data, request->method == HTTP_POST ? request->context : nullptr, nullptr);
          transport.valuesChanged();
        } else {
          // The counter has moved since the request was made, so the values may no longer match
          // the current variables and are not parsed.
          LOG_console(" !!! PPO counter missmatch from %d to %d !!!\n", request->counter, transport.ppoCounter());
        }
      } else if (kind == 15) {
        transport.valuesChanged();
      }
    }
  } else {
    LOG_print(1, "CLHTTP_receiveData() status: %d\n", reply->status);
    LOG_console("CLHTTP_receiveData() status: %d\n", reply->status);
  }
  // Cleared for any status, so a failed reply does not leave the request looking as if it were
  // still waiting.
  if (kind == 12 || kind == 13) pendingMark = 0;
  return 0;
}

int CLHTTP_pending() { return pendingMark; }

void CL_resetRequests() {
  lastCgiReply = nullptr;
  clBusy = 0;
  targetPpoPrefix[0] = '\0';
  pendingMark = 0;
  // The next CL_request will initialise the keep-alive client again.
  keepAliveStarted = false;
  // The buffer is emptied but not released, so pointers obtained from CL_cgiReply remain valid.
  if (replyBuffer) replyBuffer[0] = '\0';
}
