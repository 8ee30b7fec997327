// How far from its centre cp a live piece can still show: the radius in P space beyond which the
// draw's coverage m of the piece is at most 0.0009, below the draw's cut of 0.001, so the draw
// would skip the piece there after drawing it anyway. Each bound follows the shape's own drawing
// in debris_draw.glsl, with l = the local point (|l| = |dp| / sz):
//   shard      m = 0 for |lf| >= 0.94 (|lf| >= |l|)        polygon  m = 0 for |lf| >= 0.82
//   leaf       m = 0 for |lf| >= 1.085                     drop     m = 0 for |dp| / sz >= stretch
//   gas        three lobes at most 0.45 off centre: at |l| >= 2.1 their sum is below 0.0005
//   star       the halo 0.18 / (1 + 10 |l|^2) is below 0.0004 at |l| >= 6.75
//   spark      m > 0 only along the streak (|q.x| < len) within |q.y| < 1.13
//   dust       m = 0 for |l| >= 1                          pixel    m = 0 past max(|lq|) > 0.7
// While a piece fades (endB > 0) its blob 0.2975 exp(-1.6 |lf|^2) adds at most 0.0004 past
// |l| = 2.05. Every later factor of m is at most 1. In P space the flutter moves the shape by at
// most mFlutA / mFlutW * persp, the motion blur shrinks distances along the flight by at most
// 1 + blurLen (not for drops and sparks), and the quantisation snaps the centre by at most 0.7072
// of its grid. The result is enlarged by a relative 1e-3. 1e30 where no bound holds: a size that
// is not positive or a life above 1 (the draw then stops at its reach as before).
float visibleRadius( int shape, float life, float sz0, float spd, float persp, float lastDt, float mExpand,
                     float mStretch, float mQuant, float mFlutA, float mFlutW )
{
	if( !( sz0 > 0.0 ) || life > 1.0 )
		return 1e30;
	float endB = 1.0 - smoothstep( 0.0, 0.5, life );
	float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );
	if( !( sz > 0.0 ) )
		return 1e30;
	float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );
	bool blurred = true;
	float r;
	if( shape == 0 )
		r = 0.95;
	else if( shape == 1 )
		r = 0.83;
	else if( shape == 2 )
		r = 1.09;
	else if( shape == 3 )
	{
		r = 1.0 + 8.0 * mStretch * spd + blurLen;
		blurred = false;
	}
	else if( shape == 4 )
		r = 2.1;
	else if( shape == 5 )
		r = 6.75;
	else if( shape == 6 )
	{
		r = 1.0 + 14.0 * mStretch * spd + blurLen + 1.15;
		blurred = false;
	}
	else if( shape == 7 )
		r = 1.0;
	else
		r = 0.995;
	if( endB > 0.0 )
		r = max( r, 2.05 );
	float R;
	if( mQuant > 0.5 )
		R = r * sz + 0.7072 * max( sz, 0.004 );
	else
		R = r * ( blurred ? sz * ( 1.0 + blurLen ) : sz ) + mFlutA / max( mFlutW, 1e-3 ) * persp;
	return R * 1.001 + 1e-6;
}
