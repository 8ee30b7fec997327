// parameters: the parameter table as a host reads it, display values, and values set and read
// back. Indices past the end and option values that are no option are cases of their own: no
// host sends them, and a plugin may crash on them.
#include "tools/check/Check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace fxhost {
namespace check {

// Judges a plugin's parameters in two stages: first the table already read into h.params, then
// values and texts through one live instance that this group makes and releases. Each check
// gathers its findings in a list and hands it to Judge with the reason a host cares; `found` is
// reused, so it must be cleared between checks. The calls no host makes sit below in cases that
// each make an instance of their own, built on PastEnd and OptionOutside and listed by
// ParametersCases.
void ParametersGroup(const CheckOptions& o, Group& g, Harness& h) {
    const std::vector<ParamInfo>& ps = h.params;
    g.Pass("count", std::to_string(ps.size()) + " parameters");

    std::vector<std::string> found;
    // Maps a name to the first index that used it, so a name at 2, 5 and 7 is reported as "2 and
    // 5" and "2 and 7". Nameless parameters stay out of the map and are not also reported as
    // duplicates.
    std::map<std::string, FFUInt32> seen;
    for (const ParamInfo& p : ps) {
        if (p.name.empty()) found.push_back("parameter " + std::to_string(p.index) + " has no name");
        else if (seen.count(p.name))
            found.push_back(Quoted(p.name) + " names parameters " + std::to_string(seen[p.name]) + " and " +
                            std::to_string(p.index));
        else seen[p.name] = p.index;
    }
    g.Judge("unique names", found, Contract("hosts show parameters by name and save their values under it"));

    found.clear();
    for (const ParamInfo& p : ps)
        if (!IsKnownType(p.type)) found.push_back(ParamLabel(p) + " has type code " + std::to_string(p.type));
    g.Judge("known types", found, Contract("hosts choose the control and the value's form by the type"));

    found.clear();
    for (const ParamInfo& p : ps) {
        // Text and buffer parameters have no numeric default to hold against a range.
        if (p.IsText() || p.type == ffgl::FF_TYPE_BUFFER) continue;
        const float v = p.defaultValue;
        // This test has to come first: NaN is neither below lo nor above hi, so the range test
        // further down would let it through.
        if (!std::isfinite(v)) {
            found.push_back(ParamLabel(p) + " has the default " + Num(v));
        } else if (p.IsOption()) {
            // The comparison is exact: a default of 0.999 does not match an option value of 1.
            if (std::find(p.elementValues.begin(), p.elementValues.end(), v) == p.elementValues.end())
                found.push_back(ParamLabel(p) + " defaults to " + Num(v) + ", which is none of its option values");
        } else if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) {
            if (v != 0.0f && v != 1.0f) found.push_back(ParamLabel(p) + " is on/off but defaults to " + Num(v));
        } else {
            // A range may be declared upside down: min 1 and max 0 give lo 0 and hi 1. The message
            // still prints min and max as declared.
            const float lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
            // Both ends belong to the range. The whole-number test is reached only by defaults
            // inside it, so a parameter gets at most one finding here.
            if (v < lo || v > hi)
                found.push_back(ParamLabel(p) + " defaults to " + Num(v) + ", outside its range " + Num(p.min) + " .. " +
                                Num(p.max));
            else if (p.type == ffgl::FF_TYPE_INTEGER && v != std::round(v))
                found.push_back(ParamLabel(p) + " is an integer but defaults to " + Num(v));
        }
    }
    g.Judge("defaults within ranges", found, Contract("hosts show and reset to the default within the control's range"));

