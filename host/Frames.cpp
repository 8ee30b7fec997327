// Input upload with hardware padding, and the output framebuffer with its readback.
#include "host/Frames.h"

#include <cstring>
#include <vector>

namespace fxhost {

namespace {
// Restores GL_TEXTURE_2D on the active unit and the unpack state when the scope ends.
struct TextureScope {
    // Start values match GL's own defaults; the constructor overwrites them with the caller's
    // state.
    GLint texture = 0, alignment = 4, unpackBuffer = 0, rowLength = 0;
    TextureScope() {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        // While an unpack buffer is bound, GL takes the data pointer of an upload as an offset
        // into that buffer, so it has to be unbound before client memory is passed.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // Rows are packed without gaps. An alignment of 8 would make GL expect 16 bytes for a row
        // 3 pixels wide, which holds only 12.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    // Runs on each way out of the scope, early error returns included. The active texture unit
    // must be the same as at construction, since the binding belongs to that unit.
    ~TextureScope() {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    }
};

// Acts on the texture bound to GL_TEXTURE_2D, so bind first. A maximum level of 0 keeps a texture
// with a single level complete even under a mipmap filter.
void SetSampling(const InputTextureOptions& o) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(o.minFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(o.magFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(o.wrapS));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(o.wrapT));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, o.maxLevel);
}

// Returns false so that callers can report and leave in one statement; a null error pointer is
// accepted.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// InputTexture

void InputTexture::SetOptions(const InputTextureOptions& options) {
    // Setting equal options again costs nothing; without this test the next Upload would rebuild
    // the texture.
    if (options == options_) return;
    options_ = options;
    stale_ = true;
}

// Works in order: get a texture of the right size, repaint padding if the picture shrank, copy the
// flipped picture into the corner, build mipmaps, then record the picture size.
bool InputTexture::Upload(const Image& image, int hardwareWidth, int hardwareHeight, std::string* error) {
    if (image.Empty()) return Fail(error, "empty input picture");
    const int hw = hardwareWidth > 0 ? hardwareWidth : image.width;
    const int hh = hardwareHeight > 0 ? hardwareHeight : image.height;
    if (hw < image.width || hh < image.height) return Fail(error, "hardware size smaller than the picture");

    // Opened after the argument checks, so a refused call touches no GL state.
    TextureScope scope;
    // A zero handle covers both first use and the upload after a Release.
    if (record_.Handle == 0 || stale_ || static_cast<int>(record_.HardwareWidth) != hw ||
        static_cast<int>(record_.HardwareHeight) != hh) {
        // Also zeroes the recorded picture size, so the shrink test further down does not repaint
        // a texture that was just filled.
        Release();
        stale_ = false;
        GLuint tex = 0;
        glGenTextures(1, &tex);
        if (tex == 0) return Fail(error, "glGenTextures failed");
        glBindTexture(GL_TEXTURE_2D, tex);
        SetSampling(options_);
        // The whole hardware area starts as padding; the picture then covers its corner.
        std::vector<std::uint8_t> fill(static_cast<std::size_t>(hw) * hh * 4);
        for (std::size_t i = 0; i < fill.size(); i += 4) std::memcpy(&fill[i], kPaddingColour, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(options_.internalFormat), hw, hh, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, fill.data());
        record_.Handle = tex;
        record_.HardwareWidth = static_cast<FFUInt32>(hw);
        record_.HardwareHeight = static_cast<FFUInt32>(hh);
    } else {
        glBindTexture(GL_TEXTURE_2D, record_.Handle);
    }
    // A smaller picture in the same hardware texture would leave an old picture's edge showing
    // where padding belongs; repaint the strips between the new picture and the old one.
    const int oldW = static_cast<int>(record_.Width), oldH = static_cast<int>(record_.Height);
    // One shrinking side is enough: 400x300 followed by 320x350 would leave old columns 320 to 399
    // visible. The whole hardware area is repainted, and the picture is drawn over it afterwards.
    if (oldW > image.width || oldH > image.height) {
        std::vector<std::uint8_t> fill(static_cast<std::size_t>(hw) * hh * 4);
        for (std::size_t i = 0; i < fill.size(); i += 4) std::memcpy(&fill[i], kPaddingColour, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, hw, hh, GL_RGBA, GL_UNSIGNED_BYTE, fill.data());
    }
    // GL rows run bottom-up; the image's run top-down.
    std::vector<std::uint8_t> flipped(image.rgba.size());
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    // Row 0 of a picture 4 rows high lands in row 3 of the buffer, which GL treats as the top.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&flipped[(image.height - 1 - y) * row], &image.rgba[y * row], row);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    // Comes after padding and picture are both in place, because the smaller levels are computed
    // from level 0.
    if (options_.generateMipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    // Stored last, since the shrink test above needs the previous picture's size.
    record_.Width = static_cast<FFUInt32>(image.width);
    record_.Height = static_cast<FFUInt32>(image.height);
    return true;
}

void InputTexture::Release() {
    if (record_.Handle) {
        GLuint tex = record_.Handle;
        glDeleteTextures(1, &tex);
    }
    // The zeroed handle makes a second Release harmless and makes the next Upload create a
    // texture.
    record_ = FFGLTextureStruct{0, 0, 0, 0, 0};
}

// ---------------------------------------------------------------------------------------------
// OutputTarget

bool OutputTarget::Create(int width, int height, std::string* error) {
    if (width <= 0 || height <= 0) return Fail(error, "output size must be positive");
    // Cheap enough to call per frame: an unchanged size returns before any GL call.
    if (fbo_ && width == width_ && height == height_) return true;
    Release();
    // Draw and read framebuffers are saved separately because binding GL_FRAMEBUFFER replaces
    // both, and the caller may have had two different ones.
    GLint prevTexture = 0, prevDraw = 0, prevRead = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &prevTexture);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);

    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    SetSampling(InputTextureOptions());
    // The null pointer only reserves storage; the contents are undefined until BindForPlugin
    // clears them or something is drawn.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    // Asked while the new framebuffer is still bound, as the check applies to the current binding.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);

    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prevTexture));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prevDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        // Frees the partial objects and leaves fbo_ at 0, so a later Create of the same size tries
        // again instead of returning early.
        Release();
        return Fail(error, "output framebuffer incomplete");
    }
    width_ = width;
    height_ = height;
    return true;
}

void OutputTarget::Release() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (texture_) glDeleteTextures(1, &texture_);
    fbo_ = texture_ = 0;
    width_ = height_ = 0;
}

// Needs a successful Create first: with fbo_ at 0 it would bind the default framebuffer. Binding,
// viewport and clear colour stay set afterwards, ready for the plugin's drawing.
void OutputTarget::BindForPlugin() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, width_, height_);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

Image OutputTarget::Read() const {
    Image out(width_, height_);
    // Without a framebuffer the size is 0 x 0, and the image is returned as constructed, with no
    // GL call.
    if (!fbo_) return out;
    GLint prevRead = 0, prevPack = 0, prevAlign = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prevPack);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prevAlign);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    // A bound pack buffer would receive the pixels in place of raw, with the pointer taken as an
    // offset.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> raw(out.rgba.size());
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    glPixelStorei(GL_PACK_ALIGNMENT, prevAlign);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(prevPack));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    // Undoes GL's bottom-up order: at height 1080, output row 0 comes from raw row 1079.
    for (int y = 0; y < height_; ++y) std::memcpy(&out.rgba[y * row], &raw[(height_ - 1 - y) * row], row);
    return out;
}

}  // namespace fxhost
