// The built-in test performer: a keyed, human-like figure dancing on a transparent background,
// so clips can be rendered without footage. Head, torso, arms and legs are capsules with shaded
// clothes and skin; limbs swing and the figure sways across the frame. The edge is soft (coverage
// falls from 1 to 0 over about 2 pixels), the background is exactly transparent black, and the
// output is premultiplied. The picture depends only on the size and the time, so a frame index
// and frame rate always give the same picture.
#pragma once

#include "host/Image.h"

namespace fxhost {

Image RenderPerformer(int width, int height, double seconds);

}  // namespace fxhost
