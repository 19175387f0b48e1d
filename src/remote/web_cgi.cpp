#include "remote/web_cgi.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "net/sock.h"
#include "remote/web_files.h"
#include "remote/web_form.h"
#include "remote/web_ilr.h"
#include "remote/web_reply.h"
#include "remote/web_vars.h"

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool endsWithNoCase(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && equalNoCase(text.substr(text.size() - ending.size()), ending);
}

bool isFormPage(std::string_view path) { return endsWithNoCase(path, ".htm") || endsWithNoCase(path, ".html"); }

// Endings a panel loading its pages from this server (this very panel too, when its
// start page is here) opens as files of its own: pages, dialog pages and layers,
// start pages, project archives, CoDeSys pages and project files, curve files
// (their commands write values and start programs), alarm texts, style sheets and
// pictures (those its own decoders and the system's read). An upload of such a
// name would be loaded in place of a file the project lacks.
constexpr const char* kLoadedEndings[] = {
    ".teq", ".htm", ".html", ".zip", ".xml", ".json", ".crv", ".asv", ".css",  ".bmp",  ".gif", ".jpg", ".jpeg",
    ".png", ".rle", ".svg",  ".xbm", ".ico", ".cur",  ".xpm", ".pbm", ".pgm", ".ppm", ".tif", ".tiff", ".webp"};

bool isLoadedName(std::string_view normalised) {
  const std::string_view last = normalised.substr(normalised.rfind('/') + 1);
  for (const char* ending : kLoadedEndings)
    if (endsWithNoCase(last, ending)) return true;
  return false;
}

void badRequest(WebConnection& c) {
  c.status = 500;
  c.error = web_error::BadRequest;
}

void notImplemented(WebConnection& c) {
  c.status = 501;
  if (c.error == 0) c.error = web_error::NotImplemented;
}

// The version token that ends every command; a wrong one answers 500.
bool protocolOk(WebConnection& c) {
  WEB_readToken(c, ' ');
  if (std::strcmp(c.token, "HTTP/1.0") == 0 || std::strcmp(c.token, "HTTP/1.1") == 0) return true;
  badRequest(c);
  return false;
}

// The worker did not take the request in time: nothing was carried out.
void notTaken(WebConnection& c) {
  LOG_print(1, "WEB: The worker did not take the request in time: %s\n", WEB_loggedRequest(c.path).c_str());
  c.status = 500;
}

// The longest name of an ordered list, without its ".req".
constexpr size_t kListNameMax = 250;

// The lists clients ordered, least recently used first. Clients that name a list
// per session would otherwise fill the clients' share of the RAM disk with lists no
// one reads again, and then every upload and every read that needs a file there
// fails. Past the bound the least recently used list goes.
constexpr size_t kClientListsMax = 64;
struct ClientLists {
  std::vector<std::string> names;  // RAM-disk names, least recently used first
  bool boundLogged = false;
};
ClientLists clientLists;

std::vector<std::string>::iterator findList(const std::string& name) {
  return std::find_if(clientLists.names.begin(), clientLists.names.end(),
                      [&name](const std::string& kept) { return equalNoCase(kept, name); });
}

// The list was ordered or read: it is the most recently used.
void touchList(const std::string& name) {
  auto kept = findList(name);
  if (kept != clientLists.names.end()) {
    std::rotate(kept, kept + 1, clientLists.names.end());
    return;
  }
  // Lists deleted meanwhile (by a client, by a new visualization) no longer count.
  std::erase_if(clientLists.names, [](const std::string& kept) { return RD_exists(kept.c_str()) == 0; });
  while (clientLists.names.size() >= kClientListsMax) {
    const std::string& oldest = clientLists.names.front();
    if (!clientLists.boundLogged)
      LOG_print(1, "WEB: more than %d ordered lists; the least recently used ones are removed, first %s\n",
                static_cast<int>(kClientListsMax), LOG_excerpt(oldest).c_str());
    clientLists.boundLogged = true;
    RD_deleteFile(oldest.c_str());
    clientLists.names.erase(clientLists.names.begin());
  }
  clientLists.names.push_back(name);
}

