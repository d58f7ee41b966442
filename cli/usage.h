// The tool's usage text, kept as one block per command: `--help` prints them all, `help
// COMMAND` and `COMMAND --help` print one.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The whole usage: the synopsis, every command's block in order, the patterns, the options
// and the notes.
std::string usage_text();

// COMMAND's block of the usage, exactly as the whole usage shows it, followed by the patterns'
// paragraph when the block refers to it; false when there is no such command.
bool command_usage(const std::string &command, std::string *text);

// `help [COMMAND]`: prints the whole usage, or COMMAND's block, on standard output. An unknown
// COMMAND, or more than one, is a usage error.
int command_help(const std::vector<std::string> &args);

}  // namespace cli
