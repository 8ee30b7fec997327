// SmearTracer where nothing of its look can reach: no person at the pixel and none along its
// search, so no trail, no outline and no glow. The look is then the input itself, through finish
// like every output.
void main()
{
	SETUP
	fragColor = finish( s, a, uv );
}
