# veilmark_strong_page_text(TARGET SOURCE_DIR): gives TARGET the header "generated/StrongPageText.h",
# the strong locked page's text taken from SOURCE_DIR/page/index.html at build time (see
# ExtractStrongPage.cmake), so that text is written once, in the locking page.
set(VEILMARK_EXTRACT_STRONG_PAGE "${CMAKE_CURRENT_LIST_DIR}/ExtractStrongPage.cmake")

function(veilmark_strong_page_text target source_dir)
  set(header "${CMAKE_CURRENT_BINARY_DIR}/generated/StrongPageText.h")
  add_custom_command(OUTPUT "${header}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source_dir}/page/index.html -DOUTPUT=${header}
            -P ${VEILMARK_EXTRACT_STRONG_PAGE}
    DEPENDS "${source_dir}/page/index.html" "${VEILMARK_EXTRACT_STRONG_PAGE}" VERBATIM)
  target_sources(${target} PRIVATE "${header}")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