    found.clear();
    for (const ParamInfo& p : ps) {
        if (!p.IsOption()) continue;
        // An empty list gets this one finding, as the loop below then has nothing to visit.
        if (p.elementNames.empty()) found.push_back(ParamLabel(p) + " is an option list with no options");
        std::set<std::string> labels;
        std::set<float> values;
        // Labels and values run in parallel, option e being elementNames[e] with elementValues[e],
        // so the list of values must be at least as long as the list of names.
        for (std::size_t e = 0; e < p.elementNames.size(); ++e) {
            if (p.elementNames[e].empty()) found.push_back(ParamLabel(p) + " option " + std::to_string(e) + " has no label");
            else if (!labels.insert(p.elementNames[e]).second)
                found.push_back(ParamLabel(p) + " has two options labelled " + Quoted(p.elementNames[e]));
            // The finite test runs before the insert because NaN has no place in a set's ordering.
            // With the values 0, 1, 1 the third insert fails and option 2 is reported; the first
            // holder of a value is not.
            if (!std::isfinite(p.elementValues[e]) || !values.insert(p.elementValues[e]).second)
                found.push_back(ParamLabel(p) + " option " + Quoted(p.elementNames[e]) + " has the value " +
                                Num(p.elementValues[e]) + ", not a value of its own");
        }
    }
    g.Judge("option labels and values", found, Contract("hosts list the labels and send the chosen option's value"));

    // The rest needs an instance.
    FFInstanceID instance = InstanceForBody(o, g, h, "display values");
    // The checks above need no instance and are already recorded when the group ends here.
    if (!instance) return;
    found.clear();
    // Every text a host shows of a parameter, as a host shows it: control bytes garble a
    // host's list or terminal, and bytes that are no UTF-8 come out as replacement marks.
    std::vector<std::string> unclean;
    // Unclean texts go to a list of their own because the loops below fill it alongside `found`,
    // and the two are judged as separate checks.
    auto text = [&](const ParamInfo& p, const char* what, const std::string& t) {
        if (!CleanText(t)) unclean.push_back(ParamLabel(p) + " " + what + " " + Quoted(t));
    };
    // This pass reads only the stored table; the texts that need a call to the plugin follow in
    // the next loop.
    for (const ParamInfo& p : ps) {
        text(p, "has the name", p.name);
        if (p.IsText()) text(p, "has the default text", p.defaultText);
        for (const std::string& label : p.elementNames) text(p, "has the option label", label);
    }
    int named = 0;
    for (const ParamInfo& p : ps) {
        NoteStep("display of " + ParamLabel(p));
        std::string shown;
        // Text parameters are not asked for a display value, but buffers and events are, although
        // the read-back further down skips both.
        if (!p.IsText() && !h.host.ParameterDisplay(instance, p.index, &shown))
            found.push_back(ParamLabel(p) + " has no display value (FF_GET_PARAMETER_DISPLAY)");
        else if (!p.IsText())
            text(p, "shows the value", shown);
        // An empty display name is the plugin's way of saying it has none: hosts show the name.
        if (h.host.ParameterDisplayName(instance, p.index, &shown) && !shown.empty()) {
            ++named;
            text(p, "has the display name", shown);
        }
    }
    g.Judge("display values", found, Contract("hosts show a parameter's value as the plugin words it"));
    g.Judge("names, labels and values are clean text", unclean,
            Contract("hosts show this text as it is: it must be UTF-8 with no control character"));
    // This is a Pass either way, as a display name is optional; only the wording depends on the
    // count.
    g.Pass("display names", named ? std::to_string(named) + " parameters have a display name"
                                  : "no display names; hosts show the parameter names");

