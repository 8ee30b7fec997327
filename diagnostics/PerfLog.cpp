#include "diagnostics/PerfLog.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "ffgl/OwnContext.h"
#include "platform/Platform.h"

namespace zirod {

namespace {

constexpr double kCheckPeriod = 3.0;   // per instance
constexpr double kScanPeriod = 3.0;    // per process
constexpr double kReportPeriod = 5.0;  // per instance
constexpr double kClockBackLimit = 10.0;

// Process-wide: the hooks, the candidate list and the last scan's result, created on first use
// (a thread-safe local static). Hosts with several outputs render from several threads, so the
// list and the scan result are read and written under `lock`; the scan's environment and file
// look-ups run outside it. The hooks are set before any frame and only read afterwards.
// The candidate folders with the path of each one's marker file, made once: a scan then only
// looks the markers up, allocating nothing while the log is off.
struct Markers {
    std::vector<std::string> folders, files;
};

struct PerfProcess {
    PerfHooks hooks = DefaultPerfHooks();
    std::mutex lock;
    std::vector<std::string> candidates;
    std::shared_ptr<const Markers> markers;
    bool globalSwitch = false;
    std::string globalFolder;
    double nextScanTime = 0.0;
    bool scanned = false;
    std::uint64_t scanClaim = 0;  // the latest scan started; only its result is kept
};

PerfProcess& Process() {
    static PerfProcess p;
    return p;
}

struct ScanResult {
    bool globalSwitch = false;
    std::string globalFolder;
};

std::shared_ptr<const Markers> MarkerFiles(PerfProcess& p) {
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.markers) return p.markers;
    }
    auto made = std::make_shared<Markers>();
    made->folders = PerfFolderCandidates();
    for (const std::string& folder : made->folders) made->files.push_back(folder + "perf_on");
    std::lock_guard<std::mutex> hold(p.lock);
    if (!p.markers) p.markers = std::move(made);
    return p.markers;
}

// The look-ups of one scan; takes no lock while it looks.
ScanResult ScanFolders(PerfProcess& p) {
    ScanResult r;
    r.globalSwitch = p.hooks.perfVariableSet();
    const std::shared_ptr<const Markers> m = MarkerFiles(p);
    for (std::size_t i = 0; i < m->files.size(); ++i) {
        if (platform::FileExists(m->files[i])) {
            r.globalSwitch = true;
            r.globalFolder = m->folders[i];
            return r;
        }
    }
    // Without a marker the log goes to the first candidate, or to the current folder when there
    // is none. The folder is never created.
    if (r.globalSwitch && !m->folders.empty()) r.globalFolder = m->folders.front();
    return r;
}

// The switch and folder for an instance due for a check: a fresh scan when one is due for the
// process (the first thread to find it due runs it; the others meanwhile take the last result).
ScanResult CurrentScan(PerfProcess& p, double now) {
    std::uint64_t claim = 0;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.scanned && now < p.nextScanTime && p.nextScanTime - now <= kClockBackLimit)
            return {p.globalSwitch, p.globalFolder};
        p.nextScanTime = now + kScanPeriod;
        p.scanned = true;
        claim = ++p.scanClaim;
    }
    ScanResult r = ScanFolders(p);
    std::lock_guard<std::mutex> hold(p.lock);
    if (claim == p.scanClaim) {
        p.globalSwitch = r.globalSwitch;
        p.globalFolder = r.globalFolder;
    }
    return r;
}

}  // namespace

PerfHooks DefaultPerfHooks() {
    PerfHooks h;
    h.now = [] { return static_cast<double>(platform::MonotonicNs()) / 1e9; };
    h.perfVariableSet = [] { return platform::GetEnv("FX_PERF", nullptr); };
    h.folderCandidates = [] {
        std::vector<std::string> folders = platform::DocumentsFolderCandidates();
        for (std::string& f : folders) f += std::string("ZirOD") + platform::kPathSeparator;
        return folders;
    };
    h.localTime = [] { return platform::FormatLocalTime(platform::WallClockNs(), "%Y-%m-%d %H:%M:%S"); };
    h.genQueries = [](GLuint* names) { glGenQueries(8, names); };
    h.issueTimestamp = [](GLuint q) { glQueryCounter(q, GL_TIMESTAMP); };
    h.resultAvailable = [](GLuint q) {
        GLint available = 0;
        glGetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &available);
        return available != 0;
    };
    h.result = [](GLuint q) {
        GLuint64 ns = 0;
        glGetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
        return static_cast<std::uint64_t>(ns);
    };
    h.deleteQueries = [](GLuint* names) { glDeleteQueries(8, names); };
    return h;
}

void SetPerfHooksForTesting(const PerfHooks& hooks) {
    PerfProcess& p = Process();
    std::lock_guard<std::mutex> hold(p.lock);
    p.hooks = hooks;
    p.candidates.clear();
    p.markers.reset();
    p.globalSwitch = false;
    p.globalFolder.clear();
    p.nextScanTime = 0.0;
    p.scanned = false;
}

