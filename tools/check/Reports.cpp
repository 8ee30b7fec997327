// What a check run leaves for people and for CI: the summary line, a folder's table, the JSON
// report and the JUnit XML report. Every text from a plugin goes through the escaping of its
// output (Text.cpp), so each report stays valid whatever the plugin answered.
#include "tools/check/Check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace fxhost {
namespace check {

namespace {

// Turns finished PluginRun records into text: JSON, JUnit XML, an aligned table and a one-line
// summary. The functions only build and return strings, so writing them out is left to the caller.
// FailsRun decides whether a run fails for both the JSON and the table, while the JUnit report
// applies the strictness check by check. A run with `skipped` or `notPlugin` set is shown as a
// single remark in place of its counts.
const char* OutcomeWord(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "pass";
        case Verdict::Fail: return "fail";
        case Verdict::Warn: return "warn";
        // LeftOut is worded here.
        default: return "left out";
    }
}

// JSON has no NaN or infinity, so those become null. Six significant digits are kept: 1234567 is
// written as 1.23457e+06, which is still a valid JSON number.
std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// The path is taken as UTF-8 and returned as UTF-8 whatever the system's own encoding. It relies
// on u8string returning std::string, as it does in C++17; C++20 returns another type.
std::string FileName(const std::string& path) { return std::filesystem::u8path(path).filename().u8string(); }

// One plugin's object: the plugin, its counts and its checks.
void JsonRun(std::ostringstream& j, const PluginRun& r, Strictness s, const std::string& indent) {
    // The braces belong to the caller. Each way out of this function ends without a comma or line
    // break, so the caller can add either more members or the closing brace.
    j << indent << "\"plugin\": " << JsonString(r.plugin) << ",\n";
    if (!r.skipped.empty()) {
        j << indent << "\"skipped\": " << JsonString(r.skipped);
        return;
    }
    if (!r.notPlugin.empty()) {
        j << indent << "\"no_plugin\": " << JsonString(r.notPlugin);
        return;
    }
    j << indent << "\"gl_renderer\": " << JsonString(r.renderer) << ",\n"
      << indent << "\"summary\": {\"passed\": " << r.passed << ", \"failed\": " << r.failed
      << ", \"warnings\": " << r.warnings << ", \"left_out\": " << r.leftOut
      << ", \"fails_run\": " << (FailsRun(r, s) ? "true" : "false") << ", \"seconds\": " << JsonNumber(r.seconds)
      << "},\n"
      << indent << "\"checks\": [";
    // The comma goes in front of each entry but the first, which leaves none trailing, and an
    // empty list still closes as a valid array.
    for (std::size_t i = 0; i < r.results.size(); ++i) {
        const CheckResult& c = r.results[i];
        j << (i ? "," : "") << "\n" << indent << "  {\"group\": " << JsonString(c.group) << ", \"name\": " << JsonString(c.name)
          << ", \"outcome\": \"" << OutcomeWord(c.verdict) << "\", \"detail\": " << JsonString(c.detail)
          << ", \"figures\": {";
        for (std::size_t k = 0; k < c.figures.size(); ++k)
            j << (k ? ", " : "") << JsonString(c.figures[k].first) << ": " << JsonNumber(c.figures[k].second);
        j << "}}";
    }
    j << "\n" << indent << "]";
}

}  // namespace

std::string HostPlatform() {
    // Only the path separator is looked at; the x86-64 part is fixed text.
    return platform::kPathSeparator == '\\' ? "windows x86-64" : "linux x86-64";
}

// With no failures and 2 warnings, Contract gives false and the levels handled by default give
// true. JUnitReport spells out its own list of levels at which warnings fail, so a new level has
// to be considered in both places.
bool FailsRun(const PluginRun& r, Strictness s) {
    switch (s) {
        case Strictness::Report: return false;
        case Strictness::Contract: return r.failed > 0;
        default: return r.failed > 0 || r.warnings > 0;
    }
}

std::string SummaryLine(const PluginRun& r) {
    std::string s = std::to_string(r.passed) + " passed, " + std::to_string(r.failed) + " failed, " +
                    std::to_string(r.warnings) + " warnings";
    if (r.leftOut) s += ", " + std::to_string(r.leftOut) + " left out";
    return s;
}

// Writes one of two shapes: a single plugin's members at the top level, or a folder with an array
// of plugins. Without a folder exactly one run is expected, because the array is written only when
// a folder is named.
std::string JsonReport(const CheckOptions& o, const std::string& folder, const std::vector<PluginRun>& runs) {
    std::ostringstream j;
    j << "{\n";
    if (folder.empty() && runs.size() == 1) {
        JsonRun(j, runs[0], o.strictness, "  ");
        j << ",\n";
    } else {
        j << "  \"folder\": " << JsonString(folder) << ",\n";
    }
    // Both branches above end in a comma and a line break, so this starts straight with a key. It
    // leaves its last member open, so that the plugins array can add its own comma.
    j << "  \"host_platform\": " << JsonString(HostPlatform()) << ",\n  \"size\": [" << o.width << ", " << o.height
      << "],\n  \"frames\": " << o.frames << ",\n  \"seed\": " << o.seed << ",\n  \"strictness\": \""
      << StrictnessName(o.strictness) << "\"";
    if (!folder.empty()) {
        j << ",\n  \"plugins\": [";
        for (std::size_t i = 0; i < runs.size(); ++i) {
            j << (i ? "," : "") << "\n    {\n";
            JsonRun(j, runs[i], o.strictness, "      ");
            j << "\n    }";
        }
        j << "\n  ]";
    }
    j << "\n}\n";
    return j.str();
}

