// The help texts of fpbatch: the overview and one text per command.
#pragma once

#include <cstdio>
#include <string>

// Prints the overview (command empty) or a command's help to out; false for
// an unknown command.
bool print_help(const std::string& command, std::FILE* out = stdout);
