// SmearTracer: the keyed person smears along Direction in thin horizontal bands that re-randomise
// eight times a second, tinted and striped with scanlines, with glowing colour-split outlines.
// Written against the ZirOD common library; declares no uniforms of its own.

// ---------------------------------------------------------------- RURO helpers
// The locals every RURO effect starts from: sampling position, P space, one pixel, the input.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP( uv ); vec2 tx = 1.0 / resolution; vec4 s4 = srcPM( uv ); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3( 0.0 ); float L = luma( s );

vec3 S( vec2 p ) { return srcRGB( p ); }
float LU( vec2 p ) { return luma( srcRGB( p ) ); }
float tick( float r ) { return floor( time * r ); }
float grain( float amt ) { return ( hash21( gl_FragCoord.xy + fract( time * 13.7 ) * 97.0 ) - 0.5 ) * amt; }

// Branchless; the 1e-10 terms keep grey and black finite (hue 0, saturation 0).
vec3 rgb2hsv( vec3 c )
{
	vec4 K = vec4( 0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0 );
	vec4 p = mix( vec4( c.bg, K.wz ), vec4( c.gb, K.xy ), step( c.b, c.g ) );
	vec4 q = mix( vec4( p.xyw, c.r ), vec4( c.r, p.yzx ), step( p.x, c.r ) );
	float d = q.x - min( q.w, q.y );
	return vec3( abs( q.z + ( q.w - q.y ) / ( 6.0 * d + 1e-10 ) ), d / ( q.x + 1e-10 ), q.x );
}

vec3 hsv2rgb( vec3 c )
{
	vec3 t = abs( fract( c.x + vec3( 0.0, 2.0 / 3.0, 1.0 / 3.0 ) ) * 6.0 - 3.0 );
	return c.z * mix( vec3( 1.0 ), clamp( t - 1.0, 0.0, 1.0 ), c.y );
}

vec3 hueRGB( float h, float sat ) { return hsv2rgb( vec3( fract( h ), sat, 1.0 ) ); }
float contrastF( float v, float c ) { return clamp( ( v - 0.5 ) * ( 1.0 + 2.0 * c ) + 0.5, 0.0, 1.0 ); }

// Sobel magnitude of the input luma, r target pixels out; a hard black-to-white step gives 4.
float edgeMag( vec2 uv, float r )
{
	vec2 o = r / resolution;
	float tl = LU( uv + vec2( -o.x, o.y ) );
	float tc = LU( uv + vec2( 0.0, o.y ) );
	float tr = LU( uv + vec2( o.x, o.y ) );
	float ml = LU( uv + vec2( -o.x, 0.0 ) );
	float mr = LU( uv + vec2( o.x, 0.0 ) );
	float bl = LU( uv + vec2( -o.x, -o.y ) );
	float bc = LU( uv + vec2( 0.0, -o.y ) );
	float br = LU( uv + vec2( o.x, -o.y ) );
	float gx = ( tr + 2.0 * mr + br ) - ( tl + 2.0 * ml + bl );
	float gy = ( tl + 2.0 * tc + tr ) - ( bl + 2.0 * bc + br );
	return length( vec2( gx, gy ) );
}

// Two rings of eight taps (r and r / 2 target pixels) around a double-weighted centre.
vec3 blurR( vec2 uv, float r )
{
	vec2 px = r / resolution;
	vec3 sum = 2.0 * S( uv );
	for( int i = 0; i < 8; i++ )
	{
		float an = float( i ) * 0.785398 + 0.39;
		vec2 d = vec2( cos( an ), sin( an ) ) * px;
		sum += S( uv + d ) + 1.5 * S( uv + 0.5 * d );
	}
	return sum / 22.0;
}

// Cellular distances: x to the nearest, y to the second nearest feature point.
vec2 vor( vec2 q )
{
	vec2 base = floor( q );
	float d1 = 9.0;
	float d2 = 9.0;
	for( int y = -1; y <= 1; y++ )
	{
		for( int x = -1; x <= 1; x++ )
		{
			vec2 id = base + vec2( float( x ), float( y ) );
			float d = length( q - ( id + hash22( id ) ) );
			if( d < d1 ) { d2 = d1; d1 = d; }
			else if( d < d2 ) d2 = d;
		}
	}
	return vec2( d1, d2 );
}

// Every output leaves through here: volume shading, dry/wet blend, premultiplication, guard.
vec4 finish( vec3 col, float alpha, vec2 uv )
{
	vec4 o = srcPM( uv );
	vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3( 0.0 );
	vec3 shaded = clamp( vol3D( clamp( col, 0.0, 1.0 ), uv, Volume_3D ), 0.0, 1.0 );
	vec3 c = mix( orig, shaded, Mix );
	float aa = mix( o.a, clamp( alpha, 0.0, 1.0 ), Mix );
	return safePM( vec4( c * aa, aa ) );
}
// ---------------------------------------------------------------- end RURO helpers

// Step k of the trail search back along dir: where the person, weighted by its motion or by
// Always, counts at the step's sample, the sample's colour at the step's weight.
void searchStep( int k, vec2 uv, vec2 dir, float len, inout vec3 acc, inout float hit )
{
	float tt = float( k ) / 20.0 * len;
	vec2 q = uv - dir * tt;
	float mq = maskAt( q ) * max( motionAt( q ).r, Always );
	if( mq > 0.4 )
	{
		float w = 1.0 - float( k ) / 21.0;
		acc = max( acc, S( q ) * w );
		hit = max( hit, w );
	}
}

