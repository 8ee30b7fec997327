#version 410 core
// Motion field: R a fading, slightly diffused trail of where the picture changed, G this frame's
// raw change, B this frame's luma (next frame's reference), A 1. Luma is taken on premultiplied
// colour, so a change of alpha alone counts as motion. The texel itself is motion_texel's.
uniform sampler2D inputTexture;
uniform vec2 maxUV;
// Half a texel inside the picture, so hardware padding beyond it never filters in.
vec2 inputCoord( vec2 p ) { vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) ); return clamp( clamp( p, 0.0, 1.0 ) * maxUV, h, maxUV - h ); }
uniform vec2 fieldTexel;
in vec2 uv;
out vec4 fragColor;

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
	fragColor = motionTexel( lc * 0.25 );
}
