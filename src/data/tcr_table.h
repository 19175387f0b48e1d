#pragma once
// Symbol table: maps the variable names of the pages to controller addresses and
// gives each variable its limits, display format, unit, alternate write address and
// linear scaling. Loaded from the start page's symbol file, extended at run time by
// protocols and the CoDeSys converter. Everything lives in heap 2.
//
// Symbol file: lines "name;address;field0;field1;...". Header lines begin "#!":
// "#!-- N = n" (entry count; ends the header scan), "#!-- VERSION = v",
// "#!-- TYPE = t". Fields: 0 minimum, 1 maximum, 2 format, 3 unit, 4 alternate
// write address, 5 gain, 6 offset, 7/8 lowest/highest accepted raw entry (5..8 only
// from VERSION 4 on; TYPE 22 files keep 5..8 in 13..16). An empty field is one blank.
#include <cstdint>

#include "core/file_handle.h"

struct TcrEntry {
  char* name;
  char* address;  // the same pointer as name when the address is empty or equal to it
  char* fields;   // text behind the address; null when there is none
};

// Services of later modules; each default behaves as when that module is absent.
struct TcrHooks {
  // References inside a page name expanded; the default answers the name itself.
  const char* (*resolveName)(const char* name);
  // Registers a process variable by name; the default does nothing.
  void (*registerPpo)(const char* name);
  // Live value of a process variable (registered on first use); null when none.
  const char* (*ppoValue)(const char* name);
  // Appends a run-time entry to the exported symbol file (when export_en is set).
  void (*exportEntry)(const char* name, const char* address, const char* fields);
  // Server-type letter of the current controller, 0 while unknown.
  char (*serverLetter)();
  // The process variable holds no value a reply carried (the failed-read mark); the
  // default answers false.
  bool (*ppoFailed)(const char* name);
};
TcrHooks& TCR_hooks();

constexpr int32_t TCR_LINE_SIZE = 1024;
constexpr int32_t TCR_FIELD_SIZE = 256;
constexpr uint32_t TCR_RUNTIME_BUCKETS = 20000;

// Loads a symbol file: 0 done (also for an empty name or a file that cannot be
// opened), -1 out of memory.
int32_t TCR_loadFile(const char* fileName);
// The last TCR_loadFile could not open its file (the table stayed empty).
bool TCR_openFailed();
// First pass over an open file: reads VERSION and TYPE, answers the entry count
// (the N header, or the counted entry lines, after which the file is reopened in
// *handle for the second pass).
int32_t TCR_scanHeader(FileHandle* handle, const char* fileName, char* line);

TcrEntry* TCR_newEntry(const char* name, const char* address, const char* fields);
// Run-time entry. Edits the caller's name: one leading '.' and the white space from
// the first blank on are removed. Answers the existing entry of that name, null for
// an absent address or one holding "@CO", else the new entry.
TcrEntry* TCR_addEntry(char* name, const char* address, const char* fields);

// Lookups answer only while the table is active.
TcrEntry* TCR_findByName(const char* name);
TcrEntry* TCR_findByAddress(const char* address);
// A page variable name (references resolved first) to its entry.
TcrEntry* TCR_findForName(const char* name);
// 1 and the address copied into out (size bytes) when the name has an entry.
int TCR_copyAddress(char* out, const char* name, int size = 256);
// Field 4 of the name's entry, trimmed, when not empty; else the name itself.
const char* TCR_getWriteAddress(const char* name);

// Where field n begins inside the entry's field text (the rest follows); null when
// absent, empty or blank.
const char* TCR_fieldPtr(const TcrEntry* entry, int n);
// Copy of field n in one of five rotating buffers; null when absent or blank.
const char* TCR_field(const TcrEntry* entry, int n);
// Behind the next ';' of a field text; null when there is none.
const char* TCR_nextField(const char* fieldText);
// Minimum / maximum as display text (a PPO reference gives that PPO's value).
const char* TCR_getMin(const TcrEntry* entry);
const char* TCR_getMax(const TcrEntry* entry);
const char* TCR_getUnitText(const TcrEntry* entry);
// "@PPO_name@" gives the PPO's value converted to raw units by its own entry's
// format; any other text is answered unchanged.
const char* TCR_limitValue(const char* fieldText);
// The address of the variable a "@PPO_name@" limit refers to when that variable holds
// no value a reply carried; null for any other limit.
const char* TCR_limitWithoutValue(const char* fieldText);
// "@PPO_name@" gives the PPO's value; any other text is answered unchanged.
const char* TCR_fieldPpoValue(const char* fieldText);
// Registers the PPOs that fields 0, 1 and 3 refer to.
void TCR_registerFieldPpos(const TcrEntry* entry);
// Type code of the entry's format: 13 String, 15 MW_String, 4/5/6/7/8 integers,
// 9 single, 10 double; 0 for anything else (logged) or no format.
int TCR_typeCode(const TcrEntry* entry);

// Table state.
int32_t TCR_version();
int32_t TCR_type();
void TCR_setActive(int32_t active);
int32_t TCR_isActive();
// Forgets both tables (their memory stays in heap 2), VERSION 0, TYPE 1.
void TCR_clear();
// Gain and offset fields of the entry (VERSION 4 and newer, by TYPE): 1 when the
// entry scales (gain not 1 or offset not 0), with the values stored.
int TCR_scaling(const TcrEntry* entry, double* gain, double* offset);
// Number of field n after the TYPE mapping of fields 5..8 (13..16 for TYPE 22).
int TCR_typedField(int n);
// Back to program start, hooks included (tests).
void TCR_reset();
