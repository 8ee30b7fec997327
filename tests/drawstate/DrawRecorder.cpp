// The draw recorder (DrawRecorder.h): wrappers of the draw entry points, the look-up functions
// that hand them out, and the description of the state a draw is made with.
#include "DrawRecorder.h"

#include <dlfcn.h>

#include <GL/glcorearb.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// ---------------------------------------------------------------------------------------------
// The real functions

using ProcAddress = void (*)();
using LookUp = ProcAddress (*)(const char*);

// The next definition after this library's: the GL library's own entry point.
template <typename F>
F Next(const char* name) {
    // RTLD_NEXT starts the search after the object holding this code, so a wrapper exported here
    // under the same name is passed over and cannot end up calling itself. The result is null when
    // no later object defines the name.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Query functions are looked up once, from the GL library behind this one.
template <typename F>
F Gl(const char* name) {
    // An exported symbol is tried first, then EGL's look-up. EGL's function is itself fetched
    // through Next, so these queries bypass the eglGetProcAddress exported below and its Wrap
    // step. The result can still be null.
    F f = Next<F>(name);
    if (!f) {
        // Caching is fine here because the name is fixed. Caching `f` the same way would not be:
        // the pointer types of glGetTexParameteriv, glGetSamplerParameteriv and glGetProgramiv are
        // one and the same C++ type, so they share one instantiation of this template.
        static const auto egl = Next<LookUp>("eglGetProcAddress");
        if (egl) f = reinterpret_cast<F>(egl(name));
    }
    return f;
}

// Declares a function-local static named after the GL function, so a body can use the usual call
// syntax. The look-up runs the first time control passes the line and its result is kept for the
// life of the process.
#define NOX_GL(type, name) static const auto name = Gl<type>(#name)

// ---------------------------------------------------------------------------------------------
// Describing a draw

std::mutex gLock;
// Read without the lock on the draw path, so a draw made while nothing is recorded costs one
// atomic load.
std::atomic<bool> gRecording{false};
// Finished descriptions in the order they were pushed; touched only with gLock held.
std::vector<std::string> gDraws;

// Returns null for a value outside the table so that Name can fall back to hexadecimal. GL_ZERO is
// 0, so a queried value still at its initial 0 is printed as "zero".
const char* EnumName(GLint value) {
    switch (value) {
    case GL_TEXTURE_2D: return "2d";
    case GL_TEXTURE_3D: return "3d";
    case GL_TEXTURE_2D_ARRAY: return "2d-array";
    case GL_TEXTURE_CUBE_MAP: return "cube";
    case GL_TEXTURE_RECTANGLE: return "rectangle";
    case GL_TEXTURE_1D: return "1d";
    case GL_REPEAT: return "repeat";
    case GL_CLAMP_TO_EDGE: return "clamp-to-edge";
    case GL_MIRRORED_REPEAT: return "mirrored-repeat";
    case GL_CLAMP_TO_BORDER: return "clamp-to-border";
    case GL_NEAREST: return "nearest";
    case GL_LINEAR: return "linear";
    case GL_NEAREST_MIPMAP_NEAREST: return "nearest-mipmap-nearest";
    case GL_LINEAR_MIPMAP_NEAREST: return "linear-mipmap-nearest";
    case GL_NEAREST_MIPMAP_LINEAR: return "nearest-mipmap-linear";
    case GL_LINEAR_MIPMAP_LINEAR: return "linear-mipmap-linear";
    case GL_RGBA8: return "rgba8";
    case GL_SRGB8_ALPHA8: return "srgb8-alpha8";
    case GL_RGBA16: return "rgba16";
    case GL_RGBA16F: return "rgba16f";
    case GL_RGBA32F: return "rgba32f";
    case GL_RGB10_A2: return "rgb10-a2";
    case GL_RGBA32UI: return "rgba32ui";
    case GL_R8: return "r8";
    case GL_RG8: return "rg8";
    case GL_R16F: return "r16f";
    case GL_RG16F: return "rg16f";
    case GL_R32F: return "r32f";
    case GL_RG32F: return "rg32f";
    case GL_ZERO: return "zero";
    case GL_ONE: return "one";
    case GL_SRC_ALPHA: return "src-alpha";
    case GL_ONE_MINUS_SRC_ALPHA: return "one-minus-src-alpha";
    case GL_DST_ALPHA: return "dst-alpha";
    case GL_ONE_MINUS_DST_ALPHA: return "one-minus-dst-alpha";
    case GL_FUNC_ADD: return "add";
    case GL_MAX: return "max";
    case GL_MIN: return "min";
    default: return nullptr;
    }
}

// An unlisted value stays distinguishable by its number: GL_RGB565 comes out as "0x8d62". The
// longest text, "0x" with eight digits and the terminator, takes 11 of the 16 bytes.
std::string Name(GLint value) {
    if (const char* n = EnumName(value)) return n;
    char b[16];
    std::snprintf(b, sizeof b, "0x%04x", static_cast<unsigned>(value));
    return b;
}

// The texture target and binding query of a sampler type; false for types with no sampler state.
bool SamplerTarget(GLenum type, GLenum* target, GLenum* binding) {
    // Signed and unsigned integer samplers share the target of the float ones, as the binding
    // point does not depend on the sampled type. On false both outputs are left untouched.
    switch (type) {
    case GL_SAMPLER_2D: case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_SAMPLER_2D_SHADOW:
        *target = GL_TEXTURE_2D, *binding = GL_TEXTURE_BINDING_2D;
        return true;
    case GL_SAMPLER_3D: case GL_INT_SAMPLER_3D: case GL_UNSIGNED_INT_SAMPLER_3D:
        *target = GL_TEXTURE_3D, *binding = GL_TEXTURE_BINDING_3D;
        return true;
    case GL_SAMPLER_2D_ARRAY: case GL_INT_SAMPLER_2D_ARRAY: case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
        *target = GL_TEXTURE_2D_ARRAY, *binding = GL_TEXTURE_BINDING_2D_ARRAY;
        return true;
    case GL_SAMPLER_CUBE: case GL_INT_SAMPLER_CUBE: case GL_UNSIGNED_INT_SAMPLER_CUBE:
        *target = GL_TEXTURE_CUBE_MAP, *binding = GL_TEXTURE_BINDING_CUBE_MAP;
        return true;
    case GL_SAMPLER_2D_RECT: case GL_INT_SAMPLER_2D_RECT: case GL_UNSIGNED_INT_SAMPLER_2D_RECT:
        *target = GL_TEXTURE_RECTANGLE, *binding = GL_TEXTURE_BINDING_RECTANGLE;
        return true;
    case GL_SAMPLER_1D: case GL_INT_SAMPLER_1D: case GL_UNSIGNED_INT_SAMPLER_1D:
        *target = GL_TEXTURE_1D, *binding = GL_TEXTURE_BINDING_1D;
        return true;
    default:
        // Buffer samplers end here too; DescribeDraw lets them through by a test of its own.
        return false;
    }
}

// "unit 0 2d rgba8 wrap repeat,repeat filter linear,linear levels 0..0"
std::string DescribeUnit(GLint unit, GLenum type) {
    // Needs the context of the draw to be current. It leaves `unit` as the active texture unit,
    // and DescribeDraw puts the caller's unit back once all samplers are described.
    NOX_GL(PFNGLACTIVETEXTUREPROC, glActiveTexture);
    NOX_GL(PFNGLGETINTEGERVPROC, glGetIntegerv);
    NOX_GL(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv);
    NOX_GL(PFNGLGETTEXLEVELPARAMETERIVPROC, glGetTexLevelParameteriv);
    NOX_GL(PFNGLGETSAMPLERPARAMETERIVPROC, glGetSamplerParameteriv);
    std::string out = "unit " + std::to_string(unit);
    GLenum target = 0, binding = 0;
    // A buffer sampler has no wrap, filter or levels to report, so its text stops at the type, for
    // example "unit 3 type 0x8dc2".
    if (!SamplerTarget(type, &target, &binding)) return out + " type " + Name(static_cast<GLint>(type));
    // The binding and texture parameter queries below answer for the active unit, so the switch
    // has to come before them.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    GLint texture = 0, sampler = 0;
    glGetIntegerv(binding, &texture);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    // With name 0 bound there is no texture object of the program's own to describe, so the
    // parameter queries are skipped.
    if (!texture) return out + " " + Name(static_cast<GLint>(target)) + " nothing bound";
    GLint wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0, base = 0, max = 0, format = 0;
    // The level range belongs to the texture even when a sampler object is bound, so it is read
    // directly and not through samplerValue.
    glGetTexParameteriv(target, GL_TEXTURE_BASE_LEVEL, &base);
    glGetTexParameteriv(target, GL_TEXTURE_MAX_LEVEL, &max);
    // Level queries on a cube map need a face, not the cube map target; the positive X face stands
    // for all six. The format is taken from the base level, where sampling starts.
    glGetTexLevelParameteriv(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target, base,
                             GL_TEXTURE_INTERNAL_FORMAT, &format);
    // A sampler object bound to the unit overrides the texture's own wrap and filter settings, so
    // the values come from whichever of the two the draw will use.
    auto samplerValue = [&](GLenum pname, GLint* value) {
        if (sampler)
            glGetSamplerParameteriv(static_cast<GLuint>(sampler), pname, value);
        else
            glGetTexParameteriv(target, pname, value);
    };
    samplerValue(GL_TEXTURE_WRAP_S, &wrapS);
    samplerValue(GL_TEXTURE_WRAP_T, &wrapT);
    samplerValue(GL_TEXTURE_MIN_FILTER, &minFilter);
    samplerValue(GL_TEXTURE_MAG_FILTER, &magFilter);
    // Levels past the last one stored do not count: a texture without mipmaps samples level 0
    // however far GL_TEXTURE_MAX_LEVEL reaches.
    GLint stored = base;
    // With GL's default maximum of 1000, a texture holding levels 0 to 3 finds width 0 at level 4
    // and is reported as "levels 0..3". The bound of 16 ends the walk at level 15, the last level
    // of a 32768 texel side.
    for (GLint level = base + 1; level <= max && level < 16; ++level) {
        GLint width = 0;
        glGetTexLevelParameteriv(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target, level,
                                 GL_TEXTURE_WIDTH, &width);
        // GL reports width 0 for a level that has no image.
        if (width == 0) break;
        stored = level;
    }
    return out + " " + Name(static_cast<GLint>(target)) + " " + Name(format) + " wrap " + Name(wrapS) + "," +
           Name(wrapT) + " filter " + Name(minFilter) + "," + Name(magFilter) + " levels " + std::to_string(base) +
           ".." + std::to_string(stored) + (sampler ? " (sampler object)" : "");
}

// "rgba 8/8/8/8 unorm linear" for each drawn-to attachment, "default" for the default framebuffer.
std::string DescribeTarget() {
    NOX_GL(PFNGLGETINTEGERVPROC, glGetIntegerv);
    NOX_GL(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv);
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    // Framebuffer 0 belongs to the window system and is not described further.
    if (!framebuffer) return "default";
    std::string out;
    GLint buffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &buffers);
    // The GL_DRAW_BUFFERi names are consecutive values, so slot i is reached by addition. At most
    // the first eight slots are described.
    for (GLint i = 0; i < buffers && i < 8; ++i) {
        GLint attachment = GL_NONE;
        glGetIntegerv(GL_DRAW_BUFFER0 + i, &attachment);
        // A slot switched off is left out, but the numbering keeps its place: with slot 0 at
        // GL_NONE and slot 1 in use, the text begins with "buffer 1".
        if (attachment == GL_NONE) continue;
        GLint type = GL_NONE;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(attachment),
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // The size and encoding queries below raise a GL error on an attachment point with nothing
        // attached, and that error would surface in the observed program's own glGetError.
        if (type == GL_NONE) continue;
        GLint r = 0, g = 0, b = 0, a = 0, component = 0, encoding = 0;
        const GLenum at = static_cast<GLenum>(attachment);
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, at, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &r);
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, at, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE, &g);
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, at, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, &b);
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, at, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &a);
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, at, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE,
                                              &component);
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, at, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING,
                                              &encoding);
        const char* kind = component == GL_FLOAT ? "float"
                           : component == GL_UNSIGNED_INT ? "uint"
                           : component == GL_INT ? "int"
                                                 : "unorm";
        char b4[96];
        // The separator depends on whether something was already written, not on i, so skipped
        // slots leave no stray comma. Two targets read "buffer 0 rgba 8/8/8/8 unorm, buffer 1 rgba
        // 16/16/16/16 float".
        std::snprintf(b4, sizeof b4, "%sbuffer %d rgba %d/%d/%d/%d %s%s", out.empty() ? "" : ", ", i, r, g, b, a,
                      kind, encoding == GL_SRGB ? " srgb" : "");
        out += b4;
    }
    return out.empty() ? "no colour buffer" : out;
}

