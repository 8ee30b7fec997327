#version 410 core
// Mask pass: reduces the current input to subject coverage (R) and premultiplied luma (A) at field
// size. Four sub-samples per field texel stand in for a proper down-scale of the input.
// maskMode: 0 input alpha, 1 luma key around lumaKey, 2 full frame.
uniform sampler2D inputTexture;
uniform vec2 maxUV;
// Half a texel inside the picture, so hardware padding beyond it never filters in.
vec2 inputCoord( vec2 p ) { vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) ); return clamp( clamp( p, 0.0, 1.0 ) * maxUV, h, maxUV - h ); }
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;
in vec2 uv;
out vec4 fragColor;

void main()
{
	int mode = int( maskMode + 0.5 );
	vec2 q = fieldTexel * 0.25;
	float m = 0.0;
	float l = 0.0;
	for( int i = 0; i < 4; ++i )
	{
		vec2 o = vec2( ( i & 1 ) == 0 ? -q.x : q.x, i < 2 ? -q.y : q.y );
		vec4 c = texture( inputTexture, inputCoord( uv + o ) );
		vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
		float y = dot( s, vec3( 0.299, 0.587, 0.114 ) );
		float v = 1.0;
		if( mode == 0 )
			v = c.a;
		else if( mode == 1 )
			v = c.a < 1e-4 ? 0.0 : smoothstep( lumaKey - 0.04, lumaKey + 0.04, y );
		m += v;
		l += y * c.a;
	}
	fragColor = vec4( m * 0.25, 0.0, 0.0, l * 0.25 );
}
