#version 410 core
// Mask pass: reduces the current input to subject coverage (R) and premultiplied luma (A) at field
// size. Four sub-samples per field texel stand in for a proper down-scale of the input.
// maskMode: 0 input alpha, 1 luma key around lumaKey, 2 full frame.
// Compiled with FX_WITH_MOTION, the same pass also writes the motion field (second output): it
// reads the input at the same four points, so both fields share those reads. The motion texel is
// motion_texel's, as in the motion pass.
uniform sampler2D inputTexture;
uniform vec2 maxUV;
// Half a texel inside the picture, so hardware padding beyond it never filters in.
vec2 inputCoord( vec2 p ) { vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) ); return clamp( clamp( p, 0.0, 1.0 ) * maxUV, h, maxUV - h ); }
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;
in vec2 uv;
layout( location = 0 ) out vec4 fragColor;

#ifdef FX_WITH_MOTION
layout( location = 1 ) out vec4 motionOut;
#endif

void main()
{
	int mode = int( maskMode + 0.5 );
	vec2 q = fieldTexel * 0.25;
	float m = 0.0;
	float l = 0.0;
	float lc = 0.0;  // motion: luma of the premultiplied colour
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
		lc += dot( c.rgb, vec3( 0.299, 0.587, 0.114 ) );
	}
	fragColor = vec4( m * 0.25, 0.0, 0.0, l * 0.25 );
#ifdef FX_WITH_MOTION
	motionOut = motionTexel( lc * 0.25 );
#endif
}