    found.clear();
    for (const ParamInfo& p : ps) {
        // Buffers and events are neither set nor read back here.
        if (p.type == ffgl::FF_TYPE_BUFFER || p.type == ffgl::FF_TYPE_EVENT) continue;
        NoteStep("setting and reading back " + ParamLabel(p));
        if (p.IsText()) {
            const std::string text = "fxhost check";
            if (!h.host.SetParameterText(instance, p.index, text)) {
                found.push_back(ParamLabel(p) + ": setting the text " + Quoted(text) + " failed");
                continue;
            }
            // The text comes back as a pointer inside the FFMixed reply, so it goes through the
            // general Call. A failure answer becomes nullptr before anything is read through it;
            // otherwise the comparison reads up to the terminating zero.
            const FFMixed r = h.host.Call(ffgl::FF_GET_PARAMETER, p.index, instance);
            const char* back = IsPointerFailure(r.PointerValue) ? nullptr : static_cast<const char*>(r.PointerValue);
            if (!back || text != back)
                found.push_back(ParamLabel(p) + ": set to " + Quoted(text) + ", reads back " + (back ? Quoted(back) : "nothing"));
            // The default goes back only after the comparison and the message are done: `back` may
            // point into the plugin's own storage, which another set could overwrite.
            h.host.SetParameterText(instance, p.index, p.defaultText);
            continue;
        }
        // Options and switches read back exactly. A number may be kept in steps (0.25 read back
        // as 0.3), as long as it stays near what was set, inside its range, and comes back the
        // same when the value read back is set again: that is what a host shows and saves.
        const bool exact = p.IsOption() || p.type == ffgl::FF_TYPE_BOOLEAN;
        // The values to try: one for an option or a switch, two for a number.
        std::vector<float> wants;
        if (p.IsOption()) {
            if (p.elementValues.empty()) continue;
            // A value other than the default is picked where there is one, so that a plugin
            // ignoring the set is noticed. Options 0, 1, 2 with default 0 try 2; with default 2
            // they try 0. A list with one option can only try that one again.
            wants = {p.elementValues.back() != p.defaultValue ? p.elementValues.back() : p.elementValues.front()};
        } else if (p.type == ffgl::FF_TYPE_BOOLEAN) {
            // The switch is flipped away from its default for the same reason.
            wants = {p.defaultValue != 0.0f ? 0.0f : 1.0f};
        } else {
            // A quarter and three quarters of the way: 0 to 10 tries 2.5 and 7.5, or 3 and 8 for
            // an integer, since std::round takes halves away from zero. A reversed range works
            // too, because the signed difference is added to min.
            for (float at : {0.25f, 0.75f}) {
                float want = p.min + (p.max - p.min) * at;
                if (p.type == ffgl::FF_TYPE_INTEGER) want = std::round(want);
                wants.push_back(want);
            }
        }
        const float span = std::fabs(p.max - p.min), lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
        // `same` is the slack for rounding and `near` the slack for stepping. A range of 0 to 1
        // gives 0.0001 and 0.125, so 0.25 read back as 0.3 is near enough; 0 to 100 gives 0.01 and
        // 12.5. Options and switches use the small slack for both.
        const float same = 1e-4f * std::max(1.0f, span), near = exact ? same : std::max(same, span / 8.0f);
        // The branches below depend on their order: each one makes its calls only if the earlier
        // ones succeeded, and each wanted value yields at most one finding.
        for (float want : wants) {
            float back = 0, again = 0;
            if (!h.host.SetParameter(instance, p.index, want)) {
                found.push_back(ParamLabel(p) + ": setting " + Num(want) + " failed");
            } else if (!h.host.GetParameter(instance, p.index, &back)) {
                found.push_back(ParamLabel(p) + ": FF_GET_PARAMETER failed after setting " + Num(want));
            } else if (!(std::fabs(back - want) <= near) || (!exact && (back < lo - same || back > hi + same))) {
                // NaN ends up here as well, because the distance test is written as "not within
                // near" and any comparison with NaN is false.
                found.push_back(ParamLabel(p) + ": set to " + Num(want) + ", reads back " + Num(back));
            } else if (!exact && (!h.host.SetParameter(instance, p.index, back) ||
                                  !h.host.GetParameter(instance, p.index, &again) || !(std::fabs(again - back) <= same))) {
                // A value that drifts is caught here: 0.25 reads back as 0.3, which is near
                // enough, but if setting 0.3 then reads back 0.35, the 0.05 between them exceeds
                // `same`.
                found.push_back(ParamLabel(p) + ": set to " + Num(want) + ", reads back " + Num(back) + "; set to " +
                                Num(back) + ", reads back " + Num(again) + ": a saved value does not come back");
            }
        }
        // Each parameter returns to its default before the next is tried, so that one is not
        // tested with this one moved.
        h.host.SetParameter(instance, p.index, p.defaultValue);
    }
    g.Judge("set values read back", found, Contract("hosts show and save the value they read back"));
    h.Deinstantiate(instance);
    JudgeState(g, h);
}

