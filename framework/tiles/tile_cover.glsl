#version 410 core
// Cover pass: one texel per tile of the main pass.
//   r: 1 where the person mask may be above 0 at a point of the tile, else 0;
//   g: 1 where a displacement read at a point of the tile may be longer than stillLimit, else 0;
//   b: 1 where an input texel such a read can touch is not a finite number (only a float texture
//      holds one), else 0. Such a texel also covers: kernels that read it give what no multiplying
//      by a mask of 0 undoes.
// The mask at a point is a filtered read of the current input (up to 2 x 2 texels), so every texel
// such a read can touch is looked at, one more on each side; the displacement likewise.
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
uniform float zero;  // 0, which the compiler cannot fold: a product with it finds values that are not numbers
uniform sampler2D physField;  // ba: the body's displacement, which the framework moves the look by
uniform float stillLimit;     // a displacement no longer than this moves nothing; 1e30: none is read
layout( location = 0 ) out vec4 fragColor;

// Texels x .. x + 3 of row y into c, those past last read at last instead (an OR over them is the
// same). Returns the sum of each times zero: 0 where every channel is a finite number, else NaN.
// Precise: the compiler would take the sum of the texels first, which can overflow.
vec4 readFour( int x, int y, int last, out vec4 c[ 4 ] )
{
	precise vec4 sum = vec4( 0.0 );
	for( int i = 0; i < 4; ++i )
	{
		c[ i ] = texelFetch( inputTexture, ivec2( min( x + i, last ), y ), 0 );
		sum += c[ i ] * zero;
	}
	return sum;
}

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
	// Four texels a step: llvmpipe pays more for a pass of the loop than for a texel read. The last
	// step of a row reads its last texel again in place of those past it.
	bool covered = false;
	bool clear = false;
	bool dark = false;
	precise vec4 notNumbers = vec4( 0.0 );
	vec4 c[ 4 ];
	if( maskSource == 0 )
	{
		for( int y = t0.y; y <= t1.y; ++y )
		{
			for( int x = t0.x; x <= t1.x; x += 4 )
			{
				notNumbers += readFour( x, y, t1.x, c );
				covered = covered || !all( lessThanEqual( vec4( c[ 0 ].a, c[ 1 ].a, c[ 2 ].a, c[ 3 ].a ), vec4( 0.0 ) ) );
			}
		}
	}
	else
	{
		for( int y = t0.y; y <= t1.y; ++y )
		{
			for( int x = t0.x; x <= t1.x; x += 4 )
			{
				notNumbers += readFour( x, y, t1.x, c );
				for( int i = 0; i < 4; ++i )
				{
					bool isClear = c[ i ] == vec4( 0.0 );
					bool isDark = c[ i ].a == 1.0 && dot( c[ i ].rgb, vec3( 0.299, 0.587, 0.114 ) ) <= lumaQuiet;
					clear = clear || isClear;
					dark = dark || isDark;
					covered = covered || !( isClear || isDark );
				}
			}
		}
	}
	bool nonFinite = any( isnan( notNumbers ) );
	covered = covered || ( clear && dark ) || nonFinite;

	// The displacement field covers the picture (uv 0..1) and is read filtered at clamped points;
	// a filtered read is no longer than its longest texel up to rounding.
	bool moving = false;
	if( stillLimit < 1e29 )
	{
		ivec2 psize = textureSize( physField, 0 );
		vec2 plo = clamp( vec2( tile ) * tileUV, 0.0, 1.0 ) * vec2( psize ) - 0.5;
		vec2 phi = clamp( vec2( tile + 1 ) * tileUV, 0.0, 1.0 ) * vec2( psize ) - 0.5;
		ivec2 p0 = clamp( ivec2( floor( plo ) ) - 1, ivec2( 0 ), psize - 1 );
		ivec2 p1 = clamp( ivec2( floor( phi ) ) + 2, ivec2( 0 ), psize - 1 );
		for( int y = p0.y; y <= p1.y && !moving; ++y )
			for( int x = p0.x; x <= p1.x; ++x )
				moving = moving || !( length( texelFetch( physField, ivec2( x, y ), 0 ).ba ) <= stillLimit );
	}
	fragColor = vec4( covered ? 1.0 : 0.0, moving ? 1.0 : 0.0, nonFinite ? 1.0 : 0.0, 0.0 );
}
