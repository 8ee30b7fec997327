#version 410 core
// Class pass: one texel per tile of the main pass, saying what of the effect's look can show on it.
// The look reaches from a pixel p to the points p - t * trail, t in 0..1, each widened by radius
// (uv per axis). The sweep goes in steps of at most half a tile per axis; each step's box holds
// the tile's rectangle at both ends of the step, so the boxes together hold the whole sweep. Points
// outside the picture read its edge, so boxes are clamped to it.
//   r: 1 (live) when a covered tile lies within the sweep, else 0 (quiet);
//   g, b: the part t0..t1 of the sweep whose boxes hold a covered tile (t0 rounded down and t1 up
//         to 8 bits): no point outside it can meet the person;
//   a: 128 / 255 when a covered tile lies within radius of the tile's own rectangle (the person can
//      be at the tile's pixels), plus 64 / 255 when no tile within stillReach of it holds a
//      displacement longer than the cover pass's limit (cover pass, g): the look does not move;
//      plus 32 / 255 when no box holds a tile with an input texel that is not a finite number
//      (cover pass, b): every colour the look reads within its reach is finite.
uniform sampler2D coverTex;
uniform vec2 tileUV;
uniform vec2 trail;
uniform vec2 radius;
uniform vec2 stillReach;  // how far from a pixel the framework reads the displacement (uv)
layout( location = 0 ) out vec4 fragColor;

// Whether any tile of the box a..b (uv) has channel c of the cover grid set.
bool anyIn( vec2 a, vec2 b, ivec2 n, int c )
{
	ivec2 c0 = clamp( ivec2( floor( a / tileUV ) ), ivec2( 0 ), n - 1 );
	ivec2 c1 = clamp( ivec2( floor( b / tileUV ) ), ivec2( 0 ), n - 1 );
	bool found = false;
	for( int y = c0.y; y <= c1.y; ++y )
		for( int x = c0.x; x <= c1.x; ++x )
			found = found || texelFetch( coverTex, ivec2( x, y ), 0 )[ c ] > 0.5;
	return found;
}

void main()
{
	ivec2 tile = ivec2( gl_FragCoord.xy );
	ivec2 n = textureSize( coverTex, 0 );
	vec2 lo = vec2( tile ) * tileUV - radius;
	vec2 hi = vec2( tile + 1 ) * tileUV + radius;
	int steps = max( 1, int( ceil( 2.0 * max( abs( trail.x ) / tileUV.x, abs( trail.y ) / tileUV.y ) ) ) );
	vec2 d = trail / float( steps );
	int first = steps;
	int last = -1;
	bool finite = true;
	for( int k = 0; k < steps; ++k )
	{
		vec2 a = min( lo - float( k ) * d, lo - float( k + 1 ) * d );
		vec2 b = max( hi - float( k ) * d, hi - float( k + 1 ) * d );
		if( anyIn( a, b, n, 0 ) )
		{
			first = min( first, k );
			last = k;
			finite = finite && !anyIn( a, b, n, 2 );
		}
	}
	bool live = last >= 0;
	bool near = anyIn( lo, hi, n, 0 );
	bool still = !anyIn( vec2( tile ) * tileUV - stillReach, vec2( tile + 1 ) * tileUV + stillReach, n, 1 );
	// In 255ths, rounded outwards in integers; each lands on an exact 8-bit value.
	int t0 = live ? first * 255 / steps : 255;
	int t1 = live ? min( 255, ( ( last + 1 ) * 255 + steps - 1 ) / steps ) : 0;
	int flags = ( near ? 128 : 0 ) + ( still ? 64 : 0 ) + ( finite ? 32 : 0 );
	fragColor = vec4( live ? 1.0 : 0.0, float( t0 ), float( t1 ), float( flags ) ) / vec4( 1.0, 255.0, 255.0, 255.0 );
}
