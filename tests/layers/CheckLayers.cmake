# An include across the layers does not compile: each layer's include directory
# (build/layers/NAME) offers its own folder and those below it, nothing else. Each row compiles
# one include with one layer's directory, and says whether it must be found.
# Run as: cmake -DCOMPILER=... -DLAYERS=build/layers -P CheckLayers.cmake
set(rows
  "lockcore|lockcore/FileError.h|found"
  "lockcore|platform/System.h|missing"
  "lockcore|Main Application/AppendedBlock.h|missing"
  "lockcore|cli/Options.h|missing"
  "cli|lockcore/FileError.h|found"
  "cli|upload/Transport.h|missing"
  "cli|platform/System.h|missing"
  "upload|cli/Options.h|missing"
  "platform|lockcore/FileError.h|found"
  "platform|Main Application/AppendedBlock.h|missing"
  "application|platform/System.h|found"
  "application|cli/Options.h|missing"
  "application|upload/Transport.h|missing")
set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/layer-probe.cpp" "#include \"${header}\"\n")
  execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only -I "${LAYERS}/${layer}"
                          "${CMAKE_CURRENT_BINARY_DIR}/layer-probe.cpp"
                  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  if(result EQUAL 0)
    set(seen found)
  elseif(errors MATCHES "No such file or directory")
    set(seen missing)
  else()
    set(seen "a failure of another kind: ${errors}")
  endif()
  if(NOT seen STREQUAL expected)
    string(APPEND failures "\n  ${layer} including \"${header}\": ${seen}, expected ${expected}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "layers:${failures}")
endif()
