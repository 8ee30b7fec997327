// The host's default GL state, item by item, after every plugin call. The host library already
// compares framebuffers, viewport, program, vertex array, array and pixel buffers, the active
// unit, 2D textures on units 0 to 15, blending, depth and scissor tests, culling and colour
// writes with what they were before the call; this adds the rest of what a host hands over and
// expects back: every texture target and sampler object on every unit, the other buffer
// bindings (uniform, transform-feedback, shader-storage and atomic-counter buffers by index as
// well), image units, pixel-store parameters (a host's next upload reads with them), the
// switches a host's drawing suffers from (stencil test, colour logic op, sRGB writes, rasterizer
// discard, clip distances, primitive restart and its index, polygon offset, depth clamp), the
// host framebuffer's draw and read buffers, polygon mode, face order, blend equation and factors,
// depth writes and depth function, and blending, its factors and equation and the colour mask of
// every draw buffer past the first (the host library watches the first).
#include "tools/check/Check.h"

#include <GL/glew.h>

#include <sstream>

#include "host/GLState.h"

namespace fxhost {
namespace check {

namespace {

struct Target {
    GLenum target, binding;
    const char* name;
};

const Target kTargets[] = {
    {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, "GL_TEXTURE_1D"},
    {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, "GL_TEXTURE_2D"},
    {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, "GL_TEXTURE_3D"},
    {GL_TEXTURE_1D_ARRAY, GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_1D_ARRAY"},
    {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_2D_ARRAY"},
    {GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
    {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_CUBE_MAP"},
    {GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_CUBE_MAP_ARRAY"},
    {GL_TEXTURE_BUFFER, GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BUFFER"},
    {GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_2D_MULTISAMPLE"},
    {GL_TEXTURE_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_2D_MULTISAMPLE_ARRAY"},
};

struct Buffer {
    GLenum target, binding;
    const char* name;
};

const Buffer kBuffers[] = {
    {GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER_BINDING, "element array buffer"},
    {GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING, "uniform buffer"},
    {GL_DRAW_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER_BINDING, "draw indirect buffer"},
    {GL_TRANSFORM_FEEDBACK_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, "transform feedback buffer"},
    {GL_SHADER_STORAGE_BUFFER, GL_SHADER_STORAGE_BUFFER_BINDING, "shader storage buffer"},
    {GL_ATOMIC_COUNTER_BUFFER, GL_ATOMIC_COUNTER_BUFFER_BINDING, "atomic counter buffer"},
    {GL_DISPATCH_INDIRECT_BUFFER, GL_DISPATCH_INDIRECT_BUFFER_BINDING, "dispatch indirect buffer"},
};

// Pixel-store parameters and their defaults: a host uploading pictures reads rows with these.
const struct {
    GLenum name;
    GLint value;
    const char* text;
} kPixelStore[] = {
    {GL_UNPACK_ALIGNMENT, 4, "GL_UNPACK_ALIGNMENT"},       {GL_UNPACK_ROW_LENGTH, 0, "GL_UNPACK_ROW_LENGTH"},
    {GL_UNPACK_SKIP_ROWS, 0, "GL_UNPACK_SKIP_ROWS"},       {GL_UNPACK_SKIP_PIXELS, 0, "GL_UNPACK_SKIP_PIXELS"},
    {GL_UNPACK_IMAGE_HEIGHT, 0, "GL_UNPACK_IMAGE_HEIGHT"}, {GL_UNPACK_SKIP_IMAGES, 0, "GL_UNPACK_SKIP_IMAGES"},
    {GL_UNPACK_SWAP_BYTES, 0, "GL_UNPACK_SWAP_BYTES"},     {GL_UNPACK_LSB_FIRST, 0, "GL_UNPACK_LSB_FIRST"},
    {GL_PACK_ALIGNMENT, 4, "GL_PACK_ALIGNMENT"},           {GL_PACK_ROW_LENGTH, 0, "GL_PACK_ROW_LENGTH"},
    {GL_PACK_SKIP_ROWS, 0, "GL_PACK_SKIP_ROWS"},           {GL_PACK_SKIP_PIXELS, 0, "GL_PACK_SKIP_PIXELS"},
    {GL_PACK_IMAGE_HEIGHT, 0, "GL_PACK_IMAGE_HEIGHT"},     {GL_PACK_SKIP_IMAGES, 0, "GL_PACK_SKIP_IMAGES"},
    {GL_PACK_SWAP_BYTES, 0, "GL_PACK_SWAP_BYTES"},         {GL_PACK_LSB_FIRST, 0, "GL_PACK_LSB_FIRST"},
};

// Switches off by default whose being left on changes what the host draws next: masked by the
// stencil, combined by a logic op instead of written, converted to sRGB, or not drawn at all.
const struct {
    GLenum cap;
    const char* name;
} kOffSwitches[] = {
    {GL_STENCIL_TEST, "GL_STENCIL_TEST"},
    {GL_COLOR_LOGIC_OP, "GL_COLOR_LOGIC_OP"},
    {GL_FRAMEBUFFER_SRGB, "GL_FRAMEBUFFER_SRGB"},
    {GL_RASTERIZER_DISCARD, "GL_RASTERIZER_DISCARD"},
    {GL_PRIMITIVE_RESTART, "GL_PRIMITIVE_RESTART"},
    {GL_POLYGON_OFFSET_FILL, "GL_POLYGON_OFFSET_FILL"},
    {GL_POLYGON_OFFSET_LINE, "GL_POLYGON_OFFSET_LINE"},
    {GL_POLYGON_OFFSET_POINT, "GL_POLYGON_OFFSET_POINT"},
    {GL_DEPTH_CLAMP, "GL_DEPTH_CLAMP"},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, "GL_SAMPLE_ALPHA_TO_COVERAGE"},
    {GL_SAMPLE_COVERAGE, "GL_SAMPLE_COVERAGE"},
};

GLuint gHostFramebuffer = 0;
void* gHostContext = nullptr;  // the framebuffer's name means something in this context only

GLint Get(GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

std::string EnumName(GLint v) {
    switch (v) {
        case GL_FUNC_ADD: return "GL_FUNC_ADD";
        case GL_FUNC_SUBTRACT: return "GL_FUNC_SUBTRACT";
        case GL_FUNC_REVERSE_SUBTRACT: return "GL_FUNC_REVERSE_SUBTRACT";
        case GL_MIN: return "GL_MIN";
        case GL_MAX: return "GL_MAX";
        case GL_ZERO: return "GL_ZERO";
        case GL_ONE: return "GL_ONE";
        case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
        case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
        case GL_DST_ALPHA: return "GL_DST_ALPHA";
        case GL_ONE_MINUS_DST_ALPHA: return "GL_ONE_MINUS_DST_ALPHA";
        case GL_SRC_COLOR: return "GL_SRC_COLOR";
        case GL_DST_COLOR: return "GL_DST_COLOR";
        case GL_LINE: return "GL_LINE";
        case GL_POINT: return "GL_POINT";
        case GL_FILL: return "GL_FILL";
        case GL_CW: return "GL_CW";
        case GL_CCW: return "GL_CCW";
        case GL_LESS: return "GL_LESS";
        case GL_LEQUAL: return "GL_LEQUAL";
        case GL_ALWAYS: return "GL_ALWAYS";
        case GL_NEVER: return "GL_NEVER";
        case GL_GREATER: return "GL_GREATER";
        case GL_GEQUAL: return "GL_GEQUAL";
        case GL_EQUAL: return "GL_EQUAL";
        case GL_NOTEQUAL: return "GL_NOTEQUAL";
        case GL_BACK: return "GL_BACK";
        case GL_FRONT: return "GL_FRONT";
        case GL_COLOR_ATTACHMENT0: return "GL_COLOR_ATTACHMENT0";
        case GL_COLOR_ATTACHMENT1: return "GL_COLOR_ATTACHMENT1";
        default: {
            std::ostringstream m;
            m << "0x" << std::hex << v;
            return m.str();
        }
    }
}

// Draw and read buffers, where 0 is GL_NONE rather than GL_ZERO.
std::string BufferName(GLint v) { return v == GL_NONE ? "GL_NONE" : EnumName(v); }

}  // namespace

void SetHostFramebuffer(GLuint framebuffer) {
    gHostFramebuffer = framebuffer;
    gHostContext = platform::CurrentGLContext();
}

void CheckDefaultState(const std::string& call, std::vector<std::string>* out) {
    auto left = [&](const std::string& what) { out->push_back(call + " left " + what); };

    // Textures: every target on every unit, but 2D on the units the host library watches.
    const GLint active = Get(GL_ACTIVE_TEXTURE);
    const GLint units = Get(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    for (GLint u = 0; u < units; ++u) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        for (const Target& t : kTargets) {
            if (t.target == GL_TEXTURE_2D && u < GLStateSnapshot::kUnits) continue;
            const GLint bound = Get(t.binding);
            if (bound == 0) continue;
            left("texture " + std::to_string(bound) + " bound to " + t.name + " on unit " + std::to_string(u));
            glBindTexture(t.target, 0);
        }
        if (const GLint sampler = Get(GL_SAMPLER_BINDING)) {
            left("sampler object " + std::to_string(sampler) + " bound on unit " + std::to_string(u));
            glBindSampler(static_cast<GLuint>(u), 0);
        }
    }
    glActiveTexture(static_cast<GLenum>(active));
    if (glBindImageTexture) {
        const GLint images = Get(GL_MAX_IMAGE_UNITS);
        for (GLint i = 0; i < images; ++i) {
            GLint bound = 0;
            glGetIntegeri_v(GL_IMAGE_BINDING_NAME, static_cast<GLuint>(i), &bound);
            if (bound == 0) continue;
            left("texture " + std::to_string(bound) + " bound to image unit " + std::to_string(i));
            glBindImageTexture(static_cast<GLuint>(i), 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8);
        }
    }

    for (const Buffer& b : kBuffers) {
        const GLint bound = Get(b.binding);
        if (bound == 0) continue;
        left(std::string("buffer ") + std::to_string(bound) + " bound as the " + b.name);
        glBindBuffer(b.target, 0);
    }
    const struct {
        GLenum target, binding, count;
        const char* name;
    } indexed[] = {{GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING, GL_MAX_UNIFORM_BUFFER_BINDINGS, "uniform buffer"},
                   {GL_TRANSFORM_FEEDBACK_BUFFER, GL_TRANSFORM_FEEDBACK_BUFFER_BINDING,
                    GL_MAX_TRANSFORM_FEEDBACK_BUFFERS, "transform feedback buffer"},
                   {GL_SHADER_STORAGE_BUFFER, GL_SHADER_STORAGE_BUFFER_BINDING, GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS,
                    "shader storage buffer"},
                   {GL_ATOMIC_COUNTER_BUFFER, GL_ATOMIC_COUNTER_BUFFER_BINDING, GL_MAX_ATOMIC_COUNTER_BUFFER_BINDINGS,
                    "atomic counter buffer"}};
    for (const auto& ix : indexed) {
        const GLint count = Get(ix.count);
        for (GLint i = 0; i < count; ++i) {
            GLint bound = 0;
            glGetIntegeri_v(ix.binding, static_cast<GLuint>(i), &bound);
            if (bound == 0) continue;
            left(std::string("buffer ") + std::to_string(bound) + " bound to " + ix.name + " binding point " +
                 std::to_string(i));
            glBindBufferBase(ix.target, static_cast<GLuint>(i), 0);
        }
    }
    if (const GLint feedback = Get(GL_TRANSFORM_FEEDBACK_BINDING)) {
        left("transform feedback object " + std::to_string(feedback) + " bound");
        glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
    }

    for (const auto& ps : kPixelStore) {
        const GLint v = Get(ps.name);
        if (v == ps.value) continue;
        left(std::string("the pixel-store parameter ") + ps.text + " at " + std::to_string(v) + ", not " +
             std::to_string(ps.value));
        glPixelStorei(ps.name, ps.value);
    }
    for (const auto& sw : kOffSwitches) {
        if (!glIsEnabled(sw.cap)) continue;
        left(std::string(sw.name) + " on");
        glDisable(sw.cap);
    }
    const GLint clipDistances = Get(GL_MAX_CLIP_DISTANCES);
    for (GLint i = 0; i < clipDistances; ++i) {
        const GLenum cap = static_cast<GLenum>(GL_CLIP_DISTANCE0 + i);
        if (!glIsEnabled(cap)) continue;
        left("GL_CLIP_DISTANCE" + std::to_string(i) + " on");
        glDisable(cap);
    }
    if (const GLint restart = Get(GL_PRIMITIVE_RESTART_INDEX); restart != 0) {
        left("the primitive restart index at " + std::to_string(static_cast<GLuint>(restart)) + ", not 0");
        glPrimitiveRestartIndex(0);
    }
    // The host's framebuffer draws into and reads from its one colour attachment; a plugin that
    // points its draw buffers elsewhere leaves the host drawing into nothing.
    const bool hostContext = gHostFramebuffer && platform::CurrentGLContext() == gHostContext;
    if (hostContext && Get(GL_DRAW_FRAMEBUFFER_BINDING) == static_cast<GLint>(gHostFramebuffer)) {
        const GLint count = Get(GL_MAX_DRAW_BUFFERS);
        bool changed = false;
        for (GLint i = 0; i < count; ++i) {
            const GLint buffer = Get(GL_DRAW_BUFFER0 + i);
            const GLint wanted = i == 0 ? GL_COLOR_ATTACHMENT0 : GL_NONE;
            if (buffer == wanted) continue;
            left("the host framebuffer's draw buffer " + std::to_string(i) + " at " + BufferName(buffer) + ", not " +
                 BufferName(wanted));
            changed = true;
        }
        if (changed) {
            const GLenum first = GL_COLOR_ATTACHMENT0;
            glDrawBuffers(1, &first);
        }
    }
    if (hostContext && Get(GL_READ_FRAMEBUFFER_BINDING) == static_cast<GLint>(gHostFramebuffer)) {
        if (const GLint buffer = Get(GL_READ_BUFFER); buffer != GL_COLOR_ATTACHMENT0) {
            left("the host framebuffer's read buffer at " + BufferName(buffer) + ", not GL_COLOR_ATTACHMENT0");
            glReadBuffer(GL_COLOR_ATTACHMENT0);
        }
    }

    GLint polygon[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    if (polygon[0] != GL_FILL || polygon[1] != GL_FILL) {
        left("the polygon mode at " + EnumName(polygon[0]) + ", not GL_FILL");
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    if (const GLint face = Get(GL_FRONT_FACE); face != GL_CCW) {
        left("the front face at " + EnumName(face) + ", not GL_CCW");
        glFrontFace(GL_CCW);
    }
    const GLint eqRgb = Get(GL_BLEND_EQUATION_RGB), eqAlpha = Get(GL_BLEND_EQUATION_ALPHA);
    if (eqRgb != GL_FUNC_ADD || eqAlpha != GL_FUNC_ADD) {
        left("the blend equation at " + EnumName(eqRgb) + "/" + EnumName(eqAlpha) + ", not GL_FUNC_ADD");
        glBlendEquation(GL_FUNC_ADD);
    }
    const GLint srcRgb = Get(GL_BLEND_SRC_RGB), dstRgb = Get(GL_BLEND_DST_RGB);
    const GLint srcAlpha = Get(GL_BLEND_SRC_ALPHA), dstAlpha = Get(GL_BLEND_DST_ALPHA);
    if (srcRgb != GL_ONE || dstRgb != GL_ZERO || srcAlpha != GL_ONE || dstAlpha != GL_ZERO) {
        left("the blend factors at " + EnumName(srcRgb) + ", " + EnumName(dstRgb) + " (alpha " + EnumName(srcAlpha) +
             ", " + EnumName(dstAlpha) + "), not GL_ONE, GL_ZERO");
        glBlendFunc(GL_ONE, GL_ZERO);
    }
    // Blending and its factors, equation and colour mask can be set for each draw buffer apart;
    // the first buffer's (and a change made to all at once) is put right above or by the host
    // library, so what is left here was set for one buffer alone.
    const GLint drawBuffers = Get(GL_MAX_DRAW_BUFFERS);
    for (GLint i = 1; i < drawBuffers; ++i) {
        const GLuint b = static_cast<GLuint>(i);
        const std::string on = " on draw buffer " + std::to_string(i);
        if (glIsEnabledi(GL_BLEND, b)) {
            left("GL_BLEND" + on);
            glDisablei(GL_BLEND, b);
        }
        GLint f[4] = {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO};
        glGetIntegeri_v(GL_BLEND_SRC_RGB, b, &f[0]);
        glGetIntegeri_v(GL_BLEND_DST_RGB, b, &f[1]);
        glGetIntegeri_v(GL_BLEND_SRC_ALPHA, b, &f[2]);
        glGetIntegeri_v(GL_BLEND_DST_ALPHA, b, &f[3]);
        if (f[0] != GL_ONE || f[1] != GL_ZERO || f[2] != GL_ONE || f[3] != GL_ZERO) {
            left("the blend factors" + on + " at " + EnumName(f[0]) + ", " + EnumName(f[1]) + " (alpha " +
                 EnumName(f[2]) + ", " + EnumName(f[3]) + "), not GL_ONE, GL_ZERO");
            glBlendFunci(b, GL_ONE, GL_ZERO);
        }
        GLint eq[2] = {GL_FUNC_ADD, GL_FUNC_ADD};
        glGetIntegeri_v(GL_BLEND_EQUATION_RGB, b, &eq[0]);
        glGetIntegeri_v(GL_BLEND_EQUATION_ALPHA, b, &eq[1]);
        if (eq[0] != GL_FUNC_ADD || eq[1] != GL_FUNC_ADD) {
            left("the blend equation" + on + " at " + EnumName(eq[0]) + "/" + EnumName(eq[1]) + ", not GL_FUNC_ADD");
            glBlendEquationi(b, GL_FUNC_ADD);
        }
        GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
        glGetBooleani_v(GL_COLOR_WRITEMASK, b, mask);
        if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) {
            std::string m;
            for (int c = 0; c < 4; ++c) m += mask[c] ? "RGBA"[c] : '-';
            left("the colour mask" + on + " at " + m + ", not RGBA");
            glColorMaski(b, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }
    GLboolean depthWrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    if (!depthWrites) {
        left("depth writes off");
        glDepthMask(GL_TRUE);
    }
    if (const GLint depth = Get(GL_DEPTH_FUNC); depth != GL_LESS) {
        left("the depth function at " + EnumName(depth) + ", not GL_LESS");
        glDepthFunc(GL_LESS);
    }
    // A query this context lacks is the host's own affair, not the plugin's.
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace check
}  // namespace fxhost
