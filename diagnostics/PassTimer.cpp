#include "diagnostics/PassTimer.h"

#include <cstdint>
#include <mutex>

#include "diagnostics/StageCounts.h"
#include "ffgl/OwnContext.h"
#include "platform/Platform.h"

namespace zirod {

namespace {

// The sums and the frame count are shared by every instance of the process. Hosts with several
// outputs render from several threads, so the sums are added under a lock (never held over a GL
// call).
struct PassReport {
    bool passTimesEnabled;
    double passSumMs[kPassSlots] = {};
    int passFrames = 0;
    std::FILE* out = nullptr;
};

// Read when the module's static data is initialised: later changes of the environment do nothing.
PassReport gReport{platform::GetEnv("FX_PASS_TIMES", nullptr)};
std::mutex gReportLock;

std::FILE* Out() { return gReport.out ? gReport.out : stderr; }

// The count a stage boundary closes: the stage before it, or for the first stage what the frame
// did before its stages.
const char* const kClosedAt[kPassSlots] = {"stage lead",  "stage stab",  "stage fields", "stage hist",
                                           "stage pre",   "stage state", "stage main",   "stage blit"};

// The instance's names are only used on the context they were generated in; a frame drawn with
// another context current (a host that broke the instance's context rule) is not timed.
bool OnOwnContext(PassQueries& q) {
    void* current = platform::CurrentGLContext();
    if (!q.passQueriesCreated) {
        glGenQueries(kPassSlots, q.passQueries);
        for (bool& p : q.passPending) p = false;
        q.passOpen = -1;
        q.context = current;
        q.passQueriesCreated = true;
    }
    return current == q.context;
}

void EndOpen(PassQueries& q) {
    if (q.passOpen >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        q.passOpen = -1;
    }
}

}  // namespace

void PassQueries::Release() {
    if (passQueriesCreated && ffglex::MayDelete(context, kPassSlots)) {
        EndOpen(*this);
        glDeleteQueries(kPassSlots, passQueries);
    } else if (passQueriesCreated) {
        for (GLuint q : passQueries) ffglex::Leave(context, ffglex::GLName::Query, q);
    }
    passQueriesCreated = false;
    context = nullptr;
    passOpen = -1;
    for (int i = 0; i < kPassSlots; ++i) {
        passQueries[i] = 0;
        passPending[i] = false;
    }
}

void BeginPassTimer(PassQueries& q, int slot) {
    if (slot < 0 || slot >= kPassSlots) return;
    CloseStageCount(kClosedAt[slot]);
    if (!gReport.passTimesEnabled) return;
    if (!OnOwnContext(q)) return;
    EndOpen(q);
    glBeginQuery(GL_TIME_ELAPSED, q.passQueries[slot]);
    q.passPending[slot] = true;
    q.passOpen = slot;
}

void ReportPassTimes(PassQueries& q) {
    CloseStageCount("stage debris");
    if (!gReport.passTimesEnabled) return;
    if (!OnOwnContext(q)) return;
    EndOpen(q);
    double frameMs[kPassSlots] = {};
    for (int i = 0; i < kPassSlots; ++i) {
        if (!q.passPending[i]) continue;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(q.passQueries[i], GL_QUERY_RESULT, &ns);
        frameMs[i] = static_cast<double>(ns) / 1e6;
        q.passPending[i] = false;
    }
    std::lock_guard<std::mutex> hold(gReportLock);
    for (int i = 0; i < kPassSlots; ++i) gReport.passSumMs[i] += frameMs[i];
    if (++gReport.passFrames % 30 != 0) return;
    const double* s = gReport.passSumMs;
    std::fprintf(Out(), "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
                 s[0] / 30, s[1] / 30, s[2] / 30, s[3] / 30, s[4] / 30, s[5] / 30, s[6] / 30, s[7] / 30);
    std::fflush(Out());
    for (double& v : gReport.passSumMs) v = 0.0;
}

bool PassTimesEnabled() { return gReport.passTimesEnabled; }

void SetPassTimesEnabledForTesting(bool enabled, std::FILE* out) {
    std::lock_guard<std::mutex> hold(gReportLock);
    gReport.passTimesEnabled = enabled;
    gReport.out = out;
    gReport.passFrames = 0;
    for (double& v : gReport.passSumMs) v = 0.0;
}

}  // namespace zirod