void main()
{
	SETUP

	// One unit step in P space, expressed in uv, so the angle is true on screen.
	vec2 dir = vec2( cos( radians( Direction ) ) / ASPECT(), sin( radians( Direction ) ) );

	// 160 bands, each with its own length, drawn anew eight times a second.
	float row = floor( uv.y * 160.0 );
	float rh = hash21( vec2( row, floor( time * 8.0 ) ) );
	float len = Length * 0.5 * ( 0.2 + rh );

	// Search back along the trail; the nearest counting sample sets the trail's strength. Drawn
	// tile by tile, a pixel searches only the steps that can count: step k samples k / 20 of len,
	// a fraction of the look's reach (Length x 0.6), and on its tile the person lies only within
	// the part t0..t1 of that reach (fxTileSweep, rounded outwards; the factors leave room for the
	// rounding of the fraction per step). Where every colour the search can read is finite
	// (fxTileFinite) its result shows nowhere in a band whose trail is dropped below (rh < 0.25),
	// nor on an opaque pixel of the person (m = 1, a = 1: the trail is mixed in by 1 - m and the
	// alpha is already 1): no step is taken there. Drawn in one piece, all twenty.
	float m = maskAt( uv );
	vec3 acc = vec3( 0.0 );
	float hit = 0.0;
	int kFirst = 1;
	int kLast = 20;
	float reach = Length * 0.6;
	if( fxTileFinite > 0.5 && ( rh < 0.25 || ( m == 1.0 && a == 1.0 ) ) )
	{
		kLast = 0;
	}
	else if( ( fxTileSweep.x > 0.0 || fxTileSweep.y < 1.0 ) && len > 0.0 && reach > 0.0 )
	{
		float perStep = len / 20.0 / reach;
		kFirst = max( 1, int( floor( fxTileSweep.x / perStep * 0.999 ) ) );
		kLast = min( 20, int( ceil( fxTileSweep.y / perStep * 1.001 ) ) );
	}
	if( fxTileDrawn < 0.5 )
	{
		for( int k = kFirst; k <= kLast; k++ ) searchStep( k, uv, dir, len, acc, hit );
	}
	else
	{
		// The same steps in two rounds, so the motion field (the dearest read) is read only where
		// it decides: motion only raises a step's weight above Always, so a step whose mask times
		// Always is above 0.4 counts whatever the motion, and one whose mask is 0 never counts.
		// The others are read again with the motion after the first round. The first round reads
		// the input once per step: S( q ) is srcRGB of that same read.
		int open = 0;
		for( int k = kFirst; k <= kLast; k++ )
		{
			float tt = float( k ) / 20.0 * len;
			vec2 q = uv - dir * tt;
			vec4 cq = srcPM( q );
			float mk = maskAt( q );
			if( mk * Always > 0.4 )
			{
				float w = 1.0 - float( k ) / 21.0;
				acc = max( acc, ( cq.a > 1e-4 ? cq.rgb / cq.a : vec3( 0.0 ) ) * w );
				hit = max( hit, w );
			}
			else if( mk > 0.0 )
			{
				open |= 1 << k;
			}
		}
		while( open != 0 )
		{
			int k = findLSB( open );
			open &= open - 1;
			searchStep( k, uv, dir, len, acc, hit );
		}
	}
	if( rh < 0.25 ) hit = 0.0;

	float sp = Split * 0.004;
	vec3 tc = vec3( 1.3 * acc.r, 0.6 * acc.g, 0.7 * acc.b ) + hueRGB( Hue, 0.7 ) * hit * 0.5;
	float line = fract( uv.y * resolution.y / 3.0 ) >= 0.5 ? 1.0 : 0.0;
	tc *= 0.7 + 0.3 * line;

	// The outline and its split copies count only where the person is (times m). Where m is 0 and
	// each kernel a finite number (fxTileFinite: every colour within the look's reach is) their
	// terms add nothing, and the kernels are not run: at every pixel of a tile the person cannot
	// reach (fxTileNear 0), and at each pixel with m = 0 on the others.
	int kernels = fxTileFinite > 0.5 && ( fxTileNear < 0.5 || m == 0.0 ) ? 0 : 3;
	float edge = 0.0;
	float e1 = 0.0;
	float e2 = 0.0;
	for( int i = 0; i < kernels; i++ )
	{
		float e = edgeMag( i == 0 ? uv : ( i == 1 ? uv + vec2( sp, 0.0 ) : uv - vec2( sp, 0.0 ) ), 1.5 );
		if( i == 0 ) edge = smoothstep( 0.25, 0.5, e ) * m;
		else if( i == 1 ) e1 = e;
		else e2 = e;
	}

	// The trail streams out of the figure and never covers it.
	vec3 col = s;
	col = mix( col, tc, hit * ( 1.0 - m ) );
	col += ( vec3( 1.0, 0.25, 0.3 ) * e1
	       + vec3( 0.2, 0.9, 1.0 ) * e2 ) * Glow * 0.5 * m;
	col += edge * Glow * 0.4;

	// The trail's own coverage becomes alpha over a keyed background.
	fragColor = finish( col, max( a, hit ), uv );
}
