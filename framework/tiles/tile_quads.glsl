#version 410 core
// The vertex stage of every program drawn by tile class. A draw is one instance of the screen
// quad per tile of the main pass's target (fxTileGrid: the tile side in pixels, the target's width
// and height): the quad of a tile of the draw's class (fxTileMode: 1 live, 2 quiet, 3 quiet where
// the look does not move, 4 quiet where it may) covers the tile, and every other tile's quad has
// no area, so its pixels never reach the fragment stage. The class grid's values for the tile go
// to its pixels as one flat input (tile_values.glsl). With fxTileMode 0 the quad covers the whole
// target, with the values that leave the look whole. The pixels compute their coordinate from
// their window position, so it does not matter which quad covers them.
uniform vec2 maxUV;
uniform sampler2D fxTileClass;
uniform int fxTileMode;
uniform ivec3 fxTileGrid;
layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;
out vec2 i_uv;
flat out vec4 fxTileValues;

void main()
{
	i_uv = vUV * maxUV;
	if( fxTileMode == 0 )
	{
		gl_Position = vPosition;
		fxTileValues = vec4( 0.0, 1.0, 1.0, 0.0 );
		return;
	}
	int columns = max( textureSize( fxTileClass, 0 ).x, 1 );
	ivec2 tile = ivec2( gl_InstanceID % columns, gl_InstanceID / columns );
	ivec4 v = ivec4( round( texelFetch( fxTileClass, tile, 0 ) * 255.0 ) );
	bool live = v.r > 127;
	bool still = ( v.a & 64 ) != 0;
	bool keep = ( fxTileMode == 1 && live ) || ( fxTileMode == 2 && !live ) || ( fxTileMode == 3 && !live && still ) ||
	            ( fxTileMode == 4 && !live && !still );
	// The corner in pixels, within the target: tile edges fall on pixel edges, far from any centre.
	ivec2 corner = min( ( tile + ivec2( vUV ) ) * fxTileGrid.x, fxTileGrid.yz );
	gl_Position = keep ? vec4( vec2( corner ) / vec2( fxTileGrid.yz ) * 2.0 - 1.0, 0.0, 1.0 ) : vec4( -2.0, -2.0, 0.0, 1.0 );
	fxTileValues = vec4( vec2( v.gb ) / 255.0, ( v.a & 128 ) != 0 ? 1.0 : 0.0, ( v.a & 32 ) != 0 ? 1.0 : 0.0 );
}
