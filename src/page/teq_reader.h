#pragma once
// The page-file reader: walks the elements of a page file, keeps the current
// drawing attributes, hands painter records to the painter factory and notes the
// layer pages to load after the file.
#include <cstdint>

#include "page/teq_if.h"
#include "page/teq_source.h"
#include "page/teq_values.h"

// 0 when the file was read without error, -1 otherwise (teq_errno tells why).
// The name for messages is TEQ_reader().pageName.
int teqFileReader(TeqSource& s);

// Reads one value source in the stream form of the file's version: 1 read, 0 failed.
int TEQ_readValueSource(TeqSource& s, ValueSource* value);

// Registers the process variables that a value text refers to (flag 0: alias
// substitution only for plain names). A PPO text is replaced in place by its
// controller address; its buffer must have TeqIF_ppoNameRoom characters of room.
void TEQ_registerValuePpos(int flag, int kind, char* text);
// Registers one embedded reference: its first length characters (at most 255).
void TEQ_registerPpoRef(const char* name, int length);
