# Writes OUTPUT, a C++ header with the strong locked page's text around its fields, taken from the
# locking page (INPUT, page/index.html), so that the window and veilmark-cli write one text.
# The page keeps it in two JavaScript template literals; their value is what a browser makes of
# them: line breaks as LF, and "<\/" (written so the literal does not end the page's script) as "</".
# Run as: cmake -DINPUT=... -DOUTPUT=... -P ExtractStrongPage.cmake
file(READ "${INPUT}" page)

function(take_template name out)
  set(opening "var ${name} = `")
  string(FIND "${page}" "${opening}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${INPUT} has no ${opening}")
  endif()
  string(LENGTH "${opening}" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(FIND "${rest}" "`;" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${INPUT}: ${name} does not end")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\r" "\n" text "${text}")
  string(REPLACE "<\\/" "</" text "${text}")
  # Any other escape or substitution would need a JavaScript engine to read; the page has none.
  if(text MATCHES "[\\\\`]" OR text MATCHES "\\$\\{" OR text MATCHES "\\)VM_TEMPLATE\"")
    message(FATAL_ERROR "${INPUT}: ${name} holds an escape, a substitution or the header's delimiter")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

take_template(StrongPageBefore before)
take_template(StrongPageAfter after)
file(WRITE "${OUTPUT}.new"
  "// Generated from page/index.html by cmake/ExtractStrongPage.cmake; edit the page, not this.\n"
  "#pragma once\n#include <string_view>\n\n"
  "namespace lockcore::strong_page_text {\n"
  "constexpr std::string_view kBeforeFields = R\"VM_TEMPLATE(${before})VM_TEMPLATE\";\n"
  "constexpr std::string_view kAfterCipher = R\"VM_TEMPLATE(${after})VM_TEMPLATE\";\n"
  "}  // namespace lockcore::strong_page_text\n")
# Rewritten only when it changed, so an edit elsewhere in the page does not rebuild lockcore.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