// Gives the write mask and depth test when they differ from the plain case, then the blend state
// with colour before alpha, as in "blend add(src-alpha,one-minus-src-alpha)
// add(one,one-minus-src-alpha)". The queries are the non-indexed ones, which answer for draw
// buffer 0.
std::string DescribeBlend() {
    NOX_GL(PFNGLISENABLEDPROC, glIsEnabled);
    NOX_GL(PFNGLGETINTEGERVPROC, glGetIntegerv);
    NOX_GL(PFNGLGETBOOLEANVPROC, glGetBooleanv);
    std::string out;
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // Written when at least one channel is masked off: colour without alpha gives "mask rgb- ".
    if (!(mask[0] && mask[1] && mask[2] && mask[3]))
        out += std::string("mask ") + (mask[0] ? "r" : "-") + (mask[1] ? "g" : "-") + (mask[2] ? "b" : "-") +
               (mask[3] ? "a" : "-") + " ";
    if (glIsEnabled(GL_DEPTH_TEST)) out += "depth test ";
    // Factors and equations have no effect while blending is off, so leaving them out makes two
    // such draws read alike whatever values linger in the context.
    if (!glIsEnabled(GL_BLEND)) return out + "blend off";
    GLint srcRgb = 0, dstRgb = 0, srcA = 0, dstA = 0, eqRgb = 0, eqA = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &srcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &dstRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcA);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &dstA);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &eqRgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eqA);
    return out + "blend " + Name(eqRgb) + "(" + Name(srcRgb) + "," + Name(dstRgb) + ") " + Name(eqA) + "(" +
           Name(srcA) + "," + Name(dstA) + ")";
}

