#version 410 core
// Temporal smoothing of the mask field: each channel follows the new value by at least amin per
// frame and jumps the rest of the way when it changes a lot, so keying flicker settles while real
// movement is not smeared. warm 0 (after an allocation) ignores the history, which is not valid.
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
in vec2 uv;
out vec4 fragColor;

void main()
{
	// Every texture here has the pass's size: texels are read exactly.
	ivec2 texel = ivec2( gl_FragCoord.xy );
	vec4 c = texelFetch( curTex, texel, 0 );
	vec4 o = c;
	if( warm > 0.5 )
	{
		vec4 p = texelFetch( prevTex, texel, 0 );
		vec4 a = clamp( vec4( amin ) + smoothstep( vec4( 0.06 ), vec4( 0.35 ), abs( c - p ) ), 0.0, 1.0 );
		vec4 n = p + ( c - p ) * a;
		o = vec4( settle16( p.r, c.r, n.r ), settle16( p.g, c.g, n.g ), settle16( p.b, c.b, n.b ),
		          settle16( p.a, c.a, n.a ) );
	}
	// A value the field cannot hold would be fed back for good: the texel restarts as after an
	// allocation, from this frame's field (or from nothing when that is not finite either).
	if( !fits16( o ) )
		o = fits16( c ) ? c : vec4( 0.0 );
	fragColor = o;
}