std::string decoded(const char* text) {
  std::string copy(text);
  STR_urlDecode(copy.data());
  return std::string(copy.c_str());
}

}  // namespace

void WEB_resetClientLists() { clientLists = ClientLists{}; }

void WEB_refuseUnreadBody(WebConnection& c, WebAccess& access) {
  const bool drain =
      c.contentLength >= 0 && c.contentLength <= WEB_XML_BODY_MAX && (c.expect != 100 || c.continueSent);
  if (!drain && c.error == 0) c.error = web_error::NotImplemented;
  if (drain) {
    std::string dropped;
    if (!WEB_collectBody(c, WEB_XML_BODY_MAX, &dropped) && c.error == 0) c.error = web_error::NotImplemented;
  }
  WEB_refuse(c, access);
}

namespace {

bool mayChangeBeforeBody(WebConnection& c, WebAccess& access) {
  if (WEB_isAllowed(access)) return true;
  WEB_refuseUnreadBody(c, access);
  return false;
}

// A POST refused before its body was read (a limit, a blocked name): the body
// still stands in the stream, so the connection closes.
void closeAfterReply(WebConnection& c) {
  if (c.error == 0) c.error = web_error::BadRequest;
}

// The token readers over a body held in memory.
std::unique_ptr<WebConnection> bodyReader(const WebConnection& c, const std::string& body) {
  auto r = std::make_unique<WebConnection>();
  WEB_initConnection(*r, -1, c.peerAddress);
  r->receive = nullptr;
  r->send = nullptr;
  size_t n = std::min<size_t>(body.size(), WEB_BUFFER_SIZE - 1);
  std::memcpy(r->input, body.data(), n);
  r->input[n] = '\0';
  r->inputFill = static_cast<int>(n);
  return r;
}

// NAME<separator>VALUE from `from`, into c.name and c.value (raw); false when the
// form does not fit.
bool readWritePair(WebConnection& from, WebConnection& c, char separator) {
  WEB_readToken(from, separator);
  if (from.token[0] == '\0' || !WEB_copyTokenToName(from)) return false;
  if (&from != &c) std::memcpy(c.name, from.name, sizeof c.name);
  WEB_readToken(from, separator);
  if (from.token[0] != separator || from.token[1] != '\0') return false;
  WEB_readValueToken(from);
  if (!WEB_copyTokenToValue(from)) return false;
  if (&from != &c) std::memcpy(c.value, from.value, sizeof c.value);
  return true;
}

// The write of c.name and c.value (both still escaped) and its echo.
void writeAndEcho(WebConnection& c, WebAccess& access) {
  STR_urlDecode(c.name);
  STR_urlDecode(c.value);
  if (cfg.httpd_debug_level > 1)
    LOG_print(1, " writeVal:%s = \"%s\"\n", LOG_excerpt(c.name).c_str(), WEB_loggedValue(c.name, c.value).c_str());
  if (!WEB_mayChange(c, access)) return;
  WEB_runVariableOps(c, {WebVarOp{true, c.name, c.value}}, [](WebConnection& c, bool taken, std::vector<WebVarOp>&) {
    if (taken)
      WEB_sendText(c, c.value);
    else
      notTaken(c);
  });
}

void readFile(WebConnection& c) {
  WEB_readToken(c, '+');
  if (!WEB_copyTokenToName(c) || !WEB_copyTokenToPath(c)) {
    badRequest(c);
    return;
  }
  STR_urlDecode(c.path);
  if (!protocolOk(c)) return;
  c.noCache = true;
  WEB_cgiReadOrderedValues(c, c.path, [](WebConnection& c, int names, const std::string& text) {
    if (names == -2) {
      notTaken(c);
      return;
    }
    if (names < 0) {
      c.status = 500;
      return;
    }
    // As the file would be served, without making one.
    WEB_writeFileHeader(c, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int64_t>(std::min<size_t>(text.size(), 3)), static_cast<int64_t>(text.size()));
    if (c.method != web_method::Head) WEB_putBytes(c, text.data(), static_cast<int>(text.size()));
  });
}

void deleteFile(WebConnection& c, WebAccess& access) {
  WEB_readToken(c, '+');
  if (!WEB_copyTokenToName(c) || !WEB_copyTokenToPath(c)) {
    badRequest(c);
    return;
  }
  STR_urlDecode(c.path);
  if (!protocolOk(c) || !WEB_mayChange(c, access)) return;
  // The file a GET of the name would serve: the program's first, else an upload.
  std::string name;
  if (WEB_clientFileName(c.path, &name) && !name.empty() &&
      (RD_deleteFile(name.c_str()) >= 0 || RD_deleteUpload(name.c_str()) >= 0))
    WEB_sendDone(c);
  else
    c.status = 500;
}

// A form page (with its query as form data) or a file.
void pageOrFile(WebConnection& c, WebAccess& access, const char* command) {
  if (std::strlen(command) >= WEB_PATH_SIZE) {
    badRequest(c);
    return;
  }
  std::snprintf(c.path, sizeof c.path, "%s", command);
  c.value[0] = '\0';
  size_t length = std::strlen(c.path);
  if (length > 0 && c.path[length - 1] == '?') {
    c.path[length - 1] = '\0';
    WEB_readQueryToken(c);
    if (!WEB_copyTokenToValue(c)) {
      badRequest(c);
      return;
    }
  }
  if (!protocolOk(c)) return;
  if (!isFormPage(c.path)) {
    WEB_serveFile(c);
    return;
  }
  if (!WEB_parseForm(c.value).empty() && !WEB_mayChange(c, access)) return;
  std::string formData = c.value;
  WEB_serveFormPage(c, c.path, formData);
}

// POST to "cgi-bin/writeVal.exe" or ".cgi": the pair is the body.
void postWriteVal(WebConnection& c, WebAccess& access, char separator) {
  if (c.contentLength > WEB_BUFFER_SIZE - 1) {
    closeAfterReply(c);
    badRequest(c);
    return;
  }
  if (!mayChangeBeforeBody(c, access)) return;
  std::string body;
  if (!WEB_collectBody(c, WEB_BUFFER_SIZE - 1, &body)) {
    badRequest(c);
    return;
  }
  auto reader = bodyReader(c, body);
  if (!readWritePair(*reader, c, separator)) {
    badRequest(c);
    return;
  }
  writeAndEcho(c, access);
}

// The POST commands; false for another target.
bool postCgi(WebConnection& c, WebAccess& access, const char* target) {
  if (equalNoCase(target, "writeVal.exe") || equalNoCase(target, "writeVal.cgi")) {
    postWriteVal(c, access, equalNoCase(target, "writeVal.exe") ? '+' : '=');
  } else if (equalNoCase(target, "ILRReadValues.exe") || equalNoCase(target, "ILRReadValues.cgi") ||
             equalNoCase(target, "ILRWriteValues.exe") || equalNoCase(target, "ILRWriteValues.cgi")) {
    const bool writeMode = strncasecmp(target, "ILRWriteValues.", 15) == 0;
    if (!WEB_ilrReadValues(c, access, writeMode) && c.status == 0) badRequest(c);
  } else if (equalNoCase(target, "LVLibService.cgi") || equalNoCase(target, "LVService.cgi")) {
    WEB_cgiLibService(c, access);
  } else {
    return false;
  }
  return true;
}

// POST of a form: the body is its data.
void postForm(WebConnection& c, WebAccess& access) {
  if (c.contentLength < 0 || c.contentLength > WEB_FORM_BODY_MAX) {
    closeAfterReply(c);
    badRequest(c);
    return;
  }
  if (!isFormPage(c.path)) {
    closeAfterReply(c);
    notImplemented(c);
    return;
  }
  WEB_storePostBody(c, "");
  if (c.status != 0) return;
  std::string formData = c.token;
  c.token[0] = '\0';
  if (!WEB_parseForm(formData).empty() && !WEB_mayChange(c, access)) return;
  WEB_serveFormPage(c, c.path, formData);
}

// Where a request's body is read from: "100 Continue" first to a client that waits
// for it; the body starts behind the header, whatever the token readers left, and
// has a receive time-out of its own after the header's.
void beginBody(WebConnection& c) {
  if (c.expect == 100 && !c.continueSent) WEB_sendContinue(c);
  if (c.bodyRead == 0 && c.inputPos <= c.headerLength) {
    c.inputPos = c.headerLength;
    c.pushedBack = -1;
  }
  c.receiveDeadline = CLK_tickMs() + SOCK_recvTimeoutMs();
}

// Uploads whose body is on its way: each holds one of the RAM disk's few handles,
// which the worker needs too (server thread only).
constexpr int kUploadsAtOnce = 4;
int uploadsUnderWay = 0;
// Uploads begun: each body's own file is named by its number.
uint64_t uploadsMade = 0;

// An upload's body, written as it comes into a RAM file of its own under a hidden
// name no client can ask for: only when the whole body came and was written does it
// take the upload's name, in place of an earlier upload of that name. One that fails
// removes only its own file.
class UploadBody : public WebDeferred {
 public:
  UploadBody(int ram, std::string written, std::string name, size_t length)
      : ram_(ram), written_(std::move(written)), name_(std::move(name)), left_(length) {
    ++uploadsUnderWay;
  }
  ~UploadBody() override {
    if (ram_ >= 0) RD_closeAndDelete(ram_);
    --uploadsUnderWay;
  }
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;
  size_t bodyWanted() const override { return failed_ ? 0 : left_; }
  void takeBody(const char* data, size_t length) override {
    length = std::min(length, left_);
    if (!failed_ && length > 0 && RD_write(ram_, data, static_cast<int32_t>(length)) < 0) failed_ = true;
    left_ -= length;
  }
  bool ready() const override { return left_ == 0 || failed_; }
  bool finish(WebConnection& c) override {
    if (failed_) {
      // The rest of the body still stands in the stream.
      if (left_ > 0) closeAfterReply(c);
      c.status = 404;
    } else if (left_ > 0) {
      // Cut off, or late.
      badRequest(c);
    } else {
      RD_closeHandle(ram_);
      ram_ = -1;
      if (RD_renameUpload(written_.c_str(), name_.c_str()) >= 0) {
        WEB_sendDone(c);
      } else {
        // The earlier upload is being read, or the program made a file of the name meanwhile.
        RD_deleteUpload(written_.c_str());
        c.status = 404;
      }
    }
    return true;
  }

