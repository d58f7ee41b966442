#include "launch.h"

#include <wx/utils.h>

bool SplitCommandLine(const std::string &line, std::vector<std::string> &words, std::string &error) {
  words.clear();
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;  // a word is open, also an empty one made by "" or ''
  enum { PLAIN, SINGLE, DOUBLE } state = PLAIN;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    switch (state) {
      case PLAIN:
        if (c == ' ' || c == '\t' || c == '\n') {
          if (inWord) out.push_back(word);
          word.clear();
          inWord = false;
        } else if (c == '\'') {
          state = SINGLE;
          inWord = true;
        } else if (c == '"') {
          state = DOUBLE;
          inWord = true;
        } else if (c == '\\') {
          if (i + 1 == line.size()) {
            error = "the command line ends with a backslash";
            return false;
          }
          ++i;
          if (line[i] != '\n') {  // backslash-newline joins lines
            word += line[i];
            inWord = true;
          }
        } else {
          word += c;
          inWord = true;
        }
        break;
      case SINGLE:
        if (c == '\'')
          state = PLAIN;
        else
          word += c;
        break;
      case DOUBLE:
        if (c == '"') {
          state = PLAIN;
        } else if (c == '\\' && i + 1 < line.size() &&
                   (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' ||
                    line[i + 1] == '`' || line[i + 1] == '\n')) {
          ++i;
          if (line[i] != '\n') word += line[i];
        } else {
          word += c;
        }
        break;
    }
  }
  if (state != PLAIN) {
    error = state == SINGLE ? "a single quote is not closed" : "a double quote is not closed";
    return false;
  }
  if (inWord) out.push_back(word);
  words.swap(out);
  error.clear();
  return true;
}

namespace {

// The NULL-terminated argument array the launcher takes, pointing into `argv`. The char form
// is used on purpose: it reaches execvp unchanged, where the wide form would convert through
// the locale and could alter names that are not valid in it.
std::vector<const char *> ArgumentArray(const std::vector<std::string> &argv) {
  std::vector<const char *> array;
  array.reserve(argv.size() + 1);
  for (const std::string &word : argv) array.push_back(word.c_str());
  array.push_back(nullptr);
  return array;
}

}  // namespace

long StartCommand(const std::vector<std::string> &argv) {
  if (argv.empty()) return 0;
  std::vector<const char *> array = ArgumentArray(argv);
  return wxExecute(array.data(), wxEXEC_ASYNC);
}

int RunCommand(const std::vector<std::string> &argv) {
  if (argv.empty()) return -1;
  std::vector<const char *> array = ArgumentArray(argv);
  return static_cast<int>(wxExecute(array.data(), wxEXEC_SYNC));
}
