#version 410 core
// Inertia low-pass at field size: the spring displacement averaged over a small golden-angle disc
// (9 taps, centre weighted 2), round on screen through aspYX. The main program uses it instead of
// taking the same 9 taps per output pixel when the output is very large.
uniform sampler2D physTex;
uniform float aspYX;
in vec2 uv;
out vec4 fragColor;

void main()
{
	vec2 sum = 2.0 * texture( physTex, clamp( uv, 0.0, 1.0 ) ).ba;
	for( int k = 1; k <= 8; ++k )
	{
		float a = 2.39996 * float( k );
		float r = 0.04 * sqrt( float( k ) / 8.0 );
		vec2 o = vec2( cos( a ) * r * aspYX, sin( a ) * r );
		sum += texture( physTex, clamp( uv + o, 0.0, 1.0 ) ).ba;
	}
	fragColor = vec4( sum / 10.0, 0.0, 1.0 );
}
