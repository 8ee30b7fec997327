// Counts what a loaded plugin itself calls: its GL calls by function and, inside
// FF_PROCESS_OPENGL while counting is on, its heap allocations. fxhost check and bench read it
// around the frames they measure. Installed once per process, with a GL context current.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/FFGLHost.h"

namespace fxhost {

struct WatchCounts {
    std::uint64_t glCalls = 0, allocations = 0, bytes = 0;
    std::map<std::string, std::uint64_t> perFunction;
    int preparing = 0;  // draws, compiles and links under way now (on a thread of the plugin's)
};
// Puts the watch between the plugin and what it imports; false with the reason when it cannot.
bool InstallWatch(FFGLHost& host, std::string* why);
bool WatchInstalled(std::string* why);
// Counts since the watch began; a run of frames costs the difference of two readings.
WatchCounts ReadWatch();
// Heap allocations count only while this is on, and only inside FF_PROCESS_OPENGL.
void CountAllocations(bool on);
// Called with the draw's name before each draw of the plugin goes on (nullptr: none).
using DrawObserver = void (*)(const char* draw);
void SetDrawObserver(DrawObserver observer);

}  // namespace fxhost
