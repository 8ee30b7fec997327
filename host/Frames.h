// The host's side of a frame on the GPU: the input texture it hands the plugin (optionally in a
// larger "hardware" texture, the way hosts with power-of-two textures do, so the plugin must use
// maxUV) and the output framebuffer it binds before FF_PROCESS_OPENGL and reads back afterwards.
// Both keep their GL objects across frames; Release() frees them with the context current, the
// destructors make no GL call. Every function restores the GL bindings it touches.
// The input can be handed over the way other hosts hand theirs (InputTextureOptions): their wrap
// modes, filters, mip levels and storage formats, which drivers build sampling code for.
#pragma once

#include <GL/glew.h>

#include <string>

#include "ffgl/FFGL.h"
#include "host/Image.h"

namespace fxhost {

// Opaque magenta: the padding outside the picture, loud enough that a plugin sampling beyond
// maxUV shows it in its output.
constexpr std::uint8_t kPaddingColour[4] = {255, 0, 255, 255};

// How the input texture is sampled and stored. The defaults are fxhost's own (clamp to edge,
// linear filters, one level, GL_RGBA8); a host may leave GL's defaults instead (GL_REPEAT,
// GL_TEXTURE_MAX_LEVEL 1000) or choose others. The picture is always uploaded as 8-bit RGBA; GL
// converts it to the internal format.
struct InputTextureOptions {
    GLenum wrapS = GL_CLAMP_TO_EDGE, wrapT = GL_CLAMP_TO_EDGE;
    GLenum minFilter = GL_LINEAR, magFilter = GL_LINEAR;
    GLint maxLevel = 0;            // GL_TEXTURE_MAX_LEVEL
    bool generateMipmaps = false;  // glGenerateMipmap after every upload
    GLenum internalFormat = GL_RGBA8;

    bool operator==(const InputTextureOptions& o) const {
        return wrapS == o.wrapS && wrapT == o.wrapT && minFilter == o.minFilter && magFilter == o.magFilter &&
               maxLevel == o.maxLevel && generateMipmaps == o.generateMipmaps && internalFormat == o.internalFormat;
    }
    bool operator!=(const InputTextureOptions& o) const { return !(*this == o); }
};

class InputTexture {
public:
    InputTexture() = default;
    explicit InputTexture(const InputTextureOptions& options) : options_(options) {}
    // New options take effect at the next Upload, which then creates the texture again.
    void SetOptions(const InputTextureOptions& options);
    const InputTextureOptions& Options() const { return options_; }
    // Uploads `image` (premultiplied, top row first) into the bottom-left corner of a texture of
    // hardwareWidth x hardwareHeight (0 = the picture size), flipping rows into GL's bottom-left
    // origin, with glTexSubImage2D (and glGenerateMipmap when the options ask for mipmaps). The
    // texture is reused while the sizes and options stay; a new hardware size re-creates it.
    bool Upload(const Image& image, int hardwareWidth = 0, int hardwareHeight = 0, std::string* error = nullptr);
    void Release();
    // The record the plugin receives; valid after a successful Upload.
    FFGLTextureStruct* Record() { return &record_; }
    GLuint Handle() const { return record_.Handle; }

private:
    FFGLTextureStruct record_{0, 0, 0, 0, 0};
    InputTextureOptions options_;
    bool stale_ = false;  // the options changed since the texture was created
};

class OutputTarget {
public:
    // An RGBA8 texture framebuffer of width x height; re-created only when the size changes.
    bool Create(int width, int height, std::string* error = nullptr);
    void Release();
    // Binds the framebuffer for draw and read, sets the viewport to the whole target and clears
    // it to transparent black: the state a host hands a plugin.
    void BindForPlugin() const;
    // Reads the target back as a premultiplied image, top row first. Restores the read binding.
    Image Read() const;
    GLuint Framebuffer() const { return fbo_; }
    GLuint Texture() const { return texture_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    GLuint fbo_ = 0;
    GLuint texture_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace fxhost
