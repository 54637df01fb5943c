# Compile options shared by every target of the project.
add_library(quillset_compile_options INTERFACE)
target_compile_options(quillset_compile_options INTERFACE -Wall -Wextra -Wpedantic)
if(QUILLSET_WERROR)
  target_compile_options(quillset_compile_options INTERFACE -Werror)
endif()
# Every target, so that each inline use of a checked header sees the same setting.
if(QUILLSET_DEBUG_CHECKS)
  add_compile_definitions(QUILLSET_DEBUG_CHECKS)
endif()
if(QUILLSET_SANITIZE OR QUILLSET_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUILLSET_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# quillset_library(NAME [SOURCES...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A platform layer under libs/: headers in include/, sources in src/.
# PUBLIC_LIBS are what the layer's own headers include; everything its sources
# alone use is PRIVATE, so a consumer sees neither its include folders nor its
# compile flags and cannot reach past the layer without linking the library
# itself.
function(quillset_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE quillset_compile_options ${ARG_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
  quillset_check_headers(${name})
endfunction()

# Adds every direct subdirectory of the current source directory that has a
# CMakeLists.txt, so new layers and test areas need no edit of a parent list.
function(quillset_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quillset_check_headers(TARGET [INCLUDE_DIR dir]): compiles every header
# under the layer's include/ (or `dir`) alone, one generated source per
# header, so that a header that leans on what its includer happened to include
# first fails the build. The check is part of the default build (and so of
# CI); its objects are thrown away.
function(quillset_check_headers name)
  cmake_parse_arguments(ARG "" "INCLUDE_DIR" "" ${ARGN})
  set(include_dir "${CMAKE_CURRENT_SOURCE_DIR}/include")
  if(ARG_INCLUDE_DIR)
    set(include_dir "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_INCLUDE_DIR}")
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${include_dir}" "${include_dir}/*.h")
  if(NOT headers)
    return()
  endif()
  list(SORT headers)
  set(sources "")
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER "${header}" stem)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/header_check/${stem}.cpp")
    set(body "// Generated: ${header} compiles on its own.\n#include \"${header}\"\n")
    if(EXISTS "${source}")
      file(READ "${source}" previous)
    else()
      set(previous "")
    endif()
    if(NOT previous STREQUAL body)
      file(WRITE "${source}" "${body}")
    endif()
    list(APPEND sources "${source}")
  endforeach()
  add_library(${name}_header_check OBJECT ${sources})
  target_link_libraries(${name}_header_check PRIVATE ${name} quillset_compile_options)
endfunction()
