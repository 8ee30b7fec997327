# nox_embed_glsl(<target> <namespace> <file.glsl>...)
# Embeds each GLSL file byte for byte as `extern const char* const <namespace>::k<Stem>` and
# `extern const std::size_t <namespace>::k<Stem>Size`. The build regenerates a file's C++ text
# whenever the .glsl changes. Stems are turned into CamelCase: mask_pass.glsl -> kMaskPass.
set(NOX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedGlslFile.cmake)

function(nox_embed_glsl target ns)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    set(out ${outdir}/${stem}.glsl.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DNS=${ns} -DSTEM=${stem}
              -P ${NOX_EMBED_SCRIPT}
      DEPENDS ${abs} ${NOX_EMBED_SCRIPT}
      COMMENT "Embedding ${src}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out})
  endforeach()
endfunction()
