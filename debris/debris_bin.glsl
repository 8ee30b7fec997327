#version 410 core
// Debris binning: one texel per 8 x 8 tile of the output, holding the set of pieces that may
// touch a pixel of the tile (pieces 0..31 in r, 32..63 in g, 64..95 in b): those whose reach
// circle (the draw's reach, from the view values of debris_view.glsl) meets the tile and those
// whose contact shadow can be non-zero in it. The draw then tests only these pieces, in index
// order, with its own exact tests. Every bound here is enlarged, so a piece that reaches a pixel
// is never left out; an extra piece costs time, never a pixel.
uniform sampler2D viewTex;  // per piece, its view values (debris_view.glsl)
uniform float aspect;
uniform vec2 outSize;       // the output in pixels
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

	uvec4 bits = uvec4( 0u );
	for( int i = 0; i < 96; ++i )
	{
		// The piece as the draw sees it: centre, reach and life, then its contact shadow.
		vec4 reach = texelFetch( viewTex, ivec2( i, 0 ), 0 );
		float life = reach.w;
		if( life <= 0.0 )
			continue;
		vec2 cp = reach.xy;
		float ext = reach.z;

		vec2 d = vec2( outside( cp.x, pMin.x, pMax.x ), outside( cp.y, pMin.y, pMax.y ) );
		bool touches = length( d ) <= ext * 1.0001 + 1e-6;

		// The shadow is exp(-|sp|^2 / max(2 sz0^2, 1e-6)) times factors of at most 0.5; past an
		// exponent of 104 it is 0 even as a denormal, so beyond that it cannot change a pixel.
		vec4 shadow = texelFetch( viewTex, ivec2( i, 1 ), 0 );
		float hgt = shadow.x;
		if( !touches && shadowRows && hgt < 0.2 && life >= 0.001 )
		{
			vec2 sp = vec2( d.x, 5.0 * outside( 0.03, uvMin.y, min( uvMax.y, 0.08 ) ) );
			touches = dot( sp, sp ) * 0.999 < 104.0 * shadow.y;
		}
		if( touches )
			bits[i / 32] |= 1u << uint( i % 32 );
	}
	fragColor = bits;
}
