# Renders one clip through the Linux plugin (native fxhost) and through the DLL (fxhost.exe
# under Wine) and compares the frames with compare_frames. Both sides drive the effect clock from
# the host's time (FX_DEMO_CLOCK) at a fixed frame rate, so the pictures depend on the plugin
# alone. Both render with Mesa llvmpipe (EGL natively, GLX through Wine's WGL); what is left is
# float rounding in the CPU-side maths of two C runtimes and in two compilers' code, hence the
# tolerance of compare_clips.cmake.
#   cmake -DNATIVE_BUILD=... -DWINE=... -DFXHOST_EXE=... -DDLL=... -DOUT=... -P compare_with_linux.cmake
cmake_minimum_required(VERSION 3.20)
foreach(v NATIVE_BUILD WINE FXHOST_EXE DLL OUT)
  if(NOT ${v})
    message(FATAL_ERROR "compare_with_linux: ${v} is not set")
  endif()
endforeach()
set(native_fxhost ${NATIVE_BUILD}/tools/fxhost)
set(native_plugin ${NATIVE_BUILD}/NoxSmearTracer.so)
set(compare ${NATIVE_BUILD}/tests/windows/compare_frames)
foreach(f ${native_fxhost} ${native_plugin} ${compare})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "compare_with_linux: ${f} is missing; build fxhost, NoxSmearTracer and compare_frames there")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../compare_clips.cmake)
set(ENV{FX_DEMO_CLOCK} 1)
set(failed "")
foreach(clip default shaded)
  set(dir ${OUT}/${clip})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/linux ${dir}/windows)
  set(args --frames 12 --size 96x54 --fps 30 --quiet ${clip_${clip}})
  execute_process(COMMAND ${native_fxhost} render ${native_plugin} ${args} --out ${dir}/linux
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "compare_with_linux: native fxhost failed (${rc}) on clip ${clip}")
  endif()
  # Wine resolves "/tmp/..." on the current drive; the working folder keeps that drive Z:, the
  # whole Unix file system.
  execute_process(COMMAND ${WINE} ${FXHOST_EXE} render ${DLL} ${args} --out ${dir}/windows
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "compare_with_linux: fxhost.exe under Wine failed (${rc}) on clip ${clip}")
  endif()
  nox_compare_clip(${compare} ${clip} ${dir}/linux ${dir}/windows failed)
endforeach()
if(failed)
  message(FATAL_ERROR "compare_with_linux: frames differ beyond the tolerance in: ${failed} (see ${OUT})")
endif()
