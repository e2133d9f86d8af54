// The files commands write besides their output (--image, --html, ...):
// always new files, made exclusively, never over anything already there
// and never through a link.
#pragma once

#include <string>
#include <vector>

#include "output/pictures.h"

// Checks before any work is done that path can be a new output file named
// by option (such as "--image"): nothing is there yet.  Returns -1, or the
// exit code after printing why not.
int check_new_output(const std::string& command, const char* option, const std::string& path);

// The picture format of an --image name (.png or .svg); -1, or the exit
// code after printing why the name will not do (another extension, or PNG
// in a build without libpng) or something is there already.
int image_option(const std::string& command, const std::string& path, ImageFormat& format);

// Writes content into a new file at path.  Returns -1, or EXIT_IO after
// printing why the file could not be made.
int write_new_output(const std::string& command, const std::string& path, const std::string& content);

// Prints one CSV line (output/csv.h) to standard output, its CRLF as it is
// (on Windows standard output is switched to binary for that, so that line
// ends inside quoted fields stay LF); false once the output is gone.
bool print_csv_line(const std::vector<std::string>& fields);
