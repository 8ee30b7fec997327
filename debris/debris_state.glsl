#version 410 core
// Debris state update: one fragment per piece (x = piece index 0..95). All four passes run this
// same update on the same old state; `stage` picks the quarter written (0 s0, 1 s1, 2 s2, 3 s3).
// Positions are UV of the effect layer (y up), velocities UV/s, times s, sizes frame heights.
uniform sampler2D fxTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D motionTex;
uniform sampler2D s3Tex;
uniform float useMotion;
uniform float mCollide;
uniform float mFloor;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;
uniform float mG;
uniform float mTau;
uniform float mInherit;
uniform float mPop;
uniform float mSpin;
uniform float mLife;
uniform float mSizeMin;
uniform float mSizeMax;
uniform float mSpawn;
uniform float mDrip;
uniform float mTurb;
uniform float mSizeBy;
uniform float mRest;
uniform float mFric;
in vec2 uv;
out vec4 fragColor;

// Products reach about 4e4, so a fused multiply-add or a folded constant would change the
// numbers drawn: `precise` keeps the evaluation exactly as written.
float h21( vec2 p )
{
	precise vec2 q = fract( p * vec2( 123.34, 456.21 ) );
	q += dot( q, q + 45.32 );
	precise float r = q.x * q.y;
	return fract( r );
}

// Gradient of the mask field's large blur by central differences 0.004 UV apart.
vec2 outlineGradient( vec2 p )
{
	const float h = 0.004;
	float gx = texture( fieldTex, p + vec2( h, 0.0 ) ).b - texture( fieldTex, p - vec2( h, 0.0 ) ).b;
	float gy = texture( fieldTex, p + vec2( 0.0, h ) ).b - texture( fieldTex, p - vec2( 0.0, h ) ).b;
	return vec2( gx, gy ) / ( 2.0 * h );
}

bool finite4( vec4 v )
{
	return !any( isnan( v ) ) && !any( isinf( v ) );
}

