# cmake -DINPUT=<file.mo> -DOUTPUT=<file.cpp> -P EmbedCatalogue.cmake
# Writes the catalogue's bytes as kestrane::kEnglishCatalogue (cli/EmbeddedCatalogue.h),
# for the Windows programs, which carry their catalogue in themselves.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.new
     "// Written by cmake/EmbedCatalogue.cmake from ${INPUT}.\n"
     "#include \"EmbeddedCatalogue.h\"\n\n"
     "namespace kestrane {\n\n"
     "const char kEnglishCatalogue[] = {${bytes}};\n"
     "const std::size_t kEnglishCatalogueSize = ${size};\n\n"
     "}  // namespace kestrane\n")
file(RENAME ${OUTPUT}.new ${OUTPUT})
