// automation: parameters moved over the frames the way a host's automation and a performer move
// them, from a seed: values jumped to and held, ramped over a few frames, options switched,
// switches flipped, events fired for a frame. Every value is one a host may send, so a frame
// that fails, crashes or hangs is a FAIL, and the seed on the line repeats the run exactly
// (--seed N). The random numbers are this file's own, so a seed means the same changes on
// every platform and compiler. When a frame fails or breaks the host's state, the report gives
// the frame and the values set then, shrinks them to the fewest that still fail on a fresh
// instance, and prints the command line (a --set list) that replays that; with --set, the group
// replays those settings instead of random changes.
#include "tools/check/Check.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fxhost {
namespace check {

namespace {

// splitmix64: small, good enough for choosing changes, and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    int Below(int n) { return n > 0 ? static_cast<int>(Next() % static_cast<std::uint64_t>(n)) : 0; }

private:
    std::uint64_t state_;
};

bool IsRange(const ParamInfo& p) {
    return !p.IsOption() && p.type != ffgl::FF_TYPE_BOOLEAN && p.type != ffgl::FF_TYPE_EVENT;
}

// A value the parameter may take, at random.
float AnyValue(const ParamInfo& p, Random& r) {
    if (p.IsOption()) return p.elementValues.empty() ? p.defaultValue : p.elementValues[r.Below(int(p.elementValues.size()))];
    if (!IsRange(p)) return r.Below(2) ? 1.0f : 0.0f;
    float v = static_cast<float>(p.min + (p.max - p.min) * r.Unit());
    if (p.type == ffgl::FF_TYPE_INTEGER) v = std::round(v);
    return std::fmin(std::fmax(v, std::fmin(p.min, p.max)), std::fmax(p.min, p.max));
}

// A parameter moving from `from` to `to` over frames [start, start + length).
struct Ramp {
    const ParamInfo* param;
    float from, to;
    int start, length;
};

// A shell word: single-quoted unless it is plain, so a path or a name with blanks survives.
std::string ShellWord(const std::string& s) {
    bool plain = !s.empty();
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_./=:,@%+", c))) plain = false;
    if (plain) return s;
    std::string o = "'";
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

// A value as --set takes it back exactly: an option by its label, a number in full.
std::string SetValue(const ParamInfo& p, float v) {
    if (p.IsOption())
        for (std::size_t e = 0; e < p.elementValues.size() && e < p.elementNames.size(); ++e)
            if (p.elementValues[e] == v) return p.elementNames[e];
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", double(v));
    return b;
}

// Whether a frame failed or added a break of the host's state.
bool FrameFails(Harness& h, FFInstanceID instance, const Shot& shot, int f, std::string* why) {
    const std::size_t before = h.host.Violations().size();
    const bool ok = h.Frame(instance, shot, f, f / 30.0, nullptr, why);
    if (ok && h.host.Violations().size() > before) *why = h.host.Violations()[before];
    return !ok || h.host.Violations().size() > before;
}

// Frames a fresh instance gets with a candidate set of values before it is said to pass.
constexpr int kShrinkFrames = 3;

// The parameters of `value` off their defaults, fewest first: a fresh instance given only
// those fails within kShrinkFrames. Greedy: each is put back to its default when the rest still
// fail without it. False when even all of them together do not fail on a fresh instance (the
// failure needs the run's history).
bool Shrink(const CheckOptions& o, Harness& h, const std::vector<float>& value, std::vector<const ParamInfo*>* keep,
            int* failFrame) {
    keep->clear();
    for (const ParamInfo& p : h.params)
        if (TakesFloat(p) && value[p.index] != p.defaultValue) keep->push_back(&p);
    const Shot shot = PlainShot(o.width, o.height);
    auto fails = [&](const std::vector<const ParamInfo*>& set, int* at) {
        NoteStep("shrinking the failing automation: a fresh instance with " + std::to_string(set.size()) + " values");
        FFInstanceID b = h.Instantiate(o.width, o.height);
        if (!b) return false;
        for (const ParamInfo* p : set) h.host.SetParameter(b, p->index, value[p->index]);
        bool failed = false;
        std::string why;
        for (int f = 0; f < kShrinkFrames && !failed; ++f)
            if (FrameFails(h, b, shot, f, &why)) failed = true, *at = f;
        h.Deinstantiate(b);
        return failed;
    };
    if (!fails(*keep, failFrame)) return false;
    for (std::size_t i = 0; i < keep->size();) {
        std::vector<const ParamInfo*> without;
        for (std::size_t k = 0; k < keep->size(); ++k)
            if (k != i) without.push_back((*keep)[k]);
        int at = 0;
        if (fails(without, &at)) {
            keep->swap(without);
            *failFrame = at;
        } else {
            ++i;
        }
    }
    return true;
}

// What the report says of a failing frame: the values set then, the shortest failing run found
// and the command line that replays it.
std::string Replay(const CheckOptions& o, Harness& h, int frame, const std::vector<float>& value) {
    std::string set;
    for (const ParamInfo& p : h.params)
        if (TakesFloat(p) && value[p.index] != p.defaultValue)
            set += (set.empty() ? "" : ", ") + ParamLabel(p) + " = " + Num(value[p.index]);
    std::string note = "first at frame " + std::to_string(frame) + " with " +
                       (set.empty() ? std::string("every parameter at its default") : set + ", the others at their defaults");
    std::vector<const ParamInfo*> keep;
    int at = 0;
    if (!Shrink(o, h, value, &keep, &at))
        return note + "; a fresh instance given those values does not fail: the run's history matters, and --seed " +
               std::to_string(o.seed) + " replays it";
    std::string command = "fxhost check " + ShellWord(o.plugin) + " --only automation --size " + std::to_string(o.width) +
                          "x" + std::to_string(o.height) + " --frames " + std::to_string(at + 1);
    std::string shortest;
    for (const ParamInfo* p : keep) {
        command += " --set " + ShellWord(p->name + "=" + SetValue(*p, value[p->index]));
        shortest += (shortest.empty() ? "" : ", ") + ParamLabel(*p) + " = " + Num(value[p->index]);
    }
    return note + "; shortest failing run: a fresh instance with " +
           (shortest.empty() ? std::string("every parameter at its default") : shortest + " (the others at their defaults)") +
           " fails in frame " + std::to_string(at) + "; replay: " + Safe(command);
}

// The --set settings over the frames, in place of random changes.
void ReplaySettings(const CheckOptions& o, Group& g, Harness& h) {
    const char* check = "automation from --set";
    Settings settings;
    std::string error;
    if (!settings.Resolve(o.sets, h.params, &error)) {
        g.LeftOut(check, "cannot be run: " + error);
        return;
    }
    FFInstanceID a = InstanceForBody(o, g, h, check);
    if (!a) return;
    const Shot shot = PlainShot(o.width, o.height);
    std::string problem, why, first;
    for (int f = 0; f < o.frames && problem.empty(); ++f) {
        NoteStep("frame " + std::to_string(f) + ": the --set values");
        if (!settings.Apply(h.host, a, h.params, f, o.frames, &error)) {
            problem = "frame " + std::to_string(f) + ": " + error;
            break;
        }
        if (FrameFails(h, a, shot, f, &why)) {
            if (first.empty()) first = "first at frame " + std::to_string(f);
            if (why.rfind("frame ", 0) == 0) problem = why;
        }
    }
    h.Deinstantiate(a);
    if (problem.empty())
        g.Pass(check, std::to_string(o.frames) + " frames with " + std::to_string(o.sets.size()) + " settings");
    else
        g.Flag(check, Contract("hosts automate any parameter within its range, frame by frame"), problem);
    JudgeState(g, h, first);
}

}  // namespace

void AutomationGroup(const CheckOptions& o, Group& g, Harness& h) {
    if (!o.sets.empty()) {
        ReplaySettings(o, g, h);
        return;
    }
    const char* check = "random automation";
    const std::string seed = "seed " + std::to_string(o.seed);
    std::vector<const ParamInfo*> moving;
    for (const ParamInfo& p : h.params)
        if (TakesFloat(p) && (!p.IsOption() || !p.elementValues.empty())) moving.push_back(&p);
    FFInstanceID a = InstanceForBody(o, g, h, check);
    if (!a) return;
    Random random(o.seed);
    std::vector<float> value(h.params.size());
    for (const ParamInfo& p : h.params) value[p.index] = p.defaultValue;
    std::vector<Ramp> ramps;
    std::vector<const ParamInfo*> firedEvents;
    int jumps = 0, ramped = 0, switched = 0, fired = 0;
    std::string last = "no change yet", problem, why;
    int failFrame = -1;
    std::vector<float> failValues;
    const Shot shot = PlainShot(o.width, o.height);
    auto set = [&](const ParamInfo& p, float v, int frame) {
        NoteStep("frame " + std::to_string(frame) + ": setting " + ParamLabel(p) + " to " + Num(v));
        h.host.SetParameter(a, p.index, v);  // a refusal is the plugin's choice; only the frames are judged
        value[p.index] = v;
    };
    for (int f = 0; f < o.frames && problem.empty(); ++f) {
        // Events last one frame: hosts send the release on the next.
        for (const ParamInfo* p : firedEvents) set(*p, 0.0f, f);
        firedEvents.clear();
        // About one change in three frames, each a jump, a ramp or a switch by what the parameter is.
        if (!moving.empty() && random.Below(3) == 0) {
            const ParamInfo& p = *moving[static_cast<std::size_t>(random.Below(int(moving.size())))];
            const float to = AnyValue(p, random);
            if (p.type == ffgl::FF_TYPE_EVENT) {
                set(p, 1.0f, f);
                firedEvents.push_back(&p);
                ++fired;
                last = ParamLabel(p) + " fired at frame " + std::to_string(f);
            } else if (IsRange(p) && random.Below(2)) {
                ramps.push_back({&p, value[p.index], to, f, 2 + random.Below(7)});
                ++ramped;
                last = ParamLabel(p) + " ramping from " + Num(value[p.index]) + " to " + Num(to) + " over " +
                       std::to_string(ramps.back().length) + " frames from frame " + std::to_string(f);
            } else {
                set(p, to, f);
                ++(IsRange(p) ? jumps : switched);
                last = ParamLabel(p) + " set to " + Num(to) + " at frame " + std::to_string(f);
            }
        }
        for (auto r = ramps.begin(); r != ramps.end();) {
            const float k = static_cast<float>(f - r->start + 1) / static_cast<float>(r->length);
            float v = r->from + (r->to - r->from) * std::fmin(k, 1.0f);
            if (r->param->type == ffgl::FF_TYPE_INTEGER) v = std::round(v);
            set(*r->param, v, f);
            r = k >= 1.0f ? ramps.erase(r) : r + 1;
        }
        const std::size_t broken = h.host.Violations().size();
        if (!h.Frame(a, shot, f, f / 30.0, nullptr, &why)) problem = why + ", the last change " + last;
        if (failFrame < 0 && (!problem.empty() || h.host.Violations().size() > broken)) {
            failFrame = f;
            failValues = value;
        }
    }
    h.Deinstantiate(a);
    // The run's own findings, before the shrinking's fresh instances add theirs.
    const std::vector<std::string> violations = h.TakeViolations();
    const std::string replay = failFrame >= 0 ? Replay(o, h, failFrame, failValues) : "";
    auto count = [](int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    const std::string tally = count(o.frames, "frame", "frames") + ", " + count(jumps, "value held", "values held") + ", " +
                              count(ramped, "ramp", "ramps") + ", " +
                              count(switched, "option or switch", "options or switches") + ", " +
                              count(fired, "event", "events");
    if (problem.empty())
        g.Pass(check, seed + ": " + tally, {{"seed", static_cast<double>(o.seed)}});
    else
        g.Flag(check, Contract("hosts automate any parameter within its range, frame by frame"),
               seed + " (--seed " + std::to_string(o.seed) + " repeats it): " + problem + "; " + replay);
    JudgeState(g, h, replay.empty() ? "" : seed + ": " + replay, &violations);
}

}  // namespace check
}  // namespace fxhost
