// The performance log: switched on by the environment variable FX_PERF or by a marker file
// "perf_on" in one of the ZirOD settings folders, each effect instance measures the CPU and GPU
// time of its frames and appends one summary line every 5 s to "perf.log". The switch is looked at
// every 3 s per instance and the folders are scanned at most every 3 s per process, so a user can
// turn the log on and off while the host runs. GPU times come from timestamp queries in four
// frame slots that are read only when ready: measuring never stalls the GPU.
//
// While the switch is off, a frame costs one clock read and one comparison; nothing is created
// and nothing is written.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zirod {

// What the log reads from the outside world. Tests replace it to run the 3 s and 5 s periods on a
// clock of their own, with folders and a GPU of their own.
struct PerfHooks {
    std::function<double()> now;                                 // monotonic seconds
    std::function<bool()> perfVariableSet;                       // FX_PERF exists (any value)
    std::function<std::vector<std::string>()> folderCandidates;  // each ending in a separator
    std::function<std::string()> localTime;                      // "%Y-%m-%d %H:%M:%S", local time
    // Timestamp queries, eight names per instance.
    std::function<void(GLuint* names8)> genQueries;
    std::function<void(GLuint)> issueTimestamp;
    std::function<bool(GLuint)> resultAvailable;
    std::function<std::uint64_t(GLuint)> result;  // nanoseconds
    std::function<void(GLuint* names8)> deleteQueries;
};

// The system's clock, environment, ZirOD folders and GL timestamp queries.
PerfHooks DefaultPerfHooks();
// Replaces the hooks and forgets the process-wide candidate list and scan result, so the next
// frame scans afresh. For tests; not while another thread renders.
void SetPerfHooksForTesting(const PerfHooks& hooks);

// A copy of the process-wide list of candidate folders, built on first use (and tried again while
// it is empty): the ZirOD folder in each of the user's Documents folders, most specific first.
std::vector<std::string> PerfFolderCandidates();

// One report line, exactly as it is appended to the file. The plugin name is cut to 16 bytes.
std::string FormatPerfLine(const std::string& localTime, const std::string& pluginName, int width, int height,
                           float renderScale, double fps, double gpuMeanMs, double gpuMaxMs, double cpuMeanMs,
                           double cpuMaxMs);

// One effect instance's log state; FXBase::BeginPerfFrame and EndPerfFrame forward here.
struct PerfLog {
    bool perfEnabled = false;
    bool perfQueriesCreated = false;
    GLuint perfQueries[8] = {};  // (begin, end) per slot
    void* perfQueriesContext = nullptr;  // the GL context the queries were made on
    bool perfPending[4] = {};
    int perfSlot = 0;
    double perfNextCheck = 0.0;
    double perfNextReport = 0.0;
    double perfWindowStart = 0.0;
    double perfFrameStart = 0.0;
    double cpuSumMs = 0.0, cpuMaxMs = 0.0;
    double gpuSumMs = 0.0, gpuMaxMs = 0.0;
    std::int32_t cpuFrames = 0;
    std::int32_t gpuFrames = 0;
    std::string perfFolder;
    std::string pluginName;  // from the plugin information, set by the owner

    // Right after the frame's viewport is read: updates the switch when due, harvests finished
    // GPU times and issues the frame's begin timestamp.
    void BeginFrame();
    // Last step of a completed frame: issues the end timestamp, counts the CPU time and writes the
    // line when due.
    void EndFrame(int viewportWidth, int viewportHeight, float renderScale);
    // GL de-initialisation: deletes the queries (only with their own context current: see
    // ffgl/OwnContext.h); all slots not pending. Safe to call twice.
    void Release();

private:
    void StartWindow(double now);
};

}  // namespace zirod
