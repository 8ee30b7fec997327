// fxhost check: a conformance run for any FFGL 2.x plugin, or for every plugin of a folder. The
// parent first makes sure the reports can be written and the file is an FFGL plugin at all,
// then runs each group's body and its isolated cases in children (Children.cpp), prints each
// line as it arrives, counts them and writes the JSON and JUnit reports (Reports.cpp). The
// parent itself never loads the plugin and never makes a GL context.
#include "tools/check/Check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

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
        {"info", InfoGroup, InfoCases()},
        {"parameters", ParametersGroup, ParametersCases()},
        {"lifecycle", LifecycleGroup, LifecycleCases()},
        {"frames", FramesGroup, FramesCases()},
        {"hostile", HostileGroup, HostileCases()},
        {"automation", AutomationGroup, {}},
        {"resources", ResourcesGroup, {}},
    };
    return groups;
}

namespace {

const char* VerdictTag(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "PASS";
        case Verdict::Fail: return "FAIL";
        case Verdict::Warn: return "WARN";
        default: return "SKIP";
    }
}

#ifdef _WIN32
// A crash in the child ends it with the exception's code, without a debugger or a dialog.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* e) {
    TerminateProcess(GetCurrentProcess(), e && e->ExceptionRecord ? e->ExceptionRecord->ExceptionCode : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// What is wrong with the command's report files before anything runs; empty when nothing is.
std::string BadReports(const CheckOptions& o) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& report : {std::make_pair("--json", o.json), std::make_pair("--junit", o.junit)}) {
        if (report.second.empty()) continue;
        fs::path folder = fs::u8path(report.second).parent_path();
        if (folder.empty()) folder = ".";
        if (!fs::is_directory(folder, ec))
            return std::string(report.first) + " " + report.second + ": the folder " + folder.u8string() + " does not exist";
    }
    return "";
}

// The plugin files of a folder, by name: the host platform's kind of library. What looks like a
// plugin but is not loaded here (the other platform's kind, a folder named like a plugin) is
// named in *skipped with the reason, so a folder run says what it did not check.
std::vector<std::string> PluginFiles(const std::string& folder, std::vector<std::pair<std::string, std::string>>* skipped) {
    namespace fs = std::filesystem;
    const bool windows = platform::kPathSeparator == '\\';
    const std::string extension = windows ? ".dll" : ".so";
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().u8string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string path = it->path().u8string();
        std::error_code kind;
        if (ext == extension && it->is_regular_file(kind))
            files.push_back(path);
        else if (ext == extension)
            skipped->emplace_back(path, "a folder or other non-file named like a plugin");
        else if (ext == ".dll" || ext == ".so" || ext == ".bundle")
            skipped->emplace_back(path, "a plugin for another platform (this fxhost loads " + extension + " files)");
    }
    std::sort(files.begin(), files.end());
    std::sort(skipped->begin(), skipped->end());
    return files;
}

// How long a plugin's run took, the line before its summary.
std::string Took(const PluginRun& r) {
    char b[64];
    std::snprintf(b, sizeof b, "checked in %.1f s", r.seconds);
    return b;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

}  // namespace

