#pragma once
// What the page reader needs of the drawing layer: the background colour, the
// page size and the font cache.

// Puts the drawing layer's functions into the page reader's hook table.
void DRAW_registerPageHooks();
