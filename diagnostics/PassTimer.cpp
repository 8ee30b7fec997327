#include "diagnostics/PassTimer.h"

#include <GL/glew.h>

#include <cstdint>

#include "platform/Platform.h"

namespace zirod {

namespace {

// Process-wide and unsynchronised: all calls come from the host's rendering thread, and several
// instances add up in one report.
struct PassTimes {
    bool enabled = platform::GetEnv("FX_PASS_TIMES", nullptr);
    bool created = false;
    void* context = nullptr;  // the context that owns the queries
    GLuint queries[kPassSlots] = {};
    bool pending[kPassSlots] = {};
    double sumMs[kPassSlots] = {};
    int open = -1;
    int frames = 0;
    std::FILE* out = stderr;
};

PassTimes& State() {
    static PassTimes s;
    return s;
}

// Queries belong to one context; calls made with another context current are not timed.
bool OnOwningContext(PassTimes& s) {
    void* current = platform::CurrentGLContext();
    if (!s.created) {
        glGenQueries(kPassSlots, s.queries);
        s.created = true;
        s.context = current;
    }
    return current == s.context;
}

void EndOpen(PassTimes& s) {
    if (s.open >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        s.open = -1;
    }
}

}  // namespace

void BeginPassTimer(int slot) {
    PassTimes& s = State();
    if (!s.enabled || slot < 0 || slot >= kPassSlots) return;
    if (!OnOwningContext(s)) return;
    EndOpen(s);
    glBeginQuery(GL_TIME_ELAPSED, s.queries[slot]);
    s.pending[slot] = true;
    s.open = slot;
}

void ReportPassTimes() {
    PassTimes& s = State();
    if (!s.enabled) return;
    if (!OnOwningContext(s)) return;
    EndOpen(s);
    for (int i = 0; i < kPassSlots; ++i) {
        if (!s.pending[i]) continue;
        GLuint64 ns = 0;
        glGetQueryObjectui64v(s.queries[i], GL_QUERY_RESULT, &ns);
        s.sumMs[i] += static_cast<double>(ns) / 1e6;
        s.pending[i] = false;
    }
    if (++s.frames % 30 != 0) return;
    std::fprintf(s.out, "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
                 s.sumMs[0] / 30, s.sumMs[1] / 30, s.sumMs[2] / 30, s.sumMs[3] / 30, s.sumMs[4] / 30,
                 s.sumMs[5] / 30, s.sumMs[6] / 30, s.sumMs[7] / 30);
    std::fflush(s.out);
    for (double& v : s.sumMs) v = 0.0;
}

void SetPassTimesEnabledForTesting(bool enabled, std::FILE* out) {
    PassTimes& s = State();
    s.enabled = enabled;
    s.out = out ? out : stderr;
    s.frames = 0;
    for (double& v : s.sumMs) v = 0.0;
}

bool PassTimesEnabled() { return State().enabled; }

}  // namespace zirod
