// Warm draws copied to the compile thread. On the host's thread, CaptureWarmDraw reads the state
// a warm draw is about to use: the program's uniforms, the format and sampler state of each
// texture its samplers read, the draw framebuffer's formats, the vertex layout and the
// fixed-function state the driver builds code for. On the thread, WarmReplay makes the same draw
// with objects of its own: a twin of the program from the same texts (uniforms are program state
// shared between contexts, so the host's program is never touched), stand-in textures of the same
// formats and sampler states, its own framebuffer and vertex array. Nothing it reads or writes is
// an object of the host's.
#pragma once

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

namespace compiler {

struct DrawsPending;  // compiler/CompileThread.h

struct WarmDraw {
    std::string key;        // the program texts' hash and every captured value: equal draws, equal keys
    std::string stages[3];  // vertex, geometry, fragment
    struct Uniform {
        GLint location;
        GLenum type;
        GLint count;
        std::vector<GLint> ints;  // sampler units, ints, bools (uints as bits)
        std::vector<GLfloat> floats;
    };
    std::vector<Uniform> uniforms;
    struct Texture {
        GLuint unit;
        GLenum target, format;
        GLint width, height, depth, levels;
        GLint params[12];  // min, mag, wrap s t r, compare mode func, base, max, swizzle r g b a packed
        GLfloat lod[3];    // min, max, bias
    };
    std::vector<Texture> textures;
    GLenum colorFormats[8] = {};  // per draw buffer; 0 where none
    GLint drawBuffers = 0;
    struct Attribute {
        GLint index, size, type, normalized, integer, stride, offset, divisor;
    };
    std::vector<Attribute> attributes;
    GLint state[32] = {};  // enables, blend, depth, cull, logic op, masks
    GLint viewport[4] = {};
    GLsizei count = 0;
    bool linkedHere = false;      // the host's program was linked on the host's thread
    bool firstOfProgram = false;  // the first warm draw asked for with the host's program
    std::shared_ptr<DrawsPending> pending;  // counted down once made, where the host waits for it
};

// The program a warm draw uses, as one text: the draws of one program give equal texts.
inline std::string ProgramTexts(const WarmDraw& d) { return d.stages[0] + '\x01' + d.stages[1] + '\x01' + d.stages[2]; }

// A draw of a small program of its own whose fragment text carries `tag`, into one RGBA8 target
// with the default fixed-function state: one that no host's draw shares.
WarmDraw ProbeDraw(const std::string& tag);

// Fills `draw` from the host's current state; false when it is one the thread cannot copy.
bool CaptureWarmDraw(const std::string* const stages[3], GLuint vertexArray, GLsizei drawCount, WarmDraw* draw);

class WarmReplay {
public:
    void Draw(const WarmDraw& draw);
    // Deletes every object made on the thread's context; with that context current.
    void Release();

private:
    struct Twin {
        std::string texts;
        GLuint program;
    };
    // One per unit: a texture's parameters are its sampler state, so two units never share one.
    struct StandIn {
        GLuint unit;
        GLenum target, format;
        GLint width, height, depth, levels;
        GLuint texture;
    };
    struct Target {
        std::vector<GLenum> formats;
        GLuint framebuffer;
        std::vector<GLuint> textures;
    };
    GLuint LinkTwin(const WarmDraw& draw);
    void DrawWith(GLuint program, const WarmDraw& draw, bool ditherFlipped);
    GLuint StandInFor(const WarmDraw::Texture& t);
    GLuint TargetFor(const WarmDraw& draw);
    GLuint ArrayFor(const WarmDraw& draw);
    std::vector<Twin> builtTwins_;  // per program texts, one with code built for some state
    std::vector<StandIn> standIns_;
    std::vector<Target> targets_;
    struct Layout {
        std::vector<WarmDraw::Attribute> attributes;
        GLuint vertexArray;
    };
    std::vector<Layout> layouts_;
    GLuint vbo_ = 0;
};

}  // namespace compiler
