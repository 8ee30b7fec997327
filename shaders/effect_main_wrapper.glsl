// ---------------------------------------------------------------- ZirOD main
// The program's entry: displaces the effect's coordinate with the body (generic inertia), runs
// the effect's own main, then the studio relief and the motion reveal. The stages sit inside the
// switches, so a program without their parameters still compiles.
// The pixel's i_uv from its window position, the very value the screen quad's interpolation gives
// it, so that any geometry drawn over the pixel (tile quads) gives the same coordinate
// (ffglqs::PixelCoordinateFor): fxPixelRect the target's window rectangle, fxPixelStep i_uv per
// pixel, fxPixelStart i_uv.x at pixel 0 and i_uv.y at row 0 in the quad's upper and lower triangle.
// In double precision, where the product and the sum are exact, so the result is rounded once.
uniform ivec4 fxPixelRect;
uniform vec2 fxPixelStep;
uniform vec3 fxPixelStart;
vec2 fxPixelUV()
{
	vec2 p = gl_FragCoord.xy - 0.5;
	ivec2 l = ivec2( p ) - fxPixelRect.xy;
	bool upper = ( 2 * l.y + 1 ) * fxPixelRect.z > ( 2 * l.x + 1 ) * fxPixelRect.w;
	dvec2 start = dvec2( fxPixelStart.x, upper ? fxPixelStart.y : fxPixelStart.z );
	return vec2( dvec2( fxPixelStep ) * dvec2( p ) + start );
}
void main()
{
	vec2 pixelUV = fxPixelUV();
	vec2 uv0 = pixelUV / maxUV;
	fxUV = pixelUV;
	fxUV0 = pixelUV;
#if FX_GENERIC_INERTIA
	if( Inertia > 0.0 )
	{
		vec2 Dm = vec2( 0.0 );
		if( fxInertiaPre > 0.5 )
		{
			Dm = texture( inertiaField, clamp( uv0, 0.0, 1.0 ) ).rg;
		}
		else
		{
			// The same low-pass the pipeline makes once per frame: nine taps on a golden-angle spiral.
			for( int k = 0; k < 9; k++ )
			{
				float an = 2.39996 * float( k );
				float rr = k == 0 ? 0.0 : 0.04 * sqrt( float( k ) / 8.0 );
				vec2 o = vec2( cos( an ) * rr * resolution.y / resolution.x, sin( an ) * rr );
				Dm += inertiaD( uv0 + o ) * ( k == 0 ? 2.0 : 1.0 );
			}
			Dm /= 10.0;
		}
		// Capped at 0.02, and no movement at all below 0.0015, so flow noise never wobbles the picture.
		float dl = length( Dm );
		if( dl > 0.02 ) Dm *= 0.02 / dl;
		Dm *= smoothstep( 0.0015, 0.005, dl );
		fxUV = pixelUV - Dm * Inertia * maxUV;
	}
#endif
	fxMainNox();
#if FX_MAKE_3D
	// make3DPM leaves its result unclamped: its highlights and tube can exceed 1 and its alpha,
	// which over a keyed background would reach the host as bright fringes. Guard it like any output.
	if( Studio_3D > 0.001 )
		fragColor = safePM( make3DPM( fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7 ) );
#endif
#if FX_MOTION_REVEAL
	if( Motion_Mode > 0.5 && Motion > 0.001 )
	{
		float mv = smoothstep( 0.02, 0.5, texture( revealField, pixelUV ).r );
		fragColor = mix( srcPM( uv0 ), fragColor, mix( 1.0, mv, Motion ) );
	}
#endif
}
