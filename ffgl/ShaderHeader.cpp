/*
 * Supplies the GLSL text that Plugin::ComposeFragment joins as prefix, parameter declarations and
 * effect body. The vertex stage's i_uv output must match the prefix's i_uv input in name and type,
 * or the program does not link.
 */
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

}  // namespace ffglqs
