#include "diagnostics/StageCounts.h"

#include <GL/glew.h>

#include "platform/Platform.h"

// valgrind's header is macros only; a build without it (the Windows cross build, a machine
// without valgrind) keeps the finishes and counts nothing.
#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define NOX_HAVE_CALLGRIND 1
#endif
#endif

namespace zirod {

namespace {

// Read when the module's static data is initialised, like FX_PASS_TIMES.
bool gStageCounts = platform::GetEnv("FX_STAGE_COUNTS", nullptr);

}  // namespace

bool StageCountsEnabled() { return gStageCounts; }

void SetStageCountsEnabledForTesting(bool enabled) { gStageCounts = enabled; }

void CloseStageCount(const char* interval) {
    if (!gStageCounts) return;
    glFinish();
#ifdef NOX_HAVE_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(interval);
#else
    (void)interval;
#endif
}

void StartStageCounts(const char* interval) {
    if (!gStageCounts) return;
    glFinish();
#ifdef NOX_HAVE_CALLGRIND
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(interval);
#else
    (void)interval;
#endif
}

bool UnderCallgrind() {
#ifdef NOX_HAVE_CALLGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

}  // namespace zirod
