// Results on the wire between a child and its parent, the kinds of verdict, and a group's
// reporting.
#include "tools/check/Check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fxhost {
namespace check {

// Turns check outcomes into tab-separated lines and reads them back, and notes in a trace what is
// running at the moment. Judge ends in Pass or Flag, both of these and LeftOut go through Report,
// and Report hands the encoded line to send_. Escaping keeps tabs and newlines out of the fields,
// so a reader splits a line on tabs first and unescapes each field afterwards. The Note functions
// write through the shared gTrace and do nothing while it is null.
std::string Escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\\\";
        else if (c == '\t') o += "\\t";
        else if (c == '\n') o += "\\n";
        else o += c;
    }
    return o;
}

// One pass from left to right, so an escaped backslash followed by a plain t comes back as those
// two characters, not as a tab. A lone backslash at the end is kept.
std::string Unescape(const std::string& s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            o += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            o += s[i];
        }
    }
    return o;
}

namespace {
// The position of a letter is the numeric value of its Verdict, in both directions, so the order
// here must follow the enum.
const char kVerdictLetters[] = "PFWL";
}

std::string EncodeResult(const CheckResult& r) {
    std::string figures;
    for (const auto& f : r.figures) {
        char value[64];
        // 17 significant digits bring a double back unchanged through atof.
        std::snprintf(value, sizeof value, "%.17g", f.second);
        figures += (figures.empty() ? "" : ";") + Escape(f.first) + "=" + value;
    }
    return "R\t" + Escape(r.group) + "\t" + Escape(r.name) + "\t" + kVerdictLetters[static_cast<int>(r.verdict)] + "\t" +
           Escape(r.detail) + "\t" + figures + "\n";
}

bool DecodeResult(const std::vector<std::string>& f, CheckResult* r) {
    if (f.size() != 6 || f[0] != "R" || f[3].size() != 1) return false;
    const char* letter = std::strchr(kVerdictLetters, f[3][0]);
    // strchr also finds the terminator, so a NUL character would pass as a letter without the
    // second test. Nothing in *r has changed up to here.
    if (!letter || !*letter) return false;
    r->group = Unescape(f[1]);
    r->name = Unescape(f[2]);
    r->verdict = static_cast<Verdict>(letter - kVerdictLetters);
    r->detail = Unescape(f[4]);
    r->figures.clear();
    std::size_t start = 0;
    while (start < f[5].size()) {
        std::size_t end = f[5].find(';', start);
        if (end == std::string::npos) end = f[5].size();
        const std::string item = f[5].substr(start, end - start);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos) r->figures.emplace_back(Unescape(item.substr(0, eq)), std::atof(item.c_str() + eq + 1));
        // With "a=1;b=2" start goes 0, 4, 8, and 8 is past the size of 7, which ends the loop.
        start = end + 1;
    }
    return true;
}

Why Contract(const char* reason) { return {Verdict::Fail, reason}; }
Why Robustness(const char* reason) { return {Verdict::Warn, reason}; }

std::string WithKind(const std::string& detail, const Why& why) {
    const std::string kind = why.verdict == Verdict::Fail ? "contract: " : "robustness beyond the contract: ";
    return detail + (detail.empty() ? "" : " ") + "[" + kind + why.reason + "]";
}

Trace* gTrace = nullptr;

namespace {
void CopyInto(char* field, std::size_t size, const char* text) {
    std::strncpy(field, text, size - 1);
    // strncpy leaves no terminator when the text fills the field.
    field[size - 1] = '\0';
}
}  // namespace

void NoteCall(const char* name) {
    if (!gTrace) return;
    CopyInto(gTrace->call, sizeof gTrace->call, name);
    gTrace->callStartNs = platform::MonotonicNs();
    gTrace->calls = gTrace->calls + 1;
}

void NoteStep(const std::string& step) {
    if (gTrace) CopyInto(gTrace->step, sizeof gTrace->step, step.c_str());
}

void NoteCase(int index) {
    if (!gTrace) return;
    gTrace->caseIndex = index;
    // The last call belonged to the previous case and must not be blamed on this one.
    gTrace->call[0] = '\0';
    gTrace->calls = gTrace->calls + 1;
}

void Group::Report(const std::string& check, Verdict verdict, const std::string& detail, Figures figures) {
    send_(EncodeResult({name_, check, verdict, detail, std::move(figures)}));
}

void Group::Pass(const std::string& check, const std::string& detail, Figures figures) {
    Report(check, Verdict::Pass, detail, std::move(figures));
}

void Group::Flag(const std::string& check, const Why& why, const std::string& detail, Figures figures) {
    Report(check, why.verdict, WithKind(detail, why), std::move(figures));
}

void Group::LeftOut(const std::string& check, const std::string& reason) { Report(check, Verdict::LeftOut, reason); }

void Group::Judge(const std::string& check, const std::vector<std::string>& found, const Why& why,
                  const std::string& note) {
    if (found.empty()) {
        Pass(check);
        return;
    }
    // A vector keeps the findings in the order they were first seen.
    std::vector<std::pair<std::string, int>> distinct;
    for (const std::string& f : found) {
        auto same = std::find_if(distinct.begin(), distinct.end(), [&](const auto& d) { return d.first == f; });
        if (same == distinct.end()) distinct.emplace_back(f, 1);
        else ++same->second;
    }
    std::string detail;
    // Findings a, a, b, c, d give "a (2 times); b; c; and 1 other findings": the rest counts
    // distinct texts, not occurrences.
    const std::size_t shown = std::min<std::size_t>(distinct.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        detail += (i ? "; " : "") + distinct[i].first;
        if (distinct[i].second > 1) detail += " (" + std::to_string(distinct[i].second) + " times)";
    }
    if (distinct.size() > shown) detail += "; and " + std::to_string(distinct.size() - shown) + " other findings";
    if (!note.empty()) detail += "; " + note;
    Flag(check, why, detail);
}

// CheckPlugin keeps the first renderer that is not empty, so repeats from later children change
// nothing.
void Group::Environment(const std::string& renderer) { send_("E\trenderer\t" + Escape(renderer) + "\n"); }

}  // namespace check
}  // namespace fxhost
