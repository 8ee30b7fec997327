#version 410 core
// Reveal field, at the stabilised size: G counts changed pixels in the 3x3 neighbourhood between
// this and the previous stabilised copy (one or two are noise, five or more full motion); R keeps
// a decaying, diffused trail of it.
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;
in vec2 uv;
out vec4 fragColor;

float luma601( vec3 c )
{
	return dot( c, vec3( 0.299, 0.587, 0.114 ) );
}

// The trail is 8-bit: a decay step smaller than one level would be rounded away and the trail
// would never reach 0. Such a step moves one whole level instead (or onto 0 when within one);
// larger steps are exactly what rounding makes of them anyway.
float settle8( float p, float target, float next )
{
	const float q = 1.0 / 255.0;
	if( abs( next - p ) >= q )
		return next;
	return abs( target - p ) <= q ? target : p + sign( target - p ) * q;
}

void main()
{
	float n = 0.0;
	for( int j = -1; j <= 1; ++j )
	{
		for( int i = -1; i <= 1; ++i )
		{
			vec2 q = uv + vec2( float( i ), float( j ) ) * texel;
			vec4 a = texture( curTex, q );
			vec4 b = texture( prevTex, q );
			float d = max( abs( luma601( a.rgb ) - luma601( b.rgb ) ), 0.8 * abs( a.a - b.a ) );
			n += d >= thr ? 1.0 : 0.0;
		}
	}
	float raw = smoothstep( 2.5, 5.0, n ) * warm;
	// The history has the pass's size: its centre texel is read exactly.
	float h = texelFetch( histTex, ivec2( gl_FragCoord.xy ), 0 ).r;
	float hb = 0.5 * h
	         + 0.125 * ( texture( histTex, uv + vec2( 2.0 * texel.x, 0.0 ) ).r
	                   + texture( histTex, uv - vec2( 2.0 * texel.x, 0.0 ) ).r
	                   + texture( histTex, uv + vec2( 0.0, 2.0 * texel.y ) ).r
	                   + texture( histTex, uv - vec2( 0.0, 2.0 * texel.y ) ).r );
	float faded = hb * decay;
	if( faded < h )
		faded = settle8( h, 0.0, faded );
	fragColor = vec4( max( raw, faded ), raw, 0.0, 1.0 );
}
