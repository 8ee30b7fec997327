#include "compiler/WarmReplay.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace compiler {

namespace {

// The texture target a sampler type reads; 0 for one the thread does not copy.
GLenum SamplerTarget(GLenum type) {
    switch (type) {
        case GL_SAMPLER_2D:
        case GL_SAMPLER_2D_SHADOW:
        case GL_INT_SAMPLER_2D:
        case GL_UNSIGNED_INT_SAMPLER_2D: return GL_TEXTURE_2D;
        case GL_SAMPLER_2D_ARRAY:
        case GL_SAMPLER_2D_ARRAY_SHADOW:
        case GL_INT_SAMPLER_2D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY: return GL_TEXTURE_2D_ARRAY;
        case GL_SAMPLER_3D:
        case GL_INT_SAMPLER_3D:
        case GL_UNSIGNED_INT_SAMPLER_3D: return GL_TEXTURE_3D;
        default: return 0;
    }
}

GLenum BindingOf(GLenum target) {
    return target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D
                                   : (target == GL_TEXTURE_3D ? GL_TEXTURE_BINDING_3D : GL_TEXTURE_BINDING_2D_ARRAY);
}

// Components of a value uniform, and whether it is read as floats, ints or uints (0, 1, 2);
// 0 components for a type the thread does not copy.
int Components(GLenum type, int* kind) {
    *kind = 0;
    switch (type) {
        case GL_FLOAT: return 1;
        case GL_FLOAT_VEC2: return 2;
        case GL_FLOAT_VEC3: return 3;
        case GL_FLOAT_VEC4: return 4;
        case GL_FLOAT_MAT2: return 4;
        case GL_FLOAT_MAT3: return 9;
        case GL_FLOAT_MAT4: return 16;
        default: break;
    }
    *kind = 1;
    switch (type) {
        case GL_INT:
        case GL_BOOL: return 1;
        case GL_INT_VEC2:
        case GL_BOOL_VEC2: return 2;
        case GL_INT_VEC3:
        case GL_BOOL_VEC3: return 3;
        case GL_INT_VEC4:
        case GL_BOOL_VEC4: return 4;
        default: break;
    }
    *kind = 2;
    switch (type) {
        case GL_UNSIGNED_INT: return 1;
        case GL_UNSIGNED_INT_VEC2: return 2;
        case GL_UNSIGNED_INT_VEC3: return 3;
        case GL_UNSIGNED_INT_VEC4: return 4;
        default: return 0;
    }
}

// The internal format of a colour attachment from its component sizes and type; 0 when unknown.
GLenum AttachmentFormat(GLenum attachment) {
    GLint type = GL_NONE;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &type);
    if (type == GL_NONE) return GL_NONE;
    GLint r = 0, g = 0, b = 0, a = 0, ctype = 0, encoding = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &r);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE, &g);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, &b);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &a);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                          GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &ctype);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    struct Row {
        GLint r, g, b, a, ctype;
        GLenum format;
    };
    static const Row kRows[] = {
        {8, 8, 8, 8, GL_UNSIGNED_NORMALIZED, GL_RGBA8},      {8, 8, 8, 0, GL_UNSIGNED_NORMALIZED, GL_RGB8},
        {16, 16, 16, 16, GL_FLOAT, GL_RGBA16F},             {32, 32, 32, 32, GL_FLOAT, GL_RGBA32F},
        {32, 32, 32, 32, GL_UNSIGNED_INT, GL_RGBA32UI},     {16, 16, 0, 0, GL_FLOAT, GL_RG16F},
        {32, 32, 0, 0, GL_FLOAT, GL_RG32F},                 {16, 0, 0, 0, GL_FLOAT, GL_R16F},
        {32, 0, 0, 0, GL_FLOAT, GL_R32F},                   {8, 0, 0, 0, GL_UNSIGNED_NORMALIZED, GL_R8},
        {8, 8, 0, 0, GL_UNSIGNED_NORMALIZED, GL_RG8},       {10, 10, 10, 2, GL_UNSIGNED_NORMALIZED, GL_RGB10_A2},
        {16, 16, 16, 16, GL_UNSIGNED_NORMALIZED, GL_RGBA16}, {11, 11, 10, 0, GL_FLOAT, GL_R11F_G11F_B10F},
    };
    for (const Row& row : kRows)
        if (row.r == r && row.g == g && row.b == b && row.a == a && row.ctype == ctype) {
            if (encoding == GL_SRGB) return row.format == GL_RGBA8 ? GL_SRGB8_ALPHA8 : 0;
            return row.format;
        }
    return 0;
}

