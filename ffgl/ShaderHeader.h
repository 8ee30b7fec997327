// The texts the quick-start layer puts around an effect's fragment code at compile time: the
// effect vertex shader, the fragment prefix (version, standard uniforms, i_uv, inputTexture) and
// one uniform declaration per parameter.
#pragma once

#include <string>

#include "ffgl/FFGL.h"

namespace ffglqs {

// "#version 410 core" vertex stage: vPosition (location 0) to gl_Position, i_uv = vUV * maxUV.
const std::string& EffectVertexShader();
// Version line, fragColor, resolution, time, deltaTime, frame, bpm, phase, i_uv, inputTexture.
const std::string& FragmentShaderPrefix();
// "uniform float <name>;\n" for value parameters, "uniform bool <name>;\n" for boolean and event
// parameters, nothing for buffers and text.
std::string ParameterUniformDeclaration(const std::string& name, FFUInt32 type);

}  // namespace ffglqs
