// fxhost check: a conformance run for any FFGL 2.x plugin. The parent first makes sure the file
// is an FFGL plugin at all and that the report can be written, then runs each group's body and
// its isolated cases in children (Children.cpp), prints each line as it arrives, counts them and
// writes the JSON report. The parent itself never loads the plugin and never makes a GL context.
#include "tools/check/Check.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace fxhost {

namespace check {

const std::vector<GroupEntry>& Groups() {
    static const std::vector<GroupEntry> groups = {
        {"info", InfoGroup, {}},
        {"parameters", ParametersGroup, ParametersCases()},
        {"lifecycle", LifecycleGroup, LifecycleCases()},
        {"frames", FramesGroup, FramesCases()},
        {"hostile", HostileGroup, HostileCases()},
        {"resources", ResourcesGroup, {}},
    };
    return groups;
}

namespace {

std::string JsonString(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') o += '\\', o += static_cast<char>(c);
        else if (c == '\n') o += "\\n";
        else if (c == '\t') o += "\\t";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else o += static_cast<char>(c);
    }
    return o + "\"";
}

std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

const char* VerdictWord(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "pass";
        case Verdict::Fail: return "fail";
        case Verdict::Warn: return "warn";
        default: return "left out";
    }
}

const char* VerdictTag(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "PASS";
        case Verdict::Fail: return "FAIL";
        case Verdict::Warn: return "WARN";
        default: return "SKIP";
    }
}

std::string HostPlatform() {
#ifdef _WIN32
    return "windows x86-64";
#elif defined(__linux__)
    return "linux x86-64";
#else
    return "unknown";
#endif
}

#ifdef _WIN32
// A crash in the child ends it with the exception's code, without a debugger or a dialog.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* e) {
    TerminateProcess(GetCurrentProcess(), e && e->ExceptionRecord ? e->ExceptionRecord->ExceptionCode : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// What is wrong with the command's files before anything runs; empty when nothing is.
std::string BadFiles(const CheckOptions& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path plugin = fs::u8path(o.plugin);
    const fs::file_status st = fs::status(plugin, ec);
    if (!fs::exists(st)) return o.plugin + ": no such file";
    if (fs::is_directory(st)) return o.plugin + " is a folder, not an FFGL plugin";
    if (!o.json.empty()) {
        fs::path folder = fs::u8path(o.json).parent_path();
        if (folder.empty()) folder = ".";
        if (!fs::is_directory(folder, ec)) return "--json " + o.json + ": the folder " + folder.u8string() + " does not exist";
    }
    return "";
}

}  // namespace
}  // namespace check

const std::vector<std::string>& CheckGroups() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const check::GroupEntry& g : check::Groups()) n.push_back(g.name);
        return n;
    }();
    return names;
}

