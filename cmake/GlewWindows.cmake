# Static GLEW 2.2 for the Windows build, compiled from the Debian source package that
# scripts/setup-windows unpacks into third_party/glew-src/ (apt-get source glew). Defines the
# target glew_static; GLEW_STATIC reaches every user, so glew.h declares no DLL imports.
set(NOX_GLEW_SOURCE_DIR "" CACHE PATH "Unpacked GLEW source tree (holds src/glew.c)")
if(NOT NOX_GLEW_SOURCE_DIR)
  file(GLOB _glew_candidates LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/third_party/glew-src/glew-*)
  foreach(_dir ${_glew_candidates})
    if(EXISTS ${_dir}/src/glew.c AND EXISTS ${_dir}/include/GL/glew.h)
      set(NOX_GLEW_SOURCE_DIR ${_dir} CACHE PATH "Unpacked GLEW source tree (holds src/glew.c)" FORCE)
      break()
    endif()
  endforeach()
endif()
if(NOT NOX_GLEW_SOURCE_DIR OR NOT EXISTS ${NOX_GLEW_SOURCE_DIR}/src/glew.c)
  message(FATAL_ERROR "GLEW sources not found under third_party/glew-src/: run scripts/setup-windows "
                      "(or set NOX_GLEW_SOURCE_DIR)")
endif()

add_library(glew_static STATIC ${NOX_GLEW_SOURCE_DIR}/src/glew.c)
target_include_directories(glew_static SYSTEM PUBLIC ${NOX_GLEW_SOURCE_DIR}/include)
target_compile_definitions(glew_static PUBLIC GLEW_STATIC PRIVATE GLEW_NO_GLU)
# GLEW's generated code is not ours to warn about.
target_compile_options(glew_static PRIVATE -w)
target_link_libraries(glew_static PUBLIC opengl32)
