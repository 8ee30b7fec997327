// The context check before a delete, the one log line of a release that left names, and the
// names left on other contexts until each is current again.
#include "ffgl/OwnContext.h"

#include <GL/glew.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ffgl/Log.h"
#include "platform/NeverDestroyed.h"
#include "platform/Platform.h"

namespace ffglex {

namespace {
// Per thread: a host releases an instance on the thread whose context it made current.
thread_local bool tReporting = false;
thread_local int tLeft = 0;

void LogLeft(const char* release, int count) {
    ffgl::Log(std::string(release) + ": " + std::to_string(count) +
              " GL object name(s) belong to another GL context than the current one; left to that context, "
              "to be deleted the next time it is current in a call of this plugin");
}

struct LeftName {
    void* context;
    GLName kind;
    GLuint name;
};

// Process-wide: any instance's call may be the one that finds the context current again. The
// count lets the entry point skip the lock while nothing waits.
struct Left {
    std::mutex mutex;
    std::vector<LeftName> names;
};
Left& TheLeft() { return platform::NeverDestroyed<Left>(); }
std::atomic<int> gLeftCount{0};

// A name still of its kind is deleted; one the context freed another way is passed over.
void DeleteOne(const LeftName& n) {
    switch (n.kind) {
        case GLName::Texture: if (glIsTexture(n.name)) glDeleteTextures(1, &n.name); break;
        case GLName::Framebuffer: if (glIsFramebuffer(n.name)) glDeleteFramebuffers(1, &n.name); break;
        case GLName::Renderbuffer: if (glIsRenderbuffer(n.name)) glDeleteRenderbuffers(1, &n.name); break;
        case GLName::Buffer: if (glIsBuffer(n.name)) glDeleteBuffers(1, &n.name); break;
        case GLName::VertexArray: if (glIsVertexArray(n.name)) glDeleteVertexArrays(1, &n.name); break;
        case GLName::Program: if (glIsProgram(n.name)) glDeleteProgram(n.name); break;
        case GLName::Shader: if (glIsShader(n.name)) glDeleteShader(n.name); break;
        case GLName::Query: if (glIsQuery(n.name)) glDeleteQueries(1, &n.name); break;
    }
}
}  // namespace

void Leave(void* madeOn, GLName kind, unsigned name) {
    if (!madeOn || name == 0) return;
    Left& left = TheLeft();
    std::lock_guard<std::mutex> lock(left.mutex);
    left.names.push_back({madeOn, kind, name});
    gLeftCount.store(static_cast<int>(left.names.size()));
}

void DeleteLeftNames() {
    if (gLeftCount.load() == 0) return;
    void* current = platform::CurrentGLContext();
    if (!current) return;
    std::vector<LeftName> mine;
    {
        Left& left = TheLeft();
        std::lock_guard<std::mutex> lock(left.mutex);
        auto keep = left.names.begin();
        for (const LeftName& n : left.names) {
            if (n.context == current) mine.push_back(n);
            else *keep++ = n;
        }
        left.names.erase(keep, left.names.end());
        if (left.names.empty()) std::vector<LeftName>().swap(left.names);
        gLeftCount.store(static_cast<int>(left.names.size()));
    }
    if (mine.empty()) return;
    // Programs before their shaders, so a shader goes with its last program.
    for (GLName kind : {GLName::Framebuffer, GLName::Program, GLName::Shader, GLName::VertexArray, GLName::Buffer,
                        GLName::Renderbuffer, GLName::Texture, GLName::Query})
        for (const LeftName& n : mine)
            if (n.kind == kind) DeleteOne(n);
    ffgl::Log("Deleted " + std::to_string(mine.size()) +
              " GL object name(s) left earlier on this GL context by a release with another context current");
}

int LeftNameCount() { return gLeftCount.load(); }

bool MayDelete(void* madeOn, int count) {
    if (!madeOn || madeOn == platform::CurrentGLContext()) return true;
    if (count <= 0) return false;
    if (tReporting)
        tLeft += count;
    else
        LogLeft("A release", count);
    return false;
}

LeftNamesReport::LeftNamesReport(const char* release) : release_(release), outermost_(!tReporting) {
    if (!outermost_) return;
    tReporting = true;
    tLeft = 0;
}

LeftNamesReport::~LeftNamesReport() {
    if (!outermost_) return;
    tReporting = false;
    const int left = tLeft;
    tLeft = 0;
    try {
        if (left > 0) LogLeft(release_, left);
    } catch (...) {
        // A log line that cannot be built is not worth a host's crash.
    }
}

}  // namespace ffglex
