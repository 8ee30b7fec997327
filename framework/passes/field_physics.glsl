#version 410 core
// Body physics in one pass with two outputs from the same old state: the spring pair (spring
// velocity, and the tracking signal for the next frame's temporal derivative) and the physics
// pair (body velocity, spring displacement). Velocities are in field UV per second: a regularised
// Lucas-Kanade flow of the mask field, kept alive inside the body and spread from neighbours; the
// spring is driven by the body's acceleration.
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform sampler2D flowTex;  // per-texel signal differences (field_flow)
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;
in vec2 uv;
layout( location = 0 ) out vec4 springOut;
layout( location = 1 ) out vec4 physOut;

float sig( vec2 p )
{
	vec4 f = texture( fieldTex, p );
	return 0.75 * f.g + 0.25 * f.a;
}

// A value the 16-bit float targets can hold; NaN fails every comparison.
bool fits16( vec4 v )
{
	return !any( isnan( v ) ) && all( lessThanEqual( abs( v ), vec4( 65504.0 ) ) );
}

void main()
{
	vec2 e = fieldTexel;
	vec4 F = texture( fieldTex, uv );
	vec4 P = texture( physTex, uv );
	vec4 V = texture( physVTex, uv );
	vec2 size = vec2( textureSize( flowTex, 0 ) );

	float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
	for( int j = -2; j <= 2; ++j )
	{
		for( int i = -2; i <= 2; ++i )
		{
			vec2 q = uv + vec2( float( i ), float( j ) ) * 1.5 * e;
			vec3 d = texture( flowTex, q ).xyz;
			// Where the read at q reaches past the edge texel, clamping makes the difference of
			// the signal's reads differ from the read of the differences: take it directly there.
			vec2 x = q * size - 0.5;
			if( x.x < 0.001 || x.x > size.x - 1.001 )
				d.x = sig( q + vec2( e.x, 0.0 ) ) - sig( q - vec2( e.x, 0.0 ) );
			if( x.y < 0.001 || x.y > size.y - 1.001 )
				d.y = sig( q + vec2( 0.0, e.y ) ) - sig( q - vec2( 0.0, e.y ) );
			float gx = d.x / ( 2.0 * e.x );
			float gy = d.y / ( 2.0 * e.y );
			float t = d.z / dt;
			float w = exp( -float( i * i + j * j ) * 0.25 );
			sxx += gx * gx * w;
			sxy += gx * gy * w;
			syy += gy * gy * w;
			sxt += gx * t * w;
			syt += gy * t * w;
		}
	}
	float tr = sxx + syy;
	float lambda = 0.02 * tr + 0.001;
	float det = ( sxx + lambda ) * ( syy + lambda ) - sxy * sxy;
	vec2 vn = -vec2( ( syy + lambda ) * sxt - sxy * syt, ( sxx + lambda ) * syt - sxy * sxt ) / max( det, 1e-6 );
	vn = clamp( vn, -4.0, 4.0 );
	vn *= smoothstep( 0.03, 0.09, length( vn ) );
	float wc = smoothstep( 20.0, 200.0, tr ) * warm;

	vec2 nsum = vec2( 0.0 );
	float nw = 0.0;
	for( int k = 0; k < 8; ++k )
	{
		float a = 6.28318530718 * float( k ) / 8.0;
		vec2 q = uv + vec2( cos( a ), sin( a ) ) * 2.5 * e;
		float w = 0.3 + texture( fieldTex, q ).g;
		nsum += texture( physTex, q ).rg * w;
		nw += w;
	}
	vec2 nbr = nsum / nw;

	float inside = smoothstep( 0.3, 0.7, F.g );
	float keep = exp( -dt * mix( 4.0, 1.5, inside ) );
	vec2 vel = mix( mix( nbr, P.rg, 0.35 ) * keep, vn, 0.6 * wc ) * warm;
	vec2 acc = clamp( ( vel - P.rg ) / dt, -6.0, 6.0 );

	const float stiffness = 101.0;
	float damping = 2.0 * 0.35 * sqrt( stiffness );
	vec2 sv = V.rg + ( -stiffness * P.ba - damping * V.rg - 3.0 * acc * inertia ) * dt;
	vec2 D = clamp( P.ba + sv * dt, -0.08, 0.08 );

	// A state the targets cannot hold would be fed back for good: the texel restarts as after an
	// allocation, at rest.
	if( !fits16( vec4( sv, vel ) ) || !fits16( vec4( D, 0.0, 0.0 ) ) )
	{
		sv = vec2( 0.0 );
		vel = vec2( 0.0 );
		D = vec2( 0.0 );
	}
	springOut = vec4( sv * warm, F.g, F.a );
	physOut = vec4( vel, D * warm );
}