Outcome RunChecks(const CheckOptions& o, std::ostream& out, std::ostream& err) {
    using namespace check;
    if (!o.childGroup.empty()) {
        // One unit for a parent fxhost: the lines go out as they are decided, so a crash loses
        // none of them.
        Unit unit;
        if (!ParseUnit(o.childGroup, &unit)) {
            err << "fxhost: --child-group " << o.childGroup << ": no such group\n";
            return Outcome::BadArgument;
        }
#ifdef _WIN32
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        SetUnhandledExceptionFilter(&EndOnCrash);
        if (o.childTrace)
            gTrace = static_cast<Trace*>(MapViewOfFile(reinterpret_cast<HANDLE>(o.childTrace), FILE_MAP_ALL_ACCESS, 0,
                                                       0, sizeof(Trace)));
#endif
        RunHere(o, unit, [&out](const std::string& line) { out << line << std::flush; });
        return Outcome::Ok;
    }
    for (const std::string& name : o.only)
        if (std::find(CheckGroups().begin(), CheckGroups().end(), name) == CheckGroups().end()) {
            err << "fxhost: --only " << name << ": no such group\n";
            return Outcome::BadArgument;
        }
    if (const std::string bad = BadFiles(o); !bad.empty()) {
        err << "fxhost: " << bad << "\n";
        return Outcome::BadArgument;
    }

    std::vector<CheckResult> results;
    std::string renderer;
    int passed = 0, failed = 0, warnings = 0, leftOut = 0;
    auto add = [&](const CheckResult& r) {
        out << VerdictTag(r.verdict) << "  " << r.group << ": " << r.name;
        if (!r.detail.empty()) out << ": " << r.detail;
        out << "\n" << std::flush;
        (r.verdict == Verdict::Pass ? passed : r.verdict == Verdict::Fail ? failed : r.verdict == Verdict::Warn ? warnings : leftOut)++;
        results.push_back(r);
    };
    std::string opened, notPlugin;
    auto onLine = [&](std::string line) {
        // A Windows child writes its lines in text mode.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = Split(line, '\t');
        CheckResult r;
        if (DecodeResult(f, &r)) add(r);
        else if (f.size() == 3 && f[0] == "E" && f[1] == "renderer" && renderer.empty()) renderer = Unescape(f[2]);
        else if (f.size() >= 2 && f[0] == "O") {
            opened = f[1];
            if (f.size() == 3) notPlugin = Unescape(f[2]);
        }
    };

    // Whether the file is an FFGL plugin at all, and initialises, before any group.
    const Ending opening = RunInChild(o, Unit{}, onLine);
    if (opened == "no") {
        err << "fxhost: " << o.plugin << " is no FFGL plugin: " << notPlugin << "\n";
        return Outcome::BadArgument;
    }
    if (!opening.normal || opened != "yes") {
        add({"info", "plugin loads", Verdict::Fail,
             WithKind(opened == "fails" ? notPlugin : opening.detail.empty() ? "the plugin did not answer" : opening.detail,
                      Contract("a host loads the plugin, reads its info record and initialises it first")),
             {}});
        out << "0 passed, 1 failed, 0 warnings\n";
        return Outcome::Failed;
    }

    for (std::size_t gi = 0; gi < Groups().size(); ++gi) {
        const GroupEntry& entry = Groups()[gi];
        if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), entry.name) == o.only.end()) continue;
        // The body, then the cases. A crash or a hang in the body fails the group's completes
        // check; in a case it costs that case, and the rest run in a new child.
        const std::size_t before = results.size();
        for (int next = -1; next < static_cast<int>(entry.cases.size());) {
            const Ending end = RunInChild(o, Unit{static_cast<int>(gi), next}, onLine);
            if (end.normal) break;
            const bool inCases = end.caseIndex >= 0 && end.caseIndex < static_cast<int>(entry.cases.size());
            if (!inCases) {
                std::string reached = "the group ended before its first check";
                std::size_t done = 0;
                for (std::size_t i = before; i < results.size(); ++i)
                    if (results[i].group == entry.name) ++done;
                if (done)
                    reached = "the group ended after " + std::to_string(done) + " of its checks, the last \"" +
                              results.back().name + "\"";
                add({entry.name, "completes", Verdict::Fail,
                     WithKind(end.detail + "; " + reached,
                              Contract(end.hung ? "a host waits for no plugin call forever"
                                                : "a plugin does not crash on the calls every host makes")),
                     {}});
                // After the body, the cases run in a new child; a child that dies before its
                // first case, or after its last, has nothing more to run.
                if (next >= 0 || end.caseIndex >= 0) break;
                next = 0;
                continue;
            }
            const Case& c = entry.cases[static_cast<std::size_t>(end.caseIndex)];
            add({entry.name, c.name, c.onCrash.verdict, WithKind(end.detail, c.onCrash), {}});
            next = end.caseIndex + 1;
        }
    }
    out << passed << " passed, " << failed << " failed, " << warnings << " warnings";
    if (leftOut) out << ", " << leftOut << " left out";
    out << "\n";

    if (!o.json.empty()) {
        std::ostringstream j;
        j << "{\n  \"plugin\": " << JsonString(o.plugin) << ",\n  \"host_platform\": " << JsonString(HostPlatform())
          << ",\n  \"gl_renderer\": " << JsonString(renderer) << ",\n  \"size\": [" << o.width << ", " << o.height
          << "],\n  \"frames\": " << o.frames << ",\n  \"summary\": {\"passed\": " << passed << ", \"failed\": " << failed
          << ", \"warnings\": " << warnings << ", \"left_out\": " << leftOut << "},\n  \"checks\": [";
        for (std::size_t i = 0; i < results.size(); ++i) {
            const CheckResult& r = results[i];
            j << (i ? "," : "") << "\n    {\"group\": " << JsonString(r.group) << ", \"name\": " << JsonString(r.name)
              << ", \"outcome\": \"" << VerdictWord(r.verdict) << "\", \"detail\": " << JsonString(r.detail)
              << ", \"figures\": {";
            for (std::size_t k = 0; k < r.figures.size(); ++k)
                j << (k ? ", " : "") << JsonString(r.figures[k].first) << ": " << JsonNumber(r.figures[k].second);
            j << "}}";
        }
        j << "\n  ]\n}\n";
        std::ofstream file(std::filesystem::u8path(o.json), std::ios::binary);
        file << j.str();
        if (!file) {
            err << "fxhost: cannot write " << o.json << "\n";
            return Outcome::Failed;
        }
    }
    return failed ? Outcome::Failed : Outcome::Ok;
}

}  // namespace fxhost
