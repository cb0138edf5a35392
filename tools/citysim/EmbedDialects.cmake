# Writes OUTPUT, a C++ source holding each of the files in INPUTS ("|"-separated) as a dialect
# named after the file: the simulator carries its dialects with it, wherever it runs.
string(REPLACE "|" ";" inputs "${INPUTS}")
set(rows "")
foreach(input IN LISTS inputs)
    get_filename_component(name "${input}" NAME_WE)
    file(READ "${input}" text)
    string(FIND "${text}" ")dialect\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${input} holds the literal's end mark")
    endif()
    string(APPEND rows "        {\"${name}\", R\"dialect(${text})dialect\"},\n")
endforeach()
file(WRITE "${OUTPUT}.new" "// Written by EmbedDialects.cmake from tools/citysim/dialects/: edit the files there.
#include \"tools/citysim/DialectFiles.h\"

namespace tools {

const std::vector<DialectFile>& DialectFiles()
{
    static const std::vector<DialectFile> files = {
${rows}    };
    return files;
}

} // namespace tools
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
