#pragma once
// Fills the process-data modules' hook tables with each other's functions: the CO
// and PPO stores reach the symbol table, the formats, the entry checks and the
// resolver, and those reach the stores. Called once at start-up.
void VAL_registerHooks();
