# The layer wall, checked: each case compiles one include against what a
# target may see through its links and passes only when the compiler cannot
# find the header (g++ and clang word that differently). The sources are
# generated and their targets are left out of the default build; the tests
# build them.
#
# quillset_wall_check(NAME FROM target INCLUDE header [AS_SOURCE] [MESSAGE text])
# AS_SOURCE: the include is compiled as one of FROM's own sources would be,
#   with FROM's own include path (its private folders too), not only what a
#   target that links FROM sees.
# MESSAGE: the case passes only when the compile stops at the `#error` with
#   this text instead (a header that is found but stands in for one that
#   must not be reached).
function(quillset_wall_check name)
  if(NOT QUILLSET_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "AS_SOURCE" "FROM;INCLUDE;MESSAGE" "" ${ARGN})
  set(source "${CMAKE_BINARY_DIR}/layer_wall/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Generated: ${ARG_FROM} must not reach ${ARG_INCLUDE}.\n#include <${ARG_INCLUDE}>\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(${name} PRIVATE ${ARG_FROM})
  if(ARG_AS_SOURCE)
    target_include_directories(${name} BEFORE PRIVATE "$<TARGET_PROPERTY:${ARG_FROM},INCLUDE_DIRECTORIES>")
  endif()
  if(ARG_MESSAGE)
    string(REPLACE "." "\\." message "${ARG_MESSAGE}")
    # g++ repeats the directive's name, clang does not.
    set(expected "error: (#error )?\"${message}\"")
  else()
    string(REPLACE "." "\\." pattern "${ARG_INCLUDE}")
    set(expected "fatal error: (${pattern}: No such file or directory|'${pattern}' file not found)")
  endif()
  add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" --build "${CMAKE_BINARY_DIR}" --target ${name})
  # The build folder takes one build at a time.
  set_tests_properties(${name} PROPERTIES LABELS wall RESOURCE_LOCK quillset_build_folder
                       PASS_REGULAR_EXPRESSION "${expected}")
endfunction()

# The program reaches GTK, GLib and libsecret only through the layers.
quillset_wall_check(wall_program_gtk FROM quillset_desktop_program INCLUDE gtk/gtk.h)
quillset_wall_check(wall_program_glib FROM quillset_desktop_program INCLUDE glib.h)
quillset_wall_check(wall_program_libsecret FROM quillset_desktop_program INCLUDE libsecret/secret.h)
# The channel layer speaks gRPC, not the program's messages.
quillset_wall_check(wall_rpc_proto FROM quillset_rpc INCLUDE quillset/v1/quillset.pb.h)
# gRPC reaches the program only through the channel layer, whose public
# headers include none of it: not from a module, not through the service stub.
set(quillset_grpc_wall_message "gRPC is reached through quillset/rpc")
quillset_wall_check(wall_server_grpcpp FROM quillset_desktop_server AS_SOURCE
                    INCLUDE grpcpp/client_context.h MESSAGE "${quillset_grpc_wall_message}")
quillset_wall_check(wall_program_grpcpp FROM quillset_desktop_lib AS_SOURCE
                    INCLUDE grpcpp/grpcpp.h MESSAGE "${quillset_grpc_wall_message}")
quillset_wall_check(wall_program_grpc FROM quillset_desktop_account AS_SOURCE
                    INCLUDE grpc/grpc.h MESSAGE "${quillset_grpc_wall_message}")
quillset_wall_check(wall_server_service_stub FROM quillset_desktop_server AS_SOURCE
                    INCLUDE quillset/v1/quillset.grpc.pb.h MESSAGE "${quillset_grpc_wall_message}")
quillset_wall_check(wall_rpc_header_grpcpp FROM quillset_rpc_header_check AS_SOURCE
                    INCLUDE grpcpp/channel.h MESSAGE "${quillset_grpc_wall_message}")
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