// One plugin through the groups asked for, each unit in a child, each line printed as it
// arrives. BadArgument (with run->notPlugin) when the file is no FFGL plugin.
Outcome CheckPlugin(const CheckOptions& o, std::ostream& out, PluginRun* run) {
    run->plugin = o.plugin;
    auto add = [&](const CheckResult& r) {
        std::string line = std::string(VerdictTag(r.verdict)) + "  " + r.group + ": " + r.name;
        if (!r.detail.empty()) line += ": " + r.detail;
        out << TerminalSafe(line) << "\n" << std::flush;
        (r.verdict == Verdict::Pass ? run->passed : r.verdict == Verdict::Fail ? run->failed
                                                    : r.verdict == Verdict::Warn ? run->warnings
                                                                                 : run->leftOut)++;
        run->results.push_back(r);
    };
    std::string opened, notPlugin;
    auto onLine = [&](std::string line) {
        // A Windows child writes its lines in text mode.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = Split(line, '\t');
        CheckResult r;
        if (DecodeResult(f, &r)) add(r);
        else if (f.size() == 3 && f[0] == "E" && f[1] == "renderer" && run->renderer.empty()) run->renderer = Unescape(f[2]);
        else if (f.size() >= 2 && f[0] == "O") {
            opened = f[1];
            if (f.size() == 3) notPlugin = Unescape(f[2]);
        }
    };

    // Whether the file is an FFGL plugin at all, and initialises, before any group.
    const std::int64_t startNs = platform::MonotonicNs();
    FrameCosts costs;
    const Ending opening = RunInChild(o, Unit{}, &costs, onLine);
    if (opened == "no") {
        run->notPlugin = notPlugin;
        return Outcome::BadArgument;
    }
    if (!opening.normal || opened != "yes") {
        add({"info", "plugin loads", Verdict::Fail,
             WithKind(opened == "fails" ? notPlugin : opening.detail.empty() ? "the plugin did not answer" : opening.detail,
                      Contract("a host loads the plugin, reads its info record and initialises it first")),
             {}});
        return Outcome::Failed;
    }

    // The budget counts from the plugin's first child; what it leaves no time for is left out.
    const std::int64_t deadline = startNs + static_cast<std::int64_t>(o.budgetSeconds) * 1000000000;
    const std::string budget = "the time budget of " + std::to_string(o.budgetSeconds) + " s for the plugin (--budget)";
    for (std::size_t gi = 0; gi < Groups().size(); ++gi) {
        const GroupEntry& entry = Groups()[gi];
        if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), entry.name) == o.only.end()) continue;
        if (platform::MonotonicNs() > deadline) {
            add({entry.name, "the group's checks", Verdict::LeftOut, "not run: " + budget + " was spent", {}});
            continue;
        }
        auto leaveOut = [&](std::size_t firstCase, const std::string& why) {
            for (std::size_t c = firstCase; c < entry.cases.size(); ++c) {
                add({entry.name, entry.cases[c].name, Verdict::LeftOut, why, {}});
                if (entry.cases[c].followUp) add({entry.name, entry.cases[c].followUp, Verdict::LeftOut, why, {}});
            }
        };
        // The body, then the cases. A crash or a hang in the body fails the group's completes
        // check; in a case it costs that case, and the rest run in a new child.
        const std::size_t before = run->results.size();
        std::vector<SlowCall> slow;
        for (int next = -1; next < static_cast<int>(entry.cases.size());) {
            Ending end = RunInChild(o, Unit{static_cast<int>(gi), next}, &costs, onLine, deadline);
            slow.insert(slow.end(), end.slow.begin(), end.slow.end());
            if (end.normal) break;
            const bool inCases = end.caseIndex >= 0 && end.caseIndex < static_cast<int>(entry.cases.size());
            if (end.overBudget) {
                const std::string why = "not run: " + end.detail;
                if (!inCases) add({entry.name, "the rest of the group", Verdict::LeftOut, why, {}});
                leaveOut(inCases ? static_cast<std::size_t>(end.caseIndex) : 0, why);
                break;
            }
            if (!inCases) {
                std::string reached = "the group ended before its first check";
                std::size_t done = 0;
                for (std::size_t i = before; i < run->results.size(); ++i)
                    if (run->results[i].group == entry.name) ++done;
                if (done)
                    reached = "the group ended after " + std::to_string(done) + " of its checks, the last \"" +
                              run->results.back().name + "\"";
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
            if (c.followUp)
                add({entry.name, c.followUp, Verdict::LeftOut,
                     std::string("cannot be judged: the plugin ") + (end.hung ? "hung" : "crashed") + " in the case before it",
                     {}});
            next = end.caseIndex + 1;
        }
        if (!slow.empty()) {
            std::string detail;
            for (std::size_t i = 0; i < slow.size() && i < 3; ++i) {
                char took[96];
                std::snprintf(took, sizeof took, "%.1f s (more than the %.0f s a call may take) ", slow[i].ns / 1e9,
                              slow[i].limitNs / 1e9);
                detail += (i ? "; " : "") + std::string(took) + slow[i].where;
            }
            if (slow.size() > 3) detail += "; and " + std::to_string(slow.size() - 3) + " more";
            add({entry.name, "calls answer within --timeout", Verdict::Warn,
                 WithKind(detail + "; each answered, so slow, not hung",
                          Robustness("hosts render in real time: a call this slow stalls the show")),
                 {{"slowest s", std::max_element(slow.begin(), slow.end(),
                                                 [](const SlowCall& a, const SlowCall& b) { return a.ns < b.ns; })
                                        ->ns / 1e9}}});
        }
    }
    run->seconds = (platform::MonotonicNs() - startNs) / 1e9;
    return FailsRun(*run, o.strictness) ? Outcome::Failed : Outcome::Ok;
}

}  // namespace check

const std::vector<std::string>& CheckGroups() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const check::GroupEntry& g : check::Groups()) n.push_back(g.name);
        return n;
    }();
    return names;
}

