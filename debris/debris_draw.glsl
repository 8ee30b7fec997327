#version 410 core
// Debris draw: the effect layer and the 96 pieces, lit like small objects in the room or glowing,
// in front of or behind the performer by depth, with a soft contact shadow on the floor, composited
// into premultiplied RGBA over the whole output. P space is uv with x times the aspect ratio.
// Each pixel visits only the pieces binned to its tile (debris_bin.glsl); pixels of tiles with no
// piece are left to debris_uncovered.glsl, drawn just before.
uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform sampler2D viewTex;  // per piece, its view values (debris_view.glsl)
uniform usampler2D binTex;  // per 8 x 8 tile, the pieces that may touch it (debris_bin.glsl)
uniform ivec2 binOrigin;    // the output's lower-left pixel in window coordinates
uniform float aspect;
// Each program is built for one material (DebrisLayer defines DEBRIS_SHAPE, DEBRIS_ADDITIVE and
// DEBRIS_QUANT): with these constants only the material's own code is compiled in, where uniforms
// would leave GPUs that run both sides of a branch behind masks evaluating all nine shape bodies,
// the object lighting of glowing pieces and the quantisation for every piece.
#ifdef DEBRIS_SHAPE
const int mShape = DEBRIS_SHAPE;
const float mAdditive = DEBRIS_ADDITIVE;
const float mQuant = DEBRIS_QUANT;
#else
uniform int mShape;
uniform float mAdditive;
uniform float mQuant;
#endif
in vec2 uv;
out vec4 fragColor;

const float PI = 3.14159;
const float TWO_PI = 6.28318;
const vec3 Lk = vec3( -0.4472, 0.6202, 0.6202 );  // key light direction
const int TILE = 8;  // side of the output tiles of debris_bin.glsl
// Rows of the view values (debris_view.glsl).
const int VIEW_REACH = 0;    // centre cp, reach, life
const int VIEW_SHADOW = 1;   // height over the floor, the contact shadow's spread and strength, depth z
const int VIEW_FRAME = 2;    // size, flutter before the perspective, perspective, phase
const int VIEW_TURN = 3;     // cos and sin of the orientation, foreshortening, end of life
const int VIEW_LIGHT = 4;    // key light, back side, highlight, the floor's bounce
const int VIEW_BLUR = 5;     // direction of flight, the share of the blur, blurred or not
const int VIEW_FADE = 6;     // depth on coverage and on colour, life on coverage, variety
const int VIEW_SHAPE_A = 7;  // what the shape takes of the piece alone
const int VIEW_SHAPE_B = 8;

vec3 unpm( vec4 c, vec3 d )
{
	return c.a > 1e-3 ? c.rgb / c.a : d;
}

// atan that is defined at the origin on every GPU.
float satan( float y, float x )
{
	return abs( x ) + abs( y ) < 1e-20 ? 0.0 : atan( y, x );
}

// The piece's tile at local point t (0..1 across the tile).
vec4 atlasAt( int i, vec2 t )
{
	vec2 tile = vec2( float( i % 12 ), float( i / 12 ) );
	return texture( atlasTex, ( tile + t ) / vec2( 12.0, 8.0 ) );
}

// The piece's values that are the same for every pixel (debris_view.glsl), one texel per row.
vec4 viewOf( int i, int row )
{
	return texelFetch( viewTex, ivec2( i, row ), 0 );
}

