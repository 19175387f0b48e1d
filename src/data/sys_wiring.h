#pragma once
// Puts the system COs, the keypad variables, the language table and the persistent
// containers into the hook tables of the CO store, the formats, the heaps and the
// XML reader.
void SYSCO_registerHooks();
