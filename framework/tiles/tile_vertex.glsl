#version 410 core
// The effect vertex shader of the programs that draw the main pass tile by tile. Each tile is a
// draw of the whole quad with the scissor on that tile, so every pixel gets exactly the
// interpolated coordinate the single full-screen draw gives it. A tile of another class
// collapses the quad to a point and draws nothing.
// fxTile: x, y of the tile in the class grid. fxTileMode: 0 draws the quad whatever the class (the
// single full-screen draw), 1 only on a live tile, 2 only on a quiet one, 3 only on a quiet one
// where the look does not move, 4 only on a quiet one where it may.
// What the class pass found for the tile reaches the effect as flat values (on the single draw,
// the values that leave its look whole): fxTileSweep, the part t0..t1 of the look's reach where
// it can meet the person; fxTileNear, 1 when the person can be at the tile's pixels; fxTileFinite,
// 1 when every colour the look reads within its reach is a finite number (0 on the single draw).
uniform vec2 maxUV;
uniform sampler2D fxTileClass;
uniform ivec2 fxTile;
uniform int fxTileMode;
layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;
out vec2 i_uv;
flat out vec2 fxTileSweep;
flat out float fxTileNear;
flat out float fxTileFinite;
void main()
{
	vec4 c = texelFetch( fxTileClass, fxTile, 0 );
	ivec4 v = ivec4( round( c * 255.0 ) );
	bool live = v.r > 127;
	bool still = ( v.a & 64 ) != 0;
	bool keep = fxTileMode == 0 || ( fxTileMode == 1 && live ) || ( fxTileMode == 2 && !live ) ||
	            ( fxTileMode == 3 && !live && still ) || ( fxTileMode == 4 && !live && !still );
	gl_Position = keep ? vPosition : vec4( 0.0, 0.0, 0.0, 1.0 );
	i_uv = vUV * maxUV;
	bool whole = fxTileMode == 0;
	fxTileSweep = whole ? vec2( 0.0, 1.0 ) : vec2( v.gb ) / 255.0;
	fxTileNear = whole || ( v.a & 128 ) != 0 ? 1.0 : 0.0;
	fxTileFinite = !whole && ( v.a & 32 ) != 0 ? 1.0 : 0.0;
}
