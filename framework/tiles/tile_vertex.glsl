#version 410 core
// The effect vertex shader of the programs that draw the main pass tile by tile. Each tile is a
// draw of the whole quad with the scissor on that tile, so every pixel gets exactly the
// interpolated coordinate the single full-screen draw gives it. A tile of another class
// collapses the quad to a point and draws nothing.
// fxTile: x, y of the tile in the class grid. fxTileMode: 0 draws the quad whatever the class (the
// single full-screen draw), 1 only on a live tile, 2 only on a quiet one.
uniform vec2 maxUV;
uniform sampler2D fxTileClass;
uniform ivec2 fxTile;
uniform int fxTileMode;
layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;
out vec2 i_uv;
void main()
{
	bool live = texelFetch( fxTileClass, fxTile, 0 ).r > 0.5;
	bool keep = fxTileMode == 0 || live == ( fxTileMode == 1 );
	gl_Position = keep ? vPosition : vec4( 0.0, 0.0, 0.0, 1.0 );
	i_uv = vUV * maxUV;
}
