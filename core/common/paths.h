// Paths as the window and the tool take them from the user.
#pragma once

#include <string>

// `given` made absolute (against the working directory the path helper keeps) and canonical
// ("." and ".." parts and doubled separators gone), as scans store folders and tracks. An
// absolute path too long for the path helper is taken as given (trailing separators dropped),
// since stored paths may be up to 260 bytes. False when the path cannot be used (empty, or
// relative and too long).
bool FullPathOf(const std::string &given, std::string *out);
