// The window's settings file, read without the window: the tool takes the encoder and player
// command lines ("LameCmd", "PlayCmd", "EnqueueCmd") from the same place the window does.
#pragma once

#include <string>

// Where the window keeps its settings: $HOME/.tunevox (empty when HOME is not set).
std::string SettingsFile();

// Reads the entry `key` of the settings file's top group, as the window's configuration store
// writes it: "key=value" lines, white space around both ignored, a value in double quotes taken
// as it is inside them, and the escapes \\, \", \n, \t and \r undone. (The window's store also
// replaces $NAME and ${NAME} by environment variables when it reads; this reader does not.)
// False when the file or the entry is missing.
bool ReadSetting(const std::string &file, const std::string &key, std::string *value);
