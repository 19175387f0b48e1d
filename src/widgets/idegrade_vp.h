#pragma once
// The top-to-bottom gradient painter without actions; it shares the
// XDegradeVP object and Notify handler.
#include "page/object_table.h"
#include "page/teq_source.h"

// Loader of "IDegradeVP".
int IDegradeVP_load(TeqSource& s, TeqAttrs* attrs, int variant);
