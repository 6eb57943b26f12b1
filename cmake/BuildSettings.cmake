# Every value the client leaves to the build lives in cmake/build_settings.json.
# It is compiled in as the defaults; at run time a file named by the environment
# variable LUMORA_SETTINGS may override any of its keys (tests point hosts at loopback).
file(READ ${CMAKE_SOURCE_DIR}/cmake/build_settings.json LUMORA_BUILD_SETTINGS_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/build_settings.json)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings_defaults.h @ONLY)
