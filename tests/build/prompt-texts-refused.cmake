# A prompt text table that would give pages a missing or ambiguous text stops the build, with a
# message that says where. Run as: cmake -DSOURCE=<checkout> -DWORK=<scratch folder> -P this file.
set(header "key\ten\tde\n")
set(cases
  "a row short of a column|${header}title\tLocked page\n|2: 2 columns, the first line has 3"
  "an empty text|${header}title\tLocked page\t\n|title has no text for de"
  "a text given twice|${header}title\tLocked page\tGesperrt\ntitle\tLocked\tGesperrt\n|3: title is there twice"
  "no English|key\tde\tfr\ntitle\tGesperrt\tVerrouillee\n|no column for en")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 table)
  list(GET parts 2 expected)
  file(WRITE "${WORK}/texts.tsv" "${table}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DMODE=header -DFORMAT=${SOURCE}/lockcore/StrongFormat.h
            -DV1=${SOURCE}/lockcore/templates/strong-page-v1.html -DV2=${SOURCE}/lockcore/templates/strong-page-v2.html
            -DTEXTS=${WORK}/texts.tsv -DOUTPUT=${WORK}/out.h -P ${SOURCE}/cmake/GenerateStrongPage.cmake
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  # CMake wraps a long message: compare with every run of white space as one space.
  string(REGEX REPLACE "[ \n]+" " " flat "${error}")
  string(FIND "${flat}" "${expected}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "${name}: exit ${result}, wanted a refusal saying \"${expected}\", got:\n${error}")
  endif()
endforeach()
# The table in the repository goes through.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DMODE=header -DFORMAT=${SOURCE}/lockcore/StrongFormat.h
          -DV1=${SOURCE}/lockcore/templates/strong-page-v1.html -DV2=${SOURCE}/lockcore/templates/strong-page-v2.html
          -DTEXTS=${SOURCE}/data/prompt-texts.tsv -DOUTPUT=${WORK}/out.h -P ${SOURCE}/cmake/GenerateStrongPage.cmake
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(SEND_ERROR "data/prompt-texts.tsv refused:\n${error}")
endif()
