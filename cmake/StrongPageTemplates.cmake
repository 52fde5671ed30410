# The strong locked pages' text and the format's values, each written once in lockcore
# (lockcore/templates/strong-page-v*.html, lockcore/StrongFormat.h) and carried by the build into
# lockcore and into the locking page (see GenerateStrongPage.cmake).
set(VEILMARK_GENERATE_STRONG_PAGE "${CMAKE_CURRENT_LIST_DIR}/GenerateStrongPage.cmake")
get_filename_component(VEILMARK_STRONG_SOURCE "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# Every version 1 text an earlier build wrote, one file each (see GenerateStrongPage.cmake).
file(GLOB VEILMARK_STRONG_EARLIER_V1 CONFIGURE_DEPENDS
  "${VEILMARK_STRONG_SOURCE}/lockcore/templates/earlier/strong-page-v1-*.html")
file(GLOB VEILMARK_STRONG_EARLIER_V2 CONFIGURE_DEPENDS
  "${VEILMARK_STRONG_SOURCE}/lockcore/templates/earlier/strong-page-v2-*.html")
set(VEILMARK_STRONG_INPUTS
  ${VEILMARK_STRONG_EARLIER_V1}
  ${VEILMARK_STRONG_EARLIER_V2}
  "${VEILMARK_STRONG_SOURCE}/lockcore/templates/veilmark-sw.js"
  "${VEILMARK_STRONG_SOURCE}/lockcore/StrongFormat.h"
  "${VEILMARK_STRONG_SOURCE}/lockcore/templates/strong-page-v1.html"
  "${VEILMARK_STRONG_SOURCE}/lockcore/templates/strong-page-v2.html"
  "${VEILMARK_STRONG_SOURCE}/lockcore/templates/owner-look.js"
  "${VEILMARK_STRONG_SOURCE}/data/prompt-texts.tsv")
set(VEILMARK_STRONG_ARGS
  -DFORMAT=${VEILMARK_STRONG_SOURCE}/lockcore/StrongFormat.h
  -DV1=${VEILMARK_STRONG_SOURCE}/lockcore/templates/strong-page-v1.html
  -DV2=${VEILMARK_STRONG_SOURCE}/lockcore/templates/strong-page-v2.html
  -DTEXTS=${VEILMARK_STRONG_SOURCE}/data/prompt-texts.tsv
  -DOWNER_LOOK=${VEILMARK_STRONG_SOURCE}/lockcore/templates/owner-look.js
  -DWORKER=${VEILMARK_STRONG_SOURCE}/lockcore/templates/veilmark-sw.js
  -DEARLIER_V1=${VEILMARK_STRONG_SOURCE}/lockcore/templates/earlier)

# veilmark_strong_page_templates(TARGET): gives TARGET the header "generated/StrongPageTemplates.h".
function(veilmark_strong_page_templates target)
  set(header "${CMAKE_CURRENT_BINARY_DIR}/generated/StrongPageTemplates.h")
  add_custom_command(OUTPUT "${header}"
    COMMAND ${CMAKE_COMMAND} -DMODE=header ${VEILMARK_STRONG_ARGS} -DOUTPUT=${header}
            -P ${VEILMARK_GENERATE_STRONG_PAGE}
    DEPENDS ${VEILMARK_STRONG_INPUTS} "${VEILMARK_GENERATE_STRONG_PAGE}" VERBATIM)
  target_sources(${target} PRIVATE "${header}")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# veilmark_locking_page(SOURCE OUTPUT TARGET): OUTPUT is SOURCE (page/index.html) with the
# templates, values and version 2 writer (page/strong-writer.js) put in, made by the custom
# target TARGET; it is what is packed as INDEX.HTML.
function(veilmark_locking_page source output target)
  set(writer "${VEILMARK_STRONG_SOURCE}/page/strong-writer.js")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DMODE=page ${VEILMARK_STRONG_ARGS} -DPAGE=${source} -DWRITER=${writer}
            -DOUTPUT=${output} -P ${VEILMARK_GENERATE_STRONG_PAGE}
    DEPENDS "${source}" "${writer}" ${VEILMARK_STRONG_INPUTS} "${VEILMARK_GENERATE_STRONG_PAGE}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
