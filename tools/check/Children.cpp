// Each unit of a check run (a group's body, or its cases from one on) in a child process: fork
// on Linux, fxhost.exe started again on Windows. The child sends its lines as they are decided
// and notes every plugin call in shared memory; the parent's watchdog gives each call its own
// time (--timeout, or more once frames have shown the plugin to be that slow). A call past that
// time which answers is slow, reported with its time; only one with no answer within the hard
// limit (--hang-after, ten times --timeout by default) is hung, so a machine's load turns no
// verdict into a hang. The report names the call and the step a crash or a hang came in.
#include "tools/check/Check.h"

#include <GL/glew.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fxhost {
namespace check {

// Gives the text that ParseUnit turns back into the same unit: a group named "x" becomes "x" for
// its body and all its cases, "x@3" for its cases from 3 on. "open" is taken by the unit with a
// negative group, so it cannot also serve as a group's name.
std::string UnitArgument(const Unit& u) {
    if (u.group < 0) return "open";
    std::string s = Groups()[static_cast<std::size_t>(u.group)].name;
    if (u.firstCase >= 0) s += "@" + std::to_string(u.firstCase);
    return s;
}

// Reads what UnitArgument writes. A false return can leave *u partly filled, so callers must not
// use it then.
bool ParseUnit(const std::string& text, Unit* u) {
    *u = Unit{};
    if (text == "open") return true;
    const std::size_t at = text.find('@');
    // Without an '@', find gives npos and substr takes the whole text as the name.
    const std::string name = text.substr(0, at);
    for (std::size_t g = 0; g < Groups().size(); ++g)
        if (name == Groups()[g].name) u->group = static_cast<int>(g);
    // Relies on a default Unit having a negative group, which stays so when no name matched.
    if (u->group < 0) return false;
    if (at == std::string::npos) return true;
    u->firstCase = std::atoi(text.c_str() + at + 1);
    // The case must exist: with three cases "x@2" is accepted and "x@3" refused, so RunHere is not
    // asked to start past the end.
    return u->firstCase >= 0 && u->firstCase < static_cast<int>(Groups()[static_cast<std::size_t>(u->group)].cases.size());
}

namespace {

// Words the last noted call and step for the end of a message: "in CALL, while STEP" with both,
// one half alone if the other is empty, and a fixed phrase if neither was noted.
std::string DescribeEnd(const Trace& t) {
    std::string s;
    if (t.call[0]) s += "in " + std::string(t.call);
    if (t.step[0]) s += (s.empty() ? "" : ", ") + std::string("while ") + t.step;
    return s.empty() ? "before the plugin was called" : s;
}

}  // namespace

std::int64_t HangLimitNs(const CheckOptions& o) {
    const std::int64_t seconds = o.hangSeconds > 0 ? o.hangSeconds : 10ll * o.timeoutSeconds;
    return std::max<std::int64_t>(seconds, o.timeoutSeconds) * 1000000000;
}

// Runs one unit in the calling process and hands its result lines to send. RunInChild's Linux
// branch calls it straight after the fork. A negative group means the opening test alone;
// otherwise a negative firstCase runs the body and then every case, and a firstCase of 2 skips the
// body and starts at case 2.
void RunHere(const CheckOptions& o, const Unit& u, const std::function<void(const std::string&)>& send) {
    if (u.group < 0) {
        // Only whether the file is an FFGL plugin (it loads, exports plugMain and has an info
        // record) and whether it initialises, which every group needs.
        FFGLHost host;
        // Set before Load, so that a crash in the very first plugin call can already be named.
        host.SetCallObserver(&NoteCall);
        std::string error;
        PluginInfo info;
        if (!host.Load(o.plugin, &error)) send("O\tno\t" + Escape(error) + "\n");
        else if (!host.GetInfo(&info)) send("O\tno\t" + Escape("plugMain gives no info record (FF_GET_INFO)") + "\n");
        else if (!host.Initialise()) send("O\tfails\t" + Escape("FF_INITIALISE_V2 failed") + "\n");
        else {
            // Done before "yes" is sent: a plugin that crashes or hangs while deinitialising never
            // gets that line out.
            host.Deinitialise();
            send("O\tyes\n");
        }
        return;
    }
    const GroupEntry& entry = Groups()[static_cast<std::size_t>(u.group)];
    Group g(entry.name, send);
    Harness h;
    // Multiplied as doubles, so a large size cannot overflow an integer, and kept at 1 or more
    // even if a dimension is zero.
    h.runPixels = std::max(1.0, double(o.width) * double(o.height));
    std::string error;
    if (!h.Open(o.plugin, &error)) {
        g.Flag("plugin opens", Contract("a host loads, initialises and lists the parameters first"), error);
        return;
    }
    // Must come after Open, since glGetString needs a current context; it can return null, which
    // is sent on as an empty name.
    const GLubyte* renderer = glGetString(GL_RENDERER);
    g.Environment(renderer ? reinterpret_cast<const char*>(renderer) : "");
    if (u.firstCase < 0) entry.body(o, g, h);
    // The cases after the body, each on instances of its own; a crash in one ends this child, and
    // the parent goes on from the next in a new one.
    for (std::size_t c = static_cast<std::size_t>(std::max(u.firstCase, 0)); c < entry.cases.size(); ++c) {
        NoteCase(static_cast<int>(c));
        NoteStep(entry.cases[c].name);
        // Cleared before each case, so that violations gathered by the body or an earlier case are
        // not laid to this one.
        h.host.ClearViolations();
        entry.cases[c].run(o, g, h);
    }
    // One past the last case, so trouble while closing is not blamed on that case: with three
    // cases this notes 3.
    NoteCase(static_cast<int>(entry.cases.size()));
    NoteStep("closing");
    h.Close();
}

namespace {

// Watches a child's progress: each new call or line starts the time the next one may take. Past
// --timeout (or the allowance the child's frames have earned, whichever is longer) a call is
// slow, and noted with its time once it answers; only past the hard limit is it hung. The
// plugin's time budget ends the child too.
class Watchdog {
public:
    Watchdog(const CheckOptions& o, const Trace* t, std::int64_t deadlineNs)
        : timeoutNs_(static_cast<std::int64_t>(o.timeoutSeconds) * 1000000000), hangNs_(HangLimitNs(o)),
          deadlineNs_(deadlineNs), trace_(t) {
        Progress();
    }
    // A new call counts from when the child began it, so a call's time does not depend on how
    // often the parent looks.
    void Progress() {
        const std::int64_t now = platform::MonotonicNs();
        const std::uint64_t calls = trace_->calls;
        const std::int64_t began = trace_->callStartNs;
        const std::int64_t at = calls != lastCalls_ && began > sinceNs_ ? std::min(now, began) : now;
        if (slowSince_ >= 0) slow_.push_back({slowWhere_, at - sinceNs_, slowLimit_});
        slowSince_ = -1;
        lastCalls_ = calls;
        sinceNs_ = at;
    }
    std::int64_t SoftNs() const { return std::max<std::int64_t>(timeoutNs_, std::int64_t(trace_->allowanceNs)); }
    std::int64_t LimitNs() const { return std::max(hangNs_, SoftNs()); }
    enum class State { Running, Hung, OverBudget };
    State Check() {
        if (trace_->calls != lastCalls_) Progress();
        const std::int64_t now = platform::MonotonicNs();
        if (slowSince_ < 0 && now - sinceNs_ > SoftNs()) {
            slowSince_ = sinceNs_;
            slowWhere_ = DescribeEnd(*trace_);
            slowLimit_ = SoftNs();
        }
        if (now - sinceNs_ > LimitNs()) return State::Hung;
        if (deadlineNs_ > 0 && now > deadlineNs_) return State::OverBudget;
        return State::Running;
    }
    // Until the next moment Check may change its mind; a slow call is watched closely, so its
    // time is known to a tenth of a second.
    std::int64_t LeftMs() const {
        std::int64_t next = sinceNs_ + (slowSince_ < 0 ? SoftNs() : LimitNs());
        if (deadlineNs_ > 0) next = std::min(next, deadlineNs_);
        const std::int64_t left = std::max<std::int64_t>(0, (next - platform::MonotonicNs()) / 1000000);
        return slowSince_ < 0 ? left : std::min<std::int64_t>(left, 100);
    }
    std::vector<SlowCall> TakeSlow() { return std::move(slow_); }

private:
    std::int64_t timeoutNs_, hangNs_, deadlineNs_;
    const Trace* trace_;
    std::uint64_t lastCalls_ = 0;
    std::int64_t sinceNs_ = 0;
    std::int64_t slowSince_ = -1, slowLimit_ = 0;
    std::string slowWhere_;
    std::vector<SlowCall> slow_;
};

// One decimal below ten seconds, none from there on: 9.5 s gives "9.5", 12.4 s gives "12".
std::string Seconds(std::int64_t ns) {
    char b[32];
    std::snprintf(b, sizeof b, ns >= 10000000000ll ? "%.0f" : "%.1f", ns / 1e9);
    return b;
}

std::string HangDetail(const Watchdog& w, const Trace& t) {
    std::string limit = Seconds(w.LimitNs()) + " s";
    if (t.allowanceNs > 0 && w.LimitNs() == t.allowanceNs)
        limit += " (four times what the frames so far let expect)";
    return "no answer within " + limit + " " + DescribeEnd(t) + " (the plugin hangs)";
}

std::string BudgetDetail(const CheckOptions& o, const Trace& t) {
    return "the time budget of " + std::to_string(o.budgetSeconds) + " s for the plugin (--budget) ran out " + DescribeEnd(t);
}

// The shared trace of a new child: nothing done yet, and the frame costs the run has seen.
void StartTrace(Trace* t, const FrameCosts& costs) {
    std::memset(t, 0, sizeof *t);
    // Zero would look like the first case, so -1 stands for no case begun.
    t->caseIndex = -1;
    t->longestFrameNs = costs.longestNs;
    t->frameNsPerPixel = costs.nsPerPixel;
}

// Keeps the larger value of each cost, so they only grow from child to child, and StartTrace hands
// them to the next one. RunInChild does this after a crash or hang as well.
void TakeCosts(const Trace& t, FrameCosts* costs) {
    costs->longestNs = std::max<std::int64_t>(costs->longestNs, std::int64_t(t.longestFrameNs));
    costs->nsPerPixel = std::max(costs->nsPerPixel, static_cast<double>(t.frameNsPerPixel));
}

}  // namespace

#ifdef _WIN32
namespace {
std::string ExceptionName(DWORD code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return std::string(hex) + ", an access violation";
        case EXCEPTION_STACK_OVERFLOW: return std::string(hex) + ", a stack overflow";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return std::string(hex) + ", a division by zero";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return std::string(hex) + ", an illegal instruction";
        default: return hex;
    }
}
}  // namespace

