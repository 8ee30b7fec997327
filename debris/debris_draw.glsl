#version 410 core
// Debris draw: the effect layer and the 96 pieces, lit like small objects in the room or glowing,
// in front of or behind the performer by depth, with a soft contact shadow on the floor, composited
// into premultiplied RGBA over the whole output. P space is uv with x times the aspect ratio.
// Each pixel visits only the pieces binned to its tile (debris_bin.glsl); pixels of tiles with no
// piece are left to debris_uncovered.glsl, drawn just before.
uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform usampler2D binTex;  // per 8 x 8 tile, the pieces that may touch it (debris_bin.glsl)
uniform ivec2 binOrigin;    // the output's lower-left pixel in window coordinates
uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform float mLife;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
// Each program is built for one shape (DebrisLayer defines DEBRIS_SHAPE): with the shape a
// constant only its own body is compiled in, where a uniform would leave GPUs that run both sides
// of a branch behind masks evaluating all nine bodies for every piece.
#ifdef DEBRIS_SHAPE
const int mShape = DEBRIS_SHAPE;
#else
uniform int mShape;
#endif
in vec2 uv;
out vec4 fragColor;

const float PI = 3.14159;
const float TWO_PI = 6.28318;
const vec3 Lk = vec3( -0.4472, 0.6202, 0.6202 );  // key light direction
const int TILE = 8;  // side of the output tiles of debris_bin.glsl

// Products reach about 4e4, so a fused multiply-add or a folded constant would change the
// numbers drawn: `precise` keeps the evaluation exactly as written.
float h21( vec2 p )
{
	precise vec2 q = fract( p * vec2( 123.34, 456.21 ) );
	q += dot( q, q + 45.32 );
	precise float r = q.x * q.y;
	return fract( r );
}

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

// What a piece looks like from the camera, the same for every pixel.
struct View
{
	vec4 s0;
	float life;
	float z;
	float persp;
	vec2 cp;
	vec2 vP;
	float spd;
	float sz0;
	float ext;
};

View viewOf( int i )
{
	View v;
	vec2 ctr = vec2( aspect * 0.5, 0.5 );
	v.s0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
	v.life = texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x;
	v.z = texelFetch( s3Tex, ivec2( i, 0 ), 0 ).x;
	float size = texelFetch( s2Tex, ivec2( i, 0 ), 0 ).x;

	// 1. Perspective: nearer is bigger.
	v.persp = 2.0 / max( 2.0 + v.z, 0.35 );
	v.cp = ctr + ( vec2( v.s0.x * aspect, v.s0.y ) - ctr ) * v.persp;
	v.vP = vec2( v.s0.z * aspect, v.s0.w ) * v.persp;
	v.spd = length( v.vP );
	v.sz0 = size * v.persp;

	// 2. Reach, no farther than the piece can show (debris_reach.glsl): past it the piece would be
	// drawn and then cut for its coverage below 0.001.
	v.ext = v.sz0 * ( 1.0 + 8.0 * mStretch * v.spd ) * ( 1.0 + mExpand ) * 1.7 + 0.2 * mFlutA + 1.5 * v.spd * lastDt;
	v.ext = min( v.ext, visibleRadius( mShape, v.life, v.sz0, v.spd, v.persp, lastDt, mExpand, mStretch, mQuant,
	                                   mFlutA, mFlutW ) );
	return v;
}

