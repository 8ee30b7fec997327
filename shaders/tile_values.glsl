// ---------------------------------------------------------------- ZirOD tile values
// What can show on the pixel's tile, in a program drawn by tile class: the tile's quad hands the
// class grid's values for the tile to its pixels as one flat input (fxTileValues, from the tile
// vertex stage, framework/tiles/tile_quads.glsl), and a pixel only runs when its tile is of the
// draw's class. Drawn in one piece (fxTileMode 0), the values leave the look whole.
//   fxTileSweep: the part t0..t1 of the look's reach where it can meet the person;
//   fxTileNear: 1 when the person can be at the tile's pixels;
//   fxTileFinite: 1 when every colour the look reads within its reach is a finite number.
void fxTileBegin()
{
	fxTileSweep = fxTileValues.xy;
	fxTileNear = fxTileValues.z;
	fxTileFinite = fxTileValues.w;
}
// A program that may leave a pixel is built by llvmpipe once, one that cannot twice (once more for
// the blocks a draw covers whole): this leave, which no pixel takes (a sweep starts at 0 or
// later), halves the code the driver builds for every tiled program at its first draw. Placed
// where the effect begins, after the displacement, where the driver rounds the displacement's sums
// as it always has.
void fxTileMayLeave()
{
	if( fxTileValues.x < 0.0 )
		discard;
}