template <typename T>
void Append(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The levels of the texture bound to `target` from `base` on that have an image, up to `maxLevel`.
GLint TextureLevels(GLenum target, GLint base, GLint maxLevel) {
    GLint immutable = 0;
    glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_LEVELS, &immutable);
    GLint levels = 0;
    for (GLint level = base; level <= maxLevel && level < base + 16; ++level) {
        if (immutable > 0 && level >= immutable) break;
        GLint width = 0;
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &width);
        if (width <= 0) break;
        ++levels;
    }
    return levels < 1 ? 1 : levels;
}

// A stand-in's size: small, with each side a power of two where the real one is (drivers build
// code for that), else not.
GLint StandInSide(GLint side) {
    if (side <= 16) return side < 1 ? 1 : side;
    return (side & (side - 1)) == 0 ? 16 : 15;
}

const GLenum kEnables[] = {GL_BLEND,         GL_DEPTH_TEST,          GL_STENCIL_TEST,
                           GL_CULL_FACE,     GL_FRAMEBUFFER_SRGB,    GL_SAMPLE_ALPHA_TO_COVERAGE,
                           GL_SAMPLE_COVERAGE, GL_MULTISAMPLE,       GL_RASTERIZER_DISCARD,
                           GL_DEPTH_CLAMP,   GL_PROGRAM_POINT_SIZE,  GL_POLYGON_OFFSET_FILL,
                           GL_COLOR_LOGIC_OP, GL_DITHER,             GL_SCISSOR_TEST};
constexpr int kEnableCount = sizeof(kEnables) / sizeof(kEnables[0]);
const GLenum kStateInts[] = {GL_BLEND_SRC_RGB,      GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA, GL_BLEND_DST_ALPHA,
                             GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA, GL_DEPTH_FUNC, GL_CULL_FACE_MODE,
                             GL_FRONT_FACE,         GL_LOGIC_OP_MODE};
constexpr int kStateIntCount = sizeof(kStateInts) / sizeof(kStateInts[0]);
static_assert(kEnableCount + kStateIntCount + 2 <= 32, "state fits");

}  // namespace

WarmDraw ProbeDraw(const std::string& tag) {
    WarmDraw d;
    d.stages[0] = "#version 410 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
    // The tag in a comment: a text of its own, the same code.
    d.stages[2] = "#version 410 core\n// cache probe " + tag +
                  "\nout vec4 colour;\nvoid main() { colour = vec4(gl_FragCoord.xy, 0.0, 1.0); }\n";
    d.key = "probe";
    Append(d.key, std::hash<std::string>()(d.stages[2]));
    d.colorFormats[0] = GL_RGBA8;
    d.drawBuffers = 1;
    int s = kEnableCount;
    const GLint defaults[kStateIntCount] = {GL_ONE,      GL_ZERO,  GL_ONE, GL_ZERO, GL_FUNC_ADD,
                                            GL_FUNC_ADD, GL_LESS,  GL_BACK, GL_CCW, GL_COPY};
    for (GLint v : defaults) d.state[s++] = v;
    d.state[s++] = 15;  // colour mask
    d.state[s++] = 1;   // depth mask
    d.state[13] = 1;    // dithering is on by default
    d.viewport[2] = d.viewport[3] = 1;
    d.count = 3;
    return d;
}

