// resources: GL objects a plugin makes and releases, and what instantiation and a frame cost.
#include "tools/check/Check.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace fxhost {
namespace check {

namespace {

// The GL names alive in the current context, kind by kind. A name counts once it names an
// object (glIs* is true), so names generated and never bound are not objects yet.
using Census = std::map<std::string, std::set<GLuint>>;

Census TakeCensus() {
    struct Kind {
        const char* name;
        GLboolean (*is)(GLuint);
    };
    static const Kind kinds[] = {
        {"texture", [](GLuint n) { return glIsTexture(n); }},
        {"buffer", [](GLuint n) { return glIsBuffer(n); }},
        {"framebuffer", [](GLuint n) { return glIsFramebuffer(n); }},
        {"renderbuffer", [](GLuint n) { return glIsRenderbuffer(n); }},
        {"vertex array", [](GLuint n) { return glIsVertexArray(n); }},
        {"program", [](GLuint n) { return glIsProgram(n); }},
        {"shader", [](GLuint n) { return glIsShader(n); }},
        {"sampler", [](GLuint n) { return glIsSampler(n); }},
        {"query", [](GLuint n) { return glIsQuery(n); }},
        {"program pipeline", [](GLuint n) { return glIsProgramPipeline(n); }},
        {"transform feedback", [](GLuint n) { return glIsTransformFeedback(n); }},
    };
    Census census;
    for (const Kind& k : kinds) {
        std::set<GLuint>& live = census[k.name];
        // Names are handed out from 1 upwards; a long run of free names means the end.
        GLuint lastLive = 0;
        for (GLuint n = 1; n < (1u << 20) && (n < 1024 || n - lastLive < 1024); ++n)
            if (k.is(n)) {
                live.insert(n);
                lastLive = n;
            }
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    return census;
}

std::vector<std::string> NewObjects(const Census& before, const Census& after) {
    std::vector<std::string> found;
    for (const auto& kind : after) {
        const std::set<GLuint>& old = before.at(kind.first);
        std::vector<GLuint> added;
        for (GLuint n : kind.second)
            if (!old.count(n)) added.push_back(n);
        if (added.empty()) continue;
        std::string names;
        for (std::size_t i = 0; i < added.size() && i < 5; ++i) names += (i ? ", " : "") + std::to_string(added[i]);
        found.push_back(std::to_string(added.size()) + " " + kind.first + (added.size() > 1 ? "s" : "") + " (name " +
                        names + (added.size() > 5 ? ", ..." : "") + ")");
    }
    return found;
}

// Frames between two censuses, and the most frames a plugin is given to stop creating objects.
constexpr int kWindow = 3;
constexpr int kSettleFrames = 60;

const Why kLeak = Contract("hosts make and release instances for hours; what a plugin keeps adds up");

}  // namespace

void ResourcesGroup(const CheckOptions& o, Group& g, Harness& h) {
    const Shot full = PlainShot(o.width, o.height);
    std::string why;
    // The host's own input and output objects exist before the first census.
    NoteStep("first instantiation");
    h.Output().Create(o.width, o.height, &why);
    h.Output().BindForPlugin();
    glFinish();
    std::int64_t start = platform::MonotonicNs();
    FFInstanceID first = h.Instantiate(o.width, o.height);
    glFinish();
    const double firstMs = MsSince(start);
    if (!first) {
        g.Flag("GL objects released at de-instantiation", kLeak, "FF_INSTANTIATE_GL failed");
        JudgeState(g, h);
        return;
    }
    // The first instance may leave process-wide caches behind it; the second must leave nothing.
    if (!h.Frames(first, full, 0, 3, nullptr, &why) || !h.Deinstantiate(first)) {
        g.Flag("GL objects released at de-instantiation", kLeak,
               "the first instance: " + (why.empty() ? std::string("FF_DEINSTANTIATE_GL failed") : why));
        JudgeState(g, h);
        return;
    }
    glFinish();
    const Census before = TakeCensus();
    NoteStep("second instantiation");
    start = platform::MonotonicNs();
    FFInstanceID second = h.Instantiate(o.width, o.height);
    glFinish();
    const double secondMs = MsSince(start);
    if (!second) {
        g.Flag("GL objects released at de-instantiation", kLeak, "a second FF_INSTANTIATE_GL failed");
        JudgeState(g, h);
        return;
    }
    // A plugin may spread work over its first frames (programs compiled ahead, one a frame);
    // what counts is that it stops: some run of frames within two seconds' worth creates
    // nothing that stays alive, where a leak creates something in every run.
    const char* settle = "steady frames create no GL object";
    bool ok = h.Frames(second, full, 0, kWindow, nullptr, &why);
    int next = kWindow;
    Census last = TakeCensus();
    std::vector<std::string> created;
    while (ok) {
        ok = h.Frames(second, full, next, kWindow, nullptr, &why);
        next += kWindow;
        Census now = TakeCensus();
        created = NewObjects(last, now);
        last = std::move(now);
        if (created.empty() || next >= kSettleFrames) break;
    }
    if (!ok) {
        g.Flag(settle, kLeak, why);
    } else if (created.empty()) {
        g.Pass(settle, next > 2 * kWindow ? "settled after " + std::to_string(next - kWindow) + " frames" : "",
               {{"frames to settle", next - kWindow}});
    } else {
        for (std::string& c : created) c += " created in frames " + std::to_string(next - kWindow) + " to " + std::to_string(next - 1);
        g.Judge(settle, created, kLeak);
    }

    // Milliseconds per frame, each frame finished before the clock is read. The state checks
    // stay on: they cost little next to a frame, and they put back what a plugin leaves bound,
    // which would otherwise keep a deleted program alive past the census.
    std::vector<double> times;
    for (int f = 0; ok && f < o.frames; ++f) {
        glFinish();
        start = platform::MonotonicNs();
        ok = h.Frame(second, full, next + f, (next + f) / 30.0, nullptr, &why);
        glFinish();
        times.push_back(MsSince(start));
    }
    h.Deinstantiate(second);
    glFinish();
    const Census after = TakeCensus();
    std::vector<std::string> leaked = NewObjects(before, after);
    for (std::string& l : leaked) l += " still alive after FF_DEINSTANTIATE_GL";
    g.Judge("GL objects released at de-instantiation", leaked, kLeak);

    char detail[160];
    std::snprintf(detail, sizeof detail, "first %.1f ms, second %.1f ms", firstMs, secondMs);
    g.Pass("instantiation time", detail, {{"first ms", firstMs}, {"second ms", secondMs}});
    if (!ok || times.empty()) {
        g.Flag("frame time", Contract("hosts render every frame through FF_PROCESS_OPENGL"), why);
    } else {
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times) sum += t;
        const double mean = sum / times.size(), median = times[times.size() / 2];
        std::snprintf(detail, sizeof detail, "%.2f ms per frame at %dx%d (median %.2f, %zu frames)", mean, o.width,
                      o.height, median, times.size());
        g.Pass("frame time", detail, {{"mean ms", mean}, {"median ms", median}});
    }
    JudgeState(g, h);
}


}  // namespace check
}  // namespace fxhost