void main()
{
	int i = int( gl_FragCoord.x );
	float fi = float( i );
	vec4 S0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
	vec4 S1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
	vec4 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
	vec4 S3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );

	vec2 pos = S0.xy;
	vec2 vel = S0.zw;
	float life = S1.x;
	float grav = S1.y;
	float angle = S1.z;
	float spin = S1.w;
	float size = S2.x;
	float phase = S2.y;
	float spawned = 0.0;
	float lifeS = S2.w > 0.1 ? S2.w : 1.0;
	float z = S3.x;
	float zVel = S3.y;
	float tilt = S3.z;
	float tiltVel = S3.w;
	vec2 toUV = vec2( 1.0 / aspect, 1.0 );

	if( life > 0.0 )
	{
		// 1. Drag and gravity, solved exactly: a bigger piece is heavier for its area.
		float sizeMid = ( mSizeMin + mSizeMax ) * 0.5;
		float tau = mTau * clamp( size / max( sizeMid, 1e-4 ), 0.35, 2.8 );
		float k = exp( -dt / tau );
		vec2 gv = vec2( 0.0, -grav * tau );
		vec2 u = vel;
		vel = gv + ( u - gv ) * k;
		pos += gv * dt + ( u - gv ) * tau * ( 1.0 - k );

		// 2. Turbulence.
		vel += ( vec2( h21( vec2( fi, seed ) ), h21( vec2( seed, fi + 5.0 ) ) ) - 0.5 ) * mTurb * toUV * sqrt( dt ) * 4.0;

		// 3.
		float age = ( 1.0 - life ) * mLife;

		// 4. Collision with the moving body, for pieces at the body's depth.
		if( mCollide > 0.0 && age > 0.08 && abs( z ) < 0.28 )
		{
			vec4 F = texture( fieldTex, pos );
			if( F.r > 0.5 )
			{
				vec2 grad = outlineGradient( pos );
				vec2 g = vec2( grad.x / aspect, grad.y );
				if( length( g ) > 1e-6 )
				{
					vec2 n = -g / length( g );
					vec2 toAsp = vec2( aspect, 1.0 );
					vec2 vP = vel * toAsp;
					vec2 bP = texture( physTex, pos ).rg * 1.6 * toAsp;
					vec2 vr = vP - bP;
					float vn = dot( vr, n );
					if( vn < 0.0 )
					{
						vec2 vt = vr - vn * n;
						float r = mRest * mCollide;
						float fr = mFric * mCollide;
						vr = -r * vn * n + vt * ( 1.0 - fr );
						spin += ( vt.x * n.y - vt.y * n.x ) * 40.0 * fr;
						tiltVel += abs( vn ) * 6.0 * fr;
						vel = ( bP + vr ) / toAsp;
					}
					float pen = max( ( F.g - 0.5 ) * 0.03, 0.0 ) + 0.004;
					pos += vec2( n.x / aspect, n.y ) * pen * mCollide;
				}
			}
		}

		// 5. Floor: bounce, settle, slide to rest and lie flat.
		if( mFloor > 0.5 && mCollide > 0.0 && grav > 0.05 )
		{
			float fy = 0.03 + size * 0.5;
			if( pos.y < fy )
			{
				pos.y = fy;
				if( vel.y < 0.0 )
				{
					vel.y = -vel.y * mRest;
					if( vel.y < 0.06 )
						vel.y = 0.0;
					vel.x *= 1.0 - 0.7 * mFric;
					spin *= 0.4;
					tiltVel *= 0.3;
				}
				vel.x *= exp( -dt * 6.0 * mFric );
				float lieFlat = 3.14159 * floor( tilt / 3.14159 + 0.5 );
				tilt += ( lieFlat - tilt ) * 0.25;
			}
		}

		// 6. The frame sides as walls.
		if( mCollide > 0.0 )
		{
			if( pos.x < 0.0 && vel.x < 0.0 )
			{
				pos.x = 0.0;
				vel.x = -vel.x * mRest;
			}
			if( pos.x > 1.0 && vel.x > 0.0 )
			{
				pos.x = 1.0;
				vel.x = -vel.x * mRest;
			}
		}

		// 7. Depth.
		zVel *= k;
		z = clamp( z + zVel * dt, -1.1, 3.0 );

		// 8. Rotation.
		angle += spin * dt;
		spin *= exp( -dt / 1.5 );
		tilt += tiltVel * dt;
		tiltVel *= exp( -dt / 2.0 );

		// 9. Ageing: mLife times the piece's own factor, in seconds.
		life -= dt / ( mLife * lifeS );

		// 10. Leaving the frame.
		if( pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35 )
			life = 0.0;
	}
	else if( h21( vec2( fi, seed ) ) < min( amount * 0.6 * mSpawn, 0.95 ) )
	{
		// 11-13. A dead slot looks for opaque, moving picture on the subject's soft outline.
		vec2 toAsp = vec2( aspect, 1.0 );
		bool dripAllowed = h21( vec2( fi + 3.0, 2.3 * seed ) ) <= 0.25;
		for( int k = 0; k < 24; ++k )
		{
			float fk = float( k );
			precise vec2 ca = vec2( 1.37 * fi + fk, 1.1 * seed );
			precise vec2 cb = vec2( 2.11 * fk + fi, 1.7 * seed + 3.0 );
			vec2 c = vec2( h21( ca ), h21( cb ) );
			vec2 bv = texture( physTex, c ).rg * 1.6;
			float spd = length( bv * toAsp );
			float edge = 1.0 - abs( texture( fieldTex, c ).b - 0.5 ) * 2.0;
			float mot = useMotion > 0.5 ? texture( motionTex, c ).r : 1.0;
			if( edge < 0.35 || mot < 0.3 || texture( fxTex, c ).a < 0.6 )
				continue;
			vec2 grad = outlineGradient( c );
			vec2 nout = length( grad ) > 1e-5 ? -grad / length( grad ) : vec2( 0.0 );
			bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
			if( spd < 0.15 && !drip )
				continue;
			if( drip && !dripAllowed )
				continue;

			vec4 hh = vec4( h21( vec2( fi, seed + 7.0 ) ), h21( vec2( fi + 9.0, seed ) ), h21( vec2( seed, 3.0 * fi ) ),
			                h21( vec2( 0.7 * seed, fi + 11.0 ) ) );
			float strong = smoothstep( 0.15, 1.2, spd );
			pos = c;
			z = 0.0;
			angle = 0.0;
			tilt = 0.0;
			life = 1.0;
			vec2 carried = bv * mInherit * inertia;
			if( drip )
			{
				vel = vec2( 0.0, -0.05 );
				zVel = 0.0;
			}
			else
			{
				vel = carried + nout * mPop * ( 0.6 + 0.8 * hh.z ) * ( 0.5 + strong ) * toUV * inertia
				    + ( hh.xy - 0.5 ) * vec2( 0.14 / aspect, 0.14 ) * ( 0.5 + strong );
				zVel = ( hh.w - 0.5 ) * 2.0 * ( 1.8 * mPop + 0.15 ) * ( 0.4 + strong ) * inertia;
			}
			grav = ( mG >= 0.0 && mG < 0.5 ) ? 0.02 + 0.12 * hh.x : mG * ( 0.8 + 0.4 * hh.x );
			spin = ( hh.y - 0.5 ) * 2.0 * mSpin * ( 0.5 + strong );
			tiltVel = ( hh.z - 0.5 ) * 2.0 * ( 1.2 * mSpin + 0.4 ) * ( 0.4 + strong );

			// Size: a violent move shifts it towards one end of the range, then a wide
			// log-normal spread gives tiny bits and a few big chunks.
			float sMid = ( mSizeMin + mSizeMax ) * 0.5;
			float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
			size = mix( sMid, target, strong * abs( mSizeBy ) ) * ( 0.65 + 0.7 * hh.z );
			size *= exp( ( hh.w - 0.5 ) * 1.9 );
			size = clamp( size, 0.4 * mSizeMin, 2.0 * mSizeMax );

			// Light pieces are flung harder, heavy ones lag behind the body.
			float massK = clamp( size / max( sMid, 1e-4 ), 0.4, 2.5 );
			if( !drip )
				vel = ( vel - carried ) / sqrt( massK ) + carried * ( 0.7 + 0.6 * fract( 5.3 * hh.y ) );

			lifeS = 0.6 + 0.8 * fract( 7.31 * hh.x + hh.w );
			phase = 97.0 * hh.x;
			spawned = 1.0;
			break;
		}
	}

	vec4 o0 = vec4( pos, vel );
	vec4 o1 = vec4( max( life, 0.0 ), grav, angle, spin );
	vec4 o2 = vec4( size, phase, spawned, lifeS );
	vec4 o3 = vec4( z, zVel, tilt, tiltVel );
	// A value that is not finite must never stay in the state: such a piece becomes a dead slot.
	// Every pass sees the same numbers, so all four quarters agree.
	if( !( finite4( o0 ) && finite4( o1 ) && finite4( o2 ) && finite4( o3 ) ) )
	{
		o0 = vec4( 0.0 );
		o1 = vec4( 0.0 );
		o2 = vec4( 0.0, 0.0, 0.0, 1.0 );
		o3 = vec4( 0.0 );
	}
	int st = int( stage + 0.5 );
	fragColor = st == 0 ? o0 : ( st == 1 ? o1 : ( st == 2 ? o2 : o3 ) );
}