bool CaptureWarmDraw(const std::string* const stages[3], GLuint vertexArray, GLsizei drawCount, WarmDraw* d) {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (!program || !vertexArray || glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return false;
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    if (samples > 0) return false;
    for (int i = 0; i < 3; ++i) d->stages[i] = *stages[i];
    std::string& key = d->key;
    Append(key, std::hash<std::string>()(d->stages[0]));
    Append(key, std::hash<std::string>()(d->stages[1]));
    Append(key, std::hash<std::string>()(d->stages[2]));

    // Uniforms: the values go to the twin; only the sampler units reach the key, since the other
    // values change from frame to frame.
    GLint active = 0;
    glGetProgramiv(static_cast<GLuint>(program), GL_ACTIVE_UNIFORMS, &active);
    GLint activeUnit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    bool ok = true;
    for (GLint i = 0; i < active && ok; ++i) {
        char name[256];
        GLsizei len = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(static_cast<GLuint>(program), static_cast<GLuint>(i), sizeof name, &len, &size, &type,
                           name);
        const GLint location = glGetUniformLocation(static_cast<GLuint>(program), name);
        if (location < 0) continue;  // a block member
        WarmDraw::Uniform u{location, type, size, {}, {}};
        if (const GLenum target = SamplerTarget(type)) {
            if (size != 1) return false;
            GLint unit = 0;
            glGetUniformiv(static_cast<GLuint>(program), location, &unit);
            u.ints.push_back(unit);
            WarmDraw::Texture t{};
            t.unit = static_cast<GLuint>(unit);
            t.target = target;
            glActiveTexture(GL_TEXTURE0 + t.unit);
            GLint texture = 0, sampler = 0;
            glGetIntegerv(BindingOf(target), &texture);
            glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
            if (texture) {
                static const GLenum kParams[10] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S,
                                                   GL_TEXTURE_WRAP_T,     GL_TEXTURE_WRAP_R,     GL_TEXTURE_COMPARE_MODE,
                                                   GL_TEXTURE_COMPARE_FUNC, GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL,
                                                   GL_TEXTURE_SWIZZLE_R};
                for (int k = 0; k < 10; ++k) {
                    // A sampler object bound on the unit overrides the texture's own sampler state.
                    const bool fromSampler = sampler && k < 7;
                    if (fromSampler)
                        glGetSamplerParameteriv(static_cast<GLuint>(sampler), kParams[k], &t.params[k]);
                    else
                        glGetTexParameteriv(target, kParams[k], &t.params[k]);
                }
                glGetTexParameteriv(target, GL_TEXTURE_SWIZZLE_G, &t.params[10]);
                glGetTexParameteriv(target, GL_TEXTURE_SWIZZLE_B, &t.params[11]);
                GLint alphaSwizzle = 0;
                glGetTexParameteriv(target, GL_TEXTURE_SWIZZLE_A, &alphaSwizzle);
                t.params[9] = t.params[9] * 65536 + alphaSwizzle;  // r and a packed; both are small enums
                const GLenum lod[3] = {GL_TEXTURE_MIN_LOD, GL_TEXTURE_MAX_LOD, GL_TEXTURE_LOD_BIAS};
                for (int k = 0; k < 3; ++k) {
                    if (sampler)
                        glGetSamplerParameterfv(static_cast<GLuint>(sampler), lod[k], &t.lod[k]);
                    else
                        glGetTexParameterfv(target, lod[k], &t.lod[k]);
                }
                const GLint base = t.params[7];
                GLint format = 0;
                glGetTexLevelParameteriv(target, base, GL_TEXTURE_INTERNAL_FORMAT, &format);
                glGetTexLevelParameteriv(target, base, GL_TEXTURE_WIDTH, &t.width);
                glGetTexLevelParameteriv(target, base, GL_TEXTURE_HEIGHT, &t.height);
                glGetTexLevelParameteriv(target, base, GL_TEXTURE_DEPTH, &t.depth);
                t.format = static_cast<GLenum>(format);
                t.width = StandInSide(t.width);
                t.height = StandInSide(t.height);
                t.depth = target == GL_TEXTURE_2D ? 1 : StandInSide(t.depth);
                // As many levels as the real one has, up to a full chain of the stand-in's: drivers
                // build code for a texture of one level apart from one of several, and one that is
                // incomplete (a mipmapped filter over fewer levels) samples as none at all.
                const GLint realLevels = TextureLevels(target, base, t.params[8]);
                GLint chain = 1;
                for (GLint side = t.width > t.height ? t.width : t.height; side > 1; side /= 2) ++chain;
                t.levels = realLevels < chain ? realLevels : chain;
                // The stand-in's storage is immutable, so its maximum level is clamped to the levels
                // it has: a larger one draws the same, and one key for both spares a lane the twin
                // draw (our targets keep GL's 1000, many hosts set 0).
                if (t.params[8] > base + t.levels - 1) t.params[8] = base + t.levels - 1;
                // A base level past the stand-in's levels would leave it incomplete.
                if (base != 0 || t.format == 0) ok = false;
            }
            d->textures.push_back(t);
            Append(key, t);
        } else {
            int kind = 0;
            const int n = Components(type, &kind);
            if (n == 0) return false;
            // Elements past the first have the locations that follow in this driver's layout;
            // their values only matter to drivers that fold them, so the first element is enough.
            if (kind == 0) {
                u.floats.resize(static_cast<std::size_t>(n));
                glGetUniformfv(static_cast<GLuint>(program), location, u.floats.data());
            } else if (kind == 1) {
                u.ints.resize(static_cast<std::size_t>(n));
                glGetUniformiv(static_cast<GLuint>(program), location, u.ints.data());
            } else {
                u.ints.resize(static_cast<std::size_t>(n));
                glGetUniformuiv(static_cast<GLuint>(program), location, reinterpret_cast<GLuint*>(u.ints.data()));
            }
            u.count = 1;
        }
        d->uniforms.push_back(std::move(u));
    }
    glActiveTexture(static_cast<GLenum>(activeUnit));
    if (!ok) return false;

    // The draw framebuffer's colour formats.
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    for (int i = 0; i < 8; ++i) {
        GLint buffer = GL_NONE;
        glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffer);
        if (buffer == GL_NONE) continue;
        GLenum attachment = static_cast<GLenum>(buffer);
        if (!framebuffer) attachment = buffer == GL_FRONT || buffer == GL_FRONT_LEFT ? GL_FRONT_LEFT : GL_BACK_LEFT;
        const GLenum format = AttachmentFormat(attachment);
        if (!format) return false;
        d->colorFormats[i] = format;
        d->drawBuffers = i + 1;
    }
    for (GLenum f : d->colorFormats) Append(key, f);

    int s = 0;
    for (GLenum e : kEnables) d->state[s++] = glIsEnabled(e);
    for (GLenum e : kStateInts) glGetIntegerv(e, &d->state[s++]);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    d->state[s++] = mask[0] | (mask[1] << 1) | (mask[2] << 2) | (mask[3] << 3);
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    d->state[s++] = depthMask;
    if (d->state[1] || d->state[2]) return false;  // depth or stencil: a depth buffer the thread does not copy
    Append(key, d->state);
    glGetIntegerv(GL_VIEWPORT, d->viewport);

    // The vertex layout of the array the draw will bind.
    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glBindVertexArray(vertexArray);
    for (GLint i = 0; i < 16; ++i) {
        GLint enabled = 0;
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (!enabled) continue;
        WarmDraw::Attribute a{i, 0, 0, 0, 0, 0, 0, 0};
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.normalized);
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_INTEGER, &a.integer);
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
        glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &a.divisor);
        void* pointer = nullptr;
        glGetVertexAttribPointerv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        a.offset = static_cast<GLint>(reinterpret_cast<std::uintptr_t>(pointer));
        if (a.stride < 0 || a.stride > 256 || a.offset < 0 || a.offset > 256) ok = false;
        d->attributes.push_back(a);
        Append(key, a);
    }
    glBindVertexArray(static_cast<GLuint>(previousArray));
    d->count = drawCount;
    Append(key, drawCount);
    return ok;
}

