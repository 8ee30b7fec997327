#version 410 core
// Per-texel terms of the body flow, read by the physics pass at its window points: the central
// differences of the tracking signal sig = 0.75 G + 0.25 A of maskField along x and y (not yet
// divided by the spacing) and the signal minus the one the spring pair stored last frame. All are
// linear in the texels, so their bilinear reads between texel centres equal the differences of
// bilinear reads of the signal there. The target has one texel more on every side than the field:
// with those border texels (differences taken with the field's clamp-to-edge) the equality holds
// up to and past the field's edge too. Kept in 32-bit floats so the reads lose nothing.
// The second output gathers what the physics pass reads at its eight neighbour points, the body
// velocity and maskField G, edge texels repeated into the border: one read there gives both, with
// the weights separate reads of the two textures would have.
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
layout( location = 0 ) out vec4 fragColor;
layout( location = 1 ) out vec4 neighbourOut;

ivec2 last;

float sig( ivec2 p )
{
	vec4 f = texelFetch( fieldTex, clamp( p, ivec2( 0 ), last ), 0 );
	return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
	last = textureSize( fieldTex, 0 ) - 1;
	// Field texel of this target texel, -1 .. size on each axis.
	ivec2 t = ivec2( gl_FragCoord.xy ) - 1;
	ivec2 c = clamp( t, ivec2( 0 ), last );
	vec4 v = texelFetch( physVTex, c, 0 );
	float gx = sig( ivec2( t.x + 1, c.y ) ) - sig( ivec2( t.x - 1, c.y ) );
	float gy = sig( ivec2( c.x, t.y + 1 ) ) - sig( ivec2( c.x, t.y - 1 ) );
	fragColor = vec4( gx, gy, sig( c ) - ( 0.75 * v.b + 0.25 * v.a ), 0.0 );
	neighbourOut = vec4( texelFetch( physTex, c, 0 ).rg, texelFetch( fieldTex, c, 0 ).g, 0.0 );
}
