/*
 * Checks the names of output files, creates those files and prints CSV rows. The checks return -1
 * to go on, or an exit code after printing the reason, so a bad name can end a command before its
 * work starts. write_new_output relies on exclusive creation rather than on that earlier check,
 * because something may have appeared at the path in between.
 */
#include "commands/output_files.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "cli/arguments.h"
#include "cli/exit_codes.h"
#include "platform/files.h"
#include "platform/host.h"
#include "output/csv.h"
#include "output/png.h"
#include "run/paths.h"

int check_new_output(const std::string& command, const char* option, const std::string& path)
{
    if (path.empty()) return usage_error(command, std::string(option) + " needs a file name");
    if (path_kind(system_form(path).c_str()) != PathKind::missing) {
        error_message(command, "'" + path + "' (" + option +
                                   ") already exists; name a new file: fpbatch never writes over one");
        return EXIT_IO;
    }
    return -1;
}

int image_option(const std::string& command, const std::string& path, ImageFormat& format)
{
    if (!image_format_of(path, format))
        return usage_error(command, "--image needs a file name ending in .png or .svg, not '" + path + "'");
    if (format == ImageFormat::png && !png_available())
        return usage_error(command, "this build writes no PNG (it was configured with FPW_WITH_PNG=OFF): name a .svg file");
    return check_new_output(command, "--image", path);
}

int write_new_output(const std::string& command, const std::string& path, const std::string& content)
{
    // The path is looked at after the failed creation just to word the message: a file that
    // appeared since check_new_output gives the first text, a folder that does not exist the
    // second.
    if (!create_file(system_form(path).c_str(), content.data(), content.size())) {
        error_message(command, "cannot write '" + path + "': " +
                                   (path_kind(system_form(path).c_str()) != PathKind::missing
                                        ? "something is there already (fpbatch never writes over a file)"
                                        : "the file cannot be created"));
        return EXIT_IO;
    }
    return -1;
}

bool print_csv_line(const std::vector<std::string>& fields)
{
#ifdef _WIN32
    // The static initializer runs once, at the first row. It flushes before the switch so that
    // text already buffered goes out in the old mode.
    static const bool binary = (std::fflush(stdout), _setmode(_fileno(stdout), _O_BINARY) != -1);
    (void)binary;
#endif
    return std::fputs(csv_line(fields).c_str(), stdout) >= 0;
}
