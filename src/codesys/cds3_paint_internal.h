#pragma once
// The paint-command handlers the interpreter's table holds. Each reads its
// payload from the record, whose consumed count starts at 8.
#include <cstddef>
#include <cstdint>

#include "codesys/cds3_paint.h"

using Cds3Handler = void (*)(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);

// True while the paint trace bit is set.
bool CDS3_tracing();
// Converts an 8-bit or UTF-16 text of the record (per the command) into dest.
void CDS3_readText(ByteBuffer* r, uint32_t* consumed, bool utf16, char* dest, uint32_t destSize);
// The active clip list as the run set it (null: none).
void CDS3_applyLocation();
// Selects the current font (or the default) into the drawing layer.
FontEntry* CDS3_selectCurrentFont();

// Breaks the text (UTF-8) for a box of that width at spaces and after '-', '/'
// and '+', in the selected font; a first piece that is too wide stays whole.
void CDS3_wrapText(const char* text, int32_t width, char* out, size_t outSize);

// Drawing.
void CDS3_cmdSetFill(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdSetLine(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdSetFont(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdSetGradient(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdDrawRect(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdDrawPolygon(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdDrawText(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdDrawRectRelative(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdDrawPie(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdDrawPoints(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdDrawButton(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdDrawImage(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_resetImageTables();
void CDS3_cmdImageNameTable(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);

// Interaction.
void CDS3_cmdOpenEditControl(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdEditBoxResponse(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdTooltip(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdExecute(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdExecuteClientProgram(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdSetCursor(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdCreateNativeControl(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdCallNativeControl(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdShowNativeControl(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdStartMeasure(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdMeasureString(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdEndMeasure(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdMeasureChars(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
void CDS3_cmdSetVisualizationName(ByteBuffer* r, uint32_t id, uint32_t size, uint32_t* consumed);
