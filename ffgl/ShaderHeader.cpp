#include "ffgl/ShaderHeader.h"

namespace ffglqs {

const std::string& EffectVertexShader() {
    static const std::string text =
        "#version 410 core\n"
        "uniform vec2 maxUV;\n"
        "layout( location = 0 ) in vec4 vPosition;\n"
        "layout( location = 1 ) in vec2 vUV;\n"
        "out vec2 i_uv;\n"
        "void main()\n"
        "{\n"
        "\tgl_Position = vPosition;\n"
        "\ti_uv = vUV * maxUV;\n"
        "}\n";
    return text;
}

const std::string& FragmentShaderPrefix() {
    // Must stay the first piece of the composed text, since GLSL allows only comments and white
    // space before #version.
    static const std::string text =
        "#version 410 core\n"
        "out vec4 fragColor;\n"
        "uniform vec2 resolution;\n"
        "uniform float time;\n"
        "uniform float deltaTime;\n"
        "uniform int frame;\n"
        "uniform float bpm;\n"
        "uniform float phase;\n"
        "in vec2 i_uv;\n"
        "uniform sampler2D inputTexture;\n";
    return text;
}

std::string ParameterUniformDeclaration(const std::string& name, FFUInt32 type) {
    switch (type) {
    case ffgl::FF_TYPE_BOOLEAN:
    case ffgl::FF_TYPE_EVENT:
        // SendParams uploads these two types as integers 0 or 1, so its cases and these must
        // change together.
        return "uniform bool " + name + ";\n";
    case ffgl::FF_TYPE_BUFFER:
    case ffgl::FF_TYPE_TEXT:
    case ffgl::FF_TYPE_FILE:
        return std::string();
    default:
        // MakeConstant in FXBase.cpp searches for this exact spelling, newline included, to turn
        // Scope into "const float Scope = 1.0;"; with other spacing it finds nothing and silently
        // leaves the uniform.
        return "uniform float " + name + ";\n";
    }
}

PixelCoordinate PixelCoordinateFor(int x0, int y0, int w, int h, float maxU, float maxV) {
    // Each step is one rounded float operation, in the set-up's order (no fused multiply-add: the
    // targets built here have none). The triangles' area is w x h; with one vertex at each of the
    // quad's corners both planes step by the same amounts, and only start.y differs.
    PixelCoordinate c;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float area = fw * fh;
    const float ooa = 1.0f / area;
    const float hOoa = fh * ooa, wOoa = fw * ooa;
    c.stepU = maxU * hOoa;
    c.stepV = maxV * wOoa;
    // The planes start at the first vertex of each triangle, at the pixel-centre offset of 0.5.
    const float left = static_cast<float>(x0) - 0.5f;
    const float bottom = static_cast<float>(y0) - 0.5f;
    const float top = static_cast<float>(y0 + h) - 0.5f;
    c.startU = -(c.stepU * left);
    c.startVLower = -(c.stepV * bottom);
    c.startVUpper = maxV - c.stepV * top;
    return c;
}

void SendPixelCoordinate(ffglex::FFGLShader& program, int x0, int y0, int w, int h, float maxU, float maxV) {
    const PixelCoordinate c = PixelCoordinateFor(x0, y0, w, h, maxU, maxV);
    program.SetInt("fxPixelRect", x0, y0, w, h);
    program.Set("fxPixelStep", c.stepU, c.stepV);
    program.Set("fxPixelStart", c.startU, c.startVUpper, c.startVLower);
}

}  // namespace ffglqs
