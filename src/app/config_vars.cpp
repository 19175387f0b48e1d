/*
 * Keeps a linked list of named text variables, loads it from a line-based configuration file and
 * saves it there. A write goes first to writeSpecial, which acts on certain keys, and otherwise
 * into the list; a read tries the computed values first and then the list. The functions share one
 * state object, whose loadPhase decides whether a changed value counts as a modification. Writing
 * Save or Reload only leaves a request, which CFG_serviceConfigRequests carries out, while
 * CFG_tickStartCounter counts down to opening the start page.
 */
#include "app/config_vars.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "app/app_main.h"
#include "app/settings.h"
#include "app/station_list.h"
#include "app/store_hooks.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "core/wnum_text.h"
#include "platform/os_network.h"

namespace {

// loadPhase governs the rest: with CFG_LIST_NONE lookups find nothing and files are not loaded,
// with CFG_LIST_LOADING values are stored without counting as changes, and with CFG_LIST_LOADED a
// differing value can mark the file as modified.
struct ConfigVarState {
  NameValueList list{};
  uint8_t loadPhase = CFG_LIST_NONE;
  // The Configuration dialog on the window thread stops the count-down.
  std::atomic<int32_t> configReady{0};
  // Counts only while positive; -10 and 0 both mean that no start is due.
  std::atomic<int32_t> configCounter{0};
  int32_t saveRequest = 0;
  // The last save met the file held by another process.
  bool saveHeld = false;
  int32_t reloadRequest = 0;
  int32_t configError = 0;
  uint8_t configModified = 0;
  // Set with configModified when the changed name begins with LV_Config.Eth; cleared once the
  // network settings have been looked at.
  uint8_t ethChanged = 0;
  // While non-zero, a written user name or password also goes into cfg. A load ends by clearing
  // it, so later writes reach the list alone until Ready is written as 1 or Save above 1.
  int32_t credentialSync = 1;
  // Stays 1 until the first CFG_loadConfigVariables call is over, so Eth.BootApply counts for that
  // load only.
  int32_t bootApply = 1;
  int32_t startTimeout = 10;
  // Read by the window thread (Home, Refresh).
  std::atomic<int32_t> isFirstPage{0};
  // A configuration file's line is being written (only a file sets the start script).
  bool fromFile = false;
  // Protected passwords this user's key cannot read, by lower-case key: written
  // back as they were while the variable stays empty.
  std::map<std::string, std::string> unreadable;
  // Files the last load of each found but could not read whole: kept aside before a
  // save replaces them.
  std::set<std::string> unreadFiles;
  // One buffer for all computed reads: the next one overwrites the text of the last.
  char computed[CFG_COMPUTED_SIZE] = "";
};

ConfigVarState state;

// The key behind the ten-character prefix.
const char* keyOf(const char* name) {
  // The prefix is skipped without being compared, so LV_Config.Save and LV_Config_Save both give
  // Save. A shorter name gives the empty key, pointing at its own terminator.
  size_t length = std::strlen(name);
  return length >= static_cast<size_t>(CFG_PREFIX_LENGTH) ? name + CFG_PREFIX_LENGTH : name + length;
}

bool isKey(const char* key, const char* wanted) { return strcasecmp(key, wanted) == 0; }

bool startsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isPasswordKey(const char* key) {
  return isKey(key, "WWW_pass") || isKey(key, "Proxy_pass") || isKey(key, "S7_pass");
}

std::string lowerKey(const char* name) {
  std::string key = keyOf(name);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// A decimal number at the start of the text (as the C runtime's sscanf "%d").
bool readInt(const char* text, int32_t* value) { return WNUM_scanInt32(text, value) == 1; }

int32_t intOf(const char* text) { return WNUM_atol(text); }

// Cuts to size - 1 bytes and always terminates. The size must be at least 1, since size - 1 would
// wrap around at 0.
void copyCut(char* destination, const char* text, size_t size) {
  size_t n = strnlen(text, size - 1);
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

// A computed value: the number or the text in the shared buffer; answers 1.
int32_t computedNumber(long long value) {
  std::snprintf(state.computed, sizeof state.computed, "%lld", value);
  return 1;
}
int32_t computedText(const char* value) {
  copyCut(state.computed, value != nullptr ? value : "", sizeof state.computed);
  return 1;
}

// Stores the text into the record (found or created with its capacity). A value is
// one line of the file: the text ends at a line break, so that a page cannot add
// lines (and with them other variables) to the file.
NameValue* storeValue(const char* name, const char* text) {
  // The record's buffer must have the capacity that CFG_configValueCapacity gives for the name,
  // because the copy below relies on that figure and not on the record.
  NameValue* record = CFG_findConfigVariable(name);
  const int32_t capacity = CFG_configValueCapacity(name);
  std::string line(text, std::strcspn(text, "\r\n"));
  if (record == nullptr) return CFG_addConfigVariable(name, line.c_str(), capacity);
  // Only the part that fits is compared. With capacity 32, a 40-byte text whose first 31 bytes
  // equal the stored value is no change, as the cut copy would be the same.
  if (state.loadPhase == CFG_LIST_LOADED && std::strncmp(record->value, line.c_str(), capacity - 1) != 0)
    CFG_markConfigModified(name);
  copyCut(record->value, line.c_str(), static_cast<size_t>(capacity));
  return record;
}

// The number a stored variable holds (0 when missing).
int32_t recordInt(const char* name) {
  NameValue* record = CFG_findConfigVariable(name);
  return record != nullptr ? intOf(record->value) : 0;
}

// With the list loaded the page is rescaled at once; during a load the scale is only handed over
// through setPageScale.
void applyScale(float scale) {
  cfg.scaleMode = scale;
  AppStoreHooks& hooks = APP_storeHooks();
  if (state.loadPhase == CFG_LIST_LOADED)
    hooks.rescalePage(scale);
  else if (state.loadPhase == CFG_LIST_LOADING && scale >= 0.0f)
    hooks.setPageScale(scale);
}

// A page may load a configuration file of the application folder by its plain name.
bool isPlainFileName(const char* name) {
  // Either kind of slash, a colon or a dot name is refused, so the name cannot lead out of the
  // folder: "line2.cfg" passes, "../line2.cfg" does not.
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

void loadNamedFile(const char* name) {
  // Without this a file that names itself would load itself again without end.
  if (state.fromFile) {
    LOG_print(1, "Error: LV_Config_LoadFile inside a configuration file is ignored: %s\n", name);
    return;
  }
  if (!isPlainFileName(name)) {
    LOG_print(1, "Error: LV_Config_LoadFile takes a file name of the application folder: %s\n", name);
    return;
  }
  CFG_loadConfigFile(name);
}

void setCredential(char* field, size_t size, const char* text) { copyCut(field, text, size); }

// The variables with their own behaviour; 1 when the key was one of them.
int32_t writeSpecial(const char* name, const char* key, const char* text) {
  AppStoreHooks& hooks = APP_storeHooks();
  if (isKey(key, "Ready")) {
    int32_t ready = intOf(text);
    state.configReady = ready;
    // Each write of Ready restarts the count-down from Start.Timeout. A timeout of 0 gives -10,
    // which CFG_tickStartCounter takes as stopped, so the page then waits for the operator.
    state.configCounter = state.startTimeout != 0 ? state.startTimeout : -10;
    if (ready == 1) state.credentialSync = 1;
    return 1;
  }
  if (isKey(key, "Counter")) {
    state.configCounter = intOf(text);
    return 1;
  }
  if (isKey(key, "Save")) {
    state.saveRequest = intOf(text);
    // 1 saves only what has been marked as modified; 2 or more sets the mark itself, so that the
    // file is written even without a change.
    if (state.saveRequest > 1) {
      state.configModified = 1;
      state.credentialSync = 1;
    }
    return 1;
  }
  if (isKey(key, "Reload")) {
    state.reloadRequest = intOf(text);
    return 1;
  }
  if (isKey(key, "Error")) {
    state.configError = intOf(text);
    return 1;
  }
  // Read-only variables: the write counts as handled, otherwise storeValue would create records
  // for them that a save writes to the file.
  if (isKey(key, "Modified") || isKey(key, "Eth.Name") || isKey(key, "Eth.Desc") || isKey(key, "Eth.MAC")) return 1;
  if (isKey(key, "IsFirstPage")) {
    int32_t first = intOf(text);
    state.isFirstPage = first;
    // A non-zero value also empties the twenty store values _NOINITSESSCO_0 to _NOINITSESSCO_19.
    if (first != 0) {
      char slot[32];
      for (int i = 0; i < 20; ++i) {
        std::snprintf(slot, sizeof slot, "_NOINITSESSCO_%d", i);
        hooks.writeValue(slot, "");
      }
      cfg.s7LoggedIn = 0;
    }
    return 1;
  }
  if (isKey(key, "LoadFile")) {
    loadNamedFile(text);
    return 1;
  }
  if (isKey(key, "Eth.Apply")) {
    // The text is not looked at: writing any value applies the addresses.
    CFG_applyIpSettings();
    return 1;
  }
  if (isKey(key, "Eth.RefreshTimeSec")) {
    OS_setNetworkRefreshPeriod(intOf(text));
    return 1;
  }
  if (isKey(key, "Eth.WriteToFile")) {
    LOG_print(1, "Error: LV_Config_Eth.WriteToFile not supported\n");
    return 1;
  }
  if (isKey(key, "Start.Timeout")) {
    int32_t seconds = 0;
    // A negative or unreadable number changes neither the timeout nor the record, so the two stay
    // in step.
    if (readInt(text, &seconds) && seconds >= 0) {
      state.startTimeout = seconds;
      storeValue(name, text);
    }
    return 1;
  }
  if (isKey(key, "ReturnToConfigInSec")) {
    int32_t seconds = 0;
    if (readInt(text, &seconds) && seconds >= 0) cfg.return_to_config_page_sec = seconds;
    // The record holds the text for the next save, whereas reads of this key are answered from
    // cfg.
    storeValue(name, text);
    return 1;
  }
  if (isKey(key, "StartScriptOnLongPress")) {
    // The script starts a program: pages may not set it, the file alone does.
    if (!state.fromFile) {
      LOG_print(1, "Error: LV_Config.StartScriptOnLongPress is set by the configuration file only\n");
      return 1;
    }
    NameValue* record = storeValue(name, text);
    // Taken from the record because storeValue has already cut the text at a line break and at the
    // capacity.
    copyCut(cfg.longPressScript, record != nullptr ? record->value : text, sizeof cfg.longPressScript);
    return 1;
  }
  if (isKey(key, "CheckForUpdateMin")) {
    int32_t minutes = 0;
    // The file holds minutes and cfg seconds: 5 becomes 300, and CFG_getComputedConfigValue
    // divides by 60 to give 5 again.
    if (readInt(text, &minutes) && minutes >= 0) cfg.check_for_update = static_cast<uint32_t>(minutes) * 60u;
    storeValue(name, text);
    return 1;
  }
  if (isKey(key, "LCD.Brightness")) {
    char number[16];
    // The store gets the bare number, while the record keeps the text as it was written.
    std::snprintf(number, sizeof number, "%d", intOf(text));
    hooks.writeValue("LV_Brightness", number);
    storeValue(name, text);
    return 1;
  }
  if (isKey(key, "BackgroundColor")) {
    storeValue(name, text);
    uint32_t colour = 0;
    uint8_t alpha = 0;
    // A text that is no colour empties cfg.bg_color and leaves cfg.bgColorValue as it was; the
    // record has the text in both cases.
    if (CFG_hooks().parseColor(text, &colour, &alpha) == 1) {
      cfg.bgColorValue = colour;
      copyCut(cfg.bg_color, text, sizeof cfg.bg_color);
    } else {
      cfg.bg_color[0] = '\0';
    }
    hooks.requestFullRedraw();
    return 1;
  }
  if (isKey(key, "AutoScaleEn")) {
    storeValue(name, text);
    float scale = 1.0f;
    // 1 selects scale 0 and moves kiosk 6 to 5 and view_alignment 0 to 4; other values give scale
    // 1 and leave both settings alone.
    if (intOf(text) == 1) {
      if (cfg.kiosk == 6) cfg.kiosk = 5;
      if (cfg.view_alignment == 0) cfg.view_alignment = 4;
      scale = 0.0f;
    }
    applyScale(scale);
    return 1;
  }
  if (isKey(key, "ScaleFactor") || isKey(key, "AutoScale")) {
    storeValue(name, text);
    float scale = 0.0f;
    WNUM_scanFloat(text, &scale);
    // Unlike AutoScaleEn this sets cfg.scaleMode without calling a page hook. A scale of -1
    // changes only kiosk 6, a scale of 0 also view_alignment 0.
    cfg.scaleMode = scale;
    if (scale <= 0.0f && cfg.kiosk == 6) cfg.kiosk = 5;
    if (scale == 0.0f && cfg.view_alignment == 0) cfg.view_alignment = 4;
    return 1;
  }
  struct Credential {
    const char* key;
    char* field;
  };
  const Credential credentials[] = {{"WWW_user", cfg.http_user},
                                    {"WWW_pass", cfg.http_pass},
                                    {"Proxy_user", cfg.proxy_user},
                                    {"Proxy_pass", cfg.proxy_pass}};
  for (const Credential& c : credentials) {
    if (!isKey(key, c.key)) continue;
    storeValue(name, text);
    // The size of cfg.http_user serves all four fields, so they must be equally large. With
    // credentialSync at 0 the new value stays in the list and cfg goes on with the old one.
    if (state.credentialSync != 0) setCredential(c.field, sizeof cfg.http_user, text);
    return 1;
  }
  if (isKey(key, "Eth.Iface")) {
    storeValue(name, text);
    // During a load this is left out, since it would put the adapter's addresses over those the
    // file has already given.
    if (state.loadPhase == CFG_LIST_LOADED) {
      int32_t adapter = intOf(text);
      // networkInfo has to be filled first: CFG_readAdapterSettings copies the addresses from
      // there into the list.
      OS_readAdapterInfo(networkInfo, adapter);
      CFG_readAdapterSettings();
      if (adapter != networkInfo.configuredIface) {
        OS_requestNetworkRead();
        OS_setConfiguredIface(adapter);
      }
    }
    return 1;
  }
  // 0 makes CFG_writeConfigVariable store the text as an ordinary variable.
  return 0;
}

// Heap 2 text copy; null when exhausted.
char* heapText(const char* text, size_t size) {
  auto* copy = static_cast<char*>(MU_allocHeap2(size));
  if (copy != nullptr) copyCut(copy, text, size);
  return copy;
}

// Gives the value as it goes into the file. Ordinary values pass unchanged and passwords are
// protected. An empty password whose protected text could not be read yields that text again, so a
// save by another user does not lose it. When protecting fails, sealed turns false and
// CFG_saveConfigFile writes nothing at all.
std::string protectedLine(const NameValue& record, bool* sealed) {
  const char* value = record.value;
  if (!isPasswordKey(keyOf(record.name))) return value;
  if (value[0] == '\0') {
    auto kept = state.unreadable.find(lowerKey(record.name));
    return kept != state.unreadable.end() ? kept->second : "";
  }
  std::string sealedValue = SEC_protect(value);
  if (sealedValue.empty()) *sealed = false;
  return sealedValue;
}

// A list that does not exist is loaded first when no file is configured (the
// default file then); otherwise there is nothing to answer.
bool listExists() {
  if (state.loadPhase != CFG_LIST_NONE) return true;
  if (cfg.config_file[0] != '\0') return false;
  copyCut(cfg.config_file, CFG_DEFAULT_FILE, sizeof cfg.config_file);
  // The phase becomes CFG_LIST_LOADED even if the default file cannot be read; the list then holds
  // the initial variables.
  CFG_loadConfigVariables();
  return state.loadPhase != CFG_LIST_NONE;
}

// Loading and saving both ask here, so a file is read with the separator it was written with:
// "a.CSV" takes ';', "a.cfg" takes '='.
char separatorFor(const char* path) {
  size_t length = std::strlen(path);
  return length >= 4 && strcasecmp(path + length - 4, ".csv") == 0 ? ';' : '=';
}

}  // namespace

// ---------------------------------------------------------------- records

int32_t CFG_configValueCapacity(const char* name) {
  // Capacities include the terminator, so 32 leaves room for 31 bytes; storeValue cuts what is
  // longer.
  const char* key = keyOf(name);
  if (isKey(key, "Start.URL") || isKey(key, "StartScriptOnLongPress")) return 256;
  if (isKey(key, "WWW_user") || isKey(key, "WWW_pass") || isKey(key, "Proxy_user") || isKey(key, "Proxy_pass"))
    return 40;
  return 32;
}

NameValue* CFG_findConfigVariable(const char* name) {
  if (name == nullptr || state.loadPhase == CFG_LIST_NONE) return nullptr;
  const char* key = keyOf(name);
  for (NameValueNode* node = state.list.first; node != nullptr; node = node->next) {
    // Only keys are compared, so LV_Config_Start.URL finds the record named LV_Config.Start.URL.
    auto* record = static_cast<NameValue*>(node->data);
    if (isKey(keyOf(record->name), key)) return record;
  }
  return nullptr;
}

// Appends without looking for an existing record, so the caller must search first: a second record
// with the same key would never be found, as the search stops at the first. Appending also keeps
// the saved lines in the order of creation.
NameValue* CFG_addConfigVariable(const char* name, const char* text, int32_t capacity) {
  if (name == nullptr || capacity < 1) return nullptr;
  auto* node = static_cast<NameValueNode*>(MU_allocHeap2(sizeof(NameValueNode)));
  auto* record = static_cast<NameValue*>(MU_allocHeap2(sizeof(NameValue)));
  char* nameCopy = heapText(name, std::strlen(name) + 1);
  // Takes the whole capacity, not just the length of the text, so that later values can be written
  // in place.
  char* value = heapText(text != nullptr ? text : "", static_cast<size_t>(capacity));
  // Nothing is linked before all four blocks exist, so a full heap leaves the list as it was.
  if (node == nullptr || record == nullptr || nameCopy == nullptr || value == nullptr) return nullptr;
  record->name = nameCopy;
  record->value = value;
  node->data = record;
  node->next = nullptr;
  if (state.list.last != nullptr)
    state.list.last->next = node;
  else
    state.list.first = node;
  state.list.last = node;
  ++state.list.count;
  return record;
}

// Answers 1 with the text in the shared buffer, or 0 when the key is not computed and the list has
// to answer. Some of these keys also have a record, but its text serves only the saved file.
int32_t CFG_getComputedConfigValue(const char* name) {
  const char* key = keyOf(name);
  if (isKey(key, "Counter")) return computedNumber(state.configCounter.load());
  if (isKey(key, "Save")) return computedNumber(state.saveRequest);
  if (isKey(key, "Reload")) return computedNumber(state.reloadRequest);
  if (isKey(key, "Error")) return computedNumber(state.configError);
  if (isKey(key, "Modified")) return computedNumber(state.configModified);
  if (isKey(key, "IsFirstPage")) return computedNumber(state.isFirstPage.load());
  if (isKey(key, "Eth.RefreshTimeSec")) return computedNumber(OS_networkRefreshPeriod());
  if (isKey(key, "Eth.Name")) return computedText(networkInfo.adapterName);
  if (isKey(key, "Eth.Desc")) return computedText(networkInfo.description);
  if (isKey(key, "Eth.MAC")) return computedText(networkInfo.macText);
  if (isKey(key, "NetworkFile")) return computedText("");
  if (isKey(key, "ReturnToConfigInSec")) return computedNumber(cfg.return_to_config_page_sec);
  if (isKey(key, "StartScriptOnLongPress")) return computedText(cfg.longPressScript);
  if (isKey(key, "CheckForUpdateMin")) return computedNumber(cfg.check_for_update / 60u);
  if (isKey(key, "LCD.Brightness")) return computedText(APP_storeHooks().readValue("LV_Brightness"));
  return 0;
}

const char* CFG_computedValue() { return state.computed; }

// The pointer leads either into the shared computed buffer, which the next computed read
// overwrites, or into the record itself, where later writes show. A computed key needs no list. An
// unknown name gets an empty record, so a mere read can add a line to the saved file.
char* CFG_getConfigValue(const char* name) {
  if (name == nullptr) return nullptr;
  if (CFG_getComputedConfigValue(name) == 1) return state.computed;
  if (!listExists()) return nullptr;
  NameValue* record = CFG_findConfigVariable(name);
  if (record == nullptr) record = CFG_addConfigVariable(name, "", CFG_configValueCapacity(name));
  return record != nullptr ? record->value : nullptr;
}

// Returns 0 only without a name or a list; 1 does not mean that the value was taken, because
// writeSpecial also counts a refused value as handled. A null text is written as an empty one.
int32_t CFG_writeConfigVariable(const char* name, const char* text) {
  if (name == nullptr) return 0;
  if (text == nullptr) text = "";
  if (!listExists()) return 0;
  // A password the page sets replaces one that could not be read.
  if (!state.fromFile && isPasswordKey(keyOf(name))) state.unreadable.erase(lowerKey(name));
  if (writeSpecial(name, keyOf(name), text) == 0) storeValue(name, text);
  return 1;
}

void CFG_markConfigModified(const char* name) {
  // The prefix must be spelt exactly "LV_Config." here, as in CFG_saveConfigFile: a write through
  // LV_Config_ changes the record but marks nothing. Nor does anything count while viewState is 1
  // or lower.
  if (APP_storeHooks().viewState() <= 1 || std::strncmp(name, "LV_Config.", CFG_PREFIX_LENGTH) != 0) return;
  state.configModified = 1;
  if (startsWithNoCase(name, "LV_Config.Eth")) state.ethChanged = 1;
}

// ---------------------------------------------------------------- loading and saving

void CFG_initConfigVariables() {
  // Expects an empty list, since CFG_addConfigVariable does not look for duplicates. One buffer is
  // enough because each call copies its text. Lines of the file then overwrite these values.
  char text[64];
  std::snprintf(text, sizeof text, "%d", state.startTimeout);
  CFG_addConfigVariable("LV_Config.Start.Timeout", text, 32);
  CFG_addConfigVariable("LV_Config.Start.URL", "http://127.0.0.1/", 256);
  std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(networkInfo.configuredIface));
  CFG_addConfigVariable("LV_Config.Eth.Iface", text, 32);
  CFG_addConfigVariable("LV_Config.Eth.BootApply", "0", 32);
  // These reads ask the network refresh for current addresses.
  CFG_addConfigVariable("LV_Config.Eth.IP", (OS_getIpAddressVar(text), text), 32);
  // The comma operator fills text before it is passed on.
  CFG_addConfigVariable("LV_Config.Eth.Subnet", (OS_getSubnetVar(text), text), 32);
  CFG_addConfigVariable("LV_Config.Eth.Gateway", (OS_getGatewayVar(text), text), 32);
  std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(networkInfo.dhcpEnabled));
  CFG_addConfigVariable("LV_Config.Eth.DHCP", text, 32);
}

void CFG_loadConfigVariables() {
  if (cfg.config_file[0] == '\0') {
    state.bootApply = 0;
    return;
  }
  // The old list's memory stays in heap 2 until the heap is cleared.
  state.list = NameValueList{};
  state.unreadable.clear();
  // Set before the file is read: CFG_loadConfigFile refuses to work with CFG_LIST_NONE, and with
  // CFG_LIST_LOADED each differing line would count as a change.
  state.loadPhase = CFG_LIST_LOADING;
  CFG_initConfigVariables();
  CFG_loadConfigFile(cfg.config_file);
  state.loadPhase = CFG_LIST_LOADED;
  // Done after the load, when the record holds the file's adapter instead of the initial one.
  OS_setConfiguredIface(recordInt("LV_Config.Eth.Iface"));
  if (recordInt("LV_Config.Eth.BootApply") == 1 && state.bootApply != 0) CFG_applyEthernetSettings();
  state.configModified = 0;
  state.ethChanged = 0;
  state.credentialSync = 0;
  state.bootApply = 0;
}

// Ends the line in place and returns the distance to the next one. For "A=1\r\nB" it leaves "A=1",
// returns 5 and sets endFlag to 0; the next call finds "B", returns 1 and sets endFlag to 1.
int32_t CFG_cutLine(char* text, int32_t* endFlag) {
  char* lineFeed = std::strchr(text, '\n');
  if (lineFeed == nullptr) {
    if (endFlag != nullptr) *endFlag = 1;
    return static_cast<int32_t>(std::strlen(text));
  }
  if (endFlag != nullptr) *endFlag = 0;
  *lineFeed = '\0';
  if (lineFeed > text && lineFeed[-1] == '\r') lineFeed[-1] = '\0';
  return static_cast<int32_t>(lineFeed - text + 1);
}

int32_t CFG_loadConfigFile(const char* path) {
  if (path == nullptr || path[0] == '\0' || state.loadPhase == CFG_LIST_NONE) return 0;
  char full[OS_MAX_PATH];
  OS_makeAppPath(full, path);
  if (full[0] == '\0') return 0;
  // The mark speaks of the latest attempt only, so a file read whole this time is no longer kept
  // aside.
  state.unreadFiles.erase(full);
  std::string content;
  const OsReadResult read = OS_readSmallFile(full, OS_SMALL_FILE_MAX, &content);
  if (read == OsReadResult::TooLarge || read == OsReadResult::Failed || read == OsReadResult::Held) {
    LOG_print(1, "Failed to load settings from %s: it is %s\n", full, OS_readResultText(read));
    state.unreadFiles.insert(full);
  }
  if (read != OsReadResult::Ok) return 0;
  LOG_print(1, "Load settings from %s\n", full);
  const char separator = separatorFor(path);
  // An editor's byte-order mark is no part of the first name.
  size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // The text ends at a NUL byte (a power cut's, a UTF-16 file's): the lines behind it
  // are in the file only.
  if (const size_t nul = content.find('\0', start); nul != std::string::npos) {
    LOG_print(1, "Failed to load settings from %s whole: read up to byte %lld\n", full, static_cast<long long>(nul));
    state.unreadFiles.insert(full);
  }
  const bool nested = state.fromFile;
  state.fromFile = true;
  char* text = content.data() + start;
  // The text behind the last line feed gets its own turn, so a last line without a line end is
  // read as well.
  for (int32_t end = 0; end == 0;) {
    char* line = text;
    text += CFG_cutLine(line, &end);
    if (std::strlen(line) <= 1 || line[0] == '#') continue;
    char* split = std::strchr(line, separator);
    if (split == nullptr) continue;
    *split = '\0';
    const char* value = split + 1;
    std::string password;
    if (isPasswordKey(keyOf(line)) && SEC_isProtected(value)) {
      password = SEC_unprotect(value);
      // One this user's key cannot read is no password here, but a save keeps it.
      if (password.empty()) state.unreadable[lowerKey(line)] = value;
      // An unreadable password is written as empty, which is what later makes protectedLine put
      // the kept text back.
      value = password.c_str();
    } else if (isPasswordKey(keyOf(line))) {
      // A password that stands in clear in this file replaces a protected one kept from an earlier
      // load.
      state.unreadable.erase(lowerKey(line));
    }
    CFG_writeConfigVariable(line, value);
    std::fill(password.begin(), password.end(), '\0');
  }
  state.fromFile = nested;
  std::fill(content.begin(), content.end(), '\0');
  return 1;
}

int32_t CFG_saveConfigFile() {
  if (cfg.config_file[0] == '\0' || state.loadPhase == CFG_LIST_NONE) return 0;
  char full[OS_MAX_PATH];
  OS_makeAppPath(full, cfg.config_file);
  const char separator = separatorFor(cfg.config_file);
  std::string content = "# LumaviewTor Config\r\n#\r\n";
  bool sealed = true;
  for (NameValueNode* node = state.list.first; node != nullptr; node = node->next) {
    const auto* record = static_cast<const NameValue*>(node->data);
    // Records made under another prefix, such as LV_Config_, work in memory but are not saved.
    if (std::strncmp(record->name, "LV_Config.", CFG_PREFIX_LENGTH) != 0) continue;
    // A name with a line break would add a line of its own.
    if (std::strpbrk(record->name, "\r\n") != nullptr) continue;
    content += record->name;
    content += separator;
    content += protectedLine(*record, &sealed);
    content += "\r\n";
  }
  // Begins with '#', so the loader skips it as a comment.
  content += "#EOF\r\n";
  // A password that cannot be protected is never written in clear.
  // A file the load could not read whole keeps what it held beside it.
  bool written = false, held = false;
  // The order of the tests matters: an unread file is set aside only when a save will really
  // follow, and if that fails it is not replaced.
  if (sealed && full[0] != '\0' && (!state.unreadFiles.contains(full) || OS_keepUnreadFile(full))) {
    written = OS_replaceFile(full, content, 0600);
    // errno has to be read right after the failed call, before another one can change it.
    held = !written && errno == EAGAIN;
  }
  std::fill(content.begin(), content.end(), '\0');
  // Another process holds the file, which goes in place: kept for a later cycle,
  // one line while it lasts.
  if (held) {
    if (!state.saveHeld) LOG_print(1, "Configurations kept, saved once the file is free: %s\n", full);
    state.saveHeld = true;
    return 0;
  }
  state.saveHeld = false;
  if (!written) {
    LOG_print(1, "Failed to save configurations in file: %s\n", full);
    return 0;
  }
  state.unreadFiles.erase(full);
  LOG_print(1, "Save settings onto %s\n", full);
  return 1;
}

// ---------------------------------------------------------------- services

void CFG_serviceConfigRequests() {
  // A save that fails leaves both marks, so the next call tries again. A request of 1 with nothing
  // modified stays open too and saves the next change. The save comes before a reload, which then
  // reads the new file.
  if (state.configModified != 0 && state.saveRequest != 0 && CFG_saveConfigFile() == 1) {
    state.configModified = 0;
    state.saveRequest = 0;
  }
  CFG_applyEthernetSettings();
  if (state.reloadRequest != 0) {
    // Unlike CFG_loadConfigVariables this reads the file over the existing list: a variable the
    // file no longer names keeps its value.
    state.loadPhase = CFG_LIST_LOADING;
    CFG_loadConfigFile(cfg.config_file);
    state.loadPhase = CFG_LIST_LOADED;
    ST_clear();
    ST_register();
    state.reloadRequest = 0;
    state.configModified = 0;
  }
}

void CFG_tellUnsavedConfigFile() {
  if (state.saveHeld && state.saveRequest != 0)
    LOG_print(1, "Configurations not saved, the file is still held by another process: %s\n", cfg.config_file);
}

// Only selects the adapter, and only when its number is 0 to 9 and the address records exist;
// copying the addresses is the work of CFG_applyIpSettings. The mark is cleared even when the
// check fails, so each change is looked at once.
void CFG_applyEthernetSettings() {
  if (state.loadPhase != CFG_LIST_LOADED || state.ethChanged == 0) return;
  int32_t adapter = recordInt("LV_Config.Eth.Iface");
  NameValue* ip = CFG_findConfigVariable("LV_Config.Eth.IP");
  if (adapter >= 0 && adapter <= 9 && ip != nullptr && ip->value[0] != '\0' &&
      CFG_findConfigVariable("LV_Config.Eth.Subnet") != nullptr &&
      CFG_findConfigVariable("LV_Config.Eth.Gateway") != nullptr)
    OS_setConfiguredIface(adapter);
  state.ethChanged = 0;
}

void CFG_applyIpSettings() {
  if (state.loadPhase != CFG_LIST_LOADED) return;
  NameValue* ip = CFG_findConfigVariable("LV_Config.Eth.IP");
  NameValue* mask = CFG_findConfigVariable("LV_Config.Eth.Subnet");
  NameValue* gateway = CFG_findConfigVariable("LV_Config.Eth.Gateway");
  // All three addresses or none are taken over, so networkInfo does not end up with a mixture.
  if (ip != nullptr && mask != nullptr && gateway != nullptr) {
    copyCut(networkInfo.ip, ip->value, sizeof networkInfo.ip);
    copyCut(networkInfo.mask, mask->value, sizeof networkInfo.mask);
    copyCut(networkInfo.gateway, gateway->value, sizeof networkInfo.gateway);
    if (NameValue* dhcp = CFG_findConfigVariable("LV_Config.Eth.DHCP"); dhcp != nullptr)
      networkInfo.dhcpEnabled = static_cast<uint32_t>(intOf(dhcp->value));
    networkInfo.clientId[0] = '\0';
  }
  state.ethChanged = 0;
}

// Goes through CFG_writeConfigVariable so that differing values count as changes. None of these
// keys is handled by writeSpecial, so the call made for Eth.Iface does not lead back here.
void CFG_readAdapterSettings() {
  CFG_writeConfigVariable("LV_Config.Eth.IP", networkInfo.ip);
  CFG_writeConfigVariable("LV_Config.Eth.Subnet", networkInfo.mask);
  CFG_writeConfigVariable("LV_Config.Eth.Gateway", networkInfo.gateway);
  CFG_writeConfigVariable("LV_Config.Eth.DNS1", "");
  CFG_writeConfigVariable("LV_Config.Eth.DNS2", "");
  char dhcp[16];
  std::snprintf(dhcp, sizeof dhcp, "%u", networkInfo.dhcpEnabled);
  CFG_writeConfigVariable("LV_Config.Eth.DHCP", dhcp);
}

void CFG_tickStartCounter() {
  AppStoreHooks& hooks = APP_storeHooks();
  // A held pointer pauses the count without resetting it.
  if (state.configReady == 0 || state.configCounter <= 0 || hooks.pointerHeld()) return;
  NameValue* url = CFG_findConfigVariable("LV_Config.Start.URL");
  if (url == nullptr || std::strlen(url->value) < 9) return;
  // Test and decrement are one atomic step. From 10 the tenth call sees 1 and goes on, leaving 0,
  // so the page is opened once. If the dialog resets the counter to -10 just before, this sees -10
  // and returns.
  if (state.configCounter-- != 1) return;
  // A copy, so that the address stays valid whatever the hooks do to the record.
  const std::string target = url->value;
  LOG_print(1, "LV_Config_Counter == 0\n");
  LOG_print(1, " -> %s\n", target.c_str());
  hooks.requestFullRedraw();
  hooks.redrawNow();
  APP_hooks().clearServer();
  APP_hooks().startUrl(target.c_str());
}

void CFG_resetConfigReady() {
  state.configReady = 0;
  state.configCounter = -10;
}

int32_t CFG_isFirstPage() { return state.isFirstPage.load(); }

uint8_t CFG_loadPhase() { return state.loadPhase; }

// Drops the list without freeing it, as its blocks belong to heap 2; pointers from
// CFG_getConfigValue must not be used once that heap is cleared. Requests and kept passwords
// remain, unlike in CFG_resetConfigVariables.
void CFG_forgetConfigVariables() {
  state.list = NameValueList{};
  state.loadPhase = CFG_LIST_NONE;
}

// Puts every field back to its initial value in ConfigVarState, so a field added there needs a
// line here. Values already copied into cfg or networkInfo stay.
void CFG_resetConfigVariables() {
  state.list = NameValueList{};
  state.loadPhase = CFG_LIST_NONE;
  state.configReady = 0;
  state.configCounter = 0;
  state.saveRequest = 0;
  state.saveHeld = false;
  state.reloadRequest = 0;
  state.configError = 0;
  state.configModified = 0;
  state.ethChanged = 0;
  state.credentialSync = 1;
  state.bootApply = 1;
  state.startTimeout = 10;
  state.isFirstPage = 0;
  state.fromFile = false;
  state.unreadable.clear();
  state.unreadFiles.clear();
  state.computed[0] = '\0';
}
