# cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<identifier> -P EmbedText.cmake
# Writes a C header that holds the bytes of INPUT as the NUL-ended array NAME, so that a
# program carries the text itself rather than the path of a file that may not be there
# where it runs.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
  "/* Generated from ${name} at build time. */\n"
  "static const char ${NAME}[] = {${bytes}0x00};\n")