// Builds one line from the call name, program, target, blend state and each located sampler. It
// must run on the drawing thread before the real draw, as it reads the current context. The one
// piece of GL state it changes is the active texture unit.
std::string DescribeDraw(const char* call) {
    NOX_GL(PFNGLGETINTEGERVPROC, glGetIntegerv);
    NOX_GL(PFNGLGETPROGRAMIVPROC, glGetProgramiv);
    NOX_GL(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform);
    NOX_GL(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation);
    NOX_GL(PFNGLGETUNIFORMIVPROC, glGetUniformiv);
    NOX_GL(PFNGLACTIVETEXTUREPROC, glActiveTexture);
    GLint program = 0, active = GL_TEXTURE0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // Drivers build the same code for a draw of many instances as for one (the instance's index is
    // an input of the vertex stage), so both are described by the plain entry's name.
    std::string name(call);
    // The longer part must be tried first. Removing "Instanced" first would turn
    // glDrawArraysInstancedBaseInstance into glDrawArraysBaseInstance, where the longer part is no
    // longer found; in this order it becomes glDrawArrays.
    for (const char* part : {"InstancedBaseInstance", "Instanced"}) {
        const std::size_t at = name.find(part);
        if (at != std::string::npos) name.erase(at, std::strlen(part));
    }
    std::string out = name + " program " + std::to_string(program) + " | into " + DescribeTarget() +
                      " | " + DescribeBlend();
    if (program) {
        const GLuint p = static_cast<GLuint>(program);
        GLint uniforms = 0;
        glGetProgramiv(p, GL_ACTIVE_UNIFORMS, &uniforms);
        for (GLint i = 0; i < uniforms; ++i) {
            char name[256];
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(p, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
            GLenum target = 0, binding = 0;
            // SamplerTarget serves purely as a filter here, its outputs being looked up again in
            // DescribeUnit. Buffer samplers fail it and are kept by the second test.
            if (!SamplerTarget(type, &target, &binding) && type != GL_SAMPLER_BUFFER) continue;
            // An array's elements are named "name[k]".
            std::string base(name, static_cast<std::size_t>(length));
            // GL reports an array once, as "maps[0]" with its size. The suffix is cut so the
            // elements can be named in turn: size 3 gives maps[0], maps[1] and maps[2], while size
            // 1 gives plain "maps", which GL accepts for the first element.
            if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0) base.resize(base.size() - 3);
            for (GLint k = 0; k < size; ++k) {
                const std::string element = size > 1 ? base + "[" + std::to_string(k) + "]" : base;
                const GLint location = glGetUniformLocation(p, element.c_str());
                // GL answers -1 for a name without a location, and reading a value from that would
                // be an error.
                if (location < 0) continue;
                GLint unit = 0;
                // The value of a sampler uniform is the index of its texture unit, counted from 0.
                glGetUniformiv(p, location, &unit);
                out += " | " + element + ": " + DescribeUnit(unit, type);
            }
        }
    }
    // DescribeUnit has moved the active unit; without this the program's next glBindTexture could
    // land on the wrong one.
    glActiveTexture(static_cast<GLenum>(active));
    return out;
}