 private:
  int ram_;
  std::string written_;
  std::string name_;
  size_t left_;
  bool failed_ = false;
};

// Gives the body bytes the context has to `upload`, receiving more as long as the
// context's receive has any (a session's has none past what came with the head).
void pullBody(WebConnection& c, UploadBody& upload) {
  beginBody(c);
  while (upload.bodyWanted() > 0) {
    if (c.inputPos >= c.inputFill) {
      if (c.receive == nullptr || c.error != 0) break;
      c.inputFill = c.inputPos = 0;
      c.input[0] = '\0';
      if (c.receive(c) <= 0) break;
      continue;
    }
    size_t n = std::min(static_cast<size_t>(c.inputFill - c.inputPos), upload.bodyWanted());
    upload.takeBody(c.input + c.inputPos, n);
    c.inputPos += static_cast<int>(n);
    c.bodyRead += static_cast<int>(n);
  }
}

}  // namespace

bool WEB_collectBody(WebConnection& c, size_t limit, std::string* body) {
  body->clear();
  if (c.contentLength >= 0 && static_cast<size_t>(c.contentLength) > limit) return false;
  beginBody(c);
  const size_t want = c.contentLength >= 0 ? static_cast<size_t>(c.contentLength) : limit + 1;
  while (body->size() < want) {
    if (c.pushedBack < 0 && c.inputPos < c.inputFill) {
      size_t n = std::min<size_t>(static_cast<size_t>(c.inputFill - c.inputPos), want - body->size());
      body->append(c.input + c.inputPos, n);
      c.inputPos += static_cast<int>(n);
      c.bodyRead += static_cast<int>(n);
      continue;
    }
    int b = WEB_getByte(c);
    if (b < 0) break;
    body->push_back(static_cast<char>(b));
    ++c.bodyRead;
  }
  if (c.contentLength < 0) return c.error == 0 && body->size() <= limit;  // to the client's close
  return body->size() == want;
}

