// The "LV_CDS_" system commands of converted V2 pages: login, directory listing,
// receipts, watch lists and write access, and how the controller's answers to
// them are applied.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsv2_protocol.h"
#include "codesys/cdsv2_receipts.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "page/view_state.h"

namespace {

// "$BS64_filename" holds at most this many characters.
constexpr size_t kWatchNameMax = 63;
constexpr size_t kWatchLineSize = 8192;

void forEachItem(const CdsReceipt* receipt, void (*visit)(const CdsReceiptItem* item, int32_t index, void* context),
                 void* context) {
  int32_t index = 0;
  for (const ListNode* node = receipt->items.count > 0 ? receipt->items.head : nullptr; node != nullptr;
       node = node->next)
    visit(static_cast<const CdsReceiptItem*>(node->data), index++, context);
}

const char* addressOf(const CdsReceiptItem* item) {
  return item->symbol->address != nullptr ? item->symbol->address : item->symbol->name;
}

int32_t login(std::string& body) {
  const char* typedUser = CO_getValue("currentusername");
  char* password = CO_getValue("currentpassword");
  std::string user = typedUser != nullptr ? typedUser : "";
  const size_t length = password != nullptr ? std::strlen(password) : 0;
  // Both go in the controller's code page, as its user list holds them.
  std::string secret(password != nullptr ? password : "");
  const bool sendable = PPO_toServerText(user) && PPO_toServerText(secret);
  if (sendable) {
    // Room for every bar doubled: the body never moves, so no copy of the password is left behind.
    body.reserve(8 + 2 * (user.size() + secret.size()));
    body = "|5|";
    CODESYS_writeEscapedValue(body, user.c_str());
    CODESYS_writeEscapedValue(body, secret.c_str());
  } else {
    LOG_error(0, "CDS: Login not sent: the user name or password holds characters the controller's code page "
                 "cannot hold\n");
  }
  // The password lives on only in the request, which the caller wipes once sent.
  secret.resize(secret.capacity());
  explicit_bzero(secret.data(), secret.size());
  if (password != nullptr) explicit_bzero(password, length);
  CO_setValue("currentpassword", "");
  return sendable ? CDS_REQ_LOGIN : -1;
}

int32_t receipt(const char* value, std::string& body) {
  const bool write = value != nullptr && std::strcmp(value, "WRITERECEIPT") == 0;
  const bool read = value != nullptr && std::strcmp(value, "READRECEIPT") == 0;
  if (!write && !read) return 0;
  const CdsReceipt* current = CODESYS_findReceipt();
  if (current == nullptr) return 0;
  if (write) {
    CODESYS_writeWriteHeader(body, current->itemCount);
    forEachItem(
        current,
        [](const CdsReceiptItem* item, int32_t index, void* out) {
          auto& text = *static_cast<std::string*>(out);
          CODESYS_writeVariableAddress(text, index, addressOf(item));
          CODESYS_writeEscapedValue(text, item->value);
        },
        &body);
    return CDS_REQ_NO_REPLY;
  }
  CODESYS_writeReadHeader(body, current->itemCount);
  forEachItem(
      current,
      [](const CdsReceiptItem* item, int32_t index, void* out) {
        CODESYS_writeVariableAddress(*static_cast<std::string*>(out), index, addressOf(item));
      },
      &body);
  return CDS_REQ_READ_RECEIPT;
}

// The watch file's name from "$BS64_filename", ".wtc" added; false (logged when
// refused) when there is none or it is no plain file name.
bool watchFileName(std::string& name) {
  const char* stored = CO_getValue("$BS64_filename");
  name = stored != nullptr ? stored : "";
  if (name.empty()) return false;
  // Operator-typed: a name in the controller's folder, never a path (nor a field break).
  if (name.find_first_of("|:") != std::string::npos) {
    LOG_print(0, "CoDeSys: refused file name '%s'\n", LOG_excerpt(name).c_str());
    return false;
  }
  if (!CDSCONV_isSafeFileName(name.c_str())) return false;
  if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".wtc") == 0) return true;
  if (name.size() + 4 > kWatchNameMax) {
    LOG_print(0, "CoDeSys: watch list name too long for \".wtc\": %s\n", name.c_str());
    return false;
  }
  name += ".wtc";
  CO_setValue("$BS64_filename", name.c_str());
  return true;
}

const TcrEntry* watchSymbol(const char* name) {
  if (const TcrEntry* entry = TCR_findByName(name)) return entry;
  // The converter keeps symbol names as it reads them from the controller's files.
  char normal[kWatchLineSize];
  STR_copy(normal, name, sizeof normal);
  CDSCONV_lowerVariableName(normal);
  CDSCONV_stripLeadingDot(normal);
  return TCR_findByName(normal);
}

void loadWatch(const std::string& name) {
  FileHandle handle = FS_open(name.c_str(), "r");
  if (handle <= 0) {
    LOG_print(0, "CoDeSys: watch list not found: %s\n", name.c_str());
    return;
  }
  char line[kWatchLineSize];
  for (int32_t end = 0; end == 0;) {
    int32_t length = readln(line, sizeof line, handle, &end);
    if (length <= 0) continue;
    line[length - 1] = '\0';  // the ';' that ends each entry
    char* assign = std::strstr(line, ":=");
    if (assign == nullptr) continue;
    *assign = '\0';
    const char* value = assign + 2;
    const TcrEntry* symbol = watchSymbol(line);
    if (symbol == nullptr) continue;
    if (strcasecmp(value, "true") == 0) value = "1";
    if (strcasecmp(value, "false") == 0) value = "0";
    VAL_assign(value, symbol->name, VAL_PPO);
  }
  FS_closeDiscard(handle);
}