// Called by each wrapper before the real draw, so the text shows the state that draw is about to
// use.
void Record(const char* call) {
    if (!gRecording.load(std::memory_order_relaxed)) return;
    std::string draw = DescribeDraw(call);
    // The description is finished before the lock is taken, so the GL queries never run under it.
    std::lock_guard<std::mutex> lock(gLock);
    gDraws.push_back(std::move(draw));
}

// ---------------------------------------------------------------------------------------------
// The wrapped draw entry points

// One wrapper per entry point a loader may ask for by name: records, then calls the real one.
#define NOX_WRAP(name, params, args)                                  \
    PFN##name##PROC real_##name = nullptr;                             \
    void APIENTRY Wrapped_##name params {                              \
        Record(#name);                                                 \
        real_##name args;                                              \
    }
// NOX_WRAP pastes the function name into the pointer type's name unchanged, while the GL header
// spells those types in capitals; these lines bridge the two. Wrapping another entry point takes a
// line here, a NOX_WRAP and a NOX_ENTRY.
#define PFNglDrawArraysInstancedPROC PFNGLDRAWARRAYSINSTANCEDPROC
#define PFNglDrawElementsInstancedPROC PFNGLDRAWELEMENTSINSTANCEDPROC
#define PFNglDrawRangeElementsPROC PFNGLDRAWRANGEELEMENTSPROC
#define PFNglDrawElementsBaseVertexPROC PFNGLDRAWELEMENTSBASEVERTEXPROC
#define PFNglDrawRangeElementsBaseVertexPROC PFNGLDRAWRANGEELEMENTSBASEVERTEXPROC
#define PFNglDrawElementsInstancedBaseVertexPROC PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXPROC
#define PFNglMultiDrawArraysPROC PFNGLMULTIDRAWARRAYSPROC
#define PFNglMultiDrawElementsPROC PFNGLMULTIDRAWELEMENTSPROC
#define PFNglDrawArraysIndirectPROC PFNGLDRAWARRAYSINDIRECTPROC
#define PFNglDrawElementsIndirectPROC PFNGLDRAWELEMENTSINDIRECTPROC
#define PFNglDrawArraysInstancedBaseInstancePROC PFNGLDRAWARRAYSINSTANCEDBASEINSTANCEPROC
#define PFNglDrawElementsInstancedBaseInstancePROC PFNGLDRAWELEMENTSINSTANCEDBASEINSTANCEPROC
#define PFNglDrawElementsInstancedBaseVertexBaseInstancePROC PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXBASEINSTANCEPROC

