// Folder and file names made from a track's tags, for the rename/move run.
//
// All texts are byte strings as the file system takes them; the separator is the slash. Tag
// texts go into names as UTF-8, read in the database's tag character set (TagTextToUtf8 in
// tag_text.h; Latin1ToUtf8 for ISO-8859-1).
#pragma once

#include <string>

// A path cut at its last slash: the folder before it (empty when there is none, or when the
// file lies in the root) and the name after it, without its extension when the name has a dot.
struct PathParts {
  std::string folder;
  std::string stem;
};
PathParts SplitPathName(const std::string &path);

// folder + "/" + name. An empty folder stands for the root.
std::string JoinPath(const std::string &folder, const std::string &name);

// `text` with the characters a file name cannot hold dropped, and those no name should hold:
// control characters (C0, DEL, C1) and the marks that change the direction of text (U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069, U+061C). Longer texts are cut to the
// longest name a folder entry can have, at a character boundary.
std::string CleanName(const std::string &text);

// One folder level made from a tag text: the cleaned text, or empty when it would add no level
// ("", "." and "..", which would leave the folder they are put into).
std::string FolderLevel(const std::string &text);

// The file name for a track: "artist [NN] title.mp3" when `withTrack`, else
// "artist - title.mp3", cleaned.
std::string TrackFileName(const std::string &artist, const std::string &title, int track,
                          bool withTrack);

// "folder/stem (n).ext" (ext without its dot).
std::string NumberedPath(const PathParts &parts, int n, const char *ext);

// The base folder as the user chose it, without trailing slashes; the root becomes empty,
// which JoinPath reads as the root again.
std::string BaseFolder(const std::string &chosen);

// atoi as C has it: leading white space, an optional sign, digits up to the first other
// character; 0 when there are none. Out-of-range values are clamped instead of overflowing.
int ParseTrack(const std::string &text);

// `text` without the white space (C locale) at its end.
std::string TrimEnd(const std::string &text);

// ISO-8859-1 bytes as UTF-8: each byte is the character of the same number.
std::string Latin1ToUtf8(const std::string &latin1);