Ending RunInChild(const CheckOptions& o, const Unit& u, FrameCosts* costs,
                  const std::function<void(const std::string&)>& onLine, std::int64_t deadlineNs) {
    Ending end;
    auto fail = [&](const std::string& why) {
        end.normal = false;
        end.detail = why;
        return end;
    };
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(Trace), nullptr);
    if (!mapping) return fail("no shared memory for the child");
    auto* trace = static_cast<Trace*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Trace)));
    if (!trace) {
        CloseHandle(mapping);
        return fail("no shared memory for the child");
    }
    StartTrace(trace, *costs);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        UnmapViewOfFile(trace);
        CloseHandle(mapping);
        return fail("no pipe for the child");
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[4096];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, 4096);
    // Windows paths cannot hold a double quote, so quoting each argument is enough.
    std::wstring command = L"\"" + std::wstring(self, selfLength) + L"\" check \"" + platform::Utf8ToWide(o.plugin) +
                           L"\" --size " + std::to_wstring(o.width) + L"x" + std::to_wstring(o.height) + L" --frames " +
                           std::to_wstring(o.frames) + L" --seed " + std::to_wstring(o.seed) + L" --strictness " +
                           platform::Utf8ToWide(StrictnessName(o.strictness)) + L" --child-group " +
                           platform::Utf8ToWide(UnitArgument(u)) +
                           L" --child-trace " + std::to_wstring(reinterpret_cast<std::uintptr_t>(mapping));
    // The automation's --set list, each quoted, a quote inside escaped as the C runtime reads it.
    for (const Assignment& a : o.sets) {
        std::wstring set;
        for (wchar_t c : platform::Utf8ToWide(a.name + "=" + a.value)) set += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
        command += L" --set \"" + set + L"\"";
    }
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    std::memset(&child, 0, sizeof child);
    const BOOL started =
        CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        UnmapViewOfFile(trace);
        CloseHandle(mapping);
        return fail("cannot start fxhost.exe again for the group (Windows error " + std::to_string(GetLastError()) + ")");
    }
    Watchdog watchdog(o, trace, deadlineNs);
    std::string pending;
    Watchdog::State state = Watchdog::State::Running;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // the child has gone
        if (available == 0) {
            state = watchdog.Check();
            if (state != Watchdog::State::Running) break;
            WaitForSingleObject(child.hProcess, 20);
            continue;
        }
        char buffer[4096];
        DWORD n = 0;
        if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) break;
        watchdog.Progress();
        pending.append(buffer, n);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            onLine(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    CloseHandle(readEnd);
    if (state != Watchdog::State::Running) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
        end.normal = false;
        end.hung = state == Watchdog::State::Hung;
        end.overBudget = !end.hung;
        end.detail = end.hung ? HangDetail(watchdog, *trace) : BudgetDetail(o, *trace);
    } else {
        if (WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0) {
            TerminateProcess(child.hProcess, 1);
            WaitForSingleObject(child.hProcess, INFINITE);
            end.normal = false;
            end.hung = true;
            end.detail = "the child closed its output but did not end " + DescribeEnd(*trace);
        }
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        if (end.normal && code >= 0xC0000000u) {
            end.normal = false;
            end.detail = "the plugin crashed (" + ExceptionName(code) + ") " + DescribeEnd(*trace);
        } else if (end.normal && code != 0) {
            end.normal = false;
            end.detail = "the process ended with exit code " + std::to_string(code) + " " + DescribeEnd(*trace);
        }
    }
    end.caseIndex = trace->caseIndex;
    if (state == Watchdog::State::Running) watchdog.Progress();  // a slow last call answered too
    end.slow = watchdog.TakeSlow();
    TakeCosts(*trace, costs);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    UnmapViewOfFile(trace);
    CloseHandle(mapping);
    return end;
}
#else
namespace {
std::string SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV, a bad memory access";
        case SIGBUS: return "SIGBUS, a bad memory access";
        case SIGFPE: return "SIGFPE, an arithmetic fault";
        case SIGILL: return "SIGILL, an illegal instruction";
        case SIGABRT: return "SIGABRT, an abort";
        default: return "signal " + std::to_string(sig);
    }
}
}  // namespace