void WEB_sendText(WebConnection& c, const std::string& body) {
  WEB_putString(c, WEB_statusText(200));
  WEB_putString(c, "\r\n");
  c.noCache = true;
  WEB_writeCommonHeaders(c);
  char line[64];
  int n = std::snprintf(line, sizeof line, "Content-Type: text/plain\r\nContent-Length: %zu\r\n\r\n", body.size());
  WEB_putBytes(c, line, n);
  if (c.method != web_method::Head) WEB_putBytes(c, body.data(), static_cast<int>(body.size()));
}

bool WEB_isBlockedExtension(const char* fileName) {
  const char* dot = std::strrchr(fileName, '.');
  if (dot == nullptr) return false;
  static constexpr const char* blocked[] = {".dll", ".exe", ".bat", ".com", ".cmd", ".vbs", ".vbe", ".js",
                                            ".jse", ".wsf", ".wsh", ".psc1", ".asp", ".pl",  ".sh",  ".so"};
  for (const char* ending : blocked)
    if (endsWithNoCase(dot, ending)) return true;
  return false;
}

void WEB_cgiGetSrvInfo(WebConnection& c) {
  std::string body = "Server: Lumaview/2.22, (Windows)\r\n";
  int64_t now = CLK_now();
  if (now > 0) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm utc{};
    char date[64];
    if (gmtime_r(&t, &utc) != nullptr && std::strftime(date, sizeof date, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &utc) > 0)
      body += date;
  }
  body += "CGI=1, V.2.00\r\nILR=1, V.1.0\r\nILR2=1, V.2.02, charset=utf-8\r\nEND\r\n";
  WEB_sendText(c, body);
}

