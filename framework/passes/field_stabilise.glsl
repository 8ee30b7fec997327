#version 410 core
// Input stabilisation: a copy of the host input (whole hardware texture) in which only alpha is
// filtered over time against the previous copy; colour is this frame's, or last frame's where the
// current alpha is too small to un-premultiply. Big alpha changes are followed at once.
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
in vec2 uv;
out vec4 fragColor;

// The copy is 8-bit: a filter step smaller than one level would be rounded away and the alpha
// would stop short of the input for good (a faint shadow where the subject was). Such a step
// moves one whole level instead, or onto the input when it is within one level; larger steps are
// exactly what rounding makes of them anyway.
float settle8( float p, float target, float next )
{
	const float q = 1.0 / 255.0;
	if( abs( next - p ) >= q )
		return next;
	return abs( target - p ) <= q ? target : p + sign( target - p ) * q;
}

void main()
{
	vec4 c = texture( inputTexture, uv );
	// The copy has the target's size: the previous value is read exactly, level for level.
	vec4 p = texelFetch( prevTex, ivec2( gl_FragCoord.xy ), 0 );
	float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
	float a = warm > 0.5 ? settle8( p.a, c.a, p.a + ( c.a - p.a ) * k ) : c.a;
	vec3 col = vec3( 0.0 );
	if( c.a > 0.02 )
		col = c.rgb / c.a;
	else if( p.a > 1e-3 )
		col = p.rgb / p.a;
	fragColor = vec4( col * a, a );
}