Outcome RunChecks(const CheckOptions& options, std::ostream& out, std::ostream& err) {
    using namespace check;
    if (!options.childGroup.empty()) {
        // One unit for a parent fxhost: the lines go out as they are decided, so a crash loses
        // none of them.
        Unit unit;
        if (!ParseUnit(options.childGroup, &unit)) {
            err << "fxhost: --child-group " << options.childGroup << ": no such group\n";
            return Outcome::BadArgument;
        }
#ifdef _WIN32
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
        SetUnhandledExceptionFilter(&EndOnCrash);
        if (options.childTrace)
            gTrace = static_cast<Trace*>(MapViewOfFile(reinterpret_cast<HANDLE>(options.childTrace), FILE_MAP_ALL_ACCESS,
                                                       0, 0, sizeof(Trace)));
#endif
        RunHere(options, unit, [&out](const std::string& line) { out << line << std::flush; });
        return Outcome::Ok;
    }
    for (const std::string& name : options.only)
        if (std::find(CheckGroups().begin(), CheckGroups().end(), name) == CheckGroups().end()) {
            err << "fxhost: --only " << name << ": no such group\n";
            return Outcome::BadArgument;
        }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(fs::u8path(options.plugin), ec);
    if (!fs::exists(st)) {
        err << "fxhost: " << TerminalSafe(options.plugin) << ": no such file\n";
        return Outcome::BadArgument;
    }
    if (const std::string bad = BadReports(options); !bad.empty()) {
        err << "fxhost: " << TerminalSafe(bad) << "\n";
        return Outcome::BadArgument;
    }
    // Every plugin of the run gets the same automation; the seed is printed so a run can be
    // repeated exactly.
    CheckOptions o = options;
    if (!o.seedGiven) {
        const std::uint64_t now = static_cast<std::uint64_t>(platform::WallClockNs()) ^
                                  static_cast<std::uint64_t>(platform::MonotonicNs()) * 0x9E3779B97F4A7C15ull;
        o.seed = (now ^ (now >> 29)) % 1000000000ull;
        o.seedGiven = true;
    }

    std::vector<PluginRun> runs;
    std::string folder;
    if (fs::is_directory(st)) {
        folder = o.plugin;
        std::vector<std::pair<std::string, std::string>> skipped;
        const std::vector<std::string> files = PluginFiles(folder, &skipped);
        if (files.empty()) {
            err << "fxhost: " << TerminalSafe(folder) << " holds no plugin files ("
                << (platform::kPathSeparator == '\\' ? ".dll" : ".so") << ")"
                << (skipped.empty() ? "" : "; skipped " + std::to_string(skipped.size()) + " of another kind") << "\n";
            return Outcome::BadArgument;
        }
        for (const auto& s : skipped)
            out << TerminalSafe("skipped " + fs::u8path(s.first).filename().u8string() + ": " + s.second) << "\n";
        for (const std::string& file : files) {
            CheckOptions one = o;
            one.plugin = file;
            out << "== " << TerminalSafe(fs::u8path(file).filename().u8string()) << "\n" << std::flush;
            runs.emplace_back();
            if (CheckPlugin(one, out, &runs.back()) == Outcome::BadArgument)
                out << TerminalSafe("no FFGL plugin: " + runs.back().notPlugin) << "\n";
            else
                out << Took(runs.back()) << "\n" << SummaryLine(runs.back()) << "\n";
        }
        for (const auto& s : skipped) {
            runs.emplace_back();
            runs.back().plugin = s.first;
            runs.back().skipped = s.second;
        }
        out << "\n" << SummaryTable(runs, o.strictness) << std::flush;
    } else {
        runs.emplace_back();
        if (CheckPlugin(o, out, &runs.back()) == Outcome::BadArgument) {
            err << "fxhost: " << TerminalSafe(o.plugin + " is no FFGL plugin: " + runs.back().notPlugin) << "\n";
            return Outcome::BadArgument;
        }
        out << Took(runs.back()) << "\n" << SummaryLine(runs.back()) << "\n";
    }

    if (!o.json.empty() && !WriteFile(o.json, JsonReport(o, folder, runs))) {
        err << "fxhost: cannot write " << TerminalSafe(o.json) << "\n";
        return Outcome::Failed;
    }
    if (!o.junit.empty() && !WriteFile(o.junit, JUnitReport(o, runs))) {
        err << "fxhost: cannot write " << TerminalSafe(o.junit) << "\n";
        return Outcome::Failed;
    }
    bool anyPlugin = false, fails = false;
    for (const PluginRun& r : runs) {
        const bool checked = r.notPlugin.empty() && r.skipped.empty();
        anyPlugin = anyPlugin || checked;
        fails = fails || (checked && FailsRun(r, o.strictness));
    }
    if (!anyPlugin) {
        err << "fxhost: " << TerminalSafe(folder) << " holds no FFGL plugin\n";
        return Outcome::BadArgument;
    }
    return fails ? Outcome::Failed : Outcome::Ok;
}

const char* StrictnessName(Strictness s) {
    switch (s) {
        case Strictness::Report: return "report";
        case Strictness::Contract: return "contract";
        case Strictness::Robust: return "robust";
        default: return "realtime";
    }
}

bool ParseStrictness(const std::string& text, Strictness* s) {
    for (Strictness k : {Strictness::Report, Strictness::Contract, Strictness::Robust, Strictness::Realtime})
        if (text == StrictnessName(k)) {
            *s = k;
            return true;
        }
    return false;
}

}  // namespace fxhost