void WEB_cgiReadVal(WebConnection& c) {
  WEB_readToken(c, ' ');
  if (!WEB_copyTokenToName(c)) {
    badRequest(c);
    return;
  }
  if (!protocolOk(c)) return;
  STR_urlDecode(c.name);
  if (cfg.httpd_debug_level > 2) LOG_print(1, " readVal: %s\n", LOG_excerpt(c.name).c_str());
  WEB_runVariableOps(c, {WebVarOp{false, c.name, ""}}, [](WebConnection& c, bool taken, std::vector<WebVarOp>& ops) {
    if (!taken) {
      notTaken(c);
      return;
    }
    const std::string& value = ops[0].value;
    if (cfg.httpd_debug_level > 2) LOG_print(0, " = \"%s\"\n", LOG_excerpt(value).c_str());
    WEB_sendText(c, value);
  });
}

void WEB_cgiWriteVal(WebConnection& c, WebAccess& access, char separator) {
  if (!readWritePair(c, c, separator) || !protocolOk(c)) {
    badRequest(c);
    return;
  }
  writeAndEcho(c, access);
}

void WEB_cgiOrderValues(WebConnection& c, WebAccess& access) {
  const bool trace = cfg.httpd_debug_level > 1;
  if (trace) LOG_print(1, "OV: ");
  std::string list;
  std::vector<std::string> names;
  int taken = 0;
  for (;;) {
    WEB_readListItem(c);
    if (c.token[0] == '\0') break;
    if (trace) LOG_print(0, "%s+", LOG_excerpt(c.token).c_str());
    if (std::strcmp(c.token, "+") == 0) continue;
    if (taken++ == 0)
      list = c.token;
    else if (taken > 3)
      names.emplace_back(c.token);
  }
  if (trace) LOG_print(0, "\n");
  if (c.method != web_method::Post) {
    WEB_readToken(c, ' ');
    if (std::strcmp(c.token, "HTTP/1.0") != 0 && std::strcmp(c.token, "HTTP/1.1") != 0)
      LOG_error(0, "Command '/cgi-bin/OrderValues.exe' not terninated as expected !!!\n");
  }
  if (!WEB_mayChange(c, access)) return;
  std::string fileName;
  if (list.empty() || !WEB_clientFileName(list + ".req", &fileName)) {
    c.status = 500;
    return;
  }
  std::string text;
  for (const std::string& name : names) text += name + " ";
  // A client's list: counted in the clients' share of the RAM disk, and among the
  // lists kept for clients.
  touchList(fileName);
  const int ram = RD_createForClient(fileName.c_str());
  if (ram < 0) {
    c.status = 500;
    return;
  }
  const bool written = text.empty() || RD_write(ram, text.data(), static_cast<int32_t>(text.size())) >= 0;
  if (written) {
    RD_closeHandle(ram);
    WEB_sendDone(c);
  } else {
    RD_closeAndDelete(ram);
    c.status = 500;
  }
}