void main()
{
	vec4 f = texture( fxTex, uv );
	vec2 P = vec2( uv.x * aspect, uv.y );
	vec4 front = vec4( 0.0 );
	vec4 back = vec4( 0.0 );
	float floorShadow = 0.0;
	vec3 glowFront = vec3( 0.0 );
	vec3 glowBack = vec3( 0.0 );
	bool shiny = mShape == 1 || mShape == 3 || mShape == 8;

	// Only the pieces binned to this pixel's tile, in index order: a piece outside the tile's set
	// neither reaches the pixel nor shades it. Most pixels are reached by no piece at all.
	uvec4 binned = texelFetch( binTex, ( ivec2( gl_FragCoord.xy ) - binOrigin ) / TILE, 0 );
	uvec3 candidates = binned.xyz;
	bool more = candidates != uvec3( 0u );
	if( !more )
		discard;  // the uncovered pass has drawn this pixel as this program would

	// Light from the picture around the pixel, read once. It does not depend on the piece, so
	// reading it before the loop gives what reading it at the first piece that reaches the pixel
	// would, and GPUs that run a loop body at least once read it only once.
	vec4 envS = texture( fxTex, uv + vec2( 0.05 / aspect, 0.0 ) ) + texture( fxTex, uv - vec2( 0.05 / aspect, 0.0 ) )
	          + texture( fxTex, uv + vec2( 0.0, 0.05 ) ) + texture( fxTex, uv - vec2( 0.0, 0.05 ) );
	vec3 env = unpm( envS / 4.0, vec3( 0.0 ) ) * min( envS.a / 4.0 + 0.15, 1.0 );
	vec4 floorTexel = texture( fxTex, vec2( uv.x, 0.04 ) );

	// One loop over the three words of the set, lowest index first.
	while( more )
	{
		int i;
		if( candidates.x != 0u )
		{
			i = findLSB( candidates.x );
			candidates.x &= candidates.x - 1u;
		}
		else if( candidates.y != 0u )
		{
			i = 32 + findLSB( candidates.y );
			candidates.y &= candidates.y - 1u;
		}
		else
		{
			i = 64 + findLSB( candidates.z );
			candidates.z &= candidates.z - 1u;
		}
		more = candidates != uvec3( 0u );
		{
			vec4 reach = viewOf( i, VIEW_REACH );
			float life = reach.w;
			if( life <= 0.0 )
				continue;  // a dead slot casts no shadow and is not drawn
			vec2 cp = reach.xy;
			vec4 shadow = viewOf( i, VIEW_SHADOW );
			float z = shadow.w;
			vec2 dp0 = P - cp;

			// 3. Contact shadow, before any other test.
			float hgt = shadow.x;
			if( hgt < 0.2 && uv.y < 0.08 && life >= 0.001 )
			{
				vec2 sp = vec2( P.x - cp.x, 5.0 * ( P.y - 0.03 ) );
				floorShadow = max( floorShadow, exp( -dot( sp, sp ) / shadow.y ) * shadow.z * 0.5 );
			}

			// 4.
			if( length( dp0 ) > reach.z )
				continue;
			vec4 frame = viewOf( i, VIEW_FRAME );
			vec4 turn = viewOf( i, VIEW_TURN );
			vec4 light = viewOf( i, VIEW_LIGHT );
			vec4 fade = viewOf( i, VIEW_FADE );
			float ph = frame.w;

			// 5. End of life and size.
			float endB = turn.w;
			float sz = frame.x;

			// 6. Flutter.
			vec2 dp = dp0 - vec2( frame.y, 0.0 ) * frame.z;

			// 7. Motion blur of one frame of shutter.
			vec4 blur = viewOf( i, VIEW_BLUR );
			if( blur.w > 0.5 )
			{
				vec2 e = blur.xy;
				dp -= e * dot( dp, e ) * blur.z;
			}

			// 8. Quantisation: the piece snaps to a grid of its own size.
			if( mQuant > 0.5 )
			{
				float q = max( sz, 0.004 );
				dp = P - ( floor( cp / q ) + 0.5 ) * q;
			}

			// 9. Orientation and the 3-D flip.
			float fore = turn.z;

			// 10. Local coordinates.
			float ca = turn.x, sa = turn.y;
			vec2 l = vec2( ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y ) / sz;
			vec2 lf = vec2( l.x / fore, l.y );
			vec2 tuv = clamp( lf * 0.5 + 0.5, 0.02, 0.98 );

			// 11. Light.
			float dif = light.x;
			float backside = light.y;

			// 12. Shape.
			float m = 0.0;
			vec4 c = vec4( 0.0 );
			float emissive = 0.0;
			float thick = 0.0;
			if( mShape == 0 )
			{
				// Irregular shard.
				float th = satan( lf.y, lf.x );
				float rr = 0.72 + 0.14 * sin( 3.0 * th + ph ) + 0.08 * sin( 5.0 * th + 1.7 * ph );
				float r = length( lf );
				m = 1.0 - smoothstep( rr - 0.06, rr, r );
				thick = 0.35 * smoothstep( rr - 0.12 - 0.25 * ( 1.0 - fore ), rr - 0.04, r );
				c = atlasAt( i, tuv );
			}
			else if( mShape == 1 )
			{
				// Polygon of 3 to 5 sides with a polished cut edge.
				float nn = viewOf( i, VIEW_SHAPE_A ).x;
				float th = satan( lf.y, lf.x ) + ph;
				float rp = cos( PI / nn ) / cos( mod( th, TWO_PI / nn ) - PI / nn );
				float r = length( lf );
				m = 1.0 - smoothstep( 0.82 * rp - 0.03, 0.82 * rp, r );
				thick = smoothstep( 0.82 * rp - 0.1 - 0.35 * ( 1.0 - fore ), 0.82 * rp - 0.02, r );
				c = atlasAt( i, tuv );
				c.rgb += 0.3 * thick * c.a;
			}
			else if( mShape == 2 )
			{
				// Leaf with a midrib.
				float w = 0.42 * pow( max( 1.0 - lf.y * lf.y, 0.0 ), 0.7 );
				m = abs( lf.y ) <= 1.0 ? 1.0 - smoothstep( w - 0.05, w, abs( lf.x ) ) : 0.0;
				thick = 0.25 * smoothstep( w - 0.1, w - 0.02, abs( lf.x ) );
				c = atlasAt( i, tuv );
				c.rgb *= 0.85 + 0.3 * smoothstep( -0.4, 0.4, lf.x );
				c.rgb += vec3( 0.12, 0.14, 0.05 ) * exp( -90.0 * lf.x * lf.x ) * c.a;
			}
			else if( mShape == 3 )
			{
				// Drop: a small sphere with its own lighting.
				vec4 drop = viewOf( i, VIEW_SHAPE_A );
				vec2 e = blur.xy;
				vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
				q.x /= drop.w;
				m = 1.0 - smoothstep( 0.85, 1.0, length( q ) );
				vec3 body = drop.rgb;
				vec3 nd = vec3( 0.9 * q, sqrt( max( 1.0 - 0.81 * dot( q, q ), 0.0 ) ) );
				float fr = pow( 1.0 - nd.z, 3.0 );
				vec3 col = mix( 1.05 * body + 0.08, env + 0.6 * body + 0.25, fr )
				         + vec3( 1.6 * pow( max( reflect( -Lk, nd ).z, 0.0 ), 50.0 ) );
				c = vec4( col, 0.85 + 0.15 * fr );
				dif = 1.0;
				backside = 1.0;
			}
			else if( mShape == 4 )
			{
				// Gas cloud: three soft lobes rolling around each other.
				vec4 lobes = viewOf( i, VIEW_SHAPE_A );
				vec2 o1 = 0.45 * lobes.xy;
				vec2 o2 = 0.4 * lobes.zw;
				vec2 d1 = l - o1, d2 = l - o2;
				m = 0.32 * ( exp( -2.2 * dot( l, l ) ) + 0.7 * exp( -3.0 * dot( d1, d1 ) ) + 0.6 * exp( -3.5 * dot( d2, d2 ) ) );
				c = vec4( unpm( atlasAt( i, clamp( 0.15 * l + 0.5, 0.02, 0.98 ) ), vec3( 0.5 ) ), 1.0 );
				emissive = mAdditive;
			}
			else if( mShape == 5 )
			{
				// Glowing star.
				vec4 star = viewOf( i, VIEW_SHAPE_A );
				m = ( exp( -14.0 * dot( l, l ) )
				      + 0.5 * ( exp( -22.0 * abs( l.x ) ) * exp( -1.5 * l.y * l.y ) + exp( -22.0 * abs( l.y ) ) * exp( -1.5 * l.x * l.x ) ) )
				    * star.w;
				c = vec4( star.rgb, 1.0 );
				emissive = 1.0;
			}
			else if( mShape == 6 )
			{
				// Spark streak: white, cooling to orange and red.
				vec4 spark = viewOf( i, VIEW_SHAPE_A );
				vec2 e = blur.xy;
				vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
				float len = spark.w;
				float along = clamp( q.x / len, -1.0, 0.3 );
				m = exp( -6.0 * q.y * q.y ) * smoothstep( -1.0, -0.2, along ) * ( 1.0 - smoothstep( 0.0, 0.3, q.x / len ) )
				    * viewOf( i, VIEW_SHAPE_B ).x;
				c = vec4( spark.rgb, 1.0 );
				emissive = 1.0;
			}
			else if( mShape == 7 )
			{
				// Dust disc.
				m = 1.0 - smoothstep( 0.7, 1.0, length( l ) );
				c = vec4( viewOf( i, VIEW_SHAPE_A ).rgb, 1.0 );
			}
			else
			{
				// Flickering square pixel: about 18 % blink out in every 1/15 s step.
				if( viewOf( i, VIEW_SHAPE_A ).x > 0.5 )
					continue;
				vec2 lq = dp / sz;
				float mx = max( abs( lq.x ), abs( lq.y ) );
				m = mx <= 0.7 ? 1.0 : 0.0;
				thick = mx >= 0.55 ? 0.4 : 0.0;
				c = atlasAt( i, clamp( 0.5 * lq + 0.5, 0.02, 0.98 ) );
			}

			// 13. Object lighting: key light, the room's light from the picture, the floor's bounce.
			if( emissive < 0.5 && mShape != 3 )
			{
				vec3 alb = unpm( c, vec3( 0.5 ) );
				float nearFloor = light.w;
				vec3 bounce = unpm( floorTexel, env ) * 0.25 * nearFloor;
				vec3 col = alb * ( 0.34 + 0.8 * dif ) * backside + 0.45 * env * alb + bounce * alb;
				col = mix( col, 0.55 * col, thick );
				if( shiny )
				{
					col += vec3( 0.8 * light.z );
				}
				c = vec4( min( col, vec3( 1.0 ) ) * c.a, c.a );
			}

			// 14. Variety.
			c.rgb *= fade.w;

			// 15.
			if( mShape == 4 )
			{
				m /= viewOf( i, VIEW_SHAPE_B ).x;
			}
			else if( mShape == 5 )
			{
				m += 0.18 / ( 1.0 + 10.0 * dot( l, l ) );
			}

			// 16. End of life: the edges soften into a blur while the piece fades.
			float blob = 0.85 * exp( -1.6 * dot( lf, lf ) );
			m = mix( m, min( m, blob ) + 0.35 * blob, endB ) * ( 1.0 - 0.85 * endB );

			// 17. Depth.
			m *= fade.x;
			if( z > 0.0 )
				c.rgb *= fade.y;
			m *= fade.z;
			if( m <= 0.001 )
				continue;

			// 18-20. In front when flying at the camera; glow apart, then over its side.
			bool inFront = z < -0.05;
			if( emissive > 0.0 )
			{
				if( inFront )
					glowFront += c.rgb * m * emissive;
				else
					glowBack += c.rgb * m * emissive;
				c *= 1.0 - emissive;
			}
			c *= m;
			if( inFront )
				front = c + front * ( 1.0 - c.a );
			else
				back = c + back * ( 1.0 - c.a );
		}
	}

	// The effect picture covers the back pieces and the shadow; front pieces and glow cover it.
	vec4 gB = vec4( glowBack, clamp( max( glowBack.r, max( glowBack.g, glowBack.b ) ), 0.0, 1.0 ) );
	vec4 gF = vec4( glowFront, clamp( max( glowFront.r, max( glowFront.g, glowFront.b ) ), 0.0, 1.0 ) );
	vec4 behind = back + gB * ( 1.0 - back.a );
	behind = behind + vec4( 0.0, 0.0, 0.0, floorShadow ) * ( 1.0 - behind.a );
	vec4 res = f + behind * ( 1.0 - f.a );
	vec4 infront = front + gF * ( 1.0 - front.a );
	vec4 o = infront + res * ( 1.0 - infront.a );
	// Guard: a degenerate piece must not turn the pixel into NaN; the picture shows instead.
	if( any( isnan( o ) ) || any( isinf( o ) ) )
		o = f;
	float alpha = clamp( o.a, 0.0, 1.0 );
	fragColor = vec4( clamp( o.rgb, vec3( 0.0 ), vec3( alpha ) ), alpha );
}