// The parameter and argument lists are parenthesised so that their commas do not split the macro's
// arguments. Each real_ pointer starts null and is filled by Wrap before it hands the wrapper out,
// so a caller who got the wrapper from there finds it set.
NOX_WRAP(glDrawArraysInstanced, (GLenum m, GLint f, GLsizei c, GLsizei n), (m, f, c, n))
NOX_WRAP(glDrawElementsInstanced, (GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n), (m, c, t, i, n))
NOX_WRAP(glDrawRangeElements, (GLenum m, GLuint s, GLuint e, GLsizei c, GLenum t, const void* i), (m, s, e, c, t, i))
NOX_WRAP(glDrawElementsBaseVertex, (GLenum m, GLsizei c, GLenum t, const void* i, GLint b), (m, c, t, i, b))
NOX_WRAP(glDrawRangeElementsBaseVertex, (GLenum m, GLuint s, GLuint e, GLsizei c, GLenum t, const void* i, GLint b),
         (m, s, e, c, t, i, b))
NOX_WRAP(glDrawElementsInstancedBaseVertex, (GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n, GLint b),
         (m, c, t, i, n, b))
NOX_WRAP(glMultiDrawArrays, (GLenum m, const GLint* f, const GLsizei* c, GLsizei n), (m, f, c, n))
NOX_WRAP(glMultiDrawElements, (GLenum m, const GLsizei* c, GLenum t, const void* const* i, GLsizei n),
         (m, c, t, i, n))
