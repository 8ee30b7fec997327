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

// Spacing of 16-bit floats at p, in the direction of t (p itself a 16-bit float).
float halfSpacing( float p, float t )
{
	float m = abs( p );
	if( m < 6.103515625e-05 )
		return 5.9604644775390625e-08;  // subnormal spacing, 2^-24
	int e;
	float f = frexp( m, e );
	float s = ldexp( 1.0, e - 11 );
	// Just below a power of two towards zero the spacing halves.
	if( f == 0.5 && ( t - p ) * p < 0.0 && m > 6.103515625e-05 )
		s *= 0.5;
	return s;
}

// The field is 16-bit float: a smoothing step smaller than the spacing of the numbers it lands
// between would be rounded away, and the channel would stop short of its input for good. Such a
// step moves one whole spacing instead, or onto the input when it is within one spacing; larger
// steps are exactly what rounding makes of them anyway.
float settle16( float p, float target, float next )
{
	float s = halfSpacing( p, target );
	if( abs( next - p ) >= s )
		return next;
	return abs( target - p ) <= s ? target : p + sign( target - p ) * s;
}

// A value the 16-bit float field can hold; NaN fails every comparison.
bool fits16( vec4 v )
{
	return !any( isnan( v ) ) && all( lessThanEqual( abs( v ), vec4( 65504.0 ) ) );
}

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
