# Writes a C++ source holding the bytes of FILES (paths relative to BASE_DIR)
# as a table of {path, bytes} in the order given. Run with cmake -P so the
# table is regenerated whenever one of the files changes.
#   -DOUTPUT=<file.cpp> -DBASE_DIR=<dir> -DFILES=<a|b|...> -DTABLE=<name>
cmake_minimum_required(VERSION 3.25)

# The list arrives "|"-separated: a ";" would not survive the command line.
string(REPLACE "|" ";" FILES "${FILES}")

set(body "// Generated from ${BASE_DIR} by embed_files.cmake. Do not edit.\n")
string(APPEND body "#include \"embedded_table.h\"\n\nnamespace quillset::kit::detail {\nnamespace {\n")
set(entries "")
set(index 0)
foreach(rel IN LISTS FILES)
  file(READ "${BASE_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Keep the generated lines short enough for editors and diff tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "constexpr unsigned char k_data_${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    EmbeddedFile{\"${rel}\", {k_data_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\n")
string(APPEND body "std::span<const EmbeddedFile> ${TABLE}() {\n")
string(APPEND body "  static constexpr EmbeddedFile k_files[] = {\n${entries}  };\n  return k_files;\n}\n")
string(APPEND body "\n}  // namespace quillset::kit::detail\n")

# Only touch the output when it changes, so a reconfigure rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
