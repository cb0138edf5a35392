#pragma once

#include <string>
#include <string_view>

// The program folder when baseFolder is empty, else baseFolder with its trailing separator.
std::string BaseFolderOrProgram(std::string_view baseFolder);

// A configured file or folder name as a path: a relative name, or one starting with "\"
// as the defaults do, lies in baseFolder (empty: the program folder); an absolute one is
// kept. Existing folders get a trailing separator; names are matched without case.
std::string ResolvePath(std::string_view path, std::string_view baseFolder = {});
