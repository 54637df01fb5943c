set(QUILLSET_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake")

# quillset_embed_files(OUTPUT file.cpp HEADER h NAMESPACE ns ENTRY Struct TABLE fn
#                      BYTE "unsigned char"|std::byte BASE_DIR dir FILES rel...)
# Generates a source whose function `fn` returns the files' {path, bytes}
# table (a std::span of `Struct`, declared in `h`) in the order given.
function(quillset_embed_files)
  cmake_parse_arguments(ARG "" "OUTPUT;HEADER;NAMESPACE;ENTRY;TABLE;BYTE;BASE_DIR" "FILES" ${ARGN})
  set(inputs "")
  foreach(rel IN LISTS ARG_FILES)
    list(APPEND inputs "${ARG_BASE_DIR}/${rel}")
  endforeach()
  string(JOIN "|" files_arg ${ARG_FILES})
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${ARG_OUTPUT}" "-DBASE_DIR=${ARG_BASE_DIR}" "-DFILES=${files_arg}"
            "-DHEADER=${ARG_HEADER}" "-DNAMESPACE=${ARG_NAMESPACE}" "-DENTRY=${ARG_ENTRY}"
            "-DTABLE=${ARG_TABLE}" "-DBYTE=${ARG_BYTE}" -P "${QUILLSET_EMBED_SCRIPT}"
    DEPENDS ${inputs} "${QUILLSET_EMBED_SCRIPT}"
    COMMENT "Embedding ${ARG_TABLE}"
    VERBATIM)
endfunction()