NOX_WRAP(glDrawArraysIndirect, (GLenum m, const void* i), (m, i))
NOX_WRAP(glDrawElementsIndirect, (GLenum m, GLenum t, const void* i), (m, t, i))
NOX_WRAP(glDrawArraysInstancedBaseInstance, (GLenum m, GLint f, GLsizei c, GLsizei n, GLuint b), (m, f, c, n, b))
NOX_WRAP(glDrawElementsInstancedBaseInstance, (GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n, GLuint b),
         (m, c, t, i, n, b))
NOX_WRAP(glDrawElementsInstancedBaseVertexBaseInstance,
         (GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n, GLint v, GLuint b), (m, c, t, i, n, v, b))

struct Wrapper {
    // Matched exactly, so a suffixed alias such as glDrawArraysInstancedARB is not taken for the
    // plain name.
    const char* name;
    ProcAddress wrapped;
    // Points at the wrapper's real_ variable, which lets Wrap store the real function although the
    // table itself is const.
    ProcAddress* real;
};
// The casts bring differently typed functions to one type for the table. The wrapper still calls
// through its properly typed real_ pointer.
#define NOX_ENTRY(name) \
    {#name, reinterpret_cast<ProcAddress>(&Wrapped_##name), reinterpret_cast<ProcAddress*>(&real_##name)}
const Wrapper kWrappers[] = {
    NOX_ENTRY(glDrawArraysInstanced),          NOX_ENTRY(glDrawElementsInstanced),
    NOX_ENTRY(glDrawRangeElements),            NOX_ENTRY(glDrawElementsBaseVertex),
    NOX_ENTRY(glDrawRangeElementsBaseVertex),  NOX_ENTRY(glDrawElementsInstancedBaseVertex),
    NOX_ENTRY(glMultiDrawArrays),              NOX_ENTRY(glMultiDrawElements),
    NOX_ENTRY(glDrawArraysIndirect),           NOX_ENTRY(glDrawElementsIndirect),
    NOX_ENTRY(glDrawArraysInstancedBaseInstance), NOX_ENTRY(glDrawElementsInstancedBaseInstance),
    NOX_ENTRY(glDrawElementsInstancedBaseVertexBaseInstance),
};

// The wrapper of a draw entry point when `name` is one, with the real one remembered.
ProcAddress Wrap(const char* name, ProcAddress real) {
    // A null result is passed on as it is, so a loader that tests for a missing function still
    // sees it missing.
    if (!name || !real) return real;
    for (const Wrapper& w : kWrappers) {
        if (std::strcmp(name, w.name) != 0) continue;
        *w.real = real;
        // The loader receives the wrapper in place of the function it asked for, and its later
        // draws go through Record.
        return w.wrapped;
    }
    return real;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// What the process sees

#define NOX_EXPORT extern "C" __attribute__((visibility("default")))

// GL 1.1 entry points are linked directly, not looked up.
NOX_EXPORT void APIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    // Calling glDrawArrays by name here would come back to this function, so the next definition
    // is looked up once and kept.
    static const auto real = Next<PFNGLDRAWARRAYSPROC>("glDrawArrays");
    Record("glDrawArrays");
    real(mode, first, count);
}

NOX_EXPORT void APIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    static const auto real = Next<PFNGLDRAWELEMENTSPROC>("glDrawElements");
    Record("glDrawElements");
    real(mode, count, type, indices);
}

