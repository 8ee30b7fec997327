// fxhost info: the info record and the parameter table.
#include "tools/VerbSupport.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>


namespace fxhost {

namespace {

// Text already at or over the width comes back whole, so nothing is cut. The size test also has to
// come first because the subtraction is unsigned and would wrap. Width is counted in bytes.
std::string Pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Shares its order of type tests with RangeText, so both columns treat a parameter as the same
// kind. An option whose default matches none of its element values falls through and is shown as a
// plain number.
std::string DefaultText(const ParamInfo& p) {
    if (p.IsText()) return "\"" + Safe(p.defaultText) + "\"";
    if (p.IsOption()) {
        // Element names and values are read by the same index, so the two lists must run in
        // parallel. The first match wins when two elements share a value.
        for (std::size_t e = 0; e < p.elementValues.size(); ++e)
            if (p.elementValues[e] == p.defaultValue) return Safe(p.elementNames[e]) + " (" + Num(p.defaultValue) + ")";
    }
    // A switch or event is stored as a float, and anything other than exactly zero counts as on.
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return p.defaultValue != 0.0f ? "on" : "off";
    return Num(p.defaultValue);
}

// Called twice per parameter, once to measure the column and once to print it, so it must give the
// same text both times.
std::string RangeText(const ParamInfo& p) {
    if (p.IsText()) return "-";
    if (p.IsOption()) return std::to_string(p.elementNames.size()) + " options";
    if (p.type == ffgl::FF_TYPE_BOOLEAN || p.type == ffgl::FF_TYPE_EVENT) return "off/on";
    return Num(p.min) + " .. " + Num(p.max);
}


}  // namespace

// Works in two passes: the first finds the widest text of each column, the second prints with
// those widths. An empty list still gives the heading row.
std::string FormatParameterTable(const std::vector<ParamInfo>& params) {
    // The starting widths are the lengths of the headings themselves: "Name" is 4, "Display name"
    // 12, "Type" 4 and "Range" 5. A changed heading needs its number changed too.
    std::size_t nameW = 4, displayW = 12, typeW = 4, rangeW = 5;
    // Plugin text goes out escaped, as check prints it: a name must not drive the terminal.
    for (const ParamInfo& p : params) {
        // Widths are measured on the escaped text, because escaping can change the length and the
        // escaped form is what gets printed.
        nameW = std::max(nameW, Safe(p.name).size());
        displayW = std::max(displayW, Safe(p.displayName).size());
        typeW = std::max(typeW, std::string(ParamTypeName(p.type)).size());
        rangeW = std::max(rangeW, RangeText(p).size());
    }
    std::ostringstream o;
    o << "   #  " << Pad("Name", nameW) << "  " << Pad("Display name", displayW) << "  " << Pad("Type", typeW) << "  "
      << Pad("Range", rangeW) << "  Default\n";
    for (const ParamInfo& p : params) {
        char idx[8];
        // Four right-aligned characters line up under the "   #" heading.
        std::snprintf(idx, sizeof idx, "%4u", p.index);
        o << idx << "  " << Pad(Safe(p.name), nameW) << "  " << Pad(Safe(p.displayName), displayW) << "  "
          << Pad(ParamTypeName(p.type), typeW) << "  " << Pad(RangeText(p), rangeW) << "  " << DefaultText(p) << "\n";
        // Options get a line of their own under the row, such as "options: Off=0, On=1", so a long
        // list does not widen the table.
        if (!p.elementNames.empty()) {
            std::string list;
            for (std::size_t e = 0; e < p.elementNames.size(); ++e)
                list += (e ? ", " : "") + Safe(p.elementNames[e]) + "=" + Num(p.elementValues[e]);
            o << std::string(8, ' ') << "options: " << list << "\n";
        }
    }
    return o.str();
}

// Without a GL context or an instance the command still succeeds: it warns and prints the table
// that Open filled in, without display names.
Outcome DescribePlugin(const std::string& plugin, std::ostream& out, std::ostream& err) {
    LoadedPlugin p;
    std::string error;
    if (!p.Open(plugin, &error)) {
        err << "fxhost: " << TerminalSafe(error) << "\n";
        p.Close();
        return Outcome::Failed;
    }
    ExtendedInfo ext;
    const bool hasExt = p.host.GetExtendedInfo(&ext);
    out << Safe(p.info.name) << "  [" << Safe(p.info.id) << "]\n";
    out << "  FFGL API " << p.info.apiMajor << "." << p.info.apiMinor << ", " << PluginTypeName(p.info.type);
    if (hasExt) out << ", version " << ext.versionMajor << "." << ext.versionMinor;
    out << "\n";
    // FF_FAIL as an answer is printed as "?", so it is not mistaken for a huge frame count.
    const FFUInt32 minIn = p.host.PluginCaps(ffgl::FF_CAP_MINIMUM_INPUT_FRAMES);
    const FFUInt32 maxIn = p.host.PluginCaps(ffgl::FF_CAP_MAXIMUM_INPUT_FRAMES);
    const FFUInt32 setTime = p.host.PluginCaps(ffgl::FF_CAP_SET_TIME);
    out << "  inputs: min " << (minIn == ffgl::FF_FAIL ? std::string("?") : std::to_string(minIn)) << ", max "
        << (maxIn == ffgl::FF_FAIL ? std::string("?") : std::to_string(maxIn))
        << "; wants set-time: " << (setTime == ffgl::FF_TRUE ? "yes" : "no") << "\n";
    if (hasExt) {
        out << "  description: " << (ext.description.empty() ? "(none)" : Safe(ext.description)) << "\n";
        out << "  about: " << (ext.about.empty() ? "(none)" : Safe(ext.about)) << "\n";
    }

    // Display names (code 51) need an instance, and an instance needs GL.
    ContextScope gl;
    std::vector<std::string> violations;
    FFInstanceID instance = nullptr;
    if (gl.Ensure(&error)) {
        const FFGLViewportStruct vp{0, 0, 640, 360};
        instance = p.host.Instantiate(vp);
        if (instance) {
            std::vector<ParamInfo> named;
            // The list goes into a separate vector first, so a failed query leaves the parameters
            // from Open in place.
            if (p.host.QueryParameters(&named, instance, &error)) p.params = std::move(named);
            p.host.Deinstantiate(instance);
        } else {
            err << "fxhost: warning: instantiation failed; display names not shown\n";
        }
    } else {
        err << "fxhost: warning: no GL context (" << error << "); display names not shown\n";
    }
    out << "\nParameters (" << p.params.size() << "):\n" << FormatParameterTable(p.params);
    // Closed by hand while gl is still in scope. Locals are destroyed in reverse order, so gl goes
    // before p.
    p.Close();
    // Collected after Close, so anything recorded during shutdown counts as well. The table is out
    // by now, and violations change just the outcome.
    Collect(p.host, violations, "");
    FFGLHost::TakeLogLines();  // shown as they arrive when echo is on
    if (!violations.empty()) {
        PrintViolations(violations, err);
        err << "fxhost: the plugin broke the host's GL state " << violations.size() << " time(s)\n";
        return Outcome::StateViolations;
    }
    return Outcome::Ok;
}

}  // namespace fxhost
