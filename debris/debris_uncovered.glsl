#version 410 core
// Debris draw where no piece may reach: the effect layer with nothing over it, exactly as the full
// draw composites it there (every accumulator 0), and the same valid premultiplied guard.
uniform sampler2D fxTex;
in vec2 uv;
out vec4 fragColor;

void main()
{
	vec4 o = texture( fxTex, uv );
	float alpha = clamp( o.a, 0.0, 1.0 );
	fragColor = vec4( clamp( o.rgb, vec3( 0.0 ), vec3( alpha ) ), alpha );
}
