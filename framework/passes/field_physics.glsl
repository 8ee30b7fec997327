#version 410 core
// Body physics in one pass with two outputs from the same old state: the spring pair (spring
// velocity, and the tracking signal for the next frame's temporal derivative) and the physics
// pair (body velocity, spring displacement). Velocities are in field UV per second: a regularised
// Lucas-Kanade flow of the mask field, kept alive inside the body and spread from neighbours; the
// spring is driven by the body's acceleration.
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform sampler2D flowTex;       // per-texel flow terms with a border texel (field_flow)
uniform sampler2D neighbourTex;  // body velocity and maskField G with a border texel (field_flow)
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;
in vec2 uv;
layout( location = 0 ) out vec4 springOut;
layout( location = 1 ) out vec4 physOut;

void main()
{
	vec2 e = fieldTexel;
	vec4 F = texture( fieldTex, uv );
	vec4 P = texture( physTex, uv );
	vec4 V = texture( physVTex, uv );
	// The flow terms carry one border texel on every side: field texel coordinate X sits at X + 1.
	vec2 size = vec2( textureSize( fieldTex, 0 ) );
	vec2 toFlow = size / ( size + 2.0 );
	vec2 flowOrigin = 1.0 / ( size + 2.0 );

	// Window weights exp( -( i * i + j * j ) / 4 ), by i * i + j * j.
	const float wt[9] = float[9]( 1.0, exp( -0.25 ), exp( -0.5 ), 0.0, exp( -1.0 ), exp( -1.25 ), 0.0, 0.0,
	                              exp( -2.0 ) );
	float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
	for( int j = -2; j <= 2; ++j )
	{
		for( int i = -2; i <= 2; ++i )
		{
			vec2 q = uv + vec2( float( i ), float( j ) ) * 1.5 * e;
			vec3 d = texture( flowTex, q * toFlow + flowOrigin ).xyz;
			float gx = d.x / ( 2.0 * e.x );
			float gy = d.y / ( 2.0 * e.y );
			float t = d.z / dt;
			float w = wt[i * i + j * j];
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

	// Eight neighbours on a circle of 2.5 texels, at angles 2 pi k / 8.
	const float r = 0.70710678118654752;
	const vec2 dirs[8] = vec2[8]( vec2( 1.0, 0.0 ), vec2( r, r ), vec2( 0.0, 1.0 ), vec2( -r, r ), vec2( -1.0, 0.0 ),
	                              vec2( -r, -r ), vec2( 0.0, -1.0 ), vec2( r, -r ) );
	vec2 nsum = vec2( 0.0 );
	float nw = 0.0;
	for( int k = 0; k < 8; ++k )
	{
		vec2 q = uv + dirs[k] * 2.5 * e;
		vec3 n = texture( neighbourTex, q * toFlow + flowOrigin ).xyz;
		float w = 0.3 + n.z;
		nsum += n.xy * w;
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
