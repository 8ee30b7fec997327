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
	vec4 c = texture( curTex, uv );
	if( warm > 0.5 )
	{
		vec4 p = texture( prevTex, uv );
		vec4 a = clamp( vec4( amin ) + smoothstep( vec4( 0.06 ), vec4( 0.35 ), abs( c - p ) ), 0.0, 1.0 );
		fragColor = p + ( c - p ) * a;
	}
	else
	{
		fragColor = c;
	}
}
