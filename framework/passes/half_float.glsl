// Helpers of the passes whose feedback targets hold 16-bit floats; composed into their texts
// right after the #version line.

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

// A smoothing or decay step held in 16-bit floats that is smaller than the spacing of the numbers
// it lands between would be rounded away, and the value would stop short of its target for good.
// Such a step moves one whole spacing instead, or onto the target when it is within one spacing;
// larger steps are exactly what rounding makes of them anyway.
float settle16( float p, float target, float next )
{
	float s = halfSpacing( p, target );
	if( abs( next - p ) >= s )
		return next;
	return abs( target - p ) <= s ? target : p + sign( target - p ) * s;
}

// A value a 16-bit float target can hold; NaN fails every comparison.
bool fits16( vec4 v )
{
	return !any( isnan( v ) ) && all( lessThanEqual( abs( v ), vec4( 65504.0 ) ) );
}