GLuint WarmReplay::LinkTwin(const WarmDraw& d) {
    GLuint program = glCreateProgram();
    const GLenum types[3] = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER};
    GLuint shaders[3] = {0, 0, 0};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        if (d.stages[i].empty()) continue;
        shaders[i] = glCreateShader(types[i]);
        const char* src = d.stages[i].c_str();
        glShaderSource(shaders[i], 1, &src, nullptr);
        glCompileShader(shaders[i]);
        GLint compiled = GL_FALSE;
        glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &compiled);
        ok = ok && compiled == GL_TRUE;
        glAttachShader(program, shaders[i]);
    }
    if (ok) {
        glLinkProgram(program);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ok = linked == GL_TRUE;
    }
    for (GLuint s : shaders)
        if (s) {
            glDetachShader(program, s);
            glDeleteShader(s);
        }
    if (!ok) {
        glDeleteProgram(program);
        program = 0;
    }
    return program;
}

GLuint WarmReplay::StandInFor(const WarmDraw::Texture& t) {
    for (const StandIn& s : standIns_)
        if (s.unit == t.unit && s.target == t.target && s.format == t.format && s.width == t.width &&
            s.height == t.height && s.depth == t.depth && s.levels == t.levels)
            return s.texture;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(t.target, texture);
    if (t.target == GL_TEXTURE_2D)
        glTexStorage2D(t.target, t.levels, t.format, t.width, t.height);
    else
        glTexStorage3D(t.target, t.levels, t.format, t.width, t.height, t.depth);
    standIns_.push_back({t.unit, t.target, t.format, t.width, t.height, t.depth, t.levels, texture});
    return texture;
}

