#pragma once
// The page writer's actions, conditions and computed expressions: converted
// pages compute their expressions in event painters that run on every repaint
// and write the results into generated variables ("$BS12_..." and the
// temporaries "$BS24_tmp%i").
#include <cstdint>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_frames.h"

constexpr int CDS_TRIGGER_MOUSE_DOWN = 0;
constexpr int CDS_TRIGGER_MOUSE_UP = 1;
constexpr int CDS_TRIGGER_REPAINT = 2;
constexpr int CDS_TRIGGER_NO_EVENT = 3;

void CODESYSTEQWRITER_writeActionHead(int code, int trigger);
void CODESYSTEQWRITER_writeComparisonOperand(int op, int leftKind, const char* left, int rightKind, const char* right);
void CODESYSTEQWRITER_writeOperatorCondition(int code, const char* left, int leftKind, const char* right,
                                             int rightKind, int negateLeft, int negateRight);
void CODESYSTEQWRITER_writeWriteAction(const char* source, int sourceKind, const char* destination,
                                       int destinationKind, int trigger);
void CODESYSTEQWRITER_writeSetOnCondition(int code, const char* destination, int destinationKind, const char* left,
                                          int leftKind, int negateLeft, const char* right, int rightKind,
                                          int negateRight, int trigger);
void CODESYSTEQWRITER_writeConditionalWrite(int code, const char* source, int sourceKind, const char* destination,
                                            int destinationKind, const char* left, int leftKind, const char* right,
                                            int rightKind, int trigger);
void CODESYSTEQWRITER_writeIncrementAction(const char* source, int sourceKind, const char* destination,
                                           int destinationKind, int trigger);
void CODESYSTEQWRITER_writeCountIfPositive(const char* variable);
void CODESYSTEQWRITER_writeAppendAction(const char* source, int sourceKind, const char* destination, int trigger);
void CODESYSTEQWRITER_writeOperationAction(const char* operation, const char* destination, int destinationKind,
                                           const char* a, int aKind, const char* b, int bKind, int trigger);
void CODESYSTEQWRITER_writeAbsTmp1();
void CODESYSTEQWRITER_writeListCondition(const CdsTokenList* list, const char* name, int invert);
void CODESYSTEQWRITER_writeInputCondition(const CdsElement* element, const char* name);
void CODESYSTEQWRITER_emitEventP(int32_t actionCount, int32_t x, int32_t y, int32_t id);

// 1 when the destination received the final result. With inPlace the list is
// left holding the result token; otherwise it is unchanged.
int32_t CODESYSTEQWRITER_compileExpression(CdsTokenList* list, const char* destination, int destinationKind,
                                           int trigger, int inPlace);
// The actions a program of action writers writes, counted without writing them.
int32_t CODESYSTEQWRITER_countActionsOf(void (*program)(void* context), void* context);
// The actions compileExpression writes for a list.
int32_t CODESYSTEQWRITER_expressionActionCount(const CdsTokenList* list);
// An input assignment on release: a single token written into the destination,
// a longer expression compiled. Answers its actions; write 0 only counts them.
int32_t CODESYSTEQWRITER_writeAssignment(const CdsTokenList* expression, const char* destination,
                                         int destinationKind, int write);
void CODESYSTEQWRITER_emitElementOffsets(const CdsElement* element);
// The actions emitElementOffsets writes.
int32_t CODESYSTEQWRITER_elementOffsetActionCount(const CdsElement* element);
void CODESYSTEQWRITER_emitFrameOffsets(const CdsFrame* frame, int32_t id);
void CODESYSTEQWRITER_writeRotation(const char* angle, int angleKind, int32_t x, int32_t y, const char* xResult,
                                    const char* yResult);
void CODESYSTEQWRITER_writeFontText(const char* result, const char* name, int nameKind, const char* style,
                                    int styleKind, const char* size, int sizeKind, const char* defaultName,
                                    const CdsFrame* frame);
void CODESYSTEQWRITER_writeTextAlignment(int32_t number, const char* variable);
