// Counts the GL objects alive in the current context, to prove that a failed or released
// initialisation leaves nothing behind. Names are small integers on Mesa.
#pragma once

#include <GL/glew.h>

#include <ostream>

namespace noxtest {

// Probes a fixed range of names in the current context and tallies them by kind, so that snapshots
// taken before and after a scenario can be compared and printed.
struct GLObjectCounts {
    int programs = 0, shaders = 0, framebuffers = 0, textures = 0, buffers = 0, vertexArrays = 0;
    int queries = 0, renderbuffers = 0, samplers = 0;
    bool operator==(const GLObjectCounts& o) const {
        return programs == o.programs && shaders == o.shaders && framebuffers == o.framebuffers &&
               textures == o.textures && buffers == o.buffers && vertexArrays == o.vertexArrays &&
               queries == o.queries && renderbuffers == o.renderbuffers && samplers == o.samplers;
    }
    bool operator!=(const GLObjectCounts& o) const { return !(*this == o); }
    // Differences between kinds can cancel here: one more texture and one buffer fewer give the
    // same sum, though operator== tells the two apart.
    int Total() const {
        return programs + shaders + framebuffers + textures + buffers + vertexArrays + queries + renderbuffers +
               samplers;
    }
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints the counts
// instead of raw bytes.
inline std::ostream& operator<<(std::ostream& os, const GLObjectCounts& c) {
    return os << "programs " << c.programs << ", shaders " << c.shaders << ", framebuffers " << c.framebuffers
              << ", textures " << c.textures << ", buffers " << c.buffers << ", vertex arrays " << c.vertexArrays
              << ", queries " << c.queries << ", renderbuffers " << c.renderbuffers << ", samplers " << c.samplers;
}

inline GLObjectCounts CountGLObjects() {
    GLObjectCounts c;
    // Name 0 is never an object; names from 2048 up are not counted.
    for (GLuint n = 1; n < 2048; ++n) {
        c.programs += glIsProgram(n) ? 1 : 0;
        // A shader deleted while still attached to a program counts until it is detached.
        c.shaders += glIsShader(n) ? 1 : 0;
        // A name from glGenFramebuffers counts only once it has been bound.
        c.framebuffers += glIsFramebuffer(n) ? 1 : 0;
        c.textures += glIsTexture(n) ? 1 : 0;
        c.buffers += glIsBuffer(n) ? 1 : 0;
        c.vertexArrays += glIsVertexArray(n) ? 1 : 0;
        c.queries += glIsQuery(n) ? 1 : 0;
        c.renderbuffers += glIsRenderbuffer(n) ? 1 : 0;
        c.samplers += glIsSampler(n) ? 1 : 0;
    }
    return c;
}

}  // namespace noxtest