GLuint WarmReplay::TargetFor(const WarmDraw& d) {
    const std::vector<GLenum> formats(d.colorFormats, d.colorFormats + d.drawBuffers);
    for (const Target& t : targets_)
        if (t.formats == formats) return t.framebuffer;
    Target t{formats, 0, {}};
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.framebuffer);
    GLenum buffers[8] = {};
    for (int i = 0; i < d.drawBuffers; ++i) {
        buffers[i] = GL_NONE;
        if (!formats[static_cast<std::size_t>(i)]) continue;
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, formats[static_cast<std::size_t>(i)], 16, 16);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D,
                               texture, 0);
        buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        t.textures.push_back(texture);
    }
    glDrawBuffers(d.drawBuffers, buffers);
    targets_.push_back(std::move(t));
    return targets_.back().framebuffer;
}

GLuint WarmReplay::ArrayFor(const WarmDraw& d) {
    for (const Layout& l : layouts_)
        if (l.attributes.size() == d.attributes.size() &&
            std::equal(l.attributes.begin(), l.attributes.end(), d.attributes.begin(),
                       [](const WarmDraw::Attribute& a, const WarmDraw::Attribute& b) {
                           return std::memcmp(&a, &b, sizeof a) == 0;
                       }))
            return l.vertexArray;
    if (!vbo_) {
        glGenBuffers(1, &vbo_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        const std::vector<char> zeros(4096, 0);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(zeros.size()), zeros.data(), GL_STATIC_DRAW);
    }
    // Set once and kept, as the host's arrays are: Mesa lays out the vertex fetch of an array set
    // again and again in another way, and builds other code for it.
    Layout l{d.attributes, 0};
    glGenVertexArrays(1, &l.vertexArray);
    glBindVertexArray(l.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    for (const WarmDraw::Attribute& a : d.attributes) {
        const GLuint i = static_cast<GLuint>(a.index);
        glEnableVertexAttribArray(i);
        const void* offset = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(a.offset));
        if (a.integer)
            glVertexAttribIPointer(i, a.size, static_cast<GLenum>(a.type), a.stride, offset);
        else
            glVertexAttribPointer(i, a.size, static_cast<GLenum>(a.type), static_cast<GLboolean>(a.normalized),
                                  a.stride, offset);
        glVertexAttribDivisor(i, static_cast<GLuint>(a.divisor));
    }
    layouts_.push_back(std::move(l));
    return layouts_.back().vertexArray;
}

