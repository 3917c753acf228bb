# Writes a C++ source that holds one file's bytes, run at build time:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DSYMBOL=<identifier> -P EmbedResource.cmake
# The source defines rd6resources::<SYMBOL> (the bytes, plus one 0 so that an empty file still
# makes an array) and rd6resources::<SYMBOL>Size. OUTPUT is replaced only when its text changes.
foreach(required INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "EmbedResource.cmake wants -D${required}=...")
  endif()
endforeach()
if(NOT SYMBOL MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
  message(FATAL_ERROR "EmbedResource.cmake: SYMBOL is no C++ identifier: ${SYMBOL}")
endif()

file(SIZE "${INPUT}" size)
file(READ "${INPUT}" hex HEX)
# Sixteen bytes to a line, each as 0xNN.
string(LENGTH "${hex}" hexLength)
set(bytes "")
set(at 0)
while(at LESS hexLength)
  string(SUBSTRING "${hex}" ${at} 32 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," chunk "${chunk}")
  string(APPEND bytes "${chunk}\n    ")
  math(EXPR at "${at} + 32")
endwhile()
get_filename_component(inputName "${INPUT}" NAME)

set(text "// Generated at build time from ${inputName} by EmbedResource.cmake; not kept in the tree.
#include <cstddef>
#include <cstdint>

namespace rd6resources {

extern const std::uint8_t ${SYMBOL}[] = {
    ${bytes}0x00};
extern const std::size_t ${SYMBOL}Size = ${size};

}  // namespace rd6resources
")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
