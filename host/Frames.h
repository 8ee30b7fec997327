// The host's side of a frame on the GPU: the input texture it hands the plugin (optionally in a
// larger "hardware" texture, the way hosts with power-of-two textures do, so the plugin must use
// maxUV) and the output framebuffer it binds before FF_PROCESS_OPENGL and reads back afterwards.
// Both keep their GL objects across frames; Release() frees them with the context current, the
// destructors make no GL call. Every function restores the GL bindings it touches.
#pragma once

#include <GL/glew.h>

#include <string>

#include "ffgl/FFGL.h"
#include "host/Image.h"

namespace fxhost {

// Opaque magenta: the padding outside the picture, loud enough that a plugin sampling beyond
// maxUV shows it in its output.
constexpr std::uint8_t kPaddingColour[4] = {255, 0, 255, 255};

class InputTexture {
public:
    // Uploads `image` (premultiplied, top row first) into the bottom-left corner of a texture of
    // hardwareWidth x hardwareHeight (0 = the picture size), flipping rows into GL's bottom-left
    // origin. The texture is reused while the sizes stay; a new hardware size re-creates it.
    bool Upload(const Image& image, int hardwareWidth = 0, int hardwareHeight = 0, std::string* error = nullptr);
    void Release();
    // The record the plugin receives; valid after a successful Upload.
    FFGLTextureStruct* Record() { return &record_; }
    GLuint Handle() const { return record_.Handle; }

private:
    FFGLTextureStruct record_{0, 0, 0, 0, 0};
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
