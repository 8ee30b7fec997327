#version 410 core
// Per-texel terms of the body flow, read by the physics pass at its window points: the central
// differences of the tracking signal sig = 0.75 G + 0.25 A of maskField along x and y (not yet
// divided by the spacing) and the signal minus the one the spring pair stored last frame. Both are
// linear in the texels, so their bilinear reads between texel centres equal the differences of
// bilinear reads of the signal there. Kept in 32-bit floats so those reads lose nothing.
uniform sampler2D fieldTex;
uniform sampler2D physVTex;
out vec4 fragColor;

float sig( ivec2 p, ivec2 last )
{
	vec4 f = texelFetch( fieldTex, clamp( p, ivec2( 0 ), last ), 0 );
	return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
	ivec2 t = ivec2( gl_FragCoord.xy );
	ivec2 last = textureSize( fieldTex, 0 ) - 1;
	vec4 v = texelFetch( physVTex, t, 0 );
	float gx = sig( t + ivec2( 1, 0 ), last ) - sig( t - ivec2( 1, 0 ), last );
	float gy = sig( t + ivec2( 0, 1 ), last ) - sig( t - ivec2( 0, 1 ), last );
	fragColor = vec4( gx, gy, sig( t, last ) - ( 0.75 * v.b + 0.25 * v.a ), 0.0 );
}
