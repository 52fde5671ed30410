# Makes one of the two build-time copies of the strong locked pages' text, so the window,
# veilmark-cli and the pages' own scripts write and read one text and one set of values:
#
#   MODE=header  OUTPUT = the C++ header for lockcore (generated/StrongPageTemplates.h): each
#                version's template text before and after its element line.
#   MODE=page    OUTPUT = the locking page packed as INDEX.HTML: PAGE (page/index.html) with its
#                marker line replaced by the format's values (`StrongFormat`), the same
#                template texts as JavaScript strings (StrongPageV1Before, ..., and the earlier
#                version 1 texts as StrongPageV1Earlier, [before, after] pairs) and the version 2
#                writer's script (WRITER, page/strong-writer.js).
#
# Inputs: FORMAT (lockcore/StrongFormat.h), V1 and V2 (lockcore/templates/strong-page-v*.html),
# TEXTS (data/prompt-texts.tsv: the prompt's texts, one row per text, one column per language),
# EARLIER_V1 (lockcore/templates/earlier/: every other version 1 page text an earlier build wrote,
# strong-page-v1-*.html, and every other version 2 one, strong-page-v2-*.html; pages already
# published in those texts must keep opening, so lockcore reads them too, and nothing writes them;
# each holds its text exactly as written, with no `{{...}}` to fill in), WORKER
# (lockcore/templates/veilmark-sw.js: the service worker that opens a site's sealed files, with
# `{{kName}}` values as a template has).
# In a template, `{{kName}}` stands for that value of StrongFormat.h, `{{PromptTexts}}` for the
# texts as a JavaScript object (language -> key -> text, each text percent-encoded UTF-8, so the
# page stays ASCII and its script needs no escapes: decodeURIComponent reads them); the line
# `<!--veilmark-locked-element-->` stands for the element that carries the page's fields.
# Run as: cmake -DMODE=... -DFORMAT=... -DV1=... -DV2=... -DTEXTS=... [-DPAGE=... -DWRITER=...] -DOUTPUT=... -P GenerateStrongPage.cmake

cmake_minimum_required(VERSION 3.25)

# --- The format's values: `inline constexpr TYPE kName = VALUE;` lines of StrongFormat.h. --------
file(READ "${FORMAT}" format_text)
string(REGEX MATCHALL "inline constexpr [^=;]* k[A-Za-z0-9]+ =[ \n]+([0-9]+|\"[^\";]*\"|R\"\\([^;]*\\)\")" declarations "${format_text}")
if(NOT declarations)
  message(FATAL_ERROR "${FORMAT} declares no values")
endif()
set(format_names)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE "^inline constexpr [^=;]* (k[A-Za-z0-9]+) =[ \n]+(.*)$" "\\1" name "${declaration}")
  string(REGEX REPLACE "^inline constexpr [^=;]* (k[A-Za-z0-9]+) =[ \n]+(.*)$" "\\2" value "${declaration}")
  set(format_kind_${name} number)
  if(value MATCHES "^R\"\\((.*)\\)\"$" OR value MATCHES "^\"")
    if(value MATCHES "^\"(.*)\"$")
      set(value "${CMAKE_MATCH_1}")
    else()
      string(REGEX REPLACE "^R\"\\((.*)\\)\"$" "\\1" value "${value}")
    endif()
    # Nothing that would need escaping in C++, in JavaScript or in a CMake list.
    if(value MATCHES "[\\\\`$;\n]" OR NOT value MATCHES "^[ -~]*$")
      message(FATAL_ERROR "${FORMAT}: ${name} holds a character the build does not carry over")
    endif()
    set(format_kind_${name} string)
  endif()
  set(format_value_${name} "${value}")
  list(APPEND format_names ${name})
endforeach()
set(element_line "${format_value_kTemplateElementLine}")
if(NOT element_line)
  message(FATAL_ERROR "${FORMAT} does not declare kTemplateElementLine")
endif()

