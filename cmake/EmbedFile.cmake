# Writes OUTPUT.cpp, defining `const unsigned char NAME[]` and `NAME_size` with the bytes of INPUT,
# and OUTPUT.h declaring them. Run as: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedFile.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(input_name "${INPUT}" NAME)
get_filename_component(header_name "${OUTPUT}.h" NAME)
file(WRITE "${OUTPUT}.h"
  "// The bytes of ${input_name}, embedded (written by cmake/EmbedFile.cmake).\n#pragma once\n\n"
  "#include <cstddef>\n\nextern const unsigned char ${NAME}[];\nextern const std::size_t ${NAME}_size;\n")
file(WRITE "${OUTPUT}.cpp"
  "#include \"${header_name}\"\n\nconst unsigned char ${NAME}[] = {${bytes}};\n"
  "const std::size_t ${NAME}_size = ${size};\n")
