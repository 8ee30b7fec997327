// GL names belong to the context they were made on. Framebuffers, vertex arrays and queries are
// never shared between contexts, and another context of the host's holds objects of its own under
// the very same numbers, so deleting a name with the wrong context current deletes the host's
// object. Whoever makes names records the context current then (platform::CurrentGLContext) and
// asks MayDelete before deleting them. A release with another context current, or none (a host
// that de-instantiates while one of its other contexts is current), leaves the names on their own
// context and the log says so once per release. Names handed to Leave are deleted the next time
// their context is current in a call of ours (DeleteLeftNames, at the entry point), so a host
// that does this again and again does not grow without bound.
#pragma once

namespace ffglex {

// True when `count` names made on `madeOn` may be deleted now: that context is current. False
// leaves them, and notes them for the log: within a LeftNamesReport they go into its one line,
// outside one a line is logged at once. A null `madeOn` (no context was recorded) allows it.
bool MayDelete(void* madeOn, int count);

enum class GLName { Texture, Framebuffer, Renderbuffer, Buffer, VertexArray, Program, Shader, Query };

// After MayDelete said no: keeps `name` (0 is ignored) to be deleted on `madeOn` later.
void Leave(void* madeOn, GLName kind, unsigned name);

// Deletes the names left on the context current now, if any, and logs how many; cheap when none
// are waiting. Called on every entry of the plugin.
void DeleteLeftNames();

// Names left on contexts and not yet deleted (for tests).
int LeftNameCount();

// Collects the names left while it lives on this thread into one log line at its end, naming
// `release`; nothing is logged when none was left. Reports nest: the outermost one logs.
class LeftNamesReport {
public:
    explicit LeftNamesReport(const char* release);
    ~LeftNamesReport();
    LeftNamesReport(const LeftNamesReport&) = delete;
    LeftNamesReport& operator=(const LeftNamesReport&) = delete;

private:
    const char* release_;
    bool outermost_;
};

}  // namespace ffglex
