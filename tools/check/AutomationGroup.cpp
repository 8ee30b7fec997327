// automation: parameters moved over the frames the way a host's automation and a performer move
// them, from a seed: values jumped to and held, ramped over a few frames, options switched,
// switches flipped, events fired for a frame. Every value is one a host may send, so a frame
// that fails, crashes or hangs is a FAIL, and the seed on the line repeats the run exactly
// (--seed N). The random numbers are this file's own, so a seed means the same changes on
// every platform and compiler.
#include "tools/check/Check.h"

#include <cmath>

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

}  // namespace

void AutomationGroup(const CheckOptions& o, Group& g, Harness& h) {
    const char* check = "random automation";
    const std::string seed = "seed " + std::to_string(o.seed);
    std::vector<const ParamInfo*> moving;
    for (const ParamInfo& p : h.params)
        if (TakesFloat(p) && (!p.IsOption() || !p.elementValues.empty())) moving.push_back(&p);
    NoteStep("instantiating");
    FFInstanceID a = h.Instantiate(o.width, o.height);
    if (!a) {
        g.Flag(check, Contract("hosts instantiate at the output size"), "FF_INSTANTIATE_GL failed");
        JudgeState(g, h);
        return;
    }
    Random random(o.seed);
    std::vector<float> value(h.params.size());
    for (const ParamInfo& p : h.params) value[p.index] = p.defaultValue;
    std::vector<Ramp> ramps;
    std::vector<const ParamInfo*> firedEvents;
    int jumps = 0, ramped = 0, switched = 0, fired = 0;
    std::string last = "no change yet", problem, why;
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
        if (!h.Frame(a, shot, f, f / 30.0, nullptr, &why)) problem = why + ", the last change " + last;
    }
    h.Deinstantiate(a);
    auto count = [](int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    const std::string tally = count(o.frames, "frame", "frames") + ", " + count(jumps, "value held", "values held") + ", " +
                              count(ramped, "ramp", "ramps") + ", " +
                              count(switched, "option or switch", "options or switches") + ", " +
                              count(fired, "event", "events");
    if (problem.empty())
        g.Pass(check, seed + ": " + tally, {{"seed", static_cast<double>(o.seed)}});
    else
        g.Flag(check, Contract("hosts automate any parameter within its range, frame by frame"),
               seed + " (--seed " + std::to_string(o.seed) + " repeats it): " + problem);
    JudgeState(g, h);
}

}  // namespace check
}  // namespace fxhost
