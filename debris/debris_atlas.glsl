#version 410 core
// Debris atlas: 12 x 8 tiles of 32 x 32 texels, piece i in column i mod 12, row i div 12. A tile is
// cut from the effect layer only in the frame its piece is born (a square of radius `size` frame
// heights around the birth point, at the picture's true proportions); otherwise it is copied.
uniform sampler2D fxTex;
uniform sampler2D prevAtlas;
uniform sampler2D s0Tex;
uniform sampler2D s2Tex;
uniform float aspect;
in vec2 uv;
out vec4 fragColor;

void main()
{
	vec2 grid = uv * vec2( 12.0, 8.0 );
	ivec2 tile = clamp( ivec2( floor( grid ) ), ivec2( 0 ), ivec2( 11, 7 ) );
	int i = 12 * tile.y + tile.x;
	vec4 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
	if( S2.b < 0.5 )
	{
		fragColor = texelFetch( prevAtlas, ivec2( gl_FragCoord.xy ), 0 );
		return;
	}
	vec2 loc = fract( grid ) * 2.0 - 1.0;
	vec2 c = texelFetch( s0Tex, ivec2( i, 0 ), 0 ).xy;
	fragColor = texture( fxTex, c + loc * S2.r * vec2( 1.0 / aspect, 1.0 ) );
}