std::vector<std::string> PerfFolderCandidates() {
    PerfProcess& p = Process();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (!p.candidates.empty()) return p.candidates;
    }
    // Built outside the lock (it reads the environment and may ask the shell); two threads that
    // both found the list empty build the same list, and the first one stored is kept.
    std::vector<std::string> built = p.hooks.folderCandidates();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.candidates.empty()) p.candidates = std::move(built);
    return p.candidates;
}

std::string FormatPerfLine(const std::string& localTime, const std::string& pluginName, int width, int height,
                           float renderScale, double fps, double gpuMeanMs, double gpuMaxMs, double cpuMeanMs,
                           double cpuMaxMs) {
    const std::string name = pluginName.substr(0, 16);
    char line[512];
    const int n = std::snprintf(
        line, sizeof line,
        "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n",
        localTime.c_str(), name.c_str(), width, height, static_cast<double>(renderScale) * 100.0, fps, gpuMeanMs,
        gpuMaxMs, cpuMeanMs, cpuMaxMs);
    if (n <= 0) return {};
    return std::string(line, static_cast<std::size_t>(std::min(n, static_cast<int>(sizeof line) - 1)));
}

void PerfLog::StartWindow(double now) {
    perfWindowStart = now;
    perfNextReport = now + kReportPeriod;
    cpuSumMs = cpuMaxMs = gpuSumMs = gpuMaxMs = 0.0;
    cpuFrames = gpuFrames = 0;
}

void PerfLog::BeginFrame() {
    PerfProcess& p = Process();
    const double now = p.hooks.now();
    if (now >= perfNextCheck) {
        perfNextCheck = now + kCheckPeriod;
        const ScanResult scan = CurrentScan(p, now);
        perfFolder = scan.globalFolder;
        if (!scan.globalSwitch) {
            perfEnabled = false;
            return;
        }
        if (!perfEnabled) StartWindow(now);
        perfEnabled = true;
    } else if (!perfEnabled) {
        return;
    }

    perfFrameStart = now;
    if (!perfQueriesCreated) {
        perfQueriesContext = platform::CurrentGLContext();
        p.hooks.genQueries(perfQueries);
        for (bool& pending : perfPending) pending = false;
        perfQueriesCreated = true;
    }
    for (int slot = 0; slot < 4; ++slot) {
        if (!perfPending[slot] || !p.hooks.resultAvailable(perfQueries[2 * slot + 1])) continue;
        const std::uint64_t begin = p.hooks.result(perfQueries[2 * slot]);
        const std::uint64_t end = p.hooks.result(perfQueries[2 * slot + 1]);
        perfPending[slot] = false;
        if (begin < end) {
            const double ms = static_cast<double>(end - begin) / 1e6;
            gpuSumMs += ms;
            gpuMaxMs = std::max(gpuMaxMs, ms);
            ++gpuFrames;
        }
    }
    if (!perfPending[perfSlot]) p.hooks.issueTimestamp(perfQueries[2 * perfSlot]);
}

void PerfLog::EndFrame(int viewportWidth, int viewportHeight, float renderScale) {
    if (!perfEnabled) return;
    PerfProcess& p = Process();
    const double now = p.hooks.now();
    // A slot still in flight means the GPU is four frames behind: this frame goes unmeasured.
    if (!perfPending[perfSlot]) {
        p.hooks.issueTimestamp(perfQueries[2 * perfSlot + 1]);
        perfPending[perfSlot] = true;
        perfSlot = (perfSlot + 1) % 4;
    }
    const double t = (now - perfFrameStart) * 1000.0;
    ++cpuFrames;
    cpuSumMs += t;
    cpuMaxMs = std::max(cpuMaxMs, t);
    if (now < perfNextReport) return;

    const double fps = cpuFrames / std::max(0.001, now - perfWindowStart);
    const double gpuMean = gpuFrames > 0 ? gpuSumMs / gpuFrames : -1.0;
    const double cpuMean = cpuSumMs / std::max(cpuFrames, 1);
    // Opened, written and closed per line; a file that cannot be opened is skipped silently.
    platform::AppendToFile(perfFolder + "perf.log",
                           FormatPerfLine(p.hooks.localTime(), pluginName, viewportWidth, viewportHeight, renderScale,
                                          fps, gpuMean, gpuMaxMs, cpuMean, cpuMaxMs));
    StartWindow(now);
}

void PerfLog::Release() {
    if (perfQueriesCreated && ffglex::MayDelete(perfQueriesContext, 8))
        Process().hooks.deleteQueries(perfQueries);
    else if (perfQueriesCreated)
        for (GLuint q : perfQueries) ffglex::Leave(perfQueriesContext, ffglex::GLName::Query, q);
    perfQueriesCreated = false;
    perfQueriesContext = nullptr;
    for (GLuint& q : perfQueries) q = 0;
    for (bool& pending : perfPending) pending = false;
    perfSlot = 0;
}

}  // namespace zirod
