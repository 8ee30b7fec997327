#version 410 core
// Separable blur of the mask field, run twice: horizontally from R (passIndex 0), then vertically
// from the horizontal results in G and B (passIndex 1), so G ends up a small 2-D blur of R
// (sigma 2 texels, 9 taps) and B a large one (15 taps 3 texels apart, sigma 12). R and A pass
// through. Taps land on texel centres; clamp-to-edge repeats the border texel. The large taps are
// whole texels, fetched directly with the border repeated the same way.
uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;
in vec2 uv;
out vec4 fragColor;

// Small kernel weights exp( -i * i / 8 ). Taps 1 and 2 (and 3 and 4) on each side are adjacent
// texels: one filtered read between them, at the point that splits their weights, gives their
// weighted sum, so the nine taps take five reads.
const float w1 = exp( -1.0 / 8.0 ), w2 = exp( -4.0 / 8.0 ), w3 = exp( -9.0 / 8.0 ), w4 = exp( -16.0 / 8.0 );
const float o12 = ( w1 + 2.0 * w2 ) / ( w1 + w2 ), o34 = ( 3.0 * w3 + 4.0 * w4 ) / ( w3 + w4 );
const float smallSum = 1.0 + 2.0 * ( w1 + w2 + w3 + w4 );

// Large kernel weights exp( -i * i / 32 ), folded at compile time rather than evaluated per tap.
const float largeWeight[8] = float[8]( 1.0, exp( -1.0 / 32.0 ), exp( -4.0 / 32.0 ), exp( -9.0 / 32.0 ),
                                       exp( -16.0 / 32.0 ), exp( -25.0 / 32.0 ), exp( -36.0 / 32.0 ),
                                       exp( -49.0 / 32.0 ) );

void main()
{
	vec4 c = texture( src, uv );
	bool vertical = passIndex >= 0.5;
	vec4 a = texture( src, uv + o12 * dir ), b = texture( src, uv - o12 * dir );
	vec4 d = texture( src, uv + o34 * dir ), f = texture( src, uv - o34 * dir );
	float small = vertical
		? c.g + ( w1 + w2 ) * ( a.g + b.g ) + ( w3 + w4 ) * ( d.g + f.g )
		: c.r + ( w1 + w2 ) * ( a.r + b.r ) + ( w3 + w4 ) * ( d.r + f.r );
	// Large kernel: taps 3 texels apart; the centre tap is c.
	float large = vertical ? c.b : c.r;
	float largeW = 1.0;
	ivec2 here = ivec2( gl_FragCoord.xy );
	ivec2 step = vertical ? ivec2( 0, 3 ) : ivec2( 3, 0 );
	ivec2 last = textureSize( src, 0 ) - 1;
	for( int i = 1; i <= 7; ++i )
	{
		float w = largeWeight[i];
		vec4 p = texelFetch( src, min( here + i * step, last ), 0 );
		vec4 m = texelFetch( src, max( here - i * step, ivec2( 0 ) ), 0 );
		large += w * ( vertical ? p.b + m.b : p.r + m.r );
		largeW += 2.0 * w;
	}
	fragColor = vec4( c.r, small / smallSum, large / largeW, c.a );
}
