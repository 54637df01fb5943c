# Writes a C++ source holding the bytes of FILES (paths relative to BASE_DIR)
# as a table of {path, bytes} in the order given. Run with cmake -P (through
# quillset_embed_files) so the table is regenerated whenever a file changes.
#   -DOUTPUT=<file.cpp> -DBASE_DIR=<dir> -DFILES=<a|b|...> -DHEADER=<include>
#   -DNAMESPACE=<ns> -DENTRY=<struct> -DTABLE=<function> -DBYTE=<unsigned char|std::byte>
cmake_minimum_required(VERSION 3.25)

# The list arrives "|"-separated: a ";" would not survive the command line.
string(REPLACE "|" ";" FILES "${FILES}")
if(BYTE STREQUAL "std::byte")
  set(byte_form "std::byte{0x\\1},")
  set(per_line 8)
else()
  set(byte_form "0x\\1,")
  set(per_line 16)
endif()

# CMake's regular expressions have no {n} repetition: spell it out.
string(REPEAT "[^,]+," ${per_line} line_pattern)

set(body "// Generated from ${BASE_DIR} by embed_files.cmake. Do not edit.\n")
string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n")
set(entries "")
set(index 0)
foreach(rel IN LISTS FILES)
  file(READ "${BASE_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "${byte_form}" bytes "${hex}")
  # Keep the generated lines short enough for editors and diff tools.
  string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "constexpr ${BYTE} k_data_${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    ${ENTRY}{\"${rel}\", {k_data_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\n")
string(APPEND body "std::span<const ${ENTRY}> ${TABLE}() {\n")
string(APPEND body "  static constexpr ${ENTRY} k_files[] = {\n${entries}  };\n  return k_files;\n}\n")
string(APPEND body "\n}  // namespace ${NAMESPACE}\n")

# Only touch the output when it changes, so a reconfigure rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
