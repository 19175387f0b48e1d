#include "net/ilr_xml.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/xml_reader.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/cl_request.h"
#include "net/http_types.h"
#include "net/srvr_auth.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"

int32_t ilrPendingDelay = 0;

namespace {

constexpr const char* kClient = "LumaviewTor";
constexpr const char* kClientVersion = "1.7.0.167.0";
constexpr int kRequestLimit = 2048;
constexpr int kShortName = 123;
// An MD text is written from at most 127 characters.
constexpr int kMdTextSize = 128;

// The status of the last write, kept by ILR_onStatusReply.
int32_t writeStatus = 0;

// What the reply of the read in progress carried, kept by ILR_parseReply.
struct ReplyContent {
  bool parsed = false;
  bool body = false;
  bool itemList = false;
  int32_t items = 0;                           // items walked (stored or handed on)
  std::unordered_set<const PpoEntry*> stored;  // variables that took a value
};
ReplyContent replyContent;
// A server that keeps answering without the values would log a line each cycle.
LogRateLimit readFailureLog("ILR: Failed to read values");
std::minstd_rand randomNumbers{static_cast<unsigned>(CLK_tickMs())};

bool isRamHandle(int32_t file) { return file >= RD_FILE_HANDLE_BASE && file < RD_FILE_HANDLE_BASE + 16; }

void put(int32_t file, std::string_view text) {
  if (!isRamHandle(file) || text.empty()) return;
  RD_write(file - RD_FILE_HANDLE_BASE, text.data(), static_cast<int32_t>(text.size()));
}

// Names travel in the server's 8-bit code page unless it speaks UTF-8.
std::string toServer(const char* text) {
  if (SRVR_detect().ilrUtf8 != 0 || text == nullptr) return text != nullptr ? text : "";
  std::string out(std::strlen(text) + 1, '\0');
  if (CP_utf8To8Bit(out.data(), text, static_cast<int>(out.size())) <= 0) return text;
  return out.c_str();
}

std::string fromServer(const char* text) { return SRVR_detect().ilrUtf8 != 0 ? text : PPO_utf8OfServerText(text); }

// The servers decode entities, so a '<' or '&' in a name or value stays inside its item.
std::string escaped(const std::string& text) {
  std::string out(text.size() * 6 + 16, '\0');
  int32_t n = XML_escape(out.data(), static_cast<int32_t>(out.size()), text.c_str());
  out.resize(static_cast<size_t>(n));
  return out;
}

// The number after the first `key` of a name ("AW", "MD"); -1 when there is none.
long numberAfter(const char* name, const char* key) {
  const char* at = std::strstr(name, key);
  if (at == nullptr) return -1;
  return std::strtol(at + 2, nullptr, 10);
}

bool readUnsigned(const char* text, unsigned long* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  *out = std::strtoul(text, &end, 10);
  return end != text;
}

const char* contentType() { return SRVR_detect().ilrUtf8 != 0 ? "text/xml; charset=utf-8" : "text/xml"; }

bool isAwText(const PpoEntry* ppo, const char* name) {
  return ppo != nullptr && ppo->typeCode == 15 && std::strstr(name, "AW") != nullptr &&
         std::strlen(name) < static_cast<size_t>(kShortName);
}

bool isMdText(const PpoEntry* ppo, const char* name) {
  return ppo != nullptr && PPO_link().serverLetter == 'j' && ppo->typeCode == 13 && STR_startsWith("MD", name);
}

// An assembly given up before all its words came: the value keeps what it held.
void endAssembly(IlrAssembly* assembly) { *assembly = IlrAssembly{}; }

void applySymbol(PpoEntry* entry, const char* itemName) {
  DataHooks& h = DATA_hooks();
  TcrEntry* symbol = entry->symbol;
  if (symbol == nullptr && h.TCR_isActive()) symbol = h.TCR_findByAddress(itemName);
  if (symbol != nullptr) h.FMT_applyTcrScaling(symbol, entry->value);
}

// The text of an item's value element (<v>text</v>, or the empty text of a
// self-closing one: <v/>, <v xsi:nil="true" />), entity-decoded and CDATA sections as
// they stand; false when the item has none.
// Only a value element of the item's own namespace counts; `walk` reads the whole
// reply that `item` is part of.
bool valueOf(std::string_view text, std::string_view item, XmlNamespaceWalk& walk, const std::string& itemNamespace,
             std::string& value) {
  const size_t base = static_cast<size_t>(item.data() - text.data());
  size_t at = XML_findElement(item, 0, "v");
  while (at != std::string_view::npos && walk.namespaceAt(base + at) != itemNamespace)
    at = XML_findElement(item, at + 1, "v");
  std::string_view content;
  size_t after = 0;
  if (at == std::string_view::npos || !XML_elementContent(item, at, &content, &after)) return false;
  value = XML_contentText(content);
  return true;
}

// Whether the reply just parsed carried what the read asked for: for a read that
// names its variables, or a GET of all of them, a value for each; for a page's
// markers at least one of ours; for an item reader its items. Else the reason.
std::string missingValues(const PpoList* list, IlrItemFn itemFn) {
  if (!replyContent.parsed) return "empty reply";
  if (!replyContent.body) return "<body> is missing";
  if (!replyContent.itemList) return "<item_list> is missing";
  if (itemFn != nullptr) return replyContent.items > 0 ? "" : "no items in the reply";
  if (list == nullptr) return replyContent.stored.empty() && PPO_count() > 0 ? "no item names a variable" : "";
  int32_t missing = 0;
  std::string first;
  for (const PpoNode* n = list->head; n != nullptr; n = n->next) {
    if (n->data->name[0] == '\0' || replyContent.stored.count(n->data) != 0) continue;
    if (missing++ == 0) first = n->data->name;
  }
  if (missing == 0) return "";
  return LOG_formatLine("no value for \"%s\"", first.c_str()) +
         (missing > 1 ? LOG_formatLine(" and %d more", missing - 1) : std::string());
}

// Stores one item; answers the PPO that took it (null: none).
PpoEntry* storeItem(PpoEntry* cursor, const char* name, const char* value, IlrAssembly* assembly) {
  char letter = PPO_link().serverLetter;
  if (assembly->ppo != nullptr && assembly->more) {
    PpoEntry* assembling = assembly->ppo;
    int took = letter != 'j' ? ILR_storeAwElement(value, name, assembly) : ILR_storeMdElement(name, value, assembly);
    if (took != 0) return assembling;
  }
  PpoEntry* entry = nullptr;
  if (cursor != nullptr && toServer(PPO_aliasName(cursor->name)) == name) entry = cursor;
  if (entry == nullptr) entry = PPO_find(fromServer(name).c_str());
  if (entry == nullptr) return nullptr;
  std::string text = value;
  if (letter == 'x' && text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
    text = text.substr(1, text.size() - 2);
  if (entry == cursor) {
    const char* alias = PPO_aliasName(entry->name);
    if (letter == 'j' && entry->typeCode == 13 && STR_startsWith("MD", alias)) {
      *assembly = IlrAssembly{entry, -1, true};
      return ILR_storeMdElement(name, text.c_str(), assembly) != 0 ? entry : nullptr;
    }
    if (entry->typeCode == 15) {
      *assembly = IlrAssembly{entry, -1, true};
      return ILR_storeAwElement(text.c_str(), name, assembly) != 0 ? entry : nullptr;
    }
  }
  if (SRVR_detect().ilrUtf8 != 0) {
    STR_copy(entry->value, text.c_str(), PPO_VALUE_SIZE);
    PPO_noteValueLength(entry, text.size());
  } else {
    PPO_noteValueLength(entry, PPO_fromServerText(entry->value, text.c_str()));
  }
  applySymbol(entry, name);
  PPO_takeReadValue(entry);
  return entry;
}

// Sends a request through the CorvaLink glue; 1 when it ran and the server answered
// with a 2xx status.
bool answered(int runResult, int32_t status) {
  PPO_link().lastHttpStatus = status;
  return runResult == 0 && status >= 200 && status < 300;
}

std::string hostOfPath(const char* path) {
  char* url = CLHTTP_buildUrl(path);
  std::string key = SRVR_hostKey(url != nullptr ? url : "");
  std::free(url);
  return key;
}

// Sends with `post` again, with the stored login, while the server (or the proxy)
// asks for one; writes as well as reads, so a server that guards its writes is still
// written to. `statusKnown` false: the request gives no status (taken as 200).
template <class Post>
int postWithLogin(const char* host, const std::string& key, bool statusKnown, Post post) {
  bool serverRetried = false, proxyRetried = false;
  for (;;) {
    int result = post();
    int32_t status = statusKnown ? lastReplyInfo.status : 200;
    if (status != 401 && status != 407) {
      if (status == 200) SRVR_keepTypedCredentials(key);
      return result;
    }
    const char* challenge =
        lastReplyInfo.digestChallenge != nullptr ? lastReplyInfo.digestChallenge : lastReplyInfo.basicChallenge;
    int asks = SRVR_onAuthRequired(host, challenge != nullptr ? challenge : "", status == 407 ? 1 : 0);
    if (SRVR_prepareStoredCredentials(key, status, serverRetried, proxyRetried)) continue;
    if (asks != 0) SRVR_pageHooks().openLoginDialog();
    return result;
  }
}

// ---------------------------------------------------------------- protocol table

int refreshIlr(int, uint32_t) { return ILR_readValues(); }

int writeIlr(const char* server, const char* name, const char* alias, char* text, int32_t) {
  if (SRVR_detect().ilrVersion > 256) {
    PpoEntry* entry = PPO_find(name);
    if (entry == nullptr) entry = PPO_find(alias);
    bool array = entry != nullptr && (entry->typeCode == 15 || (entry->typeCode == 13 && PPO_link().serverLetter == 'j'));
    return ILR_writeValues(alias, server, text, array ? entry : nullptr);
  }
  // Servers before ILR 1.1 take writes by the CorvaLink writeVal CGI, the value
  // escaped whole into a buffer of its own.
  std::string escaped = CL_escapedArg(text);
  return CL_requestLocked(server, cl_kind::WriteVal, alias, escaped.data(), static_cast<int>(escaped.size()) + 1);
}

int writePage(const char* server, const char*, const char* alias, char* text, int32_t) {
  return ILR_cgiWriteValue(alias, server, text);
}

constexpr PpoProtocol ILR_PROTOCOL{refreshIlr, nullptr, nullptr, nullptr, writeIlr, false};
constexpr PpoProtocol ILR_PAGE_PROTOCOL{refreshIlr, nullptr, nullptr, nullptr, writePage, false};

}  // namespace

int ILR_readValues() {
  const char* host = PPO_link().currentServer;
  if (PPO_link().serverLetter == 'x') {
    std::string page = SRVR_pageHooks().pageFile();
    return ILR_readRequest(host, nullptr, page.c_str(), SRVR_detect().ilrMethod, nullptr);
  }
  return ILR_readRequest(host, const_cast<PpoList*>(&PPO_list()), nullptr, 0, nullptr);
}

int ILR_readRequest(const char* host, PpoList* list, const char* cgiPath, int method, IlrItemFn itemFn) {
  ServerDetectState& detect = SRVR_detect();
  if (detect.protocolReady == 0) {
    ILR_getServerInfo(host);
    if (detect.protocolReady == 0) return 0;
  }
  std::string path = cgiPath != nullptr ? cgiPath : detect.ilrCgiPath;
  if (cgiPath == nullptr) method = detect.ilrMethod;
  if (method == 2) {
    if (list == nullptr) return 0;
    int32_t file = RD_open(ILR_READ_FILE, "wb", 1);
    if (!isRamHandle(file)) {
      LOG_error(0, "ILR failed!\n Failed to create temporary file in ramdisk!\n");
      return 0;
    }
    ILR_buildRequest(file, list, list->count);
    RD_closeHandle(file - RD_FILE_HANDLE_BASE);
  }
  return postWithLogin(host, hostOfPath(path.c_str()), method != 3,
                       [&] { return ILR_postRequestFile(host, list, path.c_str(), method, itemFn); });
}

void ILR_writeRequestHead(int32_t file, int32_t itemCount, const char* action) {
  std::string head = "<body><version>1.2</version><client>";
  head += kClient;
  head += "</client><client_ver>";
  head += kClientVersion;
  head += "</client_ver><file_name>";
  head += escaped(toServer(SRVR_pageHooks().pageFile()));
  head += "</file_name><action>";
  head += action != nullptr ? action : "";
  head += "</action><item_list_size>" + std::to_string(itemCount) + "</item_list_size><item_list>";
  put(file, head);
}

void ILR_writeReadItem(const char* name, int32_t file) {
  put(file, "<i><n>" + escaped(toServer((std::string(targetPpoPrefix) + name).c_str())) + "</n></i>");
}

void ILR_writeItem(const char* name, const char* value, int32_t file) {
  std::string item = "<i><n>" + escaped(toServer((std::string(targetPpoPrefix) + name).c_str())) + "</n>";
  if (ilrPendingDelay != 0 && SRVR_detect().ilrDelayEnabled != 0) {
    item += "<delay>" + std::to_string(ilrPendingDelay) + "</delay>";
    ilrPendingDelay = 0;
  }
  // The value is in the server's code page already.
  item += "<v>" + escaped(value != nullptr ? value : "") + "</v></i>";
  put(file, item);
}

void ILR_buildRequest(int32_t file, const PpoList* list, int32_t itemCount) {
  ILR_writeRequestHead(file, itemCount, "Read");
  for (const PpoNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    const PpoEntry* ppo = n->data;
    if (ppo->name[0] == '\0') continue;
    std::string alias = PPO_aliasName(ppo->name);
    ILR_writeReadItem(alias.c_str(), file);
    int count = ppo->elementCount;
    long base;
    if (isAwText(ppo, alias.c_str())) {
      base = numberAfter(alias.c_str(), "AW");
      for (int i = 1; i < count; ++i) ILR_writeReadItem(("AW" + std::to_string(base + i)).c_str(), file);
    } else if (isMdText(ppo, alias.c_str())) {
      if (count == 0) count = const_cast<PpoEntry*>(ppo)->elementCount = 8;
      base = numberAfter(alias.c_str(), "MD");
      for (int i = 1; i < count; ++i) ILR_writeReadItem(("MD" + std::to_string(base + i)).c_str(), file);
    }
  }
  put(file, "</item_list></body>");
}

int ILR_postRequestFile(const char*, PpoList* list, const char* cgiPath, int method, IlrItemFn itemFn) {
  int result;
  if (method == 3) return 1;
  replyContent = ReplyContent{};
  if (method == 2) {
    result = CLHTTP_postRamFile(13, cgiPath, ILR_READ_FILE, contentType(), list, reinterpret_cast<void*>(itemFn));
  } else {
    char* url = CLHTTP_buildUrl(cgiPath);
    result = CLHTTP_get(13, url, 0, list, reinterpret_cast<void*>(itemFn));
    std::free(url);
  }
  // A reply that is no value list (an error status) must count as a failed read.
  if (!answered(result, lastReplyInfo.status)) return 0;
  // So must a 200 without the values asked for: what it did carry is stored, the rest
  // would stand as current.
  const std::string missing = missingValues(list, itemFn);
  if (missing.empty()) {
    readFailureLog.reset();
    // A page's markers need not name every variable of the page: one they leave out
    // for a few reads gets the failed-read mark.
    if (list == nullptr && itemFn == nullptr) PPO_ageUnanswered("ILR", PPO_unansweredReadsAllowed());
    return 1;
  }
  std::string note;
  if (readFailureLog.due(&note)) LOG_print(1, "ILR: Failed to read values: %s%s\n", missing.c_str(), note.c_str());
  return 0;
}

int ILR_parseReply(const char* reply, PpoList* list, IlrItemFn itemFn, void* context) {
  if (reply == nullptr) return 0;
  replyContent.parsed = true;
  // Elements by the grammar of XML: attributes, blanks before a tag's '>'; none inside
  // a comment or a CDATA section. A server that speaks UTF-8 may still declare its
  // reply in an 8-bit encoding: its letters are read as that encoding's.
  std::string plain;
  std::string why;
  if (!XML_plainDocument(reply, &plain, &why, SRVR_detect().ilrUtf8 != 0)) {
    LOG_error(0, "Failed to parse ILR response, %s!\n", why.c_str());
    LOG_print(0, "Received: [%s]\n", LOG_excerpt(reply).c_str());
    return 0;
  }
  const std::string_view text(plain);
  const size_t body = XML_findElement(text, 0, "body");
  if (body == std::string_view::npos) {
    LOG_error(0, "Failed to parse ILR response, <body> is missing in the content!\n");
    LOG_print(0, "Received: [%s]\n", LOG_excerpt(reply).c_str());
    return 0;
  }
  replyContent.body = true;
  size_t p = XML_findElement(text, body, "item_list");
  if (p == std::string_view::npos) return 0;
  replyContent.itemList = true;
  PpoNode* cursor = list != nullptr && itemFn == nullptr ? list->head : nullptr;
  IlrAssembly assembly;
  int count = 0;
  size_t prefixLength = std::strlen(targetPpoPrefix);
  // A name or value element of another namespace than its item's is none of the item's.
  XmlNamespaceWalk valueNamespaces(text);
  XmlNamespaceWalk nameNamespaces(text);
  for (;;) {
    const size_t open = XML_findElement(text, p, "i");
    std::string_view item;
    if (open == std::string_view::npos) break;
    const std::string itemNamespace = valueNamespaces.namespaceAt(open);
    if (!XML_elementContent(text, open, &item, &p)) break;
    const size_t base = static_cast<size_t>(item.data() - text.data());
    size_t n = XML_findElement(item, 0, "n");
    while (n != std::string_view::npos && nameNamespaces.namespaceAt(base + n) != itemNamespace)
      n = XML_findElement(item, n + 1, "n");
    if (n == std::string_view::npos) break;
    std::string_view nameText;
    size_t nameEnd = 0;
    std::string value;
    if (!XML_elementContent(item, n, &nameText, &nameEnd) || !valueOf(text, item, valueNamespaces, itemNamespace, value))
      continue;
    ++replyContent.items;
    std::string name = XML_contentText(nameText);
    if (prefixLength > 0 && name.compare(0, prefixLength, targetPpoPrefix) == 0) name.erase(0, prefixLength);
    const int32_t valueLength = static_cast<int32_t>(value.size());
    if (itemFn != nullptr) {
      itemFn(context, name.c_str(), value.c_str(), valueLength);
      ++count;
      continue;
    }
    PpoEntry* at = cursor != nullptr ? cursor->data : nullptr;
    PpoEntry* stored = storeItem(at, name.c_str(), value.c_str(), &assembly);
    if (stored == nullptr || assembly.more) continue;
    replyContent.stored.insert(stored);
    ++count;
    if (stored == at) cursor = cursor->next;
  }
  return count;
}

int ILR_storeValue(PpoEntry* cursor, const char* name, const char* value, IlrAssembly* assembly) {
  IlrAssembly none;
  return storeItem(cursor, name, value, assembly != nullptr ? assembly : &none) != nullptr ? 1 : 0;
}

namespace {

// One word of the text being assembled: index `index` of `size` bytes at `bytes`
// (lowest byte first). The text goes into the value when its last missing word came.
int takeWord(IlrAssembly* assembly, long index, int size, const char* name, const char* value, bool md) {
  PpoEntry* ppo = assembly->ppo;
  const size_t count = ppo->elementCount;
  if (assembly->came.size() != count) {
    assembly->came.assign(count, false);
    assembly->badWords.assign(count, std::string());
    assembly->bytes.assign(PPO_VALUE_SIZE, '\0');
  }
  const size_t at = static_cast<size_t>(index);
  uint32_t word = 0;
  assembly->badWords[at] = CL_readTextWord(value, 8 * size, &word) ? std::string() : std::string(name) + "=" + value;
  for (int i = 0; i < size; ++i) assembly->bytes[size * at + static_cast<size_t>(i)] = static_cast<char>((word >> (8 * i)) & 0xFF);
  assembly->came[at] = true;
  assembly->lastIndex = static_cast<int32_t>(index);
  // The text is settled by its words from the first on up to the one that holds its
  // end, or by all of them; the words after its end need not come.
  size_t settled = 0;
  bool done = false;
  for (; settled < count && assembly->came[settled]; ++settled) {
    const size_t from = static_cast<size_t>(size) * settled;
    if (assembly->bytes.find('\0', from) < from + static_cast<size_t>(size)) {
      done = true;
      ++settled;
      break;
    }
  }
  done = done || settled == count;
  assembly->more = !done;
  if (!done) return 1;
  const auto bad = std::find_if(assembly->badWords.begin(), assembly->badWords.begin() + static_cast<long>(settled),
                                [](const std::string& w) { return !w.empty(); });
  if (bad != assembly->badWords.begin() + static_cast<long>(settled)) {
    if (PPO_markFailed(ppo))
      LOG_print(1, "ILR: a word of PPO \"%s\" holds no number (%s): not available\n", LOG_excerpt(ppo->name).c_str(),
                LOG_excerpt(*bad).c_str());
  } else {
    const std::string text = md ? fromServer(assembly->bytes.c_str()) : std::string(assembly->bytes.c_str());
    STR_copy(ppo->value, text.c_str(), PPO_VALUE_SIZE);
    PPO_takeReadValue(ppo);
  }
  *assembly = IlrAssembly{};
  return 1;
}

}  // namespace

int ILR_storeAwElement(const char* value, const char* name, IlrAssembly* assembly) {
  PpoEntry* ppo = assembly->ppo;
  if (ppo == nullptr) return 0;
  long index = numberAfter(name, "AW") - numberAfter(PPO_aliasName(ppo->name), "AW");
  if (index < 0 || index >= ppo->elementCount || 2 * index + 2 >= PPO_VALUE_SIZE) {
    endAssembly(assembly);
    return 0;
  }
  return takeWord(assembly, index, 2, name, value, false);
}

int ILR_storeMdElement(const char* name, const char* value, IlrAssembly* assembly) {
  PpoEntry* ppo = assembly->ppo;
  unsigned long number = 0;
  const char* md = ppo != nullptr ? std::strstr(name, "MD") : nullptr;
  if (md == nullptr || !readUnsigned(md + 2, &number)) {
    endAssembly(assembly);
    return 0;
  }
  long index = static_cast<long>(number) - numberAfter(PPO_aliasName(ppo->name), "MD");
  if (index < 0 || index >= ppo->elementCount || 4 * index + 4 >= PPO_VALUE_SIZE) {
    endAssembly(assembly);
    return 0;
  }
  return takeWord(assembly, index, 4, name, value, true);
}

int ILR_writeValues(const char* name, const char* host, const char* value, PpoEntry* ppo) {
  if (value == nullptr) value = "";
  // A text its words cannot hold is refused: a cut one would be another text.
  int32_t room = -1;
  if (isAwText(ppo, name))
    room = 2 * ppo->elementCount;
  else if (isMdText(ppo, name))
    room = std::min(4 * ppo->elementCount, kMdTextSize - 1);
  if (room >= 0 && std::strlen(value) > static_cast<size_t>(room)) return PPO_refuseTooLong(name, room);
  ServerDetectState& detect = SRVR_detect();
  int32_t file = RD_open(ILR_WRITE_FILE, "wb", 1);
  if (!isRamHandle(file)) return 0;
  const char* target = detect.ilrCgiPath;
  if (detect.ilrVersion >= 0x201 && detect.ilrVersion <= 0x24F)
    target = "cgi-bin/ILRWriteValues.exe";
  else if (detect.ilrVersion >= 0x301 && detect.ilrVersion <= 0x34F)
    target = "cgi-bin/ILRWriteValues.cgi";
  ILR_writeRequestHead(file, 1, "Write");
  if (isAwText(ppo, name)) {
    long base = numberAfter(name, "AW");
    size_t length = std::strlen(value);
    for (int i = 0; i < ppo->elementCount; ++i) {
      auto low = static_cast<unsigned char>(static_cast<size_t>(2 * i) < length ? value[2 * i] : 0);
      auto high = static_cast<unsigned char>(low != 0 && static_cast<size_t>(2 * i + 1) < length ? value[2 * i + 1] : 0);
      ILR_writeItem(("AW" + std::to_string(base + i)).c_str(), std::to_string(low | (high << 8)).c_str(), file);
      if (low == 0 || high == 0) break;
    }
  } else if (isMdText(ppo, name)) {
    long base = numberAfter(name, "MD");
    char text[kMdTextSize] = {};
    STR_copy(text, value, sizeof text);
    bool ended = false;
    for (int i = 0; i < ppo->elementCount; ++i) {
      uint32_t word = 0;
      for (int b = 0; b < 4 && !ended; ++b) {
        size_t at = static_cast<size_t>(4 * i + b);
        auto c = static_cast<unsigned char>(at < sizeof text ? text[at] : 0);
        if (c == 0) ended = true;
        word |= static_cast<uint32_t>(c) << (8 * b);
      }
      ILR_writeItem(("MD" + std::to_string(base + i)).c_str(), std::to_string(word).c_str(), file);
    }
  } else {
    ILR_writeItem(name, value, file);
  }
  put(file, "</item_list></body>");
  RD_closeHandle(file - RD_FILE_HANDLE_BASE);
  int result = postWithLogin(host, hostOfPath(target), true, [&] {
    writeStatus = 0;
    return CLHTTP_postRamFile(14, target, ILR_WRITE_FILE, contentType(), nullptr, nullptr);
  });
  // The written value (a password too) stays in no file once it was sent.
  RD_deleteFile(ILR_WRITE_FILE);
  // Sent is not done: the server must also have taken it.
  return answered(result, writeStatus) ? 1 : 0;
}

int ILR_cgiWriteValue(const char* name, const char*, const char* value) {
  // The name goes whole (a cut one names another variable); the length check below
  // refuses a request too long to send.
  std::string serverName = toServer(name != nullptr ? name : "");
  if (value == nullptr) value = "";
  std::string page = SRVR_pageHooks().pageFile();
  int nameLength = ILR_urlEncode(nullptr, serverName.c_str());
  int valueLength = ILR_urlEncode(nullptr, value);
  if (nameLength + valueLength + static_cast<int>(page.size()) + 14 >= kRequestLimit) {
    LOG_error(0, "Error: The request is too long to write on variable [%s]\n", name != nullptr ? name : "");
    return 0;
  }
  std::string query = page + "?";
  std::string encoded(static_cast<size_t>(std::max(nameLength, valueLength)) + 1, '\0');
  ILR_urlEncode(encoded.data(), serverName.c_str());
  query += encoded.c_str();
  query += "=";
  ILR_urlEncode(encoded.data(), value);
  query += encoded.c_str();
  query += "&" + std::to_string(randomNumbers() % 32768);
  char* url = CLHTTP_buildUrl(query.c_str());
  int result = CLHTTP_get(20, url, 0, nullptr, nullptr);
  std::free(url);
  return answered(result, lastReplyInfo.status) ? 1 : 0;
}

int ILR_urlEncode(char* destination, const char* text) {
  static constexpr std::string_view kEscaped = "%\"#&'+=?/\\;<>`{|}[]";
  int length = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : ""); *p != 0; ++p) {
    unsigned char c = *p;
    if (c == ' ') {
      if (destination != nullptr) destination[length] = '+';
      ++length;
    } else if (c < 32 || c >= 128 || kEscaped.find(static_cast<char>(c)) != std::string_view::npos) {
      if (destination != nullptr) std::snprintf(destination + length, 4, "%%%2.2x", c);
      length += 3;
    } else {
      if (destination != nullptr) destination[length] = static_cast<char>(c);
      ++length;
    }
  }
  if (destination != nullptr) destination[length] = '\0';
  return length;
}

int ILR_onStatusReply(HttpRequest*, HttpReply* reply) {
  writeStatus = reply != nullptr ? reply->status : 0;
  return 0;
}

int32_t ILR_statusReply() { return writeStatus; }
void ILR_clearStatusReply() { writeStatus = 0; }

bool ILR_delayNextWrite(int32_t ms) {
  int32_t state = PPO_link().controllerType;
  if (SRVR_detect().ilrDelayEnabled == 0 || (state != 10 && state != 20)) return false;
  ilrPendingDelay += ms;
  return true;
}

void ILR_registerProtocols() {
  PPO_setProtocol(10, &ILR_PROTOCOL);
  PPO_setProtocol(20, &ILR_PAGE_PROTOCOL);
  ClTransport& t = CL_transport();
  t.ilrParseReply = [](const char* body, void* context, void* itemFn) {
    return ILR_parseReply(body, static_cast<PpoList*>(context), reinterpret_cast<IlrItemFn>(itemFn), context);
  };
  t.ppoCounter = PPO_count;
}

void ILR_reset() {
  ilrPendingDelay = 0;
  writeStatus = 0;
  replyContent = ReplyContent{};
  readFailureLog.reset();
}
