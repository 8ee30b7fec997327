#include "diagnostics/PassTimer.h"

#include <cstdint>

#include "platform/Platform.h"

namespace zirod {

namespace {

// The sums and the frame count are shared by every instance of the process; all calls come from
// the host's rendering thread, so they go unsynchronised.
struct PassReport {
    bool enabled;
    double sumMs[kPassSlots] = {};
    int frames = 0;
    std::FILE* out = nullptr;
};

// Read when the module's static data is initialised: later changes of the environment do nothing.
PassReport gReport{platform::GetEnv("FX_PASS_TIMES", nullptr)};

std::FILE* Out() { return gReport.out ? gReport.out : stderr; }

// The instance's names are only used on the context they were generated in; a frame drawn with
// another context current (a host that broke the instance's context rule) is not timed.
bool OnOwnContext(PassQueries& q) {
    void* current = platform::CurrentGLContext();
    if (!q.created) {
        glGenQueries(kPassSlots, q.queries);
        for (bool& p : q.pending) p = false;
        q.open = -1;
        q.context = current;
        q.created = true;
    }
    return current == q.context;
}

void EndOpen(PassQueries& q) {
    if (q.open >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        q.open = -1;
    }
}

}  // namespace

void PassQueries::Release() {
    if (created && platform::CurrentGLContext() == context) {
        EndOpen(*this);
        glDeleteQueries(kPassSlots, queries);
    }
    created = false;
    context = nullptr;
    open = -1;
    for (int i = 0; i < kPassSlots; ++i) {
        queries[i] = 0;
        pending[i] = false;
    }
}

void BeginPassTimer(PassQueries& q, int slot) {
    if (!gReport.enabled || slot < 0 || slot >= kPassSlots) return;
    if (!OnOwnContext(q)) return;
    EndOpen(q);
    glBeginQuery(GL_TIME_ELAPSED, q.queries[slot]);
    q.pending[slot] = true;
    q.open = slot;
}

void ReportPassTimes(PassQueries& q) {
    if (!gReport.enabled) return;
    if (!OnOwnContext(q)) return;
    EndOpen(q);
    for (int i = 0; i < kPassSlots; ++i) {
        if (!q.pending[i]) continue;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(q.queries[i], GL_QUERY_RESULT, &ns);
        gReport.sumMs[i] += static_cast<double>(ns) / 1e6;
        q.pending[i] = false;
    }
    if (++gReport.frames % 30 != 0) return;
    const double* s = gReport.sumMs;
    std::fprintf(Out(), "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
                 s[0] / 30, s[1] / 30, s[2] / 30, s[3] / 30, s[4] / 30, s[5] / 30, s[6] / 30, s[7] / 30);
    std::fflush(Out());
    for (double& v : gReport.sumMs) v = 0.0;
}

bool PassTimesEnabled() { return gReport.enabled; }

void SetPassTimesEnabledForTesting(bool enabled, std::FILE* out) {
    gReport.enabled = enabled;
    gReport.out = out;
    gReport.frames = 0;
    for (double& v : gReport.sumMs) v = 0.0;
}

}  // namespace zirod
