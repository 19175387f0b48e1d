#pragma once
// Drawing statistics: the statistics box drawn into each frame and the timing
// lines of a page load. Statistics are on while debugLevel2 is nonzero.

// Draws the white statistics box at the page's top right.
void GW_DrawStatsBox();
// Records the end of a page-file read (after the loader recorded its start).
void GW_StampTeqReaderCall();
// Logs the load and frame statistics (after each presentation).
void GW_PrintLoadStats();
