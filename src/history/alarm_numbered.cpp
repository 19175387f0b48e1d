#include "history/alarm_numbered.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/heap.h"
#include "core/log.h"
#include "data/ppo_store.h"
#include "history/alarm_cgi.h"
#include "net/cl_request.h"

namespace {

// Registers a process variable of the page; a new one makes the refresh send its
// list again.
void watchTag(const char* name) {
  if (PPO_find(name) != nullptr) return;
  PPO_registerName(name);
  PPO_markListChanged();
}

}  // namespace

int32_t ALR_sendNumbered(int32_t cgiVersion, const char* query, char* reply) {
  reply[0] = '\0';
  const int kind = cgiVersion == 2 ? cl_kind::Alarm2 : cl_kind::Alarm;
  const char* path = cgiVersion == 2 ? "alarm2.exe" : "alarm.exe";
  if (CL_requestLocked(nullptr, kind, query, reply, 256) == 0) {
    LOG_error(0, ".../%s?%s failed!\n", path, query);
    return INT32_MIN;
  }
  const int32_t number = static_cast<int32_t>(std::strtol(reply, nullptr, 10));
  if (number < 0 && number != -5) LOG_error(number, ".../%s?%s failed!\n", path, query);
  return number;
}

int32_t ALR_openNumbered(const NumberedOpen& o) {
  if (o.listNameValue == nullptr) {
    LOG_error(0, "Failed to get alarm list name; undefined container!\n %s\n", o.variableName);
    return -1;
  }
  char name[256] = {};
  if (CL_readValText(nullptr, o.listNameValue, name, sizeof name) == 0) {
    LOG_error(0, "Failed to read alarm list name!\n %s\n", o.listNameValue);
    return -1;
  }
  name[std::strcspn(name, "\r\n")] = '\0';
  if (name[0] == '\0') {
    LOG_error(0, "%s", "Alarm list name is empty!\n");
    return -1;
  }
  const size_t length = std::strlen(name);
  if (*o.controllerName == nullptr || *o.capacity < length + 1) {
    auto* copy = static_cast<char*>(MU_allocHeap1(length + 1));
    if (copy == nullptr) {
      LOG_error(0, "%s", "Out of memory to store alarm list name!\n");
      return -1;
    }
    *o.controllerName = copy;
    *o.capacity = static_cast<uint32_t>(length + 1);
  }
  std::memcpy(*o.controllerName, name, length + 1);
  // The name goes into the query encoded: it can add no parameter of its own.
  const std::string query = "open&" + ALR_encodeValue(name);
  const int32_t number = ALR_sendNumbered(o.cgiVersion, query.c_str(), o.reply);
  if (number == INT32_MIN || number < 0) return -1;
  if (o.cgiVersion == 2) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "NT-Alarm2,%d,sta", number);
    watchTag(tag);
    if (o.events) {
      std::snprintf(tag, sizeof tag, "NT-Alarm2,%d,sta,log", number);
      watchTag(tag);
      watchTag("SYS-Rtc,Date");
      watchTag("SYS-Rtc,Time");
    }
  }
  return number;
}
