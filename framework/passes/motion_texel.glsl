// The motion field's texel from this frame's luma: R a fading, slightly diffused trail of where
// the picture changed, G this frame's raw change, B this frame's luma (next frame's reference),
// A 1. Composed after the 16-bit float helpers into the motion pass and into the mask pass that
// also writes the motion field, so both compute it alike.
uniform sampler2D prevTex;
uniform float sens;
uniform float decay;
uniform float warm;

// The previous trail one texel away, the edge texel repeated beyond the border. The previous
// field has the pass's size: its texels are read exactly.
float prevAt( ivec2 d )
{
	ivec2 last = textureSize( prevTex, 0 ) - 1;
	return texelFetch( prevTex, clamp( ivec2( gl_FragCoord.xy ) + d, ivec2( 0 ), last ), 0 ).r;
}

vec4 motionTexel( float lc )
{
	vec4 p = texelFetch( prevTex, ivec2( gl_FragCoord.xy ), 0 );
	float thr = mix( 0.14, 0.012, sens );
	float raw = smoothstep( thr, 2.5 * thr + 0.02, abs( lc - p.b ) ) * warm;
	float nb = 0.25 * ( prevAt( ivec2( 1, 0 ) ) + prevAt( ivec2( -1, 0 ) ) + prevAt( ivec2( 0, 1 ) )
	                  + prevAt( ivec2( 0, -1 ) ) );
	float faded = ( p.r + nb ) * 0.5 * decay;
	if( faded < p.r )
		faded = settle16( p.r, 0.0, faded );
	vec4 o = vec4( max( raw, faded ), raw, lc, 1.0 );
	// A value the field cannot hold would be fed back for good: the texel restarts as after an
	// allocation (no trail, no motion, this frame's luma as the reference).
	if( !fits16( o ) )
		o = vec4( 0.0, 0.0, isnan( lc ) || abs( lc ) > 65504.0 ? 0.0 : lc, 1.0 );
	return o;
}
