#version 410 core
// Class pass: one texel per tile of the main pass, 1 (live) where the effect's look may show more
// than its quiet text, 0 (quiet) where it cannot. The look reaches from a pixel p to the points
// p - t * trail, t in 0..1, each widened by radius (uv per axis): a tile is live when a covered
// tile lies within that sweep of its own rectangle. The sweep goes in steps of at most one tile
// per axis; each step's box holds the rectangle at both ends of the step, so the boxes together
// hold the whole sweep. Points outside the picture read its edge, so boxes are clamped to it.
uniform sampler2D coverTex;
uniform vec2 tileUV;
uniform vec2 trail;
uniform vec2 radius;
layout( location = 0 ) out vec4 fragColor;

void main()
{
	ivec2 tile = ivec2( gl_FragCoord.xy );
	ivec2 n = textureSize( coverTex, 0 );
	vec2 lo = vec2( tile ) * tileUV - radius;
	vec2 hi = vec2( tile + 1 ) * tileUV + radius;
	int steps = max( 1, int( ceil( max( abs( trail.x ) / tileUV.x, abs( trail.y ) / tileUV.y ) ) ) );
	vec2 d = trail / float( steps );
	bool live = false;
	for( int k = 0; k < steps && !live; ++k )
	{
		vec2 a = min( lo - float( k ) * d, lo - float( k + 1 ) * d );
		vec2 b = max( hi - float( k ) * d, hi - float( k + 1 ) * d );
		ivec2 c0 = clamp( ivec2( floor( a / tileUV ) ), ivec2( 0 ), n - 1 );
		ivec2 c1 = clamp( ivec2( floor( b / tileUV ) ), ivec2( 0 ), n - 1 );
		for( int y = c0.y; y <= c1.y; ++y )
			for( int x = c0.x; x <= c1.x; ++x )
				live = live || texelFetch( coverTex, ivec2( x, y ), 0 ).r > 0.5;
	}
	fragColor = vec4( live ? 1.0 : 0.0 );
}
