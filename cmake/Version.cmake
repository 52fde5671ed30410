# The version, from the one place it is set (project() in CMakeLists.txt), for every program's
# --version: link veilmark_version and include "generated/Version.h".
add_custom_target(veilmark_version_header
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${PROJECT_BINARY_DIR}/generated/Version.h -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersion.cmake
  BYPRODUCTS ${PROJECT_BINARY_DIR}/generated/Version.h
  VERBATIM)
add_library(veilmark_version INTERFACE)
target_include_directories(veilmark_version INTERFACE "${PROJECT_BINARY_DIR}")
add_dependencies(veilmark_version veilmark_version_header)
