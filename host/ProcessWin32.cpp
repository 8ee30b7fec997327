// ChildProcess on Windows: video files go through ffmpeg in the Linux build only; this build
// says so instead of failing obscurely.
#include "host/Process.h"

#include <windows.h>
#include <psapi.h>

namespace fxhost {

namespace {
// Start and RunAndCapture both report this text, so every attempt to launch a program here gives
// the same reason.
const char kNoVideo[] = "video files need the Linux build of fxhost; use PNG pictures or folders here";
}

ChildProcess::~ChildProcess() = default;
// Fails before looking at its arguments, so no child ever exists and the methods below are fixed
// answers for one that never started. A null error is allowed.
bool ChildProcess::Start(const std::vector<std::string>&, bool, bool, std::string* error, const std::vector<std::string>&) {
    if (error) *error = kNoVideo;
    return false;
}
bool ChildProcess::Write(const void*, std::size_t) { return false; }
// Leaves the buffer untouched; a loop that reads until 0 bytes arrive ends at once.
std::size_t ChildProcess::Read(void*, std::size_t) { return 0; }
void ChildProcess::CloseStdin() {}
// Not 0, so a test for a zero exit code does not take it for success.
int ChildProcess::Wait() { return -1; }
void ChildProcess::Kill() {}
std::string ChildProcess::ErrorOutput() const { return std::string(); }
std::string ChildProcess::LastErrorLine() const { return std::string(); }

bool RunAndCapture(const std::vector<std::string>&, std::string*, std::string* error) {
    if (error) *error = kNoVideo;
    return false;
}

std::int64_t ResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<std::int64_t>(counters.WorkingSetSize);
}

}  // namespace fxhost
