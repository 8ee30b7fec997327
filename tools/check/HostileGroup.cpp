// hostile: values at the very ends of what hosts send (in the body: every parameter at each end
// of its range), and what no host sends (in cases, each apart: NaN, infinite and huge parameter
// values; host time going backwards, negative, far off, NaN or infinite). After hostile values
// the picture must come back to a fresh instance's, judged only where two fresh instances fed
// the same calls agree with each other.
#include "tools/check/Check.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace fxhost {
namespace check {

namespace {

// A still picture throughout, so an effect with memory (trails, particles) settles on the same
// picture as a fresh instance once normal values return, within --frames frames: a run asked to
// be short stays short, for a plugin whose frames take seconds.
// Frames in a row that must agree: one frame alike may be chance when a plugin's pictures
// differ from run to run.
constexpr int kAgreeing = 3;

Shot Still(const CheckOptions& o) {
    Shot s = PlainShot(o.width, o.height);
    s.still = true;
    return s;
}

// Every parameter a host sets with a float at one end: its first or last option, off or on,
// the bottom or the top of its range.
float End(const ParamInfo& p, bool top) {
    if (p.IsOption() && !p.elementValues.empty()) return top ? p.elementValues.back() : p.elementValues.front();
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return top ? 1.0f : 0.0f;
    return top ? p.max : p.min;
}

// Instance `a` has had hostile input; from `start` seconds it renders the still picture beside
// a fresh instance fed the same calls, until the two agree. When they never do, a third
// instance, made with the second and fed the same calls after it, tells a plugin that does not
// recover (the two fresh ones agree on every frame) from one whose pictures differ from run to
// run.
void JudgeRecovery(const CheckOptions& o, Group& g, Harness& h, const std::string& check, const Why& why,
                   FFInstanceID a, double start) {
    const Shot still = Still(o);
    NoteStep("fresh instances for comparison");
    FFInstanceID b = h.Instantiate(o.width, o.height);
    FFInstanceID c = b ? h.Instantiate(o.width, o.height) : nullptr;
    std::string problem;
    if (!b || !c) problem = "a fresh instance: FF_INSTANTIATE_GL failed";
    double mean = 0;
    int worst = 0, frames = 0, agreeing = 0;
    bool same = false;
    Image recovered;
    std::vector<Image> reference;
    for (; problem.empty() && frames < o.frames + kAgreeing - 1 && !same; ++frames) {
        const double t = start + frames / 30.0;
        NoteStep("recovery frame " + std::to_string(frames));
        reference.emplace_back();
        if (!h.Frame(a, still, frames, t, &recovered, &problem) || !h.Frame(b, still, frames, t, &reference.back(), &problem))
            break;
        Difference(recovered, reference.back(), &mean, &worst);
        agreeing = mean <= 1.0 ? agreeing + 1 : 0;
        same = agreeing == kAgreeing;
    }
    const int toRecover = frames - agreeing;
    bool repeatable = false;
    if (problem.empty() && !same) {
        NoteStep("a second fresh instance");
        repeatable = true;
        for (std::size_t f = 0; f < reference.size() && problem.empty() && repeatable; ++f) {
            Image again;
            const int index = static_cast<int>(f);
            repeatable = h.Frame(c, still, index, start + index / 30.0, &again, &problem) && Agree(again, reference[f]);
        }
    }
    if (c) h.Deinstantiate(c);
    if (b) h.Deinstantiate(b);
    const Figures figures = {{"frames to recover", toRecover}, {"mean difference", mean}, {"largest difference", worst}};
    if (!problem.empty()) {
        g.Flag(check, why, "after the hostile values, " + problem);
    } else if (same) {
        g.Pass(check, "", figures);
    } else if (!repeatable) {
        g.LeftOut(check, "cannot be judged: the plugin's pictures differ from run to run");
    } else {
        char detail[240];
        std::snprintf(detail, sizeof detail,
                      "%d frames after normal values return, the picture still differs from a fresh instance's by "
                      "%.2f on average and %d at most (of 255), while two fresh instances agree",
                      o.frames, mean, worst);
        g.Flag(check, why, detail, figures);
    }
}

const Why kValues = Robustness("hosts send values within the range; NaN and infinities come only from broken hosts");
const Why kTimes = Robustness("hosts send a time that moves forward and is finite");

void HostileValues(const CheckOptions& o, Group& g, Harness& h, const std::string& what, std::vector<float> values) {
    const std::string answered = what + " parameter values answered";
    const std::string recovers = "picture recovers from " + what + " parameter values";
    const Shot still = Still(o);
    std::string why;
    NoteStep("instantiating");
    FFInstanceID a = h.Instantiate(o.width, o.height);
    if (!a) {
        g.LeftOut(answered, "FF_INSTANTIATE_GL failed");
        g.LeftOut(recovers, "cannot be judged: FF_INSTANTIATE_GL failed");
        return;
    }
    std::string problem;
    if (!h.Frames(a, still, 0, 2, nullptr, &why)) problem = "before any hostile value, " + why;
    int frame = 2;
    for (float v : values) {
        if (!problem.empty()) break;
        for (const ParamInfo& p : h.params)
            if (TakesFloat(p)) {
                NoteStep("setting " + ParamLabel(p) + " to " + Num(v));
                h.host.SetParameter(a, p.index, v);  // refusing is fine
            }
        for (int f = 0; f < 2 && problem.empty(); ++f, ++frame)
            if (!h.Frame(a, still, frame, frame / 30.0, nullptr, &why))
                problem = "with every number parameter at " + Num(v) + ", " + why;
    }
    for (const ParamInfo& p : h.params)
        if (TakesFloat(p)) h.host.SetParameter(a, p.index, p.defaultValue);
    if (problem.empty()) {
        g.Pass(answered);
        JudgeRecovery(o, g, h, recovers, kValues, a, frame / 30.0);
    } else {
        g.Flag(answered, kValues, problem);
        g.LeftOut(recovers, "cannot be judged: the plugin did not answer the values");
    }
    h.Deinstantiate(a);
}

void HostileTimes(const CheckOptions& o, Group& g, Harness& h, const std::string& what,
                  std::vector<std::pair<double, const char*>> times) {
    const std::string answered = "host time " + what + " answered";
    const std::string recovers = "picture recovers from host time " + what;
    if (!h.wantsTime) {
        g.LeftOut(answered, "the plugin does not take the host's time (set-time capability false)");
        g.LeftOut(recovers, "the plugin does not take the host's time (set-time capability false)");
        return;
    }
    const Shot still = Still(o);
    std::string why;
    NoteStep("instantiating");
    FFInstanceID a = h.Instantiate(o.width, o.height);
    if (!a) {
        g.LeftOut(answered, "FF_INSTANTIATE_GL failed");
        g.LeftOut(recovers, "cannot be judged: FF_INSTANTIATE_GL failed");
        return;
    }
    std::string problem;
    int frame = 0;
    for (const auto& t : times) {
        NoteStep(std::string("host time ") + t.second);
        if (!h.Frame(a, still, frame++, t.first, nullptr, &why)) {
            problem = std::string("at host time ") + t.second + ", " + why;
            break;
        }
    }
    if (problem.empty()) {
        g.Pass(answered);
        JudgeRecovery(o, g, h, recovers, kTimes, a, 3.0);
    } else {
        g.Flag(answered, kTimes, problem);
        g.LeftOut(recovers, "cannot be judged: the plugin did not answer the times");
    }
    h.Deinstantiate(a);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kInfD = std::numeric_limits<double>::infinity();

}  // namespace

void HostileGroup(const CheckOptions& o, Group& g, Harness& h) {
    const char* check = "parameters at the ends of their ranges";
    const Shot still = Still(o);
    std::string why, problem;
    FFInstanceID a = InstanceForBody(o, g, h, check);
    if (!a) return;
    int frame = 0;
    for (bool top : {false, true}) {
        auto setAll = [&](FFInstanceID instance) {
            for (const ParamInfo& p : h.params)
                if (TakesFloat(p)) {
                    NoteStep("setting " + ParamLabel(p) + " to " + Num(End(p, top)));
                    h.host.SetParameter(instance, p.index, End(p, top));
                }
        };
        // Settings no frame of the run has had yet: a plugin may be many times dearer here.
        if (problem.empty() && !h.Probe(still, setAll, &why))
            problem = std::string("with every parameter at the ") + (top ? "top" : "bottom") + " of its range, " + why;
        setAll(a);
        for (int f = 0; f < 2 && problem.empty(); ++f, ++frame)
            if (!h.Frame(a, still, frame, frame / 30.0, nullptr, &why))
                problem = std::string("with every parameter at the ") + (top ? "top" : "bottom") + " of its range, " + why;
    }
    h.Deinstantiate(a);
    if (problem.empty()) g.Pass(check);
    else g.Flag(check, Contract("hosts send any value within a parameter's range"), problem);
    JudgeState(g, h);
}

std::vector<Case> HostileCases() {
    return {
        {"NaN parameter values answered", kValues,
         [](const CheckOptions& o, Group& g, Harness& h) {
             HostileValues(o, g, h, "NaN", {std::numeric_limits<float>::quiet_NaN()});
         },
         "picture recovers from NaN parameter values"},
        {"infinite parameter values answered", kValues,
         [](const CheckOptions& o, Group& g, Harness& h) { HostileValues(o, g, h, "infinite", {kInf, -kInf}); },
         "picture recovers from infinite parameter values"},
        {"huge parameter values answered", kValues,
         [](const CheckOptions& o, Group& g, Harness& h) { HostileValues(o, g, h, "huge", {1e30f, -1e30f}); },
         "picture recovers from huge parameter values"},
        {"host time going backwards answered", kTimes,
         [](const CheckOptions& o, Group& g, Harness& h) {
             HostileTimes(o, g, h, "going backwards", {{1.0, "1 s"}, {2.0, "2 s"}, {0.5, "0.5 s (backwards)"}});
         },
         "picture recovers from host time going backwards"},
        {"host time negative or far off answered", kTimes,
         [](const CheckOptions& o, Group& g, Harness& h) {
             HostileTimes(o, g, h, "negative or far off",
                          {{1.0, "1 s"}, {-10.0, "-10 s"}, {2.0 + 3 * 3600.0, "3 hours ahead"}, {1e300, "1e300 s"}});
         },
         "picture recovers from host time negative or far off"},
        {"host time NaN or infinite answered", kTimes,
         [](const CheckOptions& o, Group& g, Harness& h) {
             HostileTimes(o, g, h, "NaN or infinite",
                          {{1.0, "1 s"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {kInfD, "infinity"}});
         },
         "picture recovers from host time NaN or infinite"},
    };
}

}  // namespace check
}  // namespace fxhost
