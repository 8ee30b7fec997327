// The host's default GL state, item by item, after every plugin call. The host library already
// compares framebuffers, viewport, program, vertex array, array and pixel buffers, the active
// unit, 2D textures on units 0 to 15, blending, depth and scissor tests, culling and colour
// writes with what they were before the call; this adds the rest of what a host hands over and
// expects back: every texture target on every unit, the other buffer bindings (uniform and
// transform-feedback buffers by index as well), polygon mode, face order, blend equation and
// factors, depth writes and depth function.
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
};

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
        default: {
            std::ostringstream m;
            m << "0x" << std::hex << v;
            return m.str();
        }
    }
}

}  // namespace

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
    }
    glActiveTexture(static_cast<GLenum>(active));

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
                    GL_MAX_TRANSFORM_FEEDBACK_BUFFERS, "transform feedback buffer"}};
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
