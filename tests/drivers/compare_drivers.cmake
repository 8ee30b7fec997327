# Renders the same clips through the plugin with fxhost on llvmpipe and on zink and compares the
# frames with compare_frames; each run must report the driver it was asked for. The effect clock
# follows the host's time (FX_DEMO_CLOCK) at a fixed frame rate, so the pictures depend on the
# driver alone. Both rasterise on LLVM, but the GLSL reaches it through two front ends (Mesa's
# GLSL compiler, and GLSL to SPIR-V to NIR in zink) that order and fuse float operations their
# own way: most channels agree exactly and some are off by 1/255, while an ulp that tips a
# threshold (a key edge, the motion gate, a feedback field) moves a few channels further
# (measured: at most 0.13 % of channels off by more than 2/255, the largest 12/255). Hence the
# tolerance of compare_clips.cmake, with room to spare; a program that fails or miscompiles on one
# driver changes whole regions.
#   cmake -DFXHOST=... -DPLUGIN=... -DCOMPARE=... -DOUT=... -P compare_drivers.cmake
cmake_minimum_required(VERSION 3.20)
foreach(v FXHOST PLUGIN COMPARE OUT)
  if(NOT ${v})
    message(FATAL_ERROR "compare_drivers: ${v} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../compare_clips.cmake)
set(ENV{FX_DEMO_CLOCK} 1)
# zink wants a private runtime folder; llvmpipe is named so that a zink setting in the caller's
# environment does not leak into the reference run.
file(MAKE_DIRECTORY ${OUT}/runtime)
file(CHMOD ${OUT}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(env_llvmpipe GALLIUM_DRIVER=llvmpipe LIBGL_ALWAYS_SOFTWARE=1)
set(env_zink GALLIUM_DRIVER=zink LIBGL_ALWAYS_SOFTWARE=1 XDG_RUNTIME_DIR=${OUT}/runtime)

# The shared clips, and the debris layer.
set(clip_debris --set Material=Sparks --set Debris=1)
set(failed "")
foreach(clip default shaded debris)
  set(dir ${OUT}/${clip})
  file(REMOVE_RECURSE ${dir})
  foreach(driver llvmpipe zink)
    file(MAKE_DIRECTORY ${dir}/${driver})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env_${driver}}
                            ${FXHOST} render ${PLUGIN} --frames 12 --size 96x54 --fps 30 ${clip_${clip}}
                            --out ${dir}/${driver}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE complaints)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "compare_drivers: fxhost failed (${rc}) on clip ${clip} with ${driver}:\n${said}${complaints}")
    endif()
    if(NOT said MATCHES " on ${driver}")
      message(FATAL_ERROR "compare_drivers: clip ${clip} was to be drawn by ${driver}:\n${said}")
    endif()
  endforeach()
  nox_compare_clip(${COMPARE} ${clip} ${dir}/llvmpipe ${dir}/zink failed)
endforeach()
if(failed)
  message(FATAL_ERROR "compare_drivers: frames differ beyond the tolerance in: ${failed} (see ${OUT})")
endif()
