// GL object memory from the driver's own answers: sizes per level and the bits of each channel,
// so a format this file does not name is still counted.
#include "host/GLMemory.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>


namespace fxhost {

namespace {

// Searches the table linearly; a value it lacks comes back as its number in hex, padded to four
// digits (0xABC gives "0x0ABC"), so unnamed formats still form separate groups in
// SummariseGLMemory.
std::string FormatName(GLint f) {
    static const std::pair<GLint, const char*> names[] = {
        {GL_RGBA8, "GL_RGBA8"},       {GL_RGBA16F, "GL_RGBA16F"}, {GL_RGBA32F, "GL_RGBA32F"},
        {GL_RGBA16, "GL_RGBA16"},     {GL_RGB8, "GL_RGB8"},       {GL_RGB16F, "GL_RGB16F"},
        {GL_RGB32F, "GL_RGB32F"},     {GL_RG8, "GL_RG8"},         {GL_RG16F, "GL_RG16F"},
        {GL_RG32F, "GL_RG32F"},       {GL_R8, "GL_R8"},           {GL_R16F, "GL_R16F"},
        {GL_R32F, "GL_R32F"},         {GL_R16, "GL_R16"},         {GL_RG16, "GL_RG16"},
        {GL_R32UI, "GL_R32UI"},       {GL_RG32UI, "GL_RG32UI"},   {GL_RGBA32UI, "GL_RGBA32UI"},
        {GL_R8UI, "GL_R8UI"},         {GL_RGBA8UI, "GL_RGBA8UI"}, {GL_R11F_G11F_B10F, "GL_R11F_G11F_B10F"},
        {GL_RGB10_A2, "GL_RGB10_A2"}, {GL_SRGB8_ALPHA8, "GL_SRGB8_ALPHA8"},
        {GL_DEPTH_COMPONENT24, "GL_DEPTH_COMPONENT24"}, {GL_DEPTH_COMPONENT32F, "GL_DEPTH_COMPONENT32F"},
        {GL_DEPTH24_STENCIL8, "GL_DEPTH24_STENCIL8"}, {GL_DEPTH_COMPONENT16, "GL_DEPTH_COMPONENT16"},
        {GL_RGBA, "GL_RGBA"}, {GL_RGB, "GL_RGB"},
    };
    for (const auto& n : names)
        if (n.first == f) return n.second;
    // "0x", at most eight hex digits and the terminator need 11 characters, so any 32-bit value
    // fits.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(f));
    return hex;
}

// Bits per texel from the driver's channel sizes, as the level holds them.
std::int64_t TexelBits(GLuint texture, GLint level) {
    static const GLenum sizes[] = {GL_TEXTURE_RED_SIZE,   GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                                   GL_TEXTURE_ALPHA_SIZE, GL_TEXTURE_DEPTH_SIZE, GL_TEXTURE_STENCIL_SIZE};
    // A channel the format lacks adds 0, so colour and depth formats share one sum: 4 x 16 = 64
    // bits for RGBA16F, 24 + 8 = 32 for DEPTH24_STENCIL8.
    std::int64_t bits = 0;
    for (GLenum s : sizes) {
        GLint b = 0;
        glGetTextureLevelParameteriv(texture, level, s, &b);
        bits += b;
    }
    return bits;
}

// The text starts with a space so that it can be appended directly, as in " 320x180 (9 levels)".
// It is also part of the grouping key, and the empty result for buffers is what puts them all in
// one group.
std::string Size(const GLObjectMemory& m) {
    if (m.kind == "buffer") return "";
    std::string s = " " + std::to_string(m.width) + "x" + std::to_string(m.height);
    if (m.depth > 1) s += "x" + std::to_string(m.depth);
    if (m.levels > 1) s += " (" + std::to_string(m.levels) + " levels)";
    return s;
}

}  // namespace

// Results keep the order of `names`. An unknown `kind` matches no branch, leaves bytes at 0 and so
// yields nothing.
std::vector<GLObjectMemory> DescribeGLObjects(const std::string& kind, const std::vector<unsigned>& names) {
    std::vector<GLObjectMemory> found;
    // GLEW leaves these pointers null when the driver lacks the calls; the caller then gets an
    // empty list, the same as for objects without storage.
    if (!glGetTextureLevelParameteriv || !glGetNamedBufferParameteriv || !glGetNamedRenderbufferParameteriv)
        return found;
    for (GLuint n : names) {
        GLObjectMemory m;
        m.kind = kind;
        if (kind == "texture") {
            GLint format = 0;
            glGetTextureLevelParameteriv(n, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            // Stops at the first level without a size. Sixteen levels are a full chain for a
            // 32768-texel side (2^15 down to 1).
            for (GLint level = 0; level < 16; ++level) {
                GLint w = 0, h = 0, d = 0;
                glGetTextureLevelParameteriv(n, level, GL_TEXTURE_WIDTH, &w);
                glGetTextureLevelParameteriv(n, level, GL_TEXTURE_HEIGHT, &h);
                glGetTextureLevelParameteriv(n, level, GL_TEXTURE_DEPTH, &d);
                if (w <= 0 || h <= 0) break;
                if (level == 0) {
                    m.width = w;
                    m.height = h;
                    m.depth = d;
                }
                m.levels = level + 1;
                // The cast comes first so the whole product is 64-bit: 16384x16384 at 128 bits is
                // 2^35 bits. Dividing last keeps formats exact; 320x180 at 64 bits gives 460800
                // bytes.
                m.bytes += static_cast<std::int64_t>(w) * h * std::max(1, d) * TexelBits(n, level) / 8;
            }
            m.format = FormatName(format);
        } else if (kind == "buffer") {
            // The 64-bit query is needed for buffers of 2 GiB and more, which a GLint cannot hold.
            GLint64 size = 0;
            glGetNamedBufferParameteri64v(n, GL_BUFFER_SIZE, &size);
            m.bytes = size;
        } else if (kind == "renderbuffer") {
            GLint w = 0, h = 0, format = 0, samples = 0, bits = 0;
            glGetNamedRenderbufferParameteriv(n, GL_RENDERBUFFER_WIDTH, &w);
            glGetNamedRenderbufferParameteriv(n, GL_RENDERBUFFER_HEIGHT, &h);
            glGetNamedRenderbufferParameteriv(n, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
            glGetNamedRenderbufferParameteriv(n, GL_RENDERBUFFER_SAMPLES, &samples);
            for (GLenum s : {GL_RENDERBUFFER_RED_SIZE, GL_RENDERBUFFER_GREEN_SIZE, GL_RENDERBUFFER_BLUE_SIZE,
                             GL_RENDERBUFFER_ALPHA_SIZE, GL_RENDERBUFFER_DEPTH_SIZE, GL_RENDERBUFFER_STENCIL_SIZE}) {
                GLint b = 0;
                glGetNamedRenderbufferParameteriv(n, s, &b);
                bits += b;
            }
            m.width = w;
            m.height = h;
            m.levels = 1;
            m.format = FormatName(format);
            // A renderbuffer without multisampling reports 0 samples, hence the floor of 1. With 4
            // samples, 640x360 at 32 bits takes 3686400 bytes.
            m.bytes = static_cast<std::int64_t>(w) * h * std::max(1, samples) * bits / 8;
        }
        if (m.bytes > 0) found.push_back(m);
    }
    // Each glGetError call clears one flag, so loop until none is left. This also discards errors
    // pending before the call; a caller that wants those must read them first.
    while (glGetError() != GL_NO_ERROR) {
    }
    return found;
}

// Adds up count and bytes per group, then sorts the finished lines by total bytes, not by text.
// Groups with equal totals come in no guaranteed order.
std::vector<std::string> SummariseGLMemory(const std::vector<GLObjectMemory>& objects) {
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, std::pair<int, std::int64_t>> groups;
    for (const GLObjectMemory& m : objects) {
        // Buffers differ in size only: one line for all of them.
        auto& g = groups[Key(m.kind, m.format, Size(m))];
        // A key seen for the first time starts at a count and total of zero.
        ++g.first;
        g.second += m.bytes;
    }
    std::vector<std::pair<std::int64_t, std::string>> lines;
    for (const auto& g : groups) {
        const std::string& kind = std::get<0>(g.first);
        std::string line = std::to_string(g.second.first) + " " + kind + (g.second.first > 1 ? "s" : "");
        if (!std::get<1>(g.first).empty()) line += " " + std::get<1>(g.first);
        line += std::get<2>(g.first) + " (" + Bytes(static_cast<double>(g.second.second)) + ")";
        lines.emplace_back(g.second.second, line);
    }
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& l : lines) out.push_back(std::move(l.second));
    return out;
}

// Units are decimal, and the magnitude picks the unit so that a negative value keeps its sign:
// -5600 gives "-5.6 kB". Rounding follows that choice, so 999999 prints as "1000.0 kB".
std::string Bytes(double bytes) {
    char text[32];
    const double size = std::fabs(bytes);
    if (size < 1000) std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (size < 1e6) std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    else std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

}  // namespace fxhost
