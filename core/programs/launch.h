// Starting the external player and encoder without a shell (and without the window).
//
// The command line a user configures ("PlayCmd", "EnqueueCmd", "LameCmd") is split into words
// once; each file path is then handed over as one more argument of its own, byte for byte, so
// no file name can add options or commands to what runs.
#pragma once

#include <functional>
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
// arguments, without a shell. Returns the process id (> 0), or 0 when nothing could be started,
// with the reason in `error`. Does not wait; the process is reaped by a later call once it ended.
long StartCommand(const std::vector<std::string> &argv, std::string *error = nullptr);

// Runs the command the same way and waits until it ends. Returns its exit code (128 + the
// signal's number when a signal ended it, with a reason in `error`), or -1 when it could not be
// started (reason in `error`).
int RunCommand(const std::vector<std::string> &argv, std::string *error = nullptr);

// Runs the command the same way, asking `stop` every few milliseconds while it runs. When `stop`
// says so the wait ends at once and -2 is returned: the command goes on on its own and is
// reaped once it ended, as a started one is. Otherwise as RunCommand. Safe to call from any
// thread.
int RunCommandUntil(const std::vector<std::string> &argv, const std::function<bool()> &stop,
                    std::string *error = nullptr);
