#version 410 core
// Debris binning: one texel per 8 x 8 tile of the output, holding the set of pieces that may
// touch a pixel of the tile (pieces 0..31 in r, 32..63 in g, 64..95 in b): those whose reach
// circle (the draw's reach, or the radius past which the piece cannot show, debris_reach.glsl,
// placed after the #version line) meets the tile and those whose contact shadow can be non-zero
// in it. The draw then tests
// only these pieces, in index order, with its own exact tests. Every bound here is enlarged, so a
// piece that reaches a pixel is never left out; an extra piece costs time, never a pixel.
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;
uniform float mFlutW;
uniform float mQuant;
uniform int mShape;
uniform vec2 outSize;  // the output in pixels
out uvec4 fragColor;

const int TILE = 8;

// Distance from x to the interval [lo, hi], 0 inside it.
float outside( float x, float lo, float hi )
{
	return max( max( lo - x, x - hi ), 0.0 );
}

void main()
{
	// The pixels of this tile, one pixel wider on every side than the pixel centres the draw sees.
	ivec2 tile = ivec2( gl_FragCoord.xy );
	vec2 first = vec2( tile * TILE );
	vec2 last = min( first + float( TILE ), outSize ) - 1.0;
	vec2 uvMin = ( first - 0.5 ) / outSize;
	vec2 uvMax = ( last + 1.5 ) / outSize;
	vec2 pMin = vec2( uvMin.x * aspect, uvMin.y );
	vec2 pMax = vec2( uvMax.x * aspect, uvMax.y );
	bool shadowRows = uvMin.y < 0.08;

	vec2 ctr = vec2( aspect * 0.5, 0.5 );
	uvec4 bits = uvec4( 0u );
	for( int i = 0; i < 96; ++i )
	{
		float life = texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x;
		if( life <= 0.0 )
			continue;
		vec4 s0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
		float z = texelFetch( s3Tex, ivec2( i, 0 ), 0 ).x;
		float size = texelFetch( s2Tex, ivec2( i, 0 ), 0 ).x;

		// The piece as the draw sees it: perspective, centre, speed, size and reach.
		float persp = 2.0 / max( 2.0 + z, 0.35 );
		vec2 cp = ctr + ( vec2( s0.x * aspect, s0.y ) - ctr ) * persp;
		float spd = length( vec2( s0.z * aspect, s0.w ) * persp );
		float sz0 = size * persp;
		float ext = sz0 * ( 1.0 + 8.0 * mStretch * spd ) * ( 1.0 + mExpand ) * 1.7 + 0.2 * mFlutA + 1.5 * spd * lastDt;
		ext = min( ext, visibleRadius( mShape, life, sz0, spd, persp, lastDt, mExpand, mStretch, mQuant, mFlutA, mFlutW ) );

		vec2 d = vec2( outside( cp.x, pMin.x, pMax.x ), outside( cp.y, pMin.y, pMax.y ) );
		bool touches = length( d ) <= ext * 1.0001 + 1e-6;

		// The shadow is exp(-|sp|^2 / max(2 sz0^2, 1e-6)) times factors of at most 0.5; past an
		// exponent of 104 it is 0 even as a denormal, so beyond that it cannot change a pixel.
		float hgt = s0.y - 0.03;
		if( !touches && shadowRows && hgt < 0.2 && life >= 0.001 )
		{
			vec2 sp = vec2( d.x, 5.0 * outside( 0.03, uvMin.y, min( uvMax.y, 0.08 ) ) );
			touches = dot( sp, sp ) * 0.999 < 104.0 * max( 2.0 * sz0 * sz0, 1e-6 );
		}
		if( touches )
			bits[i / 32] |= 1u << uint( i % 32 );
	}
	fragColor = bits;
}
