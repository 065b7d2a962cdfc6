# Turns the loader binary into the C++ definition of the loader table.
#   cmake -DINPUT=loader.bin -DOUTPUT=LoaderImage.cpp -P EmbedBinary.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
math(EXPR length "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# CMake's regular expressions have no {n}: spell out sixteen bytes per line.
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
string(STRIP "${bytes}" bytes)

file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} at build time; do not edit.
#include \"loader/LoaderTable.h\"

namespace loader {
namespace {

const uint8_t kLoader0[${length}] = {
    ${bytes}
};

}  // namespace

const uint8_t* const kLoaderImages[kLoaderCount] = {kLoader0};
const uint32_t kLoaderLengths[kLoaderCount] = {${length}};

}  // namespace loader
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