std::string JUnitReport(const CheckOptions& o, const std::vector<PluginRun>& runs) {
    int tests = 0, failures = 0, skipped = 0;
    // The suites are collected apart because the root tag, which comes before them, carries totals
    // known only at the end. Each suite buffers its cases for the same reason.
    std::ostringstream suites;
    for (const PluginRun& r : runs) {
        const std::string name = FileName(r.plugin);
        int t = 0, f = 0, k = 0;
        std::ostringstream cases;
        if (!r.notPlugin.empty() || !r.skipped.empty()) {
            // A library in the folder that is no plugin is listed, not failed: hosts pass over it.
            t = k = 1;
            cases << "    <testcase classname=\"" << XmlText(name) << "\" name=\"an FFGL plugin\">\n"
                  << "      <skipped message=\""
                  << XmlText(r.skipped.empty() ? "no FFGL plugin: " + r.notPlugin : "skipped: " + r.skipped)
                  << "\"/>\n    </testcase>\n";
        }
        const bool warnsFail = o.strictness == Strictness::Robust || o.strictness == Strictness::Realtime;
        for (const CheckResult& c : r.results) {
            ++t;
            // CI readers split class names at dots: the plugin's name without its extension.
            cases << "    <testcase classname=\"" << XmlText(std::filesystem::u8path(name).stem().u8string() + "." + c.group)
                  << "\" name=\"" << XmlText(c.name) << "\"";
            // Only a pass with nothing to say closes its tag at once; a pass with a detail goes on
            // and keeps it as system-out.
            if (c.verdict == Verdict::Pass && c.detail.empty()) {
                cases << "/>\n";
                continue;
            }
            cases << ">\n";
            if (c.verdict == Verdict::Fail || (c.verdict == Verdict::Warn && warnsFail)) {
                // Each check adds to at most one of f and k. A pass, a warning and a left-out
                // check under Robust give 3 tests, 1 failure and 1 skipped; under Contract the
                // warning becomes system-out and failures stay 0.
                ++f;
                cases << "      <failure type=\"" << (c.verdict == Verdict::Fail ? "FAIL" : "WARN") << "\" message=\""
                      << XmlText(c.detail) << "\">" << XmlText(c.detail) << "</failure>\n";
            } else if (c.verdict == Verdict::LeftOut) {
                ++k;
                cases << "      <skipped message=\"" << XmlText(c.detail) << "\"/>\n";
            } else {
                cases << "      <system-out>" << (c.verdict == Verdict::Warn ? "WARN: " : "") << XmlText(c.detail)
                      << "</system-out>\n";
            }
            cases << "    </testcase>\n";
        }
        tests += t, failures += f, skipped += k;
        suites << "  <testsuite name=\"" << XmlText(name) << "\" tests=\"" << t << "\" failures=\"" << f
               << "\" errors=\"0\" skipped=\"" << k << "\">\n    <properties>\n"
               << "      <property name=\"plugin\" value=\"" << XmlText(r.plugin) << "\"/>\n"
               << "      <property name=\"gl_renderer\" value=\"" << XmlText(r.renderer) << "\"/>\n"
               << "      <property name=\"seed\" value=\"" << o.seed << "\"/>\n"
               << "      <property name=\"strictness\" value=\"" << StrictnessName(o.strictness) << "\"/>\n"
               << "    </properties>\n"
               << cases.str() << "  </testsuite>\n";
    }
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"fxhost check\" tests=\"" << tests
      << "\" failures=\"" << failures << "\" errors=\"0\" skipped=\"" << skipped << "\">\n"
      << suites.str() << "</testsuites>\n";
    return x.str();
}

// Works in two passes, since a column's width is known only once all rows exist. The header is an
// ordinary row and so counts towards the widths.
std::string SummaryTable(const std::vector<PluginRun>& runs, Strictness s) {
    struct Row {
        std::string cells[6];
    };
    std::vector<Row> rows = {{{"plugin", "passed", "failed", "warnings", "left out", "result"}}};
    for (const PluginRun& r : runs) {
        if (!r.skipped.empty() || !r.notPlugin.empty()) {
            rows.push_back({{TerminalSafe(FileName(r.plugin)), "-", "-", "-", "-", r.skipped.empty() ? "no FFGL plugin" : "skipped"}});
            continue;
        }
        // The name is made terminal-safe before it is stored, so the width is measured on the text
        // that is printed.
        rows.push_back({{TerminalSafe(FileName(r.plugin)), std::to_string(r.passed), std::to_string(r.failed),
                         std::to_string(r.warnings), std::to_string(r.leftOut), FailsRun(r, s) ? "FAILS" : "ok"}});
    }
    std::size_t width[6] = {};
    for (const Row& row : rows)
        for (int c = 0; c < 6; ++c) width[c] = std::max(width[c], row.cells[c].size());
    std::string table;
    for (const Row& row : rows) {
        std::string line;
        for (int c = 0; c < 6; ++c) {
            const std::string& cell = row.cells[c];
            // The subtraction cannot wrap below zero, as the width is the largest size in that
            // column. Under "passed", 6 wide, the count 12 gets 4 spaces in front.
            const std::string pad(width[c] - cell.size(), ' ');
            // Names and results read left-aligned, counts right-aligned.
            line += (c ? "  " : "") + (c == 0 || c == 5 ? cell + pad : pad + cell);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // The padding of the last column has been trimmed by now, so no line ends in spaces.
        table += line + "\n";
    }
    return table;
}

}  // namespace check
}  // namespace fxhost
