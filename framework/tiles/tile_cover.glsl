#version 410 core
// Cover pass: one texel per tile of the main pass, 1 where the person mask may be above 0 at a
// point of the tile, else 0. The mask at a point is a filtered read of the current input (up to
// 2 x 2 texels), so every texel such a read can touch is looked at, one more on each side.
// maskSource 0: the input's alpha; the mask is 0 only where every texel read has alpha 0.
// maskSource 1: the luma key; the mask is 0 where the reads are all transparent black, or all
// opaque with straight luma at or below lumaQuiet (the key's lower edge less a rounding margin).
// A read that mixes the two can divide a rounded colour by a rounded small alpha, so a tile that
// holds both counts as covered. Anything else, a value that is not a number included, covers.
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 tileUV;  // one tile in uv
uniform int maskSource;
uniform float lumaQuiet;
layout( location = 0 ) out vec4 fragColor;

void main()
{
	ivec2 tile = ivec2( gl_FragCoord.xy );
	ivec2 size = textureSize( inputTexture, 0 );
	vec2 texels = maxUV * vec2( size );
	// The texel positions of reads at the tile's corners, as inputCoord clamps them.
	vec2 lo = clamp( vec2( tile ) * tileUV * texels - 0.5, vec2( 0.0 ), texels - 1.0 );
	vec2 hi = clamp( vec2( tile + 1 ) * tileUV * texels - 0.5, vec2( 0.0 ), texels - 1.0 );
	ivec2 t0 = clamp( ivec2( floor( lo ) ) - 1, ivec2( 0 ), size - 1 );
	ivec2 t1 = clamp( ivec2( floor( hi ) ) + 2, ivec2( 0 ), size - 1 );
	bool covered = false;
	bool clear = false;
	bool dark = false;
	for( int y = t0.y; y <= t1.y && !covered; ++y )
	{
		for( int x = t0.x; x <= t1.x; ++x )
		{
			vec4 c = texelFetch( inputTexture, ivec2( x, y ), 0 );
			if( maskSource == 0 )
			{
				covered = covered || !( c.a <= 0.0 );
			}
			else
			{
				bool isClear = c == vec4( 0.0 );
				bool isDark = c.a == 1.0 && dot( c.rgb, vec3( 0.299, 0.587, 0.114 ) ) <= lumaQuiet;
				clear = clear || isClear;
				dark = dark || isDark;
				covered = covered || !( isClear || isDark );
			}
		}
	}
	covered = covered || ( clear && dark );
	fragColor = vec4( covered ? 1.0 : 0.0 );
}
