// fpbatch scan: the sub-fingerprint stream of whole files, through fpscan.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "commands/commands.h"
#include "commands/output_files.h"
#include "output/json.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "run/paths.h"
#include "run/scans.h"
#include "run/runner.h"

// fpbatch scan --help, before the options.
const char SCAN_USAGE[] =
    "Usage: fpbatch scan [OPTIONS] FILE...\n"
    "       fpbatch scan --image OUT [--length SECONDS] FILE\n"
    "\n"
    "Computes the sub-fingerprint stream of each whole file with fpscan (beside\n"
    "fpbatch, with the worker's decoder plugin in Plugin/): one word per 11.6 ms\n"
    "(11.7 ms for the 48000 Hz family) over all the audio, the first words the\n"
    "worker's own (256, or 232 at 48000 Hz), and with each word a mask of its 8\n"
    "least reliable bits.  Prints a line per file: words, length and family.\n"
    "\n";

// What follows the options in fpbatch scan --help.
const char SCAN_NOTES[] =
    "\n"
    "Exit codes: 0 every file scanned, 1 some file failed, 2 wrong command line,\n"
    "3 fpscan cannot be found, no temporary folder made, or OUT there already\n"
    "or not written, 130 interrupted.\n";

namespace {

// SECONDS with up to three decimals, as milliseconds.
bool parse_length(const std::string& text, std::int64_t& ms)
{
    // Works on whole numbers, so no rounding comes in. For "1.05" whole is 1 and part is 5;
    // padding the decimals from "05" to "050" multiplies part by 10, and the result is 1 * 1000 +
    // 50 = 1050 ms. With no point, as in "7", decimals is empty and the result is 7000.
    const std::size_t dot = text.find('.');
    long whole = 0, part = 0;
    std::string decimals = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (decimals.size() > 3) return false;
    // The bound is 366 days in seconds, 31622400, which fits a 32-bit long. Without a point dot is
    // npos and substr takes the whole text.
    if (!parse_number(text.substr(0, dot), 0, 366L * 86400, whole)) return false;
    if (!decimals.empty() && !parse_number(decimals, 0, 999, part)) return false;
    while (decimals.size() < 3) decimals += '0', part *= 10;
    // The cast comes before the multiplication: the largest length is 31622400000 ms, too much for
    // platforms where long has 32 bits. ms is written only here, so a refused text leaves it as it
    // was.
    ms = static_cast<std::int64_t>(whole) * 1000 + part;
    return true;
}

// Writes the words as a JSON array without spaces, such as [7,12]; an empty vector gives [].
std::string numbers(const std::vector<std::uint32_t>& v)
{
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    return s + "]";
}

std::string json_line(const ScanResult& r)
{
    if (!r.ok)
        return "{\"path\":" + json_string(r.path) + ",\"status\":\"failed\",\"reason\":" + json_string(r.reason) +
               "}";
    // Formatted by hand to get three decimals, as in 11.633; std::to_string would print six.
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", frame_ms(r));
    return "{\"path\":" + json_string(r.path) + ",\"status\":\"done\",\"family\":" + std::to_string(r.family) +
           ",\"frame_ms\":" + ms + ",\"words\":" + numbers(r.words) + ",\"weak\":" + numbers(r.weak) +
           ",\"duration_ms\":" + std::to_string(r.duration_ms) + ",\"worker_words\":" +
           std::to_string(r.worker_words) + "}";
}

std::string text_line(const ScanResult& r)
{
    if (!r.ok) return r.path + ": failed: " + r.reason;
    // The path is joined on outside the buffer, because its length has no limit here and snprintf
    // would cut the line short at 160 bytes.
    char line[160];
    std::snprintf(line, sizeof line, ": %zu words, %.1f s, %d Hz family (%d Hz, %d channel%s), first %d the worker's",
                  r.words.size(), r.duration_ms / 1000.0, r.family, r.rate, r.channels, r.channels == 1 ? "" : "s",
                  r.worker_words);
    return r.path + line;
}

// The header lines of a scan's picture.
std::vector<std::string> picture_lines(const ScanResult& r)
{
    char family[120], words[120];
    std::snprintf(family, sizeof family, "%d Hz family (%d Hz, %d channel%s), a word every %.3f ms", r.family, r.rate,
                  r.channels, r.channels == 1 ? "" : "s", frame_ms(r));
    std::snprintf(words, sizeof words, "%zu words, %.1f s, the first %d the worker's", r.words.size(),
                  r.duration_ms / 1000.0, r.worker_words);
    return {r.path, family, words};
}

// scan --image: the picture of one file's stream.
int scan_image(const std::string& path, const ScanSettings& settings, const std::string& image, ImageFormat format)
{
    // Scans a single file, draws its stream in memory and writes the picture last, so a failed
    // scan or drawing leaves no file behind.
    interrupt_watch();
    ScanResult result;
    const ScanEnd end = run_scans({path}, settings, [&](std::size_t, const ScanResult& r) {
        // Copied, because the picture is made after run_scans has returned and r is just a
        // reference for the length of the call.
        result = r;
        return true;
    });
    // How the run ended is tested before result.ok: if it stopped early the callback may not have
    // run, and result would hold nothing but its initial values.
    if (end == ScanEnd::no_temp) {
        error_message("scan", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    if (end == ScanEnd::interrupted) return EXIT_INTERRUPTED;
    if (!result.ok) {
        error_message("scan", text_line(result));
        return EXIT_SOME_FAILED;
    }
    std::string file;
    if (!stream_picture(format, picture_lines(result), result.words, result.weak, frame_ms(result), file)) {
        error_message("scan", "the picture could not be made");
        return EXIT_IO;
    }
    if (int c = write_new_output("scan", image, file); c >= 0) return c;
    return EXIT_OK;
}

// scan's options, into settings, json and the picture to draw.
CommandOptions options_of(ScanSettings& settings, bool& json, std::string& image, ImageFormat& format)
{
    return {"scan", SCAN_USAGE, {
        {"json", 0, nullptr,
         "one JSON object per line and file:\n"
         "{\"path\":\"a.mp3\",\"status\":\"done\",\"family\":44100,\n"
         " \"frame_ms\":11.633,\"words\":[...],\"weak\":[...],\n"
         " \"duration_ms\":8000,\"worker_words\":256}\n"
         "(a failed file: \"status\":\"failed\" and \"reason\")",
         set_flag(json)},
        {"image", 0, "OUT",
         "draw the stream of one FILE into OUT, a new .png or\n"
         ".svg file, instead of printing: a row per word,\n"
         "time downwards, bit 31 left, the weak bits in orange,\n"
         "in columns of 512 words; at most the first 4096 words\n"
         "(about 48 s)",
         call([&](const std::string& command, const std::string& value) {
             // The lambda refers to the caller's image and format, so it stays valid after
             // options_of returns as long as those variables live. image_option sets format and
             // refuses a bad or taken name during parsing, before any scan starts.
             image = value;
             return image_option(command, image, format);
         })},
        {"length", 0, "SECONDS",
         "only the first SECONDS of each file",
         call([&settings](const std::string& command, const std::string& value) {
             // The value is parsed straight into the settings, which is sound because parse_length
             // does not touch them when it refuses.
             if (!parse_length(value, settings.length_ms))
                 return usage_error(command, "--length needs a number of seconds, not '" + value + "'");
             return -1;
         })},
        jobs_option(settings.jobs, "processes", "fpscan processes at once (default: the processors)"),
        {"scanner", 0, "PATH",
         "the fpscan to run (default: beside fpbatch)",
         call([&settings](const std::string&, const std::string& value) {
             // Converted to the system's form here, because command_scan passes the path to
             // file_exists as it stands.
             settings.scanner = system_form(value);
             return -1;
         })},
        timeout_option(settings.timeout_ms,
            "stop a scan after MS ms instead of its budget (10 s\n"
            "and 3 ms per word written)"),
    }, SCAN_NOTES};
}

} // namespace

void with_scan_options(const OptionsUse& use)
{
    ScanSettings settings;
    bool json = false;
    std::string image;
    ImageFormat format = ImageFormat::png;
    use(options_of(settings, json, image, format));
}

int command_scan(const Args& args)
{
    ScanSettings settings;
    settings.jobs = cpu_count();
    bool json = false;
    std::string image;
    // An empty image means that no picture was asked for. The value of format counts for nothing
    // until --image has set it.
    ImageFormat format = ImageFormat::png;
    std::vector<Item> items;
    if (int code = parse_options(args, options_of(settings, json, image, format), items); code >= 0) return code;
    std::vector<std::string> files;
    for (const Item& item : items) files.push_back(item.value);
    if (files.empty()) return usage_error("scan", "no file given");
    // These checks wait until parsing is over, since --json and the file names may come after
    // --image.
    if (!image.empty()) {
        if (json) return usage_error("scan", "--image prints nothing: it takes no --json");
        if (files.size() != 1)
            return usage_error("scan", "--image draws one file's stream: name exactly one FILE, not " +
                                           std::to_string(files.size()));
    }
    // The default is looked up only when --scanner gave no path. Both kinds of output need the
    // program, so it is checked once here, and a missing one gives a single message instead of a
    // failure per file.
    if (settings.scanner.empty()) settings.scanner = default_scanner_path();
    if (settings.scanner.empty() || !file_exists(settings.scanner.c_str())) {
        error_message("scan", "no fpscan at '" + settings.scanner + "'; install it beside fpbatch or name it with "
                              "--scanner PATH");
        return EXIT_IO;
    }

    if (!image.empty()) return scan_image(files[0], settings, image, format);

    // Called before the first scan starts, so that an interrupt can be reported as
    // ScanEnd::interrupted; scan_image makes the same call for its own path.
    interrupt_watch();
    std::size_t failed = 0;
    bool gone = false;
    // A failed file is counted and printed like the others and the run goes on. Only a line that
    // cannot be printed returns false, to stop scans whose results nobody would read.
    const ScanEnd end = run_scans(files, settings, [&](std::size_t, const ScanResult& r) {
        if (!r.ok) ++failed;
        if (!print_line(json ? json_line(r) : text_line(r))) gone = true;
        return !gone;
    });
    if (end == ScanEnd::no_temp) {
        error_message("scan", NO_TEMP_MESSAGE);
        return EXIT_IO;
    }
    // A closed output ends with the same code as an interrupt. It is tested before failed, since
    // the count covers just the files seen so far.
    if (end == ScanEnd::interrupted || gone) return EXIT_INTERRUPTED;
    return failed ? EXIT_SOME_FAILED : EXIT_OK;
}
