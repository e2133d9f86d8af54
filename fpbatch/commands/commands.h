// The commands of fpbatch, one source file each.  Each command takes its
// arguments (after the command name) and returns the process exit code, and
// owns its help text.  A new command is its source file, its two lines
// here, and its row in the command table (fpbatch.cpp).
#pragma once

#include "cli/arguments.h"

int command_run(const Args& args);
int command_make(const Args& args);
int command_show(const Args& args);
int command_compare(const Args& args);
int command_index(const Args& args);
int command_import(const Args& args);
int command_match(const Args& args);
int command_dupes(const Args& args);
int command_list(const Args& args);
int command_store(const Args& args);
int command_export(const Args& args);
int command_scan(const Args& args);
int command_forget(const Args& args);

extern const char RUN_HELP[];
extern const char MAKE_HELP[];
extern const char SHOW_HELP[];
extern const char COMPARE_HELP[];
extern const char INDEX_HELP[];
extern const char IMPORT_HELP[];
extern const char MATCH_HELP[];
extern const char DUPES_HELP[];
extern const char LIST_HELP[];
extern const char EXPORT_HELP[];
extern const char STORE_HELP[];
extern const char SCAN_HELP[];
extern const char FORGET_HELP[];