void WEB_cgiReadOrderedValues(WebConnection& c, const char* name, WebOrderedValuesDone done) {
  // The list is the file's name up to the first '.' of its last part: a '.' in a
  // folder's name would cut it to the name of another list.
  const std::string file(name);
  const size_t lastPart = file.find_last_of("/\\");
  const std::string base = file.substr(0, file.find('.', lastPart == std::string::npos ? 0 : lastPart + 1));
  // The list is a file a client reads: the program's request files are not among them.
  // A name longer than a list's is refused, never cut to the name of another list.
  std::string list;
  if (base.size() > kListNameMax || !WEB_clientFileName(base + ".req", &list)) {
    done(c, -1, std::string());
    return;
  }
  if (findList(list) != clientLists.names.end()) touchList(list);
  int handle = RD_open(list.c_str(), "r", 1);
  // A client may upload a list as well as order one.
  if (handle < RD_FILE_HANDLE_BASE && !RD_exists(list.c_str())) handle = RD_openUpload(list.c_str());
  if (handle < RD_FILE_HANDLE_BASE) {
    done(c, -1, std::string());
    return;
  }
  const int ram = handle - RD_FILE_HANDLE_BASE;
  std::string content;
  char buffer[1024];
  for (int n; (n = RD_read(ram, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
  RD_closeHandle(ram);

  std::vector<std::string> written;
  std::vector<WebVarOp> reads;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find(' ', pos);
    if (end == std::string::npos) end = content.size();
    if (end > pos) {
      std::string item = content.substr(pos, std::min<size_t>(end - pos, 254));
      written.push_back(item);
      reads.push_back(WebVarOp{false, decoded(item.c_str()), ""});
    }
    pos = end + 1;
  }
  WEB_runVariableOps(c, std::move(reads),
                     [written = std::move(written), done = std::move(done)](WebConnection& c, bool taken,
                                                                            std::vector<WebVarOp>& reads) {
                       if (!taken) {
                         done(c, -2, std::string());
                         return;
                       }
                       std::string text;
                       for (size_t i = 0; i < written.size(); ++i) text += written[i] + "=" + reads[i].value + "\n";
                       done(c, static_cast<int>(written.size()), text);
                     });
}

void WEB_storePostBody(WebConnection& c, const char* fileName) {
  if (c.contentLength < 0) {
    closeAfterReply(c);
    badRequest(c);
    return;
  }
  if (cfg.httpd_debug_level > 1) LOG_print(1, "> POST bufCntIn: %i\n", c.inputFill - c.inputPos);
  if (fileName[0] == '\0') {
    std::string body;
    if (!WEB_collectBody(c, WEB_FORM_BODY_MAX, &body)) {
      badRequest(c);
      return;
    }
    std::snprintf(c.token, sizeof c.token, "%s", body.c_str());
    return;
  }
  std::string name;
  if (WEB_isBlockedExtension(fileName) || !WEB_clientFileName(fileName, &name) || name.empty() || name.back() == '/' ||
      isLoadedName(name) || WEB_isFolderFile(name)) {
    closeAfterReply(c);
    c.status = 404;
    return;
  }
  if (c.contentLength > RD_clientRoom()) {
    LOG_print(1, "WEB: No room in the RAM disk for %d bytes of %s\n", c.contentLength, LOG_excerpt(name).c_str());
    closeAfterReply(c);
    badRequest(c);
    return;
  }
  if (uploadsUnderWay >= kUploadsAtOnce) {
    LOG_print(1, "WEB: Too many uploads at once for %s\n", LOG_excerpt(name).c_str());
    closeAfterReply(c);
    badRequest(c);
    return;
  }
  // Kept apart from the program's files: never a page or a file of the project or
  // server. Refused at once where it could not take its name when whole.
  const int held = RD_openUpload(name.c_str());
  if (held >= RD_FILE_HANDLE_BASE) RD_closeHandle(held - RD_FILE_HANDLE_BASE);
  const std::string written = ".upload-" + std::to_string(++uploadsMade);
  int handle = RD_exists(name.c_str()) == 0 && held != RD_BUSY ? RD_createUpload(written.c_str()) : -1;
  if (handle < 0) {
    closeAfterReply(c);
    c.status = 404;
    return;
  }
  auto upload = std::make_unique<UploadBody>(handle, written, name, static_cast<size_t>(c.contentLength));
  pullBody(c, *upload);
  // The rest of a body that is still on its way comes as it comes.
  if (c.defers && !upload->ready() && c.error == 0) {
    c.deferred = std::move(upload);
    return;
  }
  upload->finish(c);
}

void WEB_handleCgi(WebConnection& c, const char* command) {
  WebAccess access = WEB_accessOf(c);
  // The command in its ".exe" and ".cgi" forms, with a query mark when it takes one.
  auto is = [&](const char* name, const char* query) {
    std::string exe = std::string(name) + ".exe" + query, cgi = std::string(name) + ".cgi" + query;
    return equalNoCase(command, exe) || equalNoCase(command, cgi);
  };
  if (is("GetSrvInfo", "")) {
    if (protocolOk(c)) WEB_cgiGetSrvInfo(c);
  } else if (is("readVal", "?")) {
    WEB_cgiReadVal(c);
  } else if (equalNoCase(command, "writeVal.exe?")) {
    WEB_cgiWriteVal(c, access, '+');
  } else if (equalNoCase(command, "writeVal.cgi?")) {
    WEB_cgiWriteVal(c, access, '=');
  } else if (is("OrderValues", "?")) {
    WEB_cgiOrderValues(c, access);
  } else if (is("ReadFile", "?")) {
    readFile(c);
  } else if (is("DeleteFile", "?")) {
    deleteFile(c, access);
  } else {
    pageOrFile(c, access, command);
  }
}

void WEB_handlePost(WebConnection& c) {
  WebAccess access = WEB_accessOf(c);
  // The URI as one token of at most 259 characters, from its first "cgi-bin/".
  std::string uri = c.token;
  if (uri.size() >= WEB_PATH_SIZE) {
    closeAfterReply(c);
    badRequest(c);
    return;
  }
  size_t cgi = uri.find("cgi-bin/");
  if (cgi != std::string::npos)
    uri.erase(0, cgi);
  else if (!uri.empty() && uri[0] == '/')
    uri.erase(0, 1);
  std::snprintf(c.path, sizeof c.path, "%s", uri.c_str());
  if (!protocolOk(c)) {
    closeAfterReply(c);
    return;
  }
  if (strncasecmp(c.path, "http://", 7) == 0 || strncasecmp(c.path, "https://", 8) == 0) {
    closeAfterReply(c);
    notImplemented(c);
    return;
  }
  if (std::strncmp(c.path, "cgi-bin/", 8) == 0) {
    const std::string target = c.path + 8;
    if (postCgi(c, access, target.c_str())) return;
  }
  // Decoded once: a name check then sees what the RAM disk will be asked for.
  std::string path = decoded(c.path);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::snprintf(c.path, sizeof c.path, "%s", path.c_str());
  if (strncasecmp(c.contentType, "multipart/form-data;", 20) == 0) {
    // A client that may not change anything is refused as such, before any line of its path.
    if (!mayChangeBeforeBody(c, access)) return;
    LOG_print(1, "File upload service [%s] is not enabled!\n", LOG_excerpt(c.path).c_str());
    closeAfterReply(c);
    notImplemented(c);
    return;
  }
  if (std::strncmp(c.path, "cgi-bin/", 8) == 0) {
    postForm(c, access);
    return;
  }
  if (!mayChangeBeforeBody(c, access)) return;
  WEB_storePostBody(c, c.path);
}
