# Included by the scripts that hold one rendering of the plugin to another (the Windows DLL to the
# Linux plugin, zink to llvmpipe): the clips they share and the comparison of one clip's two
# folders of frames. The tolerance, for differences of float rounding alone: each premultiplied
# channel within 2/255 on at least 99.5 % of channels, none beyond 24/255 (each script says why
# its two renderings round differently).

# Clips: the defaults, and the 3D shading at half render scale (the blit stage).
set(clip_default "")
set(clip_shaded --set Studio_3D=0.8 --set Volume_3D=1 --set Render_Scale=50%)

# Compares the frames in DIR_A and DIR_B with compare_frames; appends CLIP to the list named
# FAILED_VAR when they differ beyond the tolerance.
function(nox_compare_clip compare clip dir_a dir_b failed_var)
  message(STATUS "clip ${clip}:")
  execute_process(COMMAND ${compare} ${dir_a} ${dir_b} 2 0.5 24 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(${failed_var} ${${failed_var}} ${clip} PARENT_SCOPE)
  endif()
endfunction()