namespace {

const Why kPastEnd = Robustness("hosts ask only about parameters 0 to count-1; FF_FAIL is the careful answer past them");

// An index far past any parameter table: a plugin that reads its table unchecked faults there
// every time, where just past the end it may read a neighbour and get away with it.
constexpr FFUInt32 kFarPast = 1u << 30;

// One call about the parameter just past the end, then one far past it; `answered` says what it
// answered instead of failing.
template <typename Ask>
void PastEnd(const CheckOptions& o, Group& g, Harness& h, const char* check, Ask ask) {
    // The count is itself the first index with no parameter: a table of 5 has 0 to 4, and 5 is
    // asked about.
    const auto past = static_cast<FFUInt32>(h.params.size());
    // A null instance does not end the case: names, types, defaults and element counts are asked
    // without one, and the questions that use one test it first.
    FFInstanceID instance = h.Instantiate(o.width, o.height);
    std::string answered;
    FFUInt32 index = past;
    // The near index goes first, and the first answer ends the loop, so `index` still names the
    // parameter that answered when the flag is worded.
    for (FFUInt32 i : {past, kFarPast}) {
        index = i;
        NoteStep(std::string(check) + " for parameter " + std::to_string(i));
        // An ask leaves `answered` empty when the plugin refused and otherwise writes what came
        // back; an empty string is the only sign of refusal.
        ask(h, instance, i, &answered);
        if (!answered.empty()) break;
    }
    if (instance) h.Deinstantiate(instance);
    if (answered.empty()) g.Pass(check);
    else
        g.Flag(check, kPastEnd,
               "parameter " + std::to_string(index) + (index == past ? " (past the end)" : " (far past the end)") +
                   " answered " + answered);
}

// Sets each option parameter to a value that is none of its options and looks at what it then
// holds. Refusing the call and falling back to a listed option both count as careful; only holding
// an unlisted value is a finding.
void OptionOutside(const CheckOptions& o, Group& g, Harness& h) {
    const char* check = "option values outside the options refused";
    FFInstanceID instance = nullptr;
    std::vector<std::string> found;
    bool any = false;
    for (const ParamInfo& p : h.params) {
        if (!p.IsOption() || p.elementValues.empty()) continue;
        any = true;
        // The instance is made at the first option parameter and shared by the rest, so a plugin
        // without options is never instantiated here.
        if (!instance) instance = h.Instantiate(o.width, o.height);
        if (!instance) break;
        // Going above the highest value guarantees a miss whatever the order or gaps of the list:
        // 0, 1, 2 gives 3.5.
        const float outside = *std::max_element(p.elementValues.begin(), p.elementValues.end()) + 1.5f;
        NoteStep("setting " + ParamLabel(p) + " to " + Num(outside));
        h.host.SetParameter(instance, p.index, outside);  // refusing is the careful answer
        float back = 0;
        // A failed read is no finding here; ParametersGroup already judges whether values can be
        // read back.
        if (h.host.GetParameter(instance, p.index, &back) &&
            std::find(p.elementValues.begin(), p.elementValues.end(), back) == p.elementValues.end())
            found.push_back(ParamLabel(p) + " set to " + Num(outside) + " holds " + Num(back) + ", none of its options");
        // The default goes back so that the next parameter is tried without this one out of place.
        h.host.SetParameter(instance, p.index, p.defaultValue);
    }
    if (instance) h.Deinstantiate(instance);
    if (!any) g.LeftOut(check, "the plugin has no option parameters");
    else g.Judge(check, found, Robustness("hosts send only the options' values; a careful plugin keeps one of them"));
}

}  // namespace

