// The commands of fpbatch, one source file each.  Each command takes its
// arguments (after the command name) and returns the process exit code, and
// owns its option table and the prose of its help (cli/options.h), which
// with_NAME_options hands out for 'help NAME' and the tests of the tables.
// A new command is its source file, its two lines here, and its row in the
// command table (command_table.cpp).
#pragma once

#include "cli/options.h"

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

void with_run_options(const OptionsUse& use);
void with_make_options(const OptionsUse& use);
void with_show_options(const OptionsUse& use);
void with_compare_options(const OptionsUse& use);
void with_index_options(const OptionsUse& use);
void with_import_options(const OptionsUse& use);
void with_match_options(const OptionsUse& use);
void with_dupes_options(const OptionsUse& use);
void with_list_options(const OptionsUse& use);
void with_export_options(const OptionsUse& use);
void with_store_options(const OptionsUse& use);
void with_scan_options(const OptionsUse& use);
void with_forget_options(const OptionsUse& use);
