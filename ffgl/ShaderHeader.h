// The texts the quick-start layer puts around an effect's fragment code at compile time: the
// effect vertex shader, the fragment prefix (version, standard uniforms, i_uv, inputTexture) and
// one uniform declaration per parameter.
#pragma once

#include <string>

#include "ffgl/FFGL.h"
#include "ffgl/FFGLShader.h"

namespace ffglqs {

// "#version 410 core" vertex stage: vPosition (location 0) to gl_Position, i_uv = vUV * maxUV.
const std::string& EffectVertexShader();
// Version line, fragColor, resolution, time, deltaTime, frame, bpm, phase, i_uv, inputTexture.
const std::string& FragmentShaderPrefix();
// "uniform float <name>;\n" for value parameters, "uniform bool <name>;\n" for boolean and event
// parameters, nothing for buffers and text.
std::string ParameterUniformDeclaration(const std::string& name, FFUInt32 type);

// What a fragment needs to compute i_uv from its window position, bit for bit the value the
// effect vertex shader's i_uv interpolates to over the screen quad drawn into the viewport
// (x0, y0, w, h): i_uv = step * p + start (p the pixel's integer position, rounded once as by a
// fused multiply-add), with start.y taken from the quad's upper-left triangle (from (x0, y0 + h) to
// (x0 + w, y0 + h) and (x0, y0)) where the pixel's centre lies strictly above the diagonal, else
// from the lower-right one. The float arithmetic is that of Mesa's rasteriser set-up; a draw of
// any other geometry over the pixel then gives it the same coordinate.
struct PixelCoordinate {
    float stepU = 0.0f, stepV = 0.0f;
    float startU = 0.0f, startVUpper = 0.0f, startVLower = 0.0f;
};
PixelCoordinate PixelCoordinateFor(int x0, int y0, int w, int h, float maxU, float maxV);
// Sends the values above to the bound main program drawn into that viewport (fxPixelRect,
// fxPixelStep, fxPixelStart of the wrapper's main).
void SendPixelCoordinate(ffglex::FFGLShader& program, int x0, int y0, int w, int h, float maxU, float maxV);

}  // namespace ffglqs
