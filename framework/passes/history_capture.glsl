#version 410 core
// One capture of the echo history: the picture part of the input, stretched over the whole slot,
// so the slots are read with plain picture coordinates.
uniform sampler2D inputTexture;
uniform vec2 maxUV;
in vec2 uv;
out vec4 fragColor;
void main() { fragColor = texture( inputTexture, uv * maxUV ); }
