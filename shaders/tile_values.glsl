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
