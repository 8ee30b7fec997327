#version 410 core
// Mask pass: reduces the current input to subject coverage (R) and premultiplied luma (A) at field
// size. Four sub-samples per field texel stand in for a proper down-scale of the input.
// maskMode: 0 input alpha, 1 luma key around lumaKey, 2 full frame.
// Compiled with FX_WITH_MOTION, the same pass also writes the motion field (second output): it
// reads the input at the same four points, so both fields share those reads. The motion part is
// field_motion's pass, unchanged.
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
uniform sampler2D prevTex;
uniform float sens;
uniform float decay;
uniform float warm;
layout( location = 1 ) out vec4 motionOut;

// The previous trail one texel away, the edge texel repeated beyond the border.
float prevAt( ivec2 d )
{
	ivec2 last = textureSize( prevTex, 0 ) - 1;
	return texelFetch( prevTex, clamp( ivec2( gl_FragCoord.xy ) + d, ivec2( 0 ), last ), 0 ).r;
}

vec4 motionTexel( float lc )
{
	// The previous field has the pass's size: its texels are read exactly.
	vec4 p = texelFetch( prevTex, ivec2( gl_FragCoord.xy ), 0 );
	float thr = mix( 0.14, 0.012, sens );
	float raw = smoothstep( thr, 2.5 * thr + 0.02, abs( lc - p.b ) ) * warm;
	float nb = 0.25 * ( prevAt( ivec2( 1, 0 ) ) + prevAt( ivec2( -1, 0 ) ) + prevAt( ivec2( 0, 1 ) )
	                  + prevAt( ivec2( 0, -1 ) ) );
	float faded = ( p.r + nb ) * 0.5 * decay;
	if( faded < p.r )
		faded = settle16( p.r, 0.0, faded );
	vec4 o = vec4( max( raw, faded ), raw, lc, 1.0 );
	// A value the field cannot hold would be fed back for good: the texel restarts as after an
	// allocation (no trail, no motion, this frame's luma as the reference).
	if( !fits16( o ) )
		o = vec4( 0.0, 0.0, isnan( lc ) || abs( lc ) > 65504.0 ? 0.0 : lc, 1.0 );
	return o;
}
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
