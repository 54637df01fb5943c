# The layer wall, checked: each case compiles one include against what a
# target may see through its links and passes only when the compiler cannot
# find the header (g++ and clang word that differently). The sources are
# generated and their targets are left out of the default build; the tests
# build them.
#
# quillset_wall_check(NAME FROM target INCLUDE header)
function(quillset_wall_check name)
  if(NOT QUILLSET_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "FROM;INCLUDE" "" ${ARGN})
  set(source "${CMAKE_BINARY_DIR}/layer_wall/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Generated: ${ARG_FROM} must not reach ${ARG_INCLUDE}.\n#include <${ARG_INCLUDE}>\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(${name} PRIVATE ${ARG_FROM})
  string(REPLACE "." "\\." pattern "${ARG_INCLUDE}")
  add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" --build "${CMAKE_BINARY_DIR}" --target ${name})
  # The build folder takes one build at a time.
  set_tests_properties(${name} PROPERTIES LABELS wall RESOURCE_LOCK quillset_build_folder
                       PASS_REGULAR_EXPRESSION
                       "fatal error: (${pattern}: No such file or directory|'${pattern}' file not found)")
endfunction()

# The program reaches GTK, GLib and libsecret only through the layers.
quillset_wall_check(wall_program_gtk FROM quillset_desktop_core INCLUDE gtk/gtk.h)
quillset_wall_check(wall_program_glib FROM quillset_desktop_core INCLUDE glib.h)
quillset_wall_check(wall_program_libsecret FROM quillset_desktop_core INCLUDE libsecret/secret.h)
# The channel layer speaks gRPC, not the program's messages.
quillset_wall_check(wall_rpc_proto FROM quillset_rpc INCLUDE quillset/v1/quillset.pb.h)
# A lower layer cannot include a higher one.
quillset_wall_check(wall_http_gui FROM quillset_http INCLUDE quillset/gui/app_context.h)
quillset_wall_check(wall_gui_kit FROM quillset_gui INCLUDE quillset/kit/kit.h)
# A module of the program cannot include one above it.
quillset_wall_check(wall_config_server FROM quillset_desktop_config INCLUDE server/store.h)
quillset_wall_check(wall_server_account FROM quillset_desktop_server INCLUDE account/store.h)
quillset_wall_check(wall_platform_debug FROM quillset_desktop_platform INCLUDE debug/diagnostics.h)
quillset_wall_check(wall_account_platform_waitlist FROM quillset_desktop_account INCLUDE platform_waitlist/store.h)
quillset_wall_check(wall_account_platform FROM quillset_desktop_account INCLUDE platform/fatal.h)
quillset_wall_check(wall_debug_account FROM quillset_desktop_debug INCLUDE account/state.h)
quillset_wall_check(wall_platform_waitlist_ui FROM quillset_desktop_platform_waitlist
                    INCLUDE ui/platform_waitlist_shell/platform_waitlist_shell.h)
quillset_wall_check(wall_ui_debug FROM quillset_desktop_ui INCLUDE debug/diagnostics.h)
quillset_wall_check(wall_ui_lib FROM quillset_desktop_ui INCLUDE lib/app.h)
