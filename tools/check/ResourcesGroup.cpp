// resources: GL objects a plugin makes and releases, and what instantiation and a frame cost:
// time, heap allocations and GL calls per steady frame (once frames stop creating objects).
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

// Calls that make the CPU wait for the GPU, or compile, inside a frame.
bool Stalls(const std::string& f) {
    static const char* const names[] = {"glFinish",         "glReadPixels",        "glReadnPixels",
                                        "glGetTexImage",    "glGetnTexImage",      "glGetTextureImage",
                                        "glGetBufferSubData", "glGetNamedBufferSubData", "glGetCompressedTexImage",
                                        "glClientWaitSync", "glCompileShader",     "glLinkProgram"};
    for (const char* n : names)
        if (f == n) return true;
    return false;
}

// The steady frames' heap allocations and GL calls, as a figure; under --strictness realtime an
// allocation or a stall in them is a WARN.
void ReportSteadyFrames(const CheckOptions& o, Group& g, const WatchCounts& before, const WatchCounts& after, int frames) {
    const char* check = "steady frames: heap allocations and GL calls";
    std::string why;
    if (!WatchInstalled(&why)) {
        g.LeftOut(check, "cannot be measured: " + why);
        return;
    }
    const double n = std::max(1, frames);
    const double allocations = (after.allocations - before.allocations) / n, bytes = (after.bytes - before.bytes) / n;
    const double calls = (after.glCalls - before.glCalls) / n;
    std::vector<std::pair<std::uint64_t, std::string>> busiest;
    std::uint64_t stalls = 0;
    std::string stallNames;
    for (const auto& f : after.perFunction) {
        const auto was = before.perFunction.find(f.first);
        const std::uint64_t d = f.second - (was == before.perFunction.end() ? 0 : was->second);
        if (!d) continue;
        busiest.emplace_back(d, f.first);
        if (Stalls(f.first)) {
            stalls += d;
            stallNames += (stallNames.empty() ? "" : ", ") + f.first;
        }
    }
    std::sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    char text[160];
    std::snprintf(text, sizeof text, "%.1f heap allocations (%.0f bytes) and %.1f GL calls a frame over %d steady frames",
                  allocations, bytes, calls, frames);
    std::string detail = text;
    for (std::size_t i = 0; i < busiest.size() && i < 3; ++i) {
        std::snprintf(text, sizeof text, "%s %s %.1f", i ? "," : "; most:", busiest[i].second.c_str(), busiest[i].first / n);
        detail += text;
    }
    detail += stalls ? "; waits for the GPU or compiles: " + stallNames : "; no wait for the GPU and no compile";
    const Figures figures = {{"allocations per frame", allocations}, {"bytes per frame", bytes},
                             {"GL calls per frame", calls}, {"stalls per frame", stalls / n}};
    if (o.strictness == Strictness::Realtime && (after.allocations > before.allocations || stalls))
        g.Flag(check,
               Robustness("a frame that allocates, waits for the GPU or compiles may miss its slot "
                          "(--strictness realtime)"),
               detail, figures);
    else
        g.Pass(check, detail, figures);
}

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
    const WatchCounts watchBefore = ReadWatch();
    CountAllocations(true);
    for (int f = 0; ok && f < o.frames; ++f) {
        glFinish();
        start = platform::MonotonicNs();
        ok = h.Frame(second, full, next + f, (next + f) / 30.0, nullptr, &why);
        glFinish();
        times.push_back(MsSince(start));
    }
    CountAllocations(false);
    const WatchCounts watchAfter = ReadWatch();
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
        ReportSteadyFrames(o, g, watchBefore, watchAfter, static_cast<int>(times.size()));
    }
    JudgeState(g, h);
}


}  // namespace check
}  // namespace fxhost
