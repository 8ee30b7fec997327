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

void main()
{
	vec4 c = texture( inputTexture, uv );
	vec4 p = texture( prevTex, uv );
	float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
	float a = warm > 0.5 ? p.a + ( c.a - p.a ) * k : c.a;
	vec3 col = vec3( 0.0 );
	if( c.a > 0.02 )
		col = c.rgb / c.a;
	else if( p.a > 1e-3 )
		col = p.rgb / p.a;
	fragColor = vec4( col * a, a );
}