// Lists the cases with the name, the reason and the body of each. The past-end bodies differ only
// in the question they pass to PastEnd. Each name is written twice, once for the case and once for
// the result PastEnd records, so a rename has to change both.
std::vector<Case> ParametersCases() {
    const Why crash = kPastEnd;
    return {
        {"FF_GET_PARAMETER_NAME past the end refused", crash,
         [](const CheckOptions& o, Group& g, Harness& h) {
             PastEnd(o, g, h, "FF_GET_PARAMETER_NAME past the end refused",
                     [](Harness& h, FFInstanceID, FFUInt32 i, std::string* a) {
                         std::string text;
                         if (h.host.ParameterName(i, &text)) *a = "the name " + Quoted(text);
                     });
         }},
        {"FF_GET_PARAMETER_TYPE past the end refused", crash,
         [](const CheckOptions& o, Group& g, Harness& h) {
             PastEnd(o, g, h, "FF_GET_PARAMETER_TYPE past the end refused",
                     [](Harness& h, FFInstanceID, FFUInt32 i, std::string* a) {
                         FFUInt32 type = 0;
                         if (h.host.ParameterType(i, &type)) *a = "the type " + std::to_string(type);
                     });
         }},
        {"FF_GET_PARAMETER_DEFAULT past the end refused", crash,
         [](const CheckOptions& o, Group& g, Harness& h) {
             PastEnd(o, g, h, "FF_GET_PARAMETER_DEFAULT past the end refused",
                     [](Harness& h, FFInstanceID, FFUInt32 i, std::string* a) {
                         float v = 0;
                         if (h.host.ParameterDefault(i, &v)) *a = "the default " + Num(v);
                     });
         }},
        {"FF_GET_NUM_PARAMETER_ELEMENTS past the end refused", crash,
         [](const CheckOptions& o, Group& g, Harness& h) {
             PastEnd(o, g, h, "FF_GET_NUM_PARAMETER_ELEMENTS past the end refused",
                     [](Harness& h, FFInstanceID, FFUInt32 i, std::string* a) {
                         // A count of 0 is an answer too; only a negative result is taken as a
                         // refusal.
                         const int n = h.host.NumParameterElements(i);
                         if (n >= 0) *a = "the count " + std::to_string(n);
                     });
         }},
        {"FF_SET_PARAMETER past the end refused", crash,
         [](const CheckOptions& o, Group& g, Harness& h) {
             PastEnd(o, g, h, "FF_SET_PARAMETER past the end refused",
                     [](Harness& h, FFInstanceID in, FFUInt32 i, std::string* a) {
                         // The value sent does not matter, only whether the call reports success.
                         if (in && h.host.SetParameter(in, i, 0.0f)) *a = "success";
                     });
         }},
        {"FF_GET_PARAMETER past the end refused", crash,
         [](const CheckOptions& o, Group& g, Harness& h) {
             PastEnd(o, g, h, "FF_GET_PARAMETER past the end refused",
                     [](Harness& h, FFInstanceID in, FFUInt32 i, std::string* a) {
                         float v = 0;
                         if (in && h.host.GetParameter(in, i, &v)) *a = "the value " + Num(v);
                     });
         }},
        {"FF_GET_PARAMETER_DISPLAY past the end refused", crash,
         [](const CheckOptions& o, Group& g, Harness& h) {
             PastEnd(o, g, h, "FF_GET_PARAMETER_DISPLAY past the end refused",
                     [](Harness& h, FFInstanceID in, FFUInt32 i, std::string* a) {
                         std::string text;
                         if (in && h.host.ParameterDisplay(in, i, &text)) *a = "the text " + Quoted(text);
                     });
         }},
        {"option values outside the options refused",
         Robustness("hosts send only the options' values"), OptionOutside},
    };
}

}  // namespace check
}  // namespace fxhost
