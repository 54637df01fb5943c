# Writes a C++ source holding the program's own icons (FILES, relative to
# BASE_DIR) as a table of {path, bytes} in the order given. Run with cmake -P
# so the table is regenerated whenever one of the icons changes.
#   -DOUTPUT=<file.cpp> -DBASE_DIR=<dir> -DFILES=<a|b|...>
cmake_minimum_required(VERSION 3.25)

# The list arrives "|"-separated: a ";" would not survive the command line.
string(REPLACE "|" ";" FILES "${FILES}")

set(body "// Generated from ${BASE_DIR} by embed_icons.cmake. Do not edit.\n")
string(APPEND body "#include \"lib/own_icons.h\"\n\nnamespace quillset_desktop::detail {\nnamespace {\n")
set(entries "")
set(index 0)
foreach(rel IN LISTS FILES)
  file(READ "${BASE_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "std::byte{0x\\1}," bytes "${hex}")
  string(REGEX REPLACE "((std::byte{0x[0-9a-f][0-9a-f]},){8})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "constexpr std::byte k_icon_${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    OwnIcon{\"${rel}\", {k_icon_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "constexpr OwnIcon k_icons[] = {\n${entries}};\n}  // namespace\n\n")
string(APPEND body "std::span<const OwnIcon> own_icons() { return k_icons; }\n")
string(APPEND body "\n}  // namespace quillset_desktop::detail\n")

# Only touch the output when it changes, so a reconfigure rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