# --- The prompt's texts as a JavaScript object literal. ----------------------------------------
# Read byte by byte (as hex), so any UTF-8 text survives: letters, digits and a little
# punctuation stay as they are, every other byte becomes %XX.
function(prompt_texts path out)
  file(READ "${path}" hex HEX)
  string(REGEX MATCHALL ".." bytes "${hex}")
  foreach(code RANGE 32 126)
    string(ASCII ${code} char)
    if(char MATCHES "^[A-Za-z0-9 .,:()!?'-]$")
      math(EXPR byte "${code}" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${byte}" 2 -1 byte)
      string(TOLOWER "${byte}" byte)
      set(plain_${byte} "${char}")
    endif()
  endforeach()
  set(rows 0)
  set(cell "")
  set(cells "")
  foreach(byte IN LISTS bytes)
    if(byte STREQUAL "09" OR byte STREQUAL "0a")
      list(APPEND cells "${cell}")
      set(cell "")
      if(byte STREQUAL "0a")
        set(row_${rows} "${cells}")
        math(EXPR rows "${rows} + 1")
        set(cells "")
      endif()
    elseif(byte STREQUAL "0d")
    elseif(DEFINED plain_${byte})
      string(APPEND cell "${plain_${byte}}")
    else()
      string(TOUPPER "${byte}" byte)
      string(APPEND cell "%${byte}")
    endif()
  endforeach()
  if(NOT cell STREQUAL "" OR cells)
    list(APPEND cells "${cell}")
    set(row_${rows} "${cells}")
    math(EXPR rows "${rows} + 1")
  endif()
  math(EXPR last "${rows} - 1")
  list(LENGTH row_0 columns)
  list(POP_FRONT row_0 ignored)
  set(languages "${row_0}")
  set(prompt_languages "${languages}" PARENT_SCOPE)
  # English is what the page falls back on, for a language and for a text it lacks.
  if(NOT "en" IN_LIST languages)
    message(FATAL_ERROR "${path}: no column for en, the language every page falls back on")
  endif()
  set(keys "")
  foreach(index RANGE 1 ${last})
    list(GET row_${index} 0 key)
    if(key IN_LIST keys)
      math(EXPR line "${index} + 1")
      message(FATAL_ERROR "${path}:${line}: ${key} is there twice")
    endif()
    list(APPEND keys "${key}")
  endforeach()
  math(EXPR count "${columns} - 1")
  set(objects "")
  foreach(column RANGE 1 ${count})
    math(EXPR language_index "${column} - 1")
    list(GET languages ${language_index} language)
    set(entries "")
    foreach(index RANGE 1 ${last})
      list(LENGTH row_${index} length)
      if(NOT length EQUAL columns)
        math(EXPR line "${index} + 1")
        message(FATAL_ERROR "${path}:${line}: ${length} columns, the first line has ${columns}")
      endif()
      list(GET row_${index} 0 key)
      list(GET row_${index} ${column} text)
      if(text STREQUAL "")
        message(FATAL_ERROR "${path}: ${key} has no text for ${language}")
      endif()
      list(APPEND entries "\"${key}\": \"${text}\"")
    endforeach()
    list(JOIN entries ", " entries)
    list(APPEND objects "  \"${language}\": { ${entries} }")
  endforeach()
  list(JOIN objects ",\n" objects)
  set(${out} "{\n${objects}\n}" PARENT_SCOPE)
endfunction()
prompt_texts("${TEXTS}" prompt_texts_js)

# --- A template: its values filled in, split at its element line. -------------------------------
function(read_template path before_var after_var)
  file(READ "${path}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  # An earlier page's text is kept as it was written: today's values and prompt texts filled in
  # would make a text no build ever wrote.
  if(ARGC GREATER 3 AND ARGV3 STREQUAL "EXACT" AND text MATCHES "{{[A-Za-z0-9]+}}")
    message(FATAL_ERROR "${path}: an earlier page's text holds ${CMAKE_MATCH_0}; keep it as written")
  endif()
  string(REPLACE "{{PromptTexts}}" "${prompt_texts_js}" text "${text}")
  string(REGEX MATCHALL "{{[A-Za-z0-9]+}}" uses "${text}")
  list(REMOVE_DUPLICATES uses)
  foreach(use IN LISTS uses)
    string(REGEX REPLACE "^{{(.*)}}$" "\\1" name "${use}")
    if(NOT DEFINED format_value_${name})
      message(FATAL_ERROR "${path}: ${use} names no value of ${FORMAT}")
    endif()
    string(REPLACE "${use}" "${format_value_${name}}" text "${text}")
  endforeach()
  set(line "\n${element_line}\n")
  string(FIND "${text}" "${line}" first)
  string(FIND "${text}" "${line}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${path}: the line ${element_line} must stand there exactly once")
  endif()
  math(EXPR first "${first} + 1")
  string(LENGTH "${element_line}" skip)
  math(EXPR rest "${first} + ${skip}")
  string(SUBSTRING "${text}" 0 ${first} before)
  string(SUBSTRING "${text}" ${rest} -1 after)
  set(${before_var} "${before}" PARENT_SCOPE)
  set(${after_var} "${after}" PARENT_SCOPE)
endfunction()

read_template("${V1}" v1_before v1_after)
read_template("${V2}" v2_before v2_after)
# The owner's words and look (OWNER_LOOK, lockcore/templates/owner-look.js) go into the script of
# the pages that carry them, at the template's line `/*{{owner-look}}*/`; every other page keeps
# the text without them, byte for byte.
set(owner_look_line "  /*{{owner-look}}*/\n")
string(FIND "${v2_after}" "${owner_look_line}" owner_look_at)
if(owner_look_at EQUAL -1)
  message(FATAL_ERROR "${V2}: no line /*{{owner-look}}*/ for the owner's look")
endif()
set(owner_look_js "")
if(OWNER_LOOK)
  file(READ "${OWNER_LOOK}" owner_look_js)
  string(REGEX REPLACE "^(//[^\n]*\n)+" "" owner_look_js "${owner_look_js}")
endif()
string(REPLACE "${owner_look_line}" "${owner_look_js}" v2_look_after "${v2_after}")
string(REPLACE "${owner_look_line}" "" v2_after "${v2_after}")
list(JOIN prompt_languages " " prompt_languages)
# Earlier texts, version by version. A version 2 text NAME.html may have NAME-look.html beside it:
# the same build's text for a page with the owner's words or look, or from an owner's template
# (the same text before the element); without it, that build wrote no such page.
foreach(version 1 2)
  set(earlier_v${version}_pieces "")
  set(earlier_v${version}_count 0)
  if(EARLIER_V1)
    file(GLOB earlier_files "${EARLIER_V1}/strong-page-v${version}-*.html")
    list(FILTER earlier_files EXCLUDE REGEX "-look\\.html$")
    list(SORT earlier_files)
    foreach(path IN LISTS earlier_files)
      read_template("${path}" before after EXACT)
      set(look_after "")
      string(REGEX REPLACE "\\.html$" "-look.html" look_path "${path}")
      if(EXISTS "${look_path}")
        read_template("${look_path}" look_before look_after EXACT)
        if(NOT look_before STREQUAL before)
          message(FATAL_ERROR "${look_path}: its text before the element is not that of ${path}")
        endif()
      endif()
      set(index ${earlier_v${version}_count})
      list(APPEND earlier_v${version}_pieces earlier_v${version}_before_${index} earlier_v${version}_after_${index}
           earlier_v${version}_look_after_${index})
      set(earlier_v${version}_before_${index} "${before}")
      set(earlier_v${version}_after_${index} "${after}")
      set(earlier_v${version}_look_after_${index} "${look_after}")
      math(EXPR earlier_v${version}_count "${index} + 1")
    endforeach()
  endif()
endforeach()

# The service worker: its values filled in as a template's are.
set(worker_js "")
if(WORKER)
  file(READ "${WORKER}" worker_js)
  string(REGEX MATCHALL "{{[A-Za-z0-9]+}}" uses "${worker_js}")
  list(REMOVE_DUPLICATES uses)
  foreach(use IN LISTS uses)
    string(REGEX REPLACE "^{{(.*)}}$" "\\1" name "${use}")
    if(NOT DEFINED format_value_${name})
      message(FATAL_ERROR "${WORKER}: ${use} names no value of ${FORMAT}")
    endif()
    string(REPLACE "${use}" "${format_value_${name}}" worker_js "${worker_js}")
  endforeach()
endif()

# Writes OUTPUT only when it changed, so an edit elsewhere does not rebuild what depends on it.
function(write_if_changed text)
  file(WRITE "${OUTPUT}.new" "${text}")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
endfunction()

if(MODE STREQUAL "header")
  foreach(piece v1_before v1_after v2_before v2_after v2_look_after worker_js ${earlier_v1_pieces} ${earlier_v2_pieces})
    if("${${piece}}" MATCHES "\\)VM_TEMPLATE\"")
      message(FATAL_ERROR "a strong page template holds the header's string delimiter")
    endif()
  endforeach()
  foreach(version 1 2)
    set(earlier_v${version}_rows "")
    if(earlier_v${version}_count GREATER 0)
      math(EXPR last "${earlier_v${version}_count} - 1")
      foreach(index RANGE ${last})
        string(APPEND earlier_v${version}_rows
          "    EarlierText{R\"VM_TEMPLATE(${earlier_v${version}_before_${index}})VM_TEMPLATE\",\n"
          "                R\"VM_TEMPLATE(${earlier_v${version}_after_${index}})VM_TEMPLATE\",\n"
          "                R\"VM_TEMPLATE(${earlier_v${version}_look_after_${index}})VM_TEMPLATE\"},\n")
      endforeach()
    endif()
  endforeach()
  string(CONCAT header
    "// Generated from lockcore/templates/strong-page-v*.html by cmake/GenerateStrongPage.cmake;\n"
    "// edit the templates, not this. Each version's page text before and after its element line.\n"
    "#pragma once\n#include <array>\n#include <string_view>\n\n"
    "namespace lockcore::strong_page_templates {\n"
    "constexpr std::string_view kV1Before = R\"VM_TEMPLATE(${v1_before})VM_TEMPLATE\";\n"
    "constexpr std::string_view kV1After = R\"VM_TEMPLATE(${v1_after})VM_TEMPLATE\";\n"
    "constexpr std::string_view kV2Before = R\"VM_TEMPLATE(${v2_before})VM_TEMPLATE\";\n"
    "constexpr std::string_view kV2After = R\"VM_TEMPLATE(${v2_after})VM_TEMPLATE\";\n"
    "// kV2After for a page that carries the owner's words or look, or comes from an owner's template.\n"
    "constexpr std::string_view kV2LookAfter = R\"VM_TEMPLATE(${v2_look_after})VM_TEMPLATE\";\n"
    "// The prompt's languages (data/prompt-texts.tsv), separated by spaces.\n"
    "constexpr std::string_view kPromptLanguages = \"${prompt_languages}\";\n"
    "// The texts earlier builds wrote (lockcore/templates/earlier/), read but never written.\n"
    "// lookAfter: that build's after text for a page with the owner's look; empty when it wrote none.\n"
    "struct EarlierText {\n  std::string_view before;\n  std::string_view after;\n  std::string_view lookAfter;\n};\n"
    "constexpr std::array<EarlierText, ${earlier_v1_count}> kV1Earlier{{\n${earlier_v1_rows}}};\n"
    "constexpr std::array<EarlierText, ${earlier_v2_count}> kV2Earlier{{\n${earlier_v2_rows}}};\n"
    "// The service worker that opens a site's sealed files (lockcore/templates/veilmark-sw.js).\n"
    "constexpr std::string_view kServiceWorker = R\"VM_TEMPLATE(${worker_js})VM_TEMPLATE\";\n"
    "}  // namespace lockcore::strong_page_templates\n")
  write_if_changed("${header}")
elseif(MODE STREQUAL "page")
  # A JavaScript template literal (QUOTE "`") or string (QUOTE "\"") holding TEXT, inside the
  # page's own script element, which "</script" would end and "<!--" would change.
  function(js_literal text quote out)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "${quote}" "\\${quote}" text "${text}")
    string(REPLACE "\${" "\\\${" text "${text}")
    string(REGEX REPLACE "</([Ss][Cc][Rr][Ii][Pp][Tt])" "<\\\\/\\1" text "${text}")
    string(REPLACE "<!--" "<\\!--" text "${text}")
    set(${out} "${quote}${text}${quote}" PARENT_SCOPE)
  endfunction()
  set(values "")
  foreach(name IN LISTS format_names)
    if(format_kind_${name} STREQUAL "string")
      js_literal("${format_value_${name}}" "\"" value)
      string(APPEND values "  ${name}: ${value},\n")
    else()
      string(APPEND values "  ${name}: ${format_value_${name}},\n")
    endif()
  endforeach()
  string(CONCAT script
    "// Put here by the build (cmake/GenerateStrongPage.cmake) from lockcore/StrongFormat.h and\n"
    "// lockcore/templates/: the strong format's values, and each version's locked page text before\n"
    "// and after its element line.\n"
    "var StrongFormat = {\n${values}};\n")
  foreach(version 1 2)
    js_literal("${v${version}_before}" "`" before)
    js_literal("${v${version}_after}" "`" after)
    string(APPEND script "var StrongPageV${version}Before = ${before};\n")
    string(APPEND script "var StrongPageV${version}After = ${after};\n")
  endforeach()
  js_literal("${v2_look_after}" "`" after)
  string(APPEND script "var StrongPageV2LookAfter = ${after};\n")
  string(REPLACE " " "\", \"" languages "${prompt_languages}")
  string(APPEND script "var StrongPromptLanguages = [\"${languages}\"];\n")
  # The texts earlier builds wrote, as [before, after] pairs (version 2: [before, after, look
  # after]), read but never written.
  set(earlier_v1_js "")
  if(earlier_v1_count GREATER 0)
    math(EXPR last "${earlier_v1_count} - 1")
    foreach(index RANGE ${last})
      js_literal("${earlier_v1_before_${index}}" "`" before)
      js_literal("${earlier_v1_after_${index}}" "`" after)
      string(APPEND earlier_v1_js "  [${before},\n   ${after}],\n")
    endforeach()
  endif()
  string(APPEND script "var StrongPageV1Earlier = [\n${earlier_v1_js}];\n")
  set(earlier_v2_js "")
  if(earlier_v2_count GREATER 0)
    math(EXPR last "${earlier_v2_count} - 1")
    foreach(index RANGE ${last})
      js_literal("${earlier_v2_before_${index}}" "`" before)
      js_literal("${earlier_v2_after_${index}}" "`" after)
      js_literal("${earlier_v2_look_after_${index}}" "`" look_after)
      string(APPEND earlier_v2_js "  [${before},\n   ${after},\n   ${look_after}],\n")
    endforeach()
  endif()
  string(APPEND script "var StrongPageV2Earlier = [\n${earlier_v2_js}];\n")
  # The version 2 writer (page/strong-writer.js), which uses the values and texts above.
  file(READ "${WRITER}" writer)
  if(writer MATCHES "</[Ss][Cc][Rr][Ii][Pp][Tt]|<!--")
    message(FATAL_ERROR "${WRITER} holds text that would end or change the page's script element")
  endif()
  string(APPEND script "${writer}")
  # file(READ) gives CR LF as LF: the page's line ends are put back when it is written.
  file(READ "${PAGE}" page)
  file(READ "${PAGE}" first_bytes LIMIT 4096 HEX)
  set(marker "/*veilmark-strong-page-templates*/")
  string(FIND "${page}" "${marker}" first)
  string(FIND "${page}" "${marker}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${PAGE}: the line ${marker} must stand there exactly once")
  endif()
  string(REPLACE "${marker}\n" "${script}" page "${page}")
  string(FIND "${page}" "${marker}" left)
  if(NOT left EQUAL -1)
    message(FATAL_ERROR "${PAGE}: ${marker} must be a line of its own")
  endif()
  # A CR LF in a template literal reads as LF, so the values are the same either way.
  if(first_bytes MATCHES "^(..)*0d0a")
    string(REPLACE "\n" "\r\n" page "${page}")
  endif()
  write_if_changed("${page}")
else()
  message(FATAL_ERROR "MODE must be header or page")
endif()
