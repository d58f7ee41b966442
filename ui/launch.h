// Starting the external player and encoder without a shell.
//
// The command line a user configures ("PlayCmd", "EnqueueCmd", "LameCmd") is split into words
// once; each file path is then handed over as one more argument of its own, byte for byte, so
// no file name can add options or commands to what runs.
#pragma once

#include <string>
#include <vector>

// Splits `line` into words the way a POSIX shell splits a simple command: blanks, tabs and
// newlines separate words; text inside single quotes is taken literally; inside double quotes
// a backslash escapes only ", \, $, ` and a newline; outside quotes a backslash escapes the
// next character. Nothing is expanded ($, ~, globs) and no operator (;, |, &, <, >) has a
// meaning: such characters are ordinary text. Returns false, with a reason in `error`, for an
// unterminated quote or a trailing backslash; `words` is then left empty.
bool SplitCommandLine(const std::string &line, std::vector<std::string> &words, std::string &error);

// Starts argv[0] (looked up in PATH when it holds no slash) with the other words as its
// arguments. Returns the process id (> 0), or 0 when nothing could be started (the toolkit's
// log says why). Does not wait.
long StartCommand(const std::vector<std::string> &argv);

// Runs the command and waits until it ends, with the program's windows disabled meanwhile.
// Returns its exit code, or -1 when it could not be started.
int RunCommand(const std::vector<std::string> &argv);
