#version 410 core
// Debris view values: what each piece looks like from the camera this frame, the same for every
// pixel, worked out once per piece instead of once per pixel the piece may touch. One column per
// piece, one row per group of four values (the VIEW_* rows below, read by debris_bin.glsl and
// debris_draw.glsl). Each value is computed exactly as the draw computed it for its pixels, so the
// draw's numbers do not change. The visible radius of debris_reach.glsl is placed after the
// #version line.
uniform sampler2D atlasTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform float mLife;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
uniform int mShape;
out vec4 fragColor;

const vec3 Lk = vec3( -0.4472, 0.6202, 0.6202 );  // key light direction

// Products reach about 4e4, so a fused multiply-add or a folded constant would change the numbers
// drawn: `precise` keeps the evaluation exactly as written.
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

// The piece's atlas tile at its centre, at the base level as the draw reads it.
vec4 atlasCentre( int i )
{
	vec2 tile = vec2( float( i % 12 ), float( i / 12 ) );
	return textureLod( atlasTex, ( tile + vec2( 0.5 ) ) / vec2( 12.0, 8.0 ), 0.0 );
}

void main()
{
	int i = int( gl_FragCoord.x );
	int row = int( gl_FragCoord.y );
	int shape = clamp( mShape, 0, 8 );
	vec2 ctr = vec2( aspect * 0.5, 0.5 );
	vec4 s0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
	vec4 s1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
	vec4 s2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
	vec4 s3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );
	float life = s1.x;
	float z = s3.x;
	float size = s2.x;
	float ph = s2.y;

	// 1. Perspective: nearer is bigger. The camera stands 2 frame heights from the performer.
	float persp = 2.0 / max( 2.0 + z, 0.35 );
	vec2 cp = ctr + ( vec2( s0.x * aspect, s0.y ) - ctr ) * persp;
	vec2 vP = vec2( s0.z * aspect, s0.w ) * persp;
	float spd = length( vP );
	float sz0 = size * persp;

	// 2. Reach, no farther than the piece can show.
	float ext = sz0 * ( 1.0 + 8.0 * mStretch * spd ) * ( 1.0 + mExpand ) * 1.7 + 0.2 * mFlutA + 1.5 * spd * lastDt;
	ext = min( ext, visibleRadius( shape, life, sz0, spd, persp, lastDt, mExpand, mStretch, mQuant, mFlutA, mFlutW ) );

	// 3. Contact shadow.
	float hgt = s0.y - 0.03;

	// 5. Age, end of life and size.
	float age = ( 1.0 - life ) * mLife;
	float endB = 1.0 - smoothstep( 0.0, 0.5, life );
	float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );

	// 6. Flutter, before the perspective.
	float flut = mFlutA / max( mFlutW, 1e-3 ) * sin( mFlutW * age + ph );

	// 7. Motion blur: the direction of flight and how much of the distance along it goes.
	float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );
	bool blurred = spd > 1e-4 && shape != 3 && shape != 6;
	vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, shape == 6 ? 1.0 : -1.0 );

	// 9. Orientation and the 3-D flip.
	float a = s1.z + ( mFlutW > 0.0 ? 0.7 * sin( mFlutW * age + 1.3 * ph ) : 0.0 );
	float t = s3.z + ( mFlutW > 0.0 ? 0.9 * sin( 0.7 * mFlutW * age + ph ) : 0.0 );
	float ct = cos( t );
	float fore = max( abs( ct ), shape == 2 ? 0.38 : 0.2 );
	float ca = cos( a ), sa = sin( a );

	// 11. Light, and the polished highlight of shiny shapes. Each in a branch of its own: the key
	// light of a shape with no highlight is then compiled as the draw of that shape compiled it.
	float dif;
	float highlight = 0.0;
	if( shape == 1 || shape == 3 || shape == 8 )
	{
		vec3 n = normalize( vec3( ca * sin( t ), sa * sin( t ), ct ) );
		dif = abs( dot( n, Lk ) );
		highlight = pow( max( reflect( -Lk, n ).z, 0.0 ), 40.0 );
	}
	else
	{
		vec3 n = normalize( vec3( ca * sin( t ), sa * sin( t ), ct ) );
		dif = abs( dot( n, Lk ) );
	}
	float backside = ct < 0.0 ? 0.62 : 1.0;
	float nearFloor = exp( -10.0 * max( s0.y - 0.03, 0.0 ) );

	// 17. Depth and the fade of life.
	float depthM = 1.0 - 0.35 * clamp( 0.35 * abs( z ), 0.0, 0.6 );
	float depthC = z > 0.0 ? 1.0 - clamp( 0.18 * z, 0.0, 0.45 ) : 1.0;
	float lifeF = smoothstep( 0.0, 0.3, life ) / ( 1.0 + 0.3 * blurLen );

	// 12. What the shape needs of the piece alone.
	vec4 shapeA = vec4( 0.0 );
	vec4 shapeB = vec4( 0.0 );
	if( shape == 1 )
		shapeA.x = 3.0 + floor( 3.0 * fract( 0.37 * ph ) );
	else if( shape == 3 )
		shapeA = vec4( unpm( atlasCentre( i ), vec3( 0.6 ) ), 1.0 + 8.0 * mStretch * spd + blurLen );
	else if( shape == 4 )
	{
		float rot = age * ( 0.6 + 0.4 * fract( ph ) );
		shapeA = vec4( cos( ph + rot ), sin( ph + rot ), cos( 1.7 * ph - rot ), sin( 1.7 * ph - rot ) );
		float grow = 1.0 + mExpand * ( 1.0 - life );
		shapeB.x = grow * grow;
	}
	else if( shape == 5 )
	{
		float tw = 0.55 + 0.45 * sin( ptime * ( 14.0 + 10.0 * fract( ph ) ) + 5.0 * ph );
		shapeA = vec4( 1.6 * mix( unpm( atlasCentre( i ), vec3( 1.0 ) ), vec3( 1.0 ), 0.35 ), mix( 1.0, tw, mTwinkle ) );
	}
	else if( shape == 6 )
	{
		float cool = smoothstep( 0.0, 1.0, age / max( mLife, 1e-3 ) );
		vec3 hot = 1.8 * mix( unpm( atlasCentre( i ), vec3( 1.0, 0.7, 0.3 ) ), vec3( 1.0, 0.95, 0.8 ), 0.4 );
		shapeA = vec4( mix( hot, vec3( 1.0, 0.35, 0.08 ), 0.6 * cool ), 1.0 + 14.0 * mStretch * spd + blurLen );
		shapeB.x = mix( 1.0, 0.7 + 0.3 * sin( 30.0 * ptime + 7.0 * ph ), mTwinkle );
	}
	else if( shape == 7 )
		shapeA.rgb = unpm( atlasCentre( i ), vec3( 0.7 ) ) * ( 0.8 + 0.4 * h21( vec2( float( i ), 3.0 ) ) );
	else if( shape == 8 )
		shapeA.x = h21( vec2( float( i ), floor( 15.0 * ptime ) ) ) < 0.18 ? 1.0 : 0.0;  // blinked out

	vec4 rows[9] = vec4[9]( vec4( cp, ext, life ),                             // VIEW_REACH
	                        vec4( hgt, max( 2.0 * sz0 * sz0, 1e-6 ), exp( -12.0 * max( hgt, 0.0 ) ), z ),  // VIEW_SHADOW
	                        vec4( sz, flut, persp, ph ),                       // VIEW_FRAME
	                        vec4( ca, sa, fore, endB ),                        // VIEW_TURN
	                        vec4( dif, backside, highlight, nearFloor ),            // VIEW_LIGHT
	                        vec4( e, blurred ? 1.0 - 1.0 / ( 1.0 + blurLen ) : 0.0, blurred ? 1.0 : 0.0 ),  // VIEW_BLUR
	                        vec4( depthM, depthC, lifeF, 0.72 + 0.56 * fract( 3.17 * ph ) ),  // VIEW_FADE
	                        shapeA,                                            // VIEW_SHAPE_A
	                        shapeB );                                          // VIEW_SHAPE_B
	fragColor = rows[clamp( row, 0, 8 )];
}
