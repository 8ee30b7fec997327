// info: the plugin's identity and what it says it can do, with no instance.
#include "tools/check/Check.h"

namespace fxhost {
namespace check {

// Judges the plugin on what it answers to plain host calls, giving one verdict per topic. The
// record and parameter list already held in h.info and h.params are checked first, then live
// answers about capabilities and old function codes. Faults on one topic gather in `found`, which
// is cleared before the next topic uses it, so a single verdict can carry several. De-initialising
// comes after those questions, so they all meet the plugin as the harness set it up. Calls in an
// order hosts do not use run apart, through InfoCases, and end with the plugin initialised again.
void InfoGroup(const CheckOptions&, Group& g, Harness& h) {
    g.Pass("entry point");
    std::vector<std::string> found;
    // Type codes run 0 effect, 1 source, 2 mixer, so 3 is the first unknown one.
    if (h.info.type > ffgl::FF_MIXER) found.push_back("plugin type " + std::to_string(h.info.type) + " is unknown");
    if (h.info.id.size() != 4 || !Printable(h.info.id))
        found.push_back("the ID " + Quoted(h.info.id) + " is not four printable characters");
    if (h.info.name.empty() || !Printable(h.info.name)) found.push_back("the name " + Quoted(h.info.name) + " is empty or unprintable");
    ExtendedInfo ext;
    // Extended info is optional: when the call returns false, neither text is judged and nothing
    // is flagged.
    if (h.host.GetExtendedInfo(&ext)) {
        if (!CleanText(ext.description)) found.push_back("the description " + Quoted(ext.description) + " is not clean text");
        if (!CleanText(ext.about)) found.push_back("the about text " + Quoted(ext.about) + " is not clean text");
    }
    g.Judge("info record", found, Contract("hosts list and tell plugins apart by the type, ID and name"));
    // An unknown type is already a fault in the info record, so here it is left out rather than
    // flagged twice.
    if (h.info.type > ffgl::FF_MIXER)
        g.LeftOut("plugin type", "cannot be judged: the type code " + std::to_string(h.info.type) + " is none FFGL knows");
    else
        g.Pass("plugin type", PluginTypeName(h.info.type));

    if (h.info.apiMajor != 2)
        g.Flag("API version", Contract("hosts load FFGL 2.x plugins only"),
               "FFGL " + std::to_string(h.info.apiMajor) + "." + std::to_string(h.info.apiMinor) + "; expected 2.x");
    else
        g.Pass("API version", "FFGL 2." + std::to_string(h.info.apiMinor));

    found.clear();
    const FFUInt32 minimum = h.host.PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES);
    const FFUInt32 maximum = h.host.PluginCaps(ffgl::FF_CAP_MAXIMUM_INPUT_FRAMES);
    const FFUInt32 setTime = h.host.PluginCaps(ffgl::FF_CAP_SET_TIME);
    // An unknown type gets a number here too, but the type test below keeps it from being
    // compared.
    const FFUInt32 needed = h.IsSource() ? 0 : h.IsMixer() ? 2 : 1;
    if (h.info.type <= ffgl::FF_MIXER && minimum != needed)
        found.push_back(std::string("a ") + PluginTypeName(h.info.type) + " needs " + std::to_string(needed) +
                        " inputs, the plugin says " + Hex(minimum));
    // FF_FAIL is the largest unsigned value, so a failed minimum would make any ordinary maximum
    // look too small; the guard prevents that second report. With a minimum of 1, a maximum of 0
    // is flagged and 1 passes.
    if (maximum == ffgl::FF_FAIL || (minimum != ffgl::FF_FAIL && maximum < minimum))
        found.push_back("maximum inputs " + Hex(maximum) + " below the minimum " + Hex(minimum));
    if (setTime != ffgl::FF_TRUE && setTime != ffgl::FF_FALSE)
        found.push_back("set-time capability answered " + Hex(setTime) + ", not true or false");
    g.Judge("capabilities", found, Contract("hosts send as many inputs and the time as these answers ask"));

    found.clear();
    for (FFUInt32 cap : {0u, 1u, 2u, 3u, 4u, 15u, 999u}) {
        const FFUInt32 r = h.host.PluginCaps(cap);
        if (r != ffgl::FF_FALSE)
            found.push_back((cap == 999u ? "the unknown capability " : "the retired capability ") + std::to_string(cap) +
                            " answered " + Hex(r) + ", not false");
    }
    g.Judge("retired and unknown capabilities answered false", found,
            Robustness("FFGL 2 hosts do not ask about them; a 1.x host might believe a \"supported\""));

    {
        const FFUInt32 r = h.host.Call(ffgl::FF_INITIALISE, 0u, nullptr).UIntValue;
        if (r != ffgl::FF_FAIL)
            g.Flag("FF_INITIALISE (FFGL 1.x) refused",
                   Contract("its failure is how a 1.x host learns it cannot use a 2.x plugin"), "answered " + Hex(r));
        else
            g.Pass("FF_INITIALISE (FFGL 1.x) refused");
    }
    found.clear();
    // The casts give the braced list one element type, which the loop needs to deduce it.
    for (FFUInt32 code : {FFUInt32(ffgl::FF_PROCESS_FRAME), FFUInt32(27), FFUInt32(1000)}) {
        const FFUInt32 r = h.host.Call(code, 0u, nullptr).UIntValue;
        if (r != ffgl::FF_FAIL) found.push_back("function code " + std::to_string(code) + " answered " + Hex(r));
    }
    g.Judge("retired and unknown codes refused", found, Robustness("FFGL 2 hosts do not send them"));

    // Only the order hosts use: a second initialise without a de-initialise, or a
    // de-initialise with nothing initialised, is a case of its own.
    found.clear();
    // Each step runs only if the one before succeeded, so at most one fault is reported and the
    // count is read only from an initialised plugin.
    if (!h.host.Deinitialise()) found.push_back("FF_DEINITIALISE failed");
    else if (!h.host.Initialise()) found.push_back("FF_INITIALISE_V2 after FF_DEINITIALISE failed");
    else if (h.host.NumParameters() != static_cast<int>(h.params.size()))
        found.push_back("the parameter count changed after initialising again");
    g.Judge("initialise and de-initialise", found, Contract("hosts initialise and de-initialise around a plugin's life"));
    JudgeState(g, h);
}

namespace {
// No host sends these; refusing them and accepting them are both fine answers, only a crash
// counts. The plugin is left initialised, as the harness expects.
void OutOfOrder(const CheckOptions&, Group& g, Harness& h) {
    // The plugin arrives initialised, so one more call makes two. A plugin that counts goes 1, 2,
    // 1, 0, 1 through this function; one that keeps a flag meets the second de-initialise with
    // nothing left to undo.
    NoteStep("a second FF_INITIALISE_V2");
    h.host.Initialise();
    NoteStep("FF_DEINITIALISE twice");
    h.host.Deinitialise();
    h.host.Deinitialise();
    NoteStep("initialising again");
    h.host.Initialise();
    g.Pass("initialise and de-initialise out of order answered");
}
}  // namespace

// The case name repeats the text OutOfOrder passes to g.Pass, so change both together.
std::vector<Case> InfoCases() {
    return {{"initialise and de-initialise out of order answered",
             Robustness("hosts initialise once and de-initialise what they initialised; any answer will do"),
             OutOfOrder}};
}

}  // namespace check
}  // namespace fxhost