void WarmReplay::DrawWith(GLuint program, const WarmDraw& d, bool ditherFlipped) {
    glUseProgram(program);
    // The framebuffer first: making a new one binds its textures on the active unit, which would
    // put them in place of a stand-in.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, TargetFor(d));
    for (const WarmDraw::Uniform& u : d.uniforms) {
        const GLint n = static_cast<GLint>(u.floats.empty() ? u.ints.size() : u.floats.size());
        int kind = 0;
        Components(u.type, &kind);
        if (SamplerTarget(u.type)) kind = 1;
        if (!u.floats.empty()) {
            if (u.type == GL_FLOAT_MAT2) glUniformMatrix2fv(u.location, 1, GL_FALSE, u.floats.data());
            else if (u.type == GL_FLOAT_MAT3) glUniformMatrix3fv(u.location, 1, GL_FALSE, u.floats.data());
            else if (u.type == GL_FLOAT_MAT4) glUniformMatrix4fv(u.location, 1, GL_FALSE, u.floats.data());
            else if (n == 1) glUniform1fv(u.location, 1, u.floats.data());
            else if (n == 2) glUniform2fv(u.location, 1, u.floats.data());
            else if (n == 3) glUniform3fv(u.location, 1, u.floats.data());
            else glUniform4fv(u.location, 1, u.floats.data());
        } else if (kind == 2) {
            const GLuint* v = reinterpret_cast<const GLuint*>(u.ints.data());
            if (n == 1) glUniform1uiv(u.location, 1, v);
            else if (n == 2) glUniform2uiv(u.location, 1, v);
            else if (n == 3) glUniform3uiv(u.location, 1, v);
            else glUniform4uiv(u.location, 1, v);
        } else {
            if (n == 1) glUniform1iv(u.location, 1, u.ints.data());
            else if (n == 2) glUniform2iv(u.location, 1, u.ints.data());
            else if (n == 3) glUniform3iv(u.location, 1, u.ints.data());
            else glUniform4iv(u.location, 1, u.ints.data());
        }
    }
    for (const WarmDraw::Texture& t : d.textures) {
        glActiveTexture(GL_TEXTURE0 + t.unit);
        if (!t.format) {
            glBindTexture(t.target, 0);
            continue;
        }
        glBindTexture(t.target, StandInFor(t));
        glTexParameteri(t.target, GL_TEXTURE_MIN_FILTER, t.params[0]);
        glTexParameteri(t.target, GL_TEXTURE_MAG_FILTER, t.params[1]);
        glTexParameteri(t.target, GL_TEXTURE_WRAP_S, t.params[2]);
        glTexParameteri(t.target, GL_TEXTURE_WRAP_T, t.params[3]);
        glTexParameteri(t.target, GL_TEXTURE_WRAP_R, t.params[4]);
        glTexParameteri(t.target, GL_TEXTURE_COMPARE_MODE, t.params[5]);
        glTexParameteri(t.target, GL_TEXTURE_COMPARE_FUNC, t.params[6]);
        glTexParameteri(t.target, GL_TEXTURE_BASE_LEVEL, t.params[7]);
        glTexParameteri(t.target, GL_TEXTURE_MAX_LEVEL, t.params[8]);
        glTexParameteri(t.target, GL_TEXTURE_SWIZZLE_R, t.params[9] / 65536);
        glTexParameteri(t.target, GL_TEXTURE_SWIZZLE_G, t.params[10]);
        glTexParameteri(t.target, GL_TEXTURE_SWIZZLE_B, t.params[11]);
        glTexParameteri(t.target, GL_TEXTURE_SWIZZLE_A, t.params[9] % 65536);
        glTexParameterf(t.target, GL_TEXTURE_MIN_LOD, t.lod[0]);
        glTexParameterf(t.target, GL_TEXTURE_MAX_LOD, t.lod[1]);
        glTexParameterf(t.target, GL_TEXTURE_LOD_BIAS, t.lod[2]);
    }
    glActiveTexture(GL_TEXTURE0);

    int s = 0;
    for (GLenum e : kEnables) {
        if ((d.state[s++] != 0) != (ditherFlipped && e == GL_DITHER))
            glEnable(e);
        else
            glDisable(e);
    }
    glBlendFuncSeparate(static_cast<GLenum>(d.state[s]), static_cast<GLenum>(d.state[s + 1]),
                        static_cast<GLenum>(d.state[s + 2]), static_cast<GLenum>(d.state[s + 3]));
    glBlendEquationSeparate(static_cast<GLenum>(d.state[s + 4]), static_cast<GLenum>(d.state[s + 5]));
    glDepthFunc(static_cast<GLenum>(d.state[s + 6]));
    glCullFace(static_cast<GLenum>(d.state[s + 7]));
    glFrontFace(static_cast<GLenum>(d.state[s + 8]));
    glLogicOp(static_cast<GLenum>(d.state[s + 9]));
    s += kStateIntCount;
    const GLint mask = d.state[s++];
    glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
    glDepthMask(static_cast<GLboolean>(d.state[s++]));
    glViewport(d.viewport[0], d.viewport[1], d.viewport[2], d.viewport[3]);

    glBindVertexArray(ArrayFor(d));
    glDrawArrays(GL_TRIANGLES, 0, d.count);
    glFlush();
}