// A loader that resolves its functions through this name gets draw wrappers from Wrap and other
// functions unchanged. Null is returned when no library behind this one offers the look-up.
NOX_EXPORT ProcAddress glXGetProcAddressARB(const GLubyte* name) {
    static const auto real = Next<ProcAddress (*)(const GLubyte*)>("glXGetProcAddressARB");
    return real ? Wrap(reinterpret_cast<const char*>(name), real(name)) : nullptr;
}

NOX_EXPORT ProcAddress glXGetProcAddress(const GLubyte* name) {
    static const auto real = Next<ProcAddress (*)(const GLubyte*)>("glXGetProcAddress");
    return real ? Wrap(reinterpret_cast<const char*>(name), real(name)) : nullptr;
}

// The same interception for programs that load GL through EGL. The recorder's own queries do not
// pass here, since Gl fetches the next definition.
NOX_EXPORT ProcAddress eglGetProcAddress(const char* name) {
    static const auto real = Next<LookUp>("eglGetProcAddress");
    return real ? Wrap(name, real(name)) : nullptr;
}

namespace noxrecorder {

// Begins an empty recording, dropping whatever an earlier one left behind, including a draw pushed
// by another thread after Stop had taken the list.
void Start() {
    std::lock_guard<std::mutex> lock(gLock);
    gDraws.clear();
    gRecording = true;
}

std::vector<std::string> Stop() {
    // Cleared before the list is taken, so draws that test the flag from then on add nothing.
    gRecording = false;
    std::lock_guard<std::mutex> lock(gLock);
    std::vector<std::string> out;
    // The swap moves the descriptions out and leaves gDraws empty, so a second Stop without a
    // Start returns an empty list.
    out.swap(gDraws);
    return out;
}

// Looks glDrawArrays up in the default search order of the process, where the first definition
// found wins, and compares it with the address that name has in this library.
bool Interposing() {
    return dlsym(RTLD_DEFAULT, "glDrawArrays") == reinterpret_cast<void*>(&glDrawArrays);
}

}  // namespace noxrecorder
