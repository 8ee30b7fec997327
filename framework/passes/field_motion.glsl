#version 410 core
// Motion field: R a fading, slightly diffused trail of where the picture changed, G this frame's
// raw change, B this frame's luma (next frame's reference), A 1. Luma is taken on premultiplied
// colour, so a change of alpha alone counts as motion.
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
// Half a texel inside the picture, so hardware padding beyond it never filters in.
vec2 inputCoord( vec2 p ) { vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) ); return clamp( clamp( p, 0.0, 1.0 ) * maxUV, h, maxUV - h ); }
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;
in vec2 uv;
out vec4 fragColor;

// The previous trail one texel away, the edge texel repeated beyond the border.
float prevAt( ivec2 d )
{
	ivec2 last = textureSize( prevTex, 0 ) - 1;
	return texelFetch( prevTex, clamp( ivec2( gl_FragCoord.xy ) + d, ivec2( 0 ), last ), 0 ).r;
}

void main()
{
	const vec3 w601 = vec3( 0.299, 0.587, 0.114 );
	vec2 q = fieldTexel * 0.25;
	float lc = 0.0;
	for( int i = 0; i < 4; ++i )
	{
		vec2 o = vec2( ( i & 1 ) == 0 ? -q.x : q.x, i < 2 ? -q.y : q.y );
		lc += dot( texture( inputTexture, inputCoord( uv + o ) ).rgb, w601 );
	}
	lc *= 0.25;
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
	fragColor = o;
}
