# ov_shader_arrays(<target> <source>...): assembles the shader sources with ShaderAsm at build time
# (each also checked by the device's validator) and compiles their token arrays into <target>:
# `extern const u32 g_sh<Name>[]; extern const u32 g_sh<Name>Tokens;` (Name: the file name's
# letters and digits before its extension).
function(ov_shader_arrays target)
  set(sources "")
  foreach(s ${ARGN})
    get_filename_component(abs "${s}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND sources "${abs}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}Shaders.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ShaderAsm arrays "${out}" ${sources}
    DEPENDS ShaderAsm ${sources}
    COMMENT "Assembling the shaders of ${target}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
