// The audio files a command line names: operands, --files-from lists and
// '-' for standard input, in the order given.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "run/batch_records.h"
#include "run/file_list.h"

// --files-from LIST, kept in order among the operands for collect_inputs.
inline constexpr const char* FILES_FROM = "files-from";
Option files_from_option(const char* help);

// Adds the files the command line names, in order: each unnamed item as
// add_input does, each --files-from list (and a bare '-') as read_file_list
// does, then prints what reading them ran into as warnings.  Returns -1, or
// the exit code after printing why the names cannot be read (standard input
// named twice, a list that cannot be read).  names, when not null, also
// receives every name as given, before folders are walked.
int collect_inputs(const std::string& command, const std::vector<Item>& items, const InputOptions& input,
                   std::vector<BatchEntry>& entries, std::vector<std::string>* names = nullptr);