void main()
{
	vec4 f = texture( fxTex, uv );
	vec2 P = vec2( uv.x * aspect, uv.y );
	// The camera stands 2 frame heights from the performer: persp = 2 / (2 + z).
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
			vec4 s1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
			if( s1.x <= 0.0 )
				continue;  // a dead slot casts no shadow and is not drawn
			View v = viewOf( i );
			vec4 s0 = v.s0;
			float life = v.life;
			float z = v.z;
			float persp = v.persp;
			vec2 cp = v.cp;
			vec2 vP = v.vP;
			float spd = v.spd;
			float sz0 = v.sz0;
			vec2 dp0 = P - cp;

			// 3. Contact shadow, before any other test.
			float hgt = s0.y - 0.03;
			if( hgt < 0.2 && uv.y < 0.08 && life >= 0.001 )
			{
				vec2 sp = vec2( P.x - cp.x, 5.0 * ( P.y - 0.03 ) );
				floorShadow = max( floorShadow, exp( -dot( sp, sp ) / max( 2.0 * sz0 * sz0, 1e-6 ) ) * exp( -12.0 * max( hgt, 0.0 ) ) * 0.5 );
			}

			// 4.
			if( length( dp0 ) > v.ext || life <= 0.0 )
				continue;
			vec4 s2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
			vec4 s3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );
			float ph = s2.y;

			// 5. Age, end of life and size.
			float age = ( 1.0 - life ) * mLife;
			float endB = 1.0 - smoothstep( 0.0, 0.5, life );
			float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );

			// 6. Flutter.
			vec2 dp = dp0 - vec2( mFlutA / max( mFlutW, 1e-3 ) * sin( mFlutW * age + ph ), 0.0 ) * persp;

			// 7. Motion blur of one frame of shutter.
			float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );
			if( spd > 1e-4 && mShape != 3 && mShape != 6 )
			{
				vec2 e = vP / spd;
				dp -= e * dot( dp, e ) * ( 1.0 - 1.0 / ( 1.0 + blurLen ) );
			}

			// 8. Quantisation: the piece snaps to a grid of its own size.
			if( mQuant > 0.5 )
			{
				float q = max( sz, 0.004 );
				dp = P - ( floor( cp / q ) + 0.5 ) * q;
			}

			// 9. Orientation and the 3-D flip.
			float a = s1.z + ( mFlutW > 0.0 ? 0.7 * sin( mFlutW * age + 1.3 * ph ) : 0.0 );
			float t = s3.z + ( mFlutW > 0.0 ? 0.9 * sin( 0.7 * mFlutW * age + ph ) : 0.0 );
			float ct = cos( t );
			float fore = max( abs( ct ), mShape == 2 ? 0.38 : 0.2 );

			// 10. Local coordinates.
			float ca = cos( a ), sa = sin( a );
			vec2 l = vec2( ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y ) / sz;
			vec2 lf = vec2( l.x / fore, l.y );
			vec2 tuv = clamp( lf * 0.5 + 0.5, 0.02, 0.98 );

			// 11. Light.
			vec3 n = normalize( vec3( ca * sin( t ), sa * sin( t ), ct ) );
			float dif = abs( dot( n, Lk ) );
			float backside = ct < 0.0 ? 0.62 : 1.0;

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
				float nn = 3.0 + floor( 3.0 * fract( 0.37 * ph ) );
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
				vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, -1.0 );
				vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
				q.x /= 1.0 + 8.0 * mStretch * spd + blurLen;
				m = 1.0 - smoothstep( 0.85, 1.0, length( q ) );
				vec3 body = unpm( atlasAt( i, vec2( 0.5 ) ), vec3( 0.6 ) );
				vec3 nd = vec3( 0.9 * q, sqrt( max( 1.0 - 0.81 * dot( q, q ), 0.0 ) ) );
				float fr = pow( 1.0 - nd.z, 3.0 );
				vec3 col = mix( 1.05 * body + 0.08, env + 0.6 * body + 0.25, fr )
				         + vec3( 1.6 * pow( max( reflect( -Lk, nd ).z, 0.0 ), 50.0 ) );
				c = vec4( col, 0.85 + 0.15 * fr );
				n = nd;
				dif = 1.0;
				backside = 1.0;
			}
			else if( mShape == 4 )
			{
				// Gas cloud: three soft lobes rolling around each other.
				float rot = age * ( 0.6 + 0.4 * fract( ph ) );
				vec2 o1 = 0.45 * vec2( cos( ph + rot ), sin( ph + rot ) );
				vec2 o2 = 0.4 * vec2( cos( 1.7 * ph - rot ), sin( 1.7 * ph - rot ) );
				vec2 d1 = l - o1, d2 = l - o2;
				m = 0.32 * ( exp( -2.2 * dot( l, l ) ) + 0.7 * exp( -3.0 * dot( d1, d1 ) ) + 0.6 * exp( -3.5 * dot( d2, d2 ) ) );
				c = vec4( unpm( atlasAt( i, clamp( 0.15 * l + 0.5, 0.02, 0.98 ) ), vec3( 0.5 ) ), 1.0 );
				emissive = mAdditive;
			}
			else if( mShape == 5 )
			{
				// Glowing star.
				float tw = 0.55 + 0.45 * sin( ptime * ( 14.0 + 10.0 * fract( ph ) ) + 5.0 * ph );
				m = ( exp( -14.0 * dot( l, l ) )
				      + 0.5 * ( exp( -22.0 * abs( l.x ) ) * exp( -1.5 * l.y * l.y ) + exp( -22.0 * abs( l.y ) ) * exp( -1.5 * l.x * l.x ) ) )
				    * mix( 1.0, tw, mTwinkle );
				c = vec4( 1.6 * mix( unpm( atlasAt( i, vec2( 0.5 ) ), vec3( 1.0 ) ), vec3( 1.0 ), 0.35 ), 1.0 );
				emissive = 1.0;
			}
			else if( mShape == 6 )
			{
				// Spark streak: white, cooling to orange and red.
				vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, 1.0 );
				vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
				float len = 1.0 + 14.0 * mStretch * spd + blurLen;
				float along = clamp( q.x / len, -1.0, 0.3 );
				m = exp( -6.0 * q.y * q.y ) * smoothstep( -1.0, -0.2, along ) * ( 1.0 - smoothstep( 0.0, 0.3, q.x / len ) )
				    * mix( 1.0, 0.7 + 0.3 * sin( 30.0 * ptime + 7.0 * ph ), mTwinkle );
				float cool = smoothstep( 0.0, 1.0, age / max( mLife, 1e-3 ) );
				vec3 hot = 1.8 * mix( unpm( atlasAt( i, vec2( 0.5 ) ), vec3( 1.0, 0.7, 0.3 ) ), vec3( 1.0, 0.95, 0.8 ), 0.4 );
				c = vec4( mix( hot, vec3( 1.0, 0.35, 0.08 ), 0.6 * cool ), 1.0 );
				emissive = 1.0;
			}
			else if( mShape == 7 )
			{
				// Dust disc.
				m = 1.0 - smoothstep( 0.7, 1.0, length( l ) );
				c = vec4( unpm( atlasAt( i, vec2( 0.5 ) ), vec3( 0.7 ) ) * ( 0.8 + 0.4 * h21( vec2( float( i ), 3.0 ) ) ), 1.0 );
			}
			else
			{
				// Flickering square pixel: about 18 % blink out in every 1/15 s step.
				if( h21( vec2( float( i ), floor( 15.0 * ptime ) ) ) < 0.18 )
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
				float nearFloor = exp( -10.0 * max( s0.y - 0.03, 0.0 ) );
				vec3 bounce = unpm( floorTexel, env ) * 0.25 * nearFloor;
				vec3 col = alb * ( 0.34 + 0.8 * dif ) * backside + 0.45 * env * alb + bounce * alb;
				col = mix( col, 0.55 * col, thick );
				if( shiny )
				{
					vec3 R = reflect( -Lk, n );
					col += vec3( 0.8 * pow( max( R.z, 0.0 ), 40.0 ) );
				}
				c = vec4( min( col, vec3( 1.0 ) ) * c.a, c.a );
			}

			// 14. Variety.
			c.rgb *= 0.72 + 0.56 * fract( 3.17 * ph );

			// 15.
			if( mShape == 4 )
			{
				float grow = 1.0 + mExpand * ( 1.0 - life );
				m /= grow * grow;
			}
			else if( mShape == 5 )
			{
				m += 0.18 / ( 1.0 + 10.0 * dot( l, l ) );
			}

			// 16. End of life: the edges soften into a blur while the piece fades.
			float blob = 0.85 * exp( -1.6 * dot( lf, lf ) );
			m = mix( m, min( m, blob ) + 0.35 * blob, endB ) * ( 1.0 - 0.85 * endB );

			// 17. Depth.
			m *= 1.0 - 0.35 * clamp( 0.35 * abs( z ), 0.0, 0.6 );
			if( z > 0.0 )
				c.rgb *= 1.0 - clamp( 0.18 * z, 0.0, 0.45 );
			m *= smoothstep( 0.0, 0.3, life ) / ( 1.0 + 0.3 * blurLen );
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
