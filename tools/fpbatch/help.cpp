/*
 * Holds the help pages as constant text and prints the one whose name is asked for. A table pairs
 * each command name with its page, with the general page under the empty name, and print_help
 * searches that table from the top. The pages are plain literals with no link to the code they
 * describe, so a change to an option, a limit or an exit code has to be carried over here by hand.
 */
#include "help.h"

namespace {

// The page for no command at all. Its exit codes are those of ExitCode in commands.h, and the
// command pages repeat the ones that concern them, so a new or changed code has to be entered in
// several places. Adjacent literals are joined without any separator: each line needs its own \n,
// or it would run into the next one.
const char* const OVERVIEW_HELP =
    "fpbatch: acoustic fingerprints of audio files, computed by fpworker.\n"
    "\n"
    "Usage:\n"
    "  fpbatch run [-j N] [--json] FILE...       fingerprint any number of files\n"
    "  fpbatch make BATCH FILE... [--skip FILE]  write a batch file for fpworker\n"
    "  fpbatch show [--json] BATCH               print the records of a batch file\n"
    "  fpbatch compare A B                       compare two fingerprints\n"
    "  fpbatch help [COMMAND]                    this text, or a command's help\n"
    "\n"
    "Every command also takes --help.  Put -- before file names that begin\n"
    "with '-'.\n"
    "\n"
    "Exit codes:\n"
    "  0    success\n"
    "  1    some file could not be fingerprinted (run, compare)\n"
    "  2    the command line is wrong\n"
    "  3    a file or folder cannot be read, written or created, or the worker\n"
    "       cannot be used\n"
    "  130  interrupted (Ctrl-C), or standard output was closed\n";

// The figures stated here can be worked through. With 4 workers, 100 files spread evenly make 4
// batches of 25, while 1000 files meet the limit of 50 and make 20 batches. A full batch gets 50 x
// 2000 + 10000 = 110000 ms by default. The sample value 3735928559 would read "deadbeef" with
// --hex. Scripts may depend on the JSON fields described, so treat their names and meanings as a
// promise to users.
const char* const RUN_HELP =
    "Usage: fpbatch run [OPTIONS] FILE|FOLDER|-...\n"
    "\n"
    "Fingerprints any number of audio files.  A folder stands for the audio\n"
    "files beneath it (by extension: .mp3, .flac, .wav, .ogg, .opus, .m4a, .wma\n"
    "and other audio formats), walked recursively in name order, leaving out\n"
    "names that begin with '.' and links to folders; '-' reads a list of names\n"
    "from standard input.  The files are split into batches\n"
    "of at most 50, each handed to its own fpworker process in a private\n"
    "temporary folder; up to N workers run at once.  Results are printed in the\n"
    "order the files were given, each as soon as it and all before it are known.\n"
    "A worker that dies or hangs costs only the files of its own batch: they\n"
    "are reported as failed, with the reason, and the run goes on.  Ctrl-C\n"
    "stops the workers and removes every temporary file.\n"
    "\n"
    "Options:\n"
    "  -j, --jobs N         run up to N workers at once (default: the number of\n"
    "                       processors)\n"
    "  --json               print one JSON object per line instead of a table\n"
    "  --hex                with --json: values as 8-digit hexadecimal strings\n"
    "                       (\"0a1b2c3d\") instead of decimal numbers\n"
    "  --files-from LIST    also read file names from LIST, one per line\n"
    "                       (\"-\": standard input); a folder in it is walked\n"
    "  -0, --null           names in lists are separated by NUL bytes, not lines\n"
    "                       (as 'find -print0' writes them)\n"
    "  --all-files          folders give every file, not only audio files\n"
    "  --resume OUTPUT      leave out the files that already have a line in\n"
    "                       OUTPUT, the --json output of an earlier, interrupted\n"
    "                       run of the same files (missing: nothing to leave\n"
    "                       out); the other files keep their index, so\n"
    "                       'run --json --resume out.jsonl ... >> out.jsonl'\n"
    "                       completes out.jsonl\n"
    "  --worker PATH        the worker program (default: fpworker beside fpbatch);\n"
    "                       its folder must be writable and hold Plugin/\n"
    "  --batch-size N       files per batch, 1 to 50 (default: the files spread\n"
    "                       evenly, one batch per worker, at most 50 a batch)\n"
    "  --timeout MS         stop a worker that has run for MS milliseconds\n"
    "                       (default: 2000 per file of its batch, plus 10000)\n"
    "  --no-progress        no progress bar (it is drawn on standard error only\n"
    "                       when that is a terminal)\n"
    "  -q, --quiet          neither the progress bar nor the summary line\n"
    "  -h, --help           this text\n"
    "\n"
    "The bar moves file by file, and every run ends with one line on standard\n"
    "error: files, failed, time and files per second.\n"
    "\n"
    "Table: index (from 0), status, the first four sub-fingerprints in\n"
    "hexadecimal, path, and for failures the reason in parentheses.\n"
    "\n"
    "JSON lines, one per file:\n"
    "  {\"index\":0,\"path\":\"a.mp3\",\"status\":\"done\",\"content\":true,\n"
    "   \"values\":[3735928559,...]}\n"
    "  {\"index\":1,\"path\":\"b.txt\",\"status\":\"failed\",\"reason\":\"...\",\"values\":null}\n"
    "status is \"done\" (values holds the 256 sub-fingerprints, unsigned 32-bit)\n"
    "or \"failed\" (reason says why: no such file, too short, ...).  content is\n"
    "false for a fingerprint of silence or constant audio, which matches any\n"
    "other such fingerprint; the table marks it \"(no content: ...)\".\n"
    "\n"
    "Exit codes: 0 every file fingerprinted, 1 some file failed, 2 wrong command\n"
    "line, 3 the worker or the temporary folder cannot be used, 130 interrupted.\n";

// The statuses named here tie in with the page for show: by its list a freshly made batch reads as
// pending for the ordinary files, since -1 is none of 0 to 3, and as skipped for those given with
// --skip, which carry 1. The limits of 50 files and 259 bytes are stated as numbers in the text,
// so they do not follow a changed constant.
const char* const MAKE_HELP =
    "Usage: fpbatch make [OPTIONS] BATCH FILE... [--skip FILE]...\n"
    "\n"
    "Writes the batch file BATCH for fpworker, one record per FILE in the order\n"
    "given.  Paths are stored exactly as given, so a relative path is resolved\n"
    "in the folder where the worker is started.  Every record gets status -1,\n"
    "which asks the worker to process it; a file named with --skip gets status\n"
    "1 and is passed over.  An existing BATCH is replaced.\n"
    "\n"
    "A batch holds at most 50 files, each path at most 259 bytes; beyond that\n"
    "nothing is written.  Use 'fpbatch run' for more files.\n"
    "\n"
    "Options:\n"
    "  --skip FILE          add FILE as a record to be passed over\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 written, 2 wrong command line or too many or too long\n"
    "paths, 3 BATCH cannot be written.\n";

// Statuses 1 and 3 share the word skipped, and every value outside 0 to 3 shares the word pending,
// so the word alone does not identify the stored number. That is what the code field in the JSON
// form is for.
const char* const SHOW_HELP =
    "Usage: fpbatch show [OPTIONS] BATCH\n"
    "\n"
    "Prints the records of a batch file: index (from 0), status, the first four\n"
    "sub-fingerprints in hexadecimal, and path.  Statuses: done (0), failed (2),\n"
    "skipped (1 or 3), pending (any other value: not processed yet).\n"
    "\n"
    "Options:\n"
    "  --json               one JSON object per line and record:\n"
    "                       {\"index\":0,\"path\":\"a.mp3\",\"status\":\"done\",\"code\":0,\n"
    "                        \"values\":[...]}  with code the raw status and values\n"
    "                       all 256 values as the record holds them\n"
    "  --hex                with --json: values as 8-digit hexadecimal strings\n"
    "                       instead of decimal numbers\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit codes: 0 printed, 2 wrong command line, 3 BATCH cannot be read or is\n"
    "not a batch file.\n";

// The 32 in the text is MAX_OFFSET from compare.h written out. At offset 0 two full fingerprints
// compare 256 x 32 = 8192 bits; shifted by 32, only 224 word pairs overlap, leaving 7168. By the
// limits given, 1024 differing bits of 8192 (0.125) mean the same recording, 2048 (0.25) possibly
// the same, and 4096 (0.5) different ones. The options listed have to agree with those
// command_compare passes to parse_items.
const char* const COMPARE_HELP =
    "Usage: fpbatch compare [OPTIONS] A B\n"
    "\n"
    "Compares two fingerprints and prints their bit error rate: the share of\n"
    "the 256 x 32 bits that differ.  It is also computed with B shifted by up\n"
    "to 32 sub-fingerprints either way (one is about 11.6 ms of audio), and the\n"
    "best shift is shown when it is not 0: offset +4 means B's audio comes 4\n"
    "sub-fingerprints (about 47 ms) later than A's.  Two files of the same\n"
    "recording give a rate near 0, unrelated audio near 0.5.\n"
    "\n"
    "A and B are each an audio file, fingerprinted with fpworker, or a record\n"
    "of a batch file written as BATCH:INDEX (INDEX from 0, as 'show' prints).\n"
    "\n"
    "Options:\n"
    "  --json               print one JSON object:\n"
    "                       {\"a\":...,\"b\":...,\"a_content\":true,\"b_content\":true,\n"
    "                        \"rate\":...,\"differing\":...,\"compared\":...,\n"
    "                        \"best_offset\":...,\"best_offset_ms\":...,\"best_rate\":...,\n"
    "                        \"best_differing\":...,\"best_compared\":...,\n"
    "                        \"verdict\":...,\"status\":\"compared\"}\n"
    "                       or, when a fingerprint cannot be had,\n"
    "                       {\"a\":...,\"b\":...,\"status\":\"failed\",\"failed\":\"a\",\n"
    "                        \"reason\":...}  (failed: \"a\", \"b\" or null)\n"
    "  --worker PATH        the worker program (default: fpworker beside fpbatch)\n"
    "  --timeout MS         stop the worker after MS milliseconds\n"
    "  -h, --help           this text\n"
    "\n"
    "Verdict, from the rate at the best offset: below 0.15 \"same recording\",\n"
    "below 0.35 \"possibly the same recording\", otherwise \"different\n"
    "recordings\".  A fingerprint of silence or of constant audio (nearly all\n"
    "its words the same) matches every other one, so then the verdict is \"no\n"
    "content to compare\".\n"
    "\n"
    "Exit codes: 0 compared, 1 a fingerprint could not be obtained, 2 wrong\n"
    "command line or no such record, 3 a batch file cannot be read or the\n"
    "worker cannot be used, 130 interrupted.\n";

// Both pointers refer to string literals, which last as long as the program, so an entry owns
// nothing and needs no cleanup.
struct HelpText {
    const char* command;
    const char* text;
};

// A command without an entry here is unknown to print_help, even if its page exists above. Names
// should be unique, since the search stops at the first match. The size is taken from the list, so
// adding a line is enough.
const HelpText HELP_TEXTS[] = {
    {"", OVERVIEW_HELP},     {"run", RUN_HELP},         {"make", MAKE_HELP},
    {"show", SHOW_HELP},     {"compare", COMPARE_HELP},
};

} // namespace

// The result says whether the name is known, not whether the writing succeeded. Nothing is written
// for an unknown name, which leaves the message to the caller. The stream is neither flushed nor
// closed here.
bool print_help(const std::string& command, std::FILE* out)
{
    for (const HelpText& h : HELP_TEXTS) {
        // This compares the characters, not the pointers, and needs the whole name in the same
        // case: "compare" matches, "comp" and "Compare" do not.
        if (command == h.command) {
            // fputs takes the text as it is, so a percent sign in a page needs no doubling. It
            // adds no newline either; each page ends with its own.
            std::fputs(h.text, out);
            return true;
        }
    }
    return false;
}
