// resources: GL objects a plugin makes and releases, and what instantiation and a frame cost:
// time, and per steady frame (once no frame makes, deletes or compiles anything) the heap allocations
// and GL calls by name, at the run's size and at half of it side by side; and what the GL
// objects of one more instance and the process's memory grow by.
#include "tools/check/Check.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "host/GLCalls.h"
#include "host/GLMemory.h"
#include "host/Process.h"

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
// Frames in a row that make, delete and compile nothing before the plugin counts as settled, and the
// last frame at which it may still settle.
constexpr int kQuietRun = 10;
constexpr int kSettleLimit = 600;

const Why kLeak = Contract("hosts make and release instances for hours; what a plugin keeps adds up");

WatchCounts Difference(const WatchCounts& before, const WatchCounts& after) {
    WatchCounts d;
    d.glCalls = after.glCalls - before.glCalls;
    d.allocations = after.allocations - before.allocations;
    d.bytes = after.bytes - before.bytes;
    for (const auto& f : after.perFunction) {
        const auto was = before.perFunction.find(f.first);
        const std::uint64_t n = f.second - (was == before.perFunction.end() ? 0 : was->second);
        if (n) d.perFunction[f.first] = n;
    }
    return d;
}

// An instance's frames one at a time, each one's calls read from the watch: the last frame that
// made or deleted an object or compiled, and what it called to do it. Work a plugin spreads over its first
// frames (or hands a thread of its own) ends at some frame; the steady frames are the ones after.
class Settling {
public:
    Settling(Harness& h, FFInstanceID id, const Shot& s) : h_(h), id_(id), shot_(s), last_(ReadWatch()) {}

    bool Frame(std::string* why) {
        const bool ok = h_.Frame(id_, shot_, next_, next_ / 30.0, nullptr, why);
        const WatchCounts now = ReadWatch();
        for (const auto& f : Difference(last_, now).perFunction)
            if (ChangesObjects(f.first)) {
                lastMaker_ = next_;
                made_ = f.first;
            }
        if (now.preparing > 0) {
            lastMaker_ = next_;
            made_ = "a draw, compile or link still running on a thread of its own";
        }
        // A warm-up may also draw ahead what later frames will draw, making nothing: a settled
        // frame makes the same calls as the one before it.
        const std::uint64_t calls = now.glCalls - last_.glCalls;
        if (next_ > 0 && calls != lastCalls_ && lastMaker_ != next_) {
            lastMaker_ = next_;
            made_ = std::to_string(calls) + " GL calls after " + std::to_string(lastCalls_) + " in the frame before";
        }
        lastCalls_ = calls;
        last_ = now;
        ++next_;
        return ok;
    }
    // Frames until `quiet` in a row made nothing, at least to frame `from`, or to the limit;
    // false when a frame failed. Unwatched, two seconds' worth of frames stand in.
    bool UntilQuiet(std::string* why, int quiet = kQuietRun, int from = 0) {
        std::string unwatched;
        const bool watched = WatchInstalled(&unwatched);
        quiet_ = quiet;
        while (watched ? (next_ - 1 - lastMaker_ < quiet || next_ < from) && next_ < kSettleLimit : next_ < kSettleFrames)
            if (!Frame(why)) return false;
        return true;
    }
    int Next() const { return next_; }
    // The first frame after which it made, deleted and compiled nothing, or -1 when it never stopped.
    int SettledAt() const { return next_ - 1 - lastMaker_ >= quiet_ ? lastMaker_ + 1 : -1; }
    const std::string& LastMade() const { return made_; }

private:
    Harness& h_;
    FFInstanceID id_;
    Shot shot_;
    int next_ = 0, lastMaker_ = -1, quiet_ = kQuietRun;
    std::uint64_t lastCalls_ = 0;
    std::string made_;
    WatchCounts last_;
};