Ending RunInChild(const CheckOptions& o, const Unit& u, FrameCosts* costs,
                  const std::function<void(const std::string&)>& onLine, std::int64_t deadlineNs) {
    Ending end;
    auto fail = [&](const std::string& why) {
        end.normal = false;
        end.detail = why;
        return end;
    };
    void* shared = mmap(nullptr, sizeof(Trace), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return fail("no shared memory for the child");
    auto* trace = static_cast<Trace*>(shared);
    StartTrace(trace, *costs);
    int fds[2];
    if (pipe(fds) != 0) {
        munmap(shared, sizeof(Trace));
        return fail("no pipe for the child");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        munmap(shared, sizeof(Trace));
        return fail("cannot start a child process");
    }
    if (pid == 0) {
        close(fds[0]);
        gTrace = trace;
        const int out = fds[1];
        RunHere(o, u, [out](const std::string& line) {
            std::size_t done = 0;
            while (done < line.size()) {
                const ssize_t n = write(out, line.data() + done, line.size() - done);
                if (n <= 0) _exit(3);
                done += static_cast<std::size_t>(n);
            }
        });
        close(out);
        _exit(0);
    }
    close(fds[1]);
    Watchdog watchdog(o, trace, deadlineNs);
    std::string pending;
    Watchdog::State state = Watchdog::State::Running;
    for (;;) {
        state = watchdog.Check();
        if (state != Watchdog::State::Running) break;
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(watchdog.LeftMs() + 1, 500)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        watchdog.Progress();
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            onLine(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    close(fds[0]);
    int status = 0;
    if (state != Watchdog::State::Running) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        end.normal = false;
        end.hung = state == Watchdog::State::Hung;
        end.overBudget = !end.hung;
        end.detail = end.hung ? HangDetail(watchdog, *trace) : BudgetDetail(o, *trace);
    } else {
        // The pipe closed; give the child a moment to leave before calling it hung.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            if (i == 199) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                end.normal = false;
                end.hung = true;
                end.detail = "the child closed its output but did not end " + DescribeEnd(*trace);
            }
            usleep(50000);
        }
        if (end.normal && WIFSIGNALED(status)) {
            end.normal = false;
            end.detail = "the plugin crashed (" + SignalName(WTERMSIG(status)) + ") " + DescribeEnd(*trace);
        } else if (end.normal && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
            end.normal = false;
            end.detail = "the process ended with exit code " + std::to_string(WEXITSTATUS(status)) + " " + DescribeEnd(*trace);
        }
    }
    end.caseIndex = trace->caseIndex;
    if (state == Watchdog::State::Running) watchdog.Progress();  // a slow last call answered too
    end.slow = watchdog.TakeSlow();
    TakeCosts(*trace, costs);
    munmap(shared, sizeof(Trace));
    return end;
}
#endif

}  // namespace check
}  // namespace fxhost
