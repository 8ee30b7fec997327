// The pass timing report: with FX_PASS_TIMES set when the module loads, the frame pipeline marks
// the start of each of its eight stages with a GPU elapsed-time query, and every 30 frames one
// line with each stage's mean milliseconds goes to standard error. Without the switch every call
// returns at once and no query object is ever created.
#pragma once

#include <cstdio>

namespace zirod {

constexpr int kPassSlots = 8;

// Called at the start of stage `slot` (0 stab, 1 fields, 2 hist, 3 pre, 4 state, 5 main, 6 blit,
// 7 debris); ends the previous stage's query.
void BeginPassTimer(int slot);
// Once per completed frame, after the last stage: reads the frame's queries back and writes the
// report line every 30 frames.
void ReportPassTimes();

// For tests: switch the timer on or off, redirect the report, and read the last means.
void SetPassTimesEnabledForTesting(bool enabled, std::FILE* out);
bool PassTimesEnabled();

}  // namespace zirod