// What a run of steady frames cost: their milliseconds and the plugin's calls in them.
struct Steady {
    int width = 0, height = 0;
    int settledAt = -1, first = 0;  // the window measured: frames first .. first + frames - 1
    std::string lastMade;           // what the last frame that made, deleted or compiled called
    std::vector<double> times;
    WatchCounts calls;
    double PerFrame(std::uint64_t n) const { return times.empty() ? 0.0 : static_cast<double>(n) / times.size(); }
    std::uint64_t Count(bool (*kind)(const std::string&)) const {
        std::uint64_t n = 0;
        for (const auto& f : calls.perFunction)
            if (kind(f.first)) n += f.second;
        return n;
    }
    std::string Size() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// `frames` frames from where `s` stopped, each finished before the clock is read. The state
// checks stay on: they cost little next to a frame, and they put back what a plugin leaves
// bound, which would otherwise keep a deleted program alive past the census.
bool MeasureSteady(Settling& s, int frames, Steady* out, std::string* why) {
    out->settledAt = s.SettledAt();
    out->first = s.Next();
    out->lastMade = s.LastMade();
    const WatchCounts before = ReadWatch();
    CountAllocations(true);
    bool ok = true;
    for (int f = 0; ok && f < frames; ++f) {
        glFinish();
        const std::int64_t start = platform::MonotonicNs();
        ok = s.Frame(why);
        glFinish();
        out->times.push_back(MsSince(start));
    }
    CountAllocations(false);
    out->calls = Difference(before, ReadWatch());
    return ok;
}

// The other size of the side-by-side figures: half of each side, or double where half would be
// smaller than a tile of any sensible size.
std::pair<int, int> OtherSize(int width, int height) {
    if (width / 2 >= 16 && height / 2 >= 16) return {width / 2, height / 2};
    return {width * 2, height * 2};
}

// The steady frames' heap allocations and GL calls at both sizes, as figures; under --strictness
// realtime an allocation or a stall in them is a WARN. State queries and error polls are counted
// and named, never flagged: a threaded driver waits on each, but plugins of every author make
// them (the viewport asked for in each frame) and most drivers answer them at once.
void ReportSteadyFrames(const CheckOptions& o, Group& g, const Steady& a, const Steady& b) {
    const char* check = "steady frames: heap allocations and GL calls";
    std::string why;
    if (!WatchInstalled(&why)) {
        g.LeftOut(check, "cannot be measured: " + why);
        g.LeftOut("steady frames: GL calls by name", "cannot be measured: " + why);
        return;
    }
    std::uint64_t stalls = 0;
    std::string stallNames;
    for (const Steady* s : {&a, &b})
        for (const auto& f : s->calls.perFunction)
            if (Stalls(f.first)) {
                stalls += f.second;
                if (stallNames.find(f.first) == std::string::npos) stallNames += (stallNames.empty() ? "" : ", ") + f.first;
            }
    char text[320];
    std::string detail = a.settledAt >= 0 ? "settled from frame " + std::to_string(a.settledAt)
                                          : "still making, deleting or compiling at frame " + std::to_string(a.first - 1) +
                                                " (" + a.lastMade + ")";
    for (const Steady* s : {&a, &b}) {
        std::snprintf(text, sizeof text,
                      "; at %s, frames %d to %d: %.1f heap allocations (%.0f bytes), %.1f GL calls, %.1f draws, "
                      "%.1f state queries, %.1f glGetError a frame",
                      s->Size().c_str(), s->first, s->first + static_cast<int>(s->times.size()) - 1,
                      s->PerFrame(s->calls.allocations), s->PerFrame(s->calls.bytes), s->PerFrame(s->calls.glCalls),
                      s->PerFrame(s->Count(IsDraw)), s->PerFrame(s->Count(IsStateQuery)),
                      s->PerFrame(s->Count(IsErrorPoll)));
        detail += text;
    }
    detail += stalls ? "; waits for the GPU or compiles: " + stallNames : "; no wait for the GPU and no compile";
    const std::string at = " at " + b.Size();
    const Figures figures = {{"allocations per frame", a.PerFrame(a.calls.allocations)},
                             {"bytes per frame", a.PerFrame(a.calls.bytes)},
                             {"GL calls per frame", a.PerFrame(a.calls.glCalls)},
                             {"draws per frame", a.PerFrame(a.Count(IsDraw))},
                             {"state queries per frame", a.PerFrame(a.Count(IsStateQuery))},
                             {"error polls per frame", a.PerFrame(a.Count(IsErrorPoll))},
                             {"stalls per frame", a.PerFrame(stalls)},
                             {"settled from frame", a.settledAt},
                             {"first frame measured", a.first},
                             {"frames measured", static_cast<double>(a.times.size())},
                             {"other width", b.width},
                             {"other height", b.height},
                             {"allocations per frame" + at, b.PerFrame(b.calls.allocations)},
                             {"GL calls per frame" + at, b.PerFrame(b.calls.glCalls)},
                             {"draws per frame" + at, b.PerFrame(b.Count(IsDraw))},
                             {"state queries per frame" + at, b.PerFrame(b.Count(IsStateQuery))},
                             {"error polls per frame" + at, b.PerFrame(b.Count(IsErrorPoll))}};
    if (o.strictness == Strictness::Realtime && (a.calls.allocations || b.calls.allocations || stalls))
        g.Flag(check,
               Robustness("a frame that allocates, waits for the GPU or compiles may miss its slot "
                          "(--strictness realtime)"),
               detail, figures);
    else
        g.Pass(check, detail, figures);

    // Every function by name, dearest first, at both sizes.
    std::vector<std::pair<std::uint64_t, std::string>> named;
    for (const auto& f : a.calls.perFunction) named.emplace_back(f.second, f.first);
    for (const auto& f : b.calls.perFunction)
        if (!a.calls.perFunction.count(f.first)) named.emplace_back(0, f.first);
    std::sort(named.begin(), named.end(), [](const auto& x, const auto& y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
    std::string list = "a frame at " + a.Size() + " / " + b.Size() + ":";
    Figures byName;
    for (std::size_t i = 0; i < named.size(); ++i) {
        const auto other = b.calls.perFunction.find(named[i].second);
        const double x = a.PerFrame(named[i].first), y = b.PerFrame(other == b.calls.perFunction.end() ? 0 : other->second);
        std::snprintf(text, sizeof text, "%s %s %.1f / %.1f", i ? "," : "", named[i].second.c_str(), x, y);
        list += text;
        byName.emplace_back(named[i].second, x);
        byName.emplace_back(named[i].second + at, y);
    }
    if (named.empty()) list += " none";
    g.Pass("steady frames: GL calls by name", list, byName);
}

// The GL objects of the kinds that hold memory, alive in `now` but not in `before`.
std::vector<GLObjectMemory> Kept(const Census& before, const Census& now) {
    std::vector<GLObjectMemory> kept;
    for (const char* kind : {"texture", "buffer", "renderbuffer"}) {
        std::vector<unsigned> added;
        for (GLuint n : now.at(kind))
            if (!before.at(kind).count(n)) added.push_back(n);
        for (GLObjectMemory& m : DescribeGLObjects(kind, added)) kept.push_back(std::move(m));
    }
    return kept;
}

// What one more instance keeps, beside one already settled: its GL objects by format and size,
// and how much the process's resident memory grew.
void ReportInstanceMemory(Group& g, const std::vector<GLObjectMemory>& kept, std::int64_t resident,
                          const std::vector<GLObjectMemory>& alone, int width, int height) {
    double total = 0, aloneTotal = 0;
    std::map<std::string, double> byKind;
    for (const GLObjectMemory& m : kept) {
        total += static_cast<double>(m.bytes);
        byKind[m.kind] += static_cast<double>(m.bytes);
    }
    for (const GLObjectMemory& m : alone) aloneTotal += static_cast<double>(m.bytes);
    std::string detail = "at " + std::to_string(width) + "x" + std::to_string(height) + " an added instance keeps " +
                         Bytes(total) + " of GL objects";
    const std::vector<std::string> lines = SummariseGLMemory(kept);
    for (std::size_t i = 0; i < lines.size() && i < 8; ++i) detail += (i ? ", " : ": ") + lines[i];
    if (lines.size() > 8) detail += ", and " + std::to_string(lines.size() - 8) + " more";
    // Storage a driver has handed out but nothing has written yet is not resident (a target made
    // ahead for a render scale not in use), so the resident growth may stay below the GL objects'.
    detail += "; the process's resident memory grew by " + Bytes(static_cast<double>(resident)) +
              "; alone, an instance keeps " + Bytes(aloneTotal) + " of GL objects (what it shares with others included)";
    g.Pass("memory an added instance keeps", detail,
           {{"GL bytes", total},
            {"texture bytes", byKind["texture"]},
            {"buffer bytes", byKind["buffer"]},
            {"renderbuffer bytes", byKind["renderbuffer"]},
            {"resident bytes", static_cast<double>(resident)},
            {"GL bytes alone", aloneTotal}});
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
    Settling warm(h, second, full);
    bool ok = true;
    for (int f = 0; ok && f < kWindow; ++f) ok = warm.Frame(&why);
    Census last = TakeCensus();
    std::vector<std::string> created;
    while (ok) {
        for (int f = 0; ok && f < kWindow; ++f) ok = warm.Frame(&why);
        Census now = TakeCensus();
        created = NewObjects(last, now);
        last = std::move(now);
        if (created.empty() || warm.Next() >= kSettleFrames) break;
    }
    const int next = warm.Next();
    if (!ok) {
        g.Flag(settle, kLeak, why);
    } else if (created.empty()) {
        g.Pass(settle, next > 2 * kWindow ? "settled after " + std::to_string(next - kWindow) + " frames" : "",
               {{"frames to settle", next - kWindow}});
    } else {
        for (std::string& c : created) c += " created in frames " + std::to_string(next - kWindow) + " to " + std::to_string(next - 1);
        g.Judge(settle, created, kLeak);
    }
    // Objects made and deleted again leave the census alone but not the calls: the steady
    // frames begin once no frame makes, deletes or compiles anything at all.
    if (ok) ok = warm.UntilQuiet(&why);

    Steady steady;
    steady.width = o.width;
    steady.height = o.height;
    if (ok) ok = MeasureSteady(warm, o.frames, &steady, &why);
    const std::vector<double>& times = steady.times;

    // One more instance beside the settled one, settled too: what it keeps is what stacking one
    // more effect costs; what the first keeps includes what instances share.
    std::vector<GLObjectMemory> kept, alone;
    std::int64_t resident = 0;
    bool memoryOk = false;
    std::string memoryWhy;
    Census withOne;
    if (ok) {
        NoteStep("an added instance");
        withOne = TakeCensus();
        alone = Kept(before, withOne);
        const std::int64_t residentBefore = ResidentBytes();
        FFInstanceID third = h.Instantiate(o.width, o.height);
        if (third) {
            Settling added(h, third, full);
            // The first instance has shown when the work ends: a short quiet run past that will do.
            memoryOk = added.UntilQuiet(&memoryWhy, kWindow, steady.settledAt);
            glFinish();
            if (memoryOk) {
                kept = Kept(withOne, TakeCensus());
                resident = ResidentBytes() - residentBefore;
            }
            h.Deinstantiate(third);
        }
        if (!memoryOk)
            memoryWhy = "the added instance: " + (memoryWhy.empty() ? std::string("FF_INSTANTIATE_GL failed") : memoryWhy);
    }
    h.Deinstantiate(second);
    glFinish();
    Census after = TakeCensus();
    // The second instance's objects were all alive beside the added one: what that one left
    // behind is not counted twice.
    if (!withOne.empty())
        for (auto& kind : after)
            for (auto n = kind.second.begin(); n != kind.second.end();)
                n = withOne.at(kind.first).count(*n) ? std::next(n) : kind.second.erase(n);
    std::vector<std::string> leaked = NewObjects(before, after);
    for (std::string& l : leaked) l += " still alive after FF_DEINSTANTIATE_GL";
    g.Judge("GL objects released at de-instantiation", leaked, kLeak);

    // The same steady frames at another size: calls that grow with the picture show here.
    Steady other;
    std::tie(other.width, other.height) = OtherSize(o.width, o.height);
    bool otherOk = false;
    std::string otherWhy;
    if (ok) {
        NoteStep("steady frames at " + other.Size());
        FFInstanceID fourth = h.Instantiate(other.width, other.height);
        if (fourth) {
            Settling resized(h, fourth, PlainShot(other.width, other.height));
            otherOk = resized.UntilQuiet(&otherWhy, kWindow, steady.settledAt) &&
                      MeasureSteady(resized, o.frames, &other, &otherWhy);
            h.Deinstantiate(fourth);
        }
        if (!otherOk) otherWhy = "at " + other.Size() + ": " + (otherWhy.empty() ? std::string("FF_INSTANTIATE_GL failed") : otherWhy);
    }

    char detail[160];
    std::snprintf(detail, sizeof detail, "first %.1f ms, second %.1f ms", firstMs, secondMs);
    g.Pass("instantiation time", detail, {{"first ms", firstMs}, {"second ms", secondMs}});
    if (!ok || times.empty()) {
        g.Flag("frame time", Contract("hosts render every frame through FF_PROCESS_OPENGL"), why);
    } else {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double t : sorted) sum += t;
        const double mean = sum / sorted.size(), median = sorted[sorted.size() / 2];
        std::snprintf(detail, sizeof detail, "%.2f ms per frame at %dx%d (median %.2f, %zu frames)", mean, o.width,
                      o.height, median, sorted.size());
        g.Pass("frame time", detail, {{"mean ms", mean}, {"median ms", median}});
        if (otherOk)
            ReportSteadyFrames(o, g, steady, other);
        else
            g.Flag("steady frames: heap allocations and GL calls",
                   Contract("hosts render every frame through FF_PROCESS_OPENGL"), otherWhy);
        if (memoryOk)
            ReportInstanceMemory(g, kept, resident, alone, o.width, o.height);
        else
            g.Flag("memory an added instance keeps", Contract("hosts run several instances of one effect"), memoryWhy);
    }
    JudgeState(g, h);
}


}  // namespace check
}  // namespace fxhost
