#version 410 core
// Separable blur of the mask field, run twice: horizontally from R (passIndex 0), then vertically
// from the horizontal results in G and B (passIndex 1), so G ends up a small 2-D blur of R
// (sigma 2 texels, 9 taps) and B a large one (15 taps 3 texels apart, sigma 12). R and A pass
// through. Taps land on texel centres; clamp-to-edge repeats the border texel.
uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;
in vec2 uv;
out vec4 fragColor;

void main()
{
	vec4 c = texture( src, uv );
	bool vertical = passIndex >= 0.5;
	float small = 0.0;
	float smallW = 0.0;
	for( int i = -4; i <= 4; ++i )
	{
		float w = exp( -float( i * i ) / 8.0 );
		vec4 t = texture( src, uv + float( i ) * dir );
		small += w * ( vertical ? t.g : t.r );
		smallW += w;
	}
	float large = 0.0;
	float largeW = 0.0;
	for( int i = -7; i <= 7; ++i )
	{
		float w = exp( -float( i * i ) / 32.0 );
		vec4 t = texture( src, uv + float( 3 * i ) * dir );
		large += w * ( vertical ? t.b : t.r );
		largeW += w;
	}
	fragColor = vec4( c.r, small / smallW, large / largeW, c.a );
}
