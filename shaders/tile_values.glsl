// ---------------------------------------------------------------- ZirOD tile values
// What can show on the pixel's tile, in a program drawn by tile class: one draw of the whole quad
// per class, where each pixel finds its tile in the class grid (fxTileGrid: the window position of
// the grid's lower-left tile, and the tile side in pixels) and leaves unless the tile is of the
// draw's class (fxTileMode: 1 live, 2 quiet, 3 quiet where the look does not move, 4 quiet where
// it may; 0 draws every pixel with the values that leave the look whole). Every pixel keeps the
// coordinate the single full-screen draw interpolates for it, so the bytes are the same.
//   fxTileSweep: the part t0..t1 of the look's reach where it can meet the person;
//   fxTileNear: 1 when the person can be at the tile's pixels;
//   fxTileFinite: 1 when every colour the look reads within its reach is a finite number.
void fxTileBegin()
{
	ivec2 tile = ( ivec2( gl_FragCoord.xy ) - fxTileGrid.xy ) / max( fxTileGrid.z, 1 );
	ivec2 last = textureSize( fxTileClass, 0 ) - 1;
	ivec4 v = ivec4( round( texelFetch( fxTileClass, clamp( tile, ivec2( 0 ), last ), 0 ) * 255.0 ) );
	bool live = v.r > 127;
	bool still = ( v.a & 64 ) != 0;
	bool keep = fxTileMode == 0 || ( fxTileMode == 1 && live ) || ( fxTileMode == 2 && !live ) ||
	            ( fxTileMode == 3 && !live && still ) || ( fxTileMode == 4 && !live && !still );
	if( !keep )
		discard;
	bool whole = fxTileMode == 0;
	fxTileSweep = whole ? vec2( 0.0, 1.0 ) : vec2( v.gb ) / 255.0;
	fxTileNear = whole || ( v.a & 128 ) != 0 ? 1.0 : 0.0;
	fxTileFinite = !whole && ( v.a & 32 ) != 0 ? 1.0 : 0.0;
}