void WarmReplay::Draw(const WarmDraw& d) {
    // Mesa's llvmpipe takes a program's shader out of SSA form in place when it makes the code of
    // the program's first state on a context (cached or built), and the form is part of the key
    // the code is cached under: the first state of a program is cached under other keys than its
    // later ones. So the state the host's program will first draw is drawn here with a twin that
    // has no code yet, and every later one with the twin that has (the program's draws all come
    // to one lane, in order). A program the host linked itself may have been drawn by frames
    // already, or not: both forms for it.
    const std::string texts = ProgramTexts(d);
    auto built = std::find_if(builtTwins_.begin(), builtTwins_.end(), [&](const Twin& t) { return t.texts == texts; });
    if (!d.firstOfProgram || d.linkedHere) {
        if (built == builtTwins_.end()) {
            // Code for the state with dithering the other way round, the one thing that differs,
            // gives the twin code of another state first.
            const GLuint program = LinkTwin(d);
            if (program) DrawWith(program, d, true);
            built = builtTwins_.insert(builtTwins_.end(), {texts, program});
        }
        if (built->program) DrawWith(built->program, d, false);
    }
    if (!d.firstOfProgram) return;
    const GLuint fresh = LinkTwin(d);
    if (!fresh) return;
    DrawWith(fresh, d, false);
    if (built == builtTwins_.end()) {
        builtTwins_.push_back({texts, fresh});
        return;
    }
    glUseProgram(0);
    glDeleteProgram(fresh);
}

void WarmReplay::Release() {
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (const Twin& t : builtTwins_)
        if (t.program) glDeleteProgram(t.program);
    for (const StandIn& s : standIns_) glDeleteTextures(1, &s.texture);
    for (const Target& t : targets_) {
        glDeleteFramebuffers(1, &t.framebuffer);
        for (GLuint texture : t.textures) glDeleteTextures(1, &texture);
    }
    for (const Layout& l : layouts_) glDeleteVertexArrays(1, &l.vertexArray);
    if (vbo_) glDeleteBuffers(1, &vbo_);
    builtTwins_.clear();
    standIns_.clear();
    targets_.clear();
    layouts_.clear();
    vbo_ = 0;
}

}  // namespace compiler
