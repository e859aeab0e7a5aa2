# zuv_setup_ops: the wizard's operations on the host and on the mail server, usable
# without any screen (host facts, server control, administration client, command
# sequences, relay script, sendmail wrapper).

# Default password of the administration login on a fresh server installation, per
# operating system family. Build-time secrets: they end up only in a generated header of
# the build tree and are never printed by the build.
set(ZUV_SETUP_LOGIN_PASSWORD_SHORT "Zv3x9q" CACHE STRING
    "Default admin login of a fresh server on Linux, FreeBSD and SunOS (6 characters)")
set(ZUV_SETUP_LOGIN_PASSWORD_LONG "Zv8kQ2wm" CACHE STRING
    "Default admin login of a fresh server on NetBSD and OpenBSD (8 characters)")
mark_as_advanced(ZUV_SETUP_LOGIN_PASSWORD_SHORT ZUV_SETUP_LOGIN_PASSWORD_LONG)

foreach(pair "ZUV_SETUP_LOGIN_PASSWORD_SHORT;6" "ZUV_SETUP_LOGIN_PASSWORD_LONG;8")
  list(GET pair 0 var)
  list(GET pair 1 wanted)
  string(LENGTH "${${var}}" got)
  if(NOT got EQUAL wanted)
    message(FATAL_ERROR "${var} must be ${wanted} characters long")
  endif()
  if(NOT "${${var}}" MATCHES "^[A-Za-z0-9._@%+!-]+$")
    message(FATAL_ERROR "${var} may hold only letters, digits and ._@%+!-")
  endif()
endforeach()

set(ZUV_SETUP_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/DefaultLoginPasswords.h.in
               ${ZUV_SETUP_GENERATED}/DefaultLoginPasswords.h @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE)

add_library(zuv_setup_ops STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/zuv_help.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ScratchFile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ServerControl.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AdminClient.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConfigSequences.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/RelayScript.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SendmailWrapper.cpp)
target_include_directories(zuv_setup_ops PUBLIC ${ZUV_SOURCE_DIR}
                                         PRIVATE ${ZUV_SETUP_GENERATED})
# The server's files are replaced through the framework's ReplacementFile.
target_link_libraries(zuv_setup_ops PUBLIC zuv_framework)
