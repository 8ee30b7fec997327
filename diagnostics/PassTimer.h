// The pass timing report: with FX_PASS_TIMES set when the module loads, the frame pipeline marks
// the start of each of its eight stages with a GPU elapsed-time query, and every 30 frames one
// line with each stage's mean milliseconds goes to standard error. Without the switch every call
// returns at once and no query object is ever created.
//
// Query objects belong to one GL context, so each effect instance keeps its own (PassQueries),
// created on its first timed stage and deleted at its GL de-initialisation. The sums and the frame
// count are process-wide: every instance adds to one report, and the report keeps coming when the
// instance (or context) that started it is gone.
//
// The same boundaries close the per-stage instruction counts of FX_STAGE_COUNTS
// (diagnostics/StageCounts.h), which are independent of this switch.
#pragma once

#include <GL/glew.h>

#include <cstdio>

namespace zirod {

constexpr int kPassSlots = 8;

// One instance's queries, on the instance's GL context.
struct PassQueries {
    bool passQueriesCreated = false;
    GLuint passQueries[kPassSlots] = {};
    bool passPending[kPassSlots] = {};
    int passOpen = -1;  // slot whose query is running, -1 for none
    void* context = nullptr;  // the context the names were generated in

    // GL de-initialisation: ends a running query and deletes the names. Safe to call twice.
    void Release();
};

// Called at the start of stage `slot` (0 stab, 1 fields, 2 hist, 3 pre, 4 state, 5 main, 6 blit,
// 7 debris); ends the previous stage's query.
void BeginPassTimer(PassQueries& q, int slot);
// Once per completed frame, after the last stage: reads the frame's queries back and writes the
// report line every 30 frames.
void ReportPassTimes(PassQueries& q);

// The switch as read when the module loaded (or as a test set it).
bool PassTimesEnabled();
// For tests: switch the timer on or off, redirect the report, and restart the count and sums.
void SetPassTimesEnabledForTesting(bool enabled, std::FILE* out);

}  // namespace zirod