int32_t watch(const char* value, std::string& body) {
  const bool load = value != nullptr && std::strcmp(value, "LOADWATCH") == 0;
  const bool save = value != nullptr && std::strcmp(value, "SAVEWATCH") == 0;
  if (!load && !save) return 0;
  std::string name;
  if (!watchFileName(name)) return 0;
  if (load) {
    loadWatch(name);
    return 0;
  }
  const CdsReceipt* current = CODESYS_findReceipt();
  if (current == nullptr) return 0;
  body = "|3|" + name + "|";
  forEachItem(
      current,
      [](const CdsReceiptItem* item, int32_t, void* out) {
        auto& text = *static_cast<std::string*>(out);
        text += item->symbol->name;
        text += ":=";
        text += item->value;
        text += ";\n";
      },
      &body);
  return CDS_REQ_NO_REPLY;
}

int32_t writeAccess(const char* value, std::string& body) {
  const CdsSession* session = CDSCONV_session();
  body = "|d|";
  body += value != nullptr ? value : "";
  body += '|';
  body += std::to_string(session != nullptr ? session->clientId : -1);
  body += '|';
  return CDS_REQ_NO_REPLY;
}

// The login answer "|true|ID|LEVEL|PAGE|".
void applyLogin(const char* reply) {
  if (std::strncmp(reply, "|true|", 6) != 0) return;
  std::string fields[3];
  const char* p = reply + 6;
  for (std::string& field : fields) {
    const char* bar = std::strchr(p, '|');
    if (bar == nullptr && *p == '\0') return;
    const size_t n = bar != nullptr ? static_cast<size_t>(bar - p) : std::strlen(p);
    field.assign(p, n);
    p = bar != nullptr ? bar + 1 : p + n;
  }
  fields[0].resize(std::min<size_t>(fields[0].size(), 31));
  fields[1].resize(std::min<size_t>(fields[1].size(), 31));
  VM_pageCommand(fields[2].c_str());
  if (const TcrEntry* id = TCR_findByName("currentuserid")) VAL_assign(fields[0].c_str(), id->name, VAL_PPO);
  if (const TcrEntry* level = TCR_findByName("currentuserlevel")) VAL_assign(fields[1].c_str(), level->name, VAL_PPO);
}

// Each non-empty field of the listing becomes one line of the RAM file; a line
// break inside a field parts it too, so that no entry spans lines.
void applyListing(const char* file, const char* reply) {
  if (file == nullptr || file[0] == '\0') return;
  const int32_t handle = RD_open(file, "w", 1);
  if (handle < RD_FILE_HANDLE_BASE) return;
  const int32_t ram = handle - RD_FILE_HANDLE_BASE;
  for (const char* p = reply; *p != '\0';) {
    const size_t n = std::strcspn(p, "|\r\n");
    if (n > 0) {
      RD_write(ram, p, static_cast<int32_t>(n));
      RD_putc(ram, '\n');
    }
    p += n;
    if (*p != '\0') ++p;
  }
  RD_closeHandle(ram);
}

int32_t applyReceipt(const char* reply, int32_t running) {
  CdsReceipt* current = CODESYS_findReceipt();
  if (current == nullptr) return running;
  // A reply without one value per item would put values into other items: none is taken.
  const char* p = CODESYS_valuesOf(reply, current->itemCount, current->itemCount);
  if (p == nullptr) return -1;
  char field[424];
  for (ListNode* node = current->items.count > 0 ? current->items.head : nullptr; node != nullptr && *p != '\0';
       node = node->next) {
    auto* item = static_cast<CdsReceiptItem*>(node->data);
    p = CODESYS_readReplyField(p);
    STR_copy(field, CODESYS_replyField(), sizeof field);
    CDSCONV_onSystemVariableRead(item->symbol->name, field, sizeof field);
    STR_copy(item->value, field, sizeof item->value);
    ++running;
  }
  return running;
}

}  // namespace

int32_t CODESYS_runSystemCommand(const char* command, const char* value, std::string& body) {
  body.clear();
  if (command == nullptr) return 0;
  if (std::strcmp(command, "LV_CDS_login") == 0) return login(body);
  if (std::strcmp(command, "LV_CDS_dirlisting") == 0) {
    body = "|2|";
    return CDS_REQ_LISTING;
  }
  if (std::strcmp(command, "LV_CDS_receipt") == 0) return receipt(value, body);
  if (std::strcmp(command, "LV_CDS_watch") == 0) return watch(value, body);
  if (std::strcmp(command, "LV_CDS_writeaccess") == 0) return writeAccess(value, body);
  return 0;
}

int32_t CODESYS_applyCommandReply(const char* name, const char* reply, int32_t running, int mode) {
  if (reply == nullptr) return running;
  switch (mode) {
    case 2:
      applyLogin(reply);
      return running;
    case 3:
      applyListing(name, reply);
      return running;
    case 4:
      return applyReceipt(reply, running);
    default:
      return running;
  }
}
