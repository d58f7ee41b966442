// wut: in-place path canonicalisation and file-name cleaning.
//
// Both functions work on NUL-terminated 8-bit strings in a buffer owned by the caller and
// allocate nothing that outlives the call. A path or name holds at most WUT_MAX_LENGTH
// characters and a path at most WUT_MAX_COMPONENTS components; the caller's buffer must have
// room for the result (a relative path grows by the working directory plus one separator).
#pragma once

enum {
  WUT_MAX_LENGTH = 255,     // characters of a path or name, terminator not counted
  WUT_MAX_COMPONENTS = 63,  // components of a path
};

// Path styles. Drive-letter paths: absolute when the second character is a colon, joined
// with backslashes. POSIX paths: absolute when they start with a slash, joined with slashes
// after a leading slash.
enum WUT_STYLE { WUT_STYLE_DRIVE = 0, WUT_STYLE_POSIX = 1 };

#if defined(_WIN32)
#define WUT_STYLE_NATIVE WUT_STYLE_DRIVE
#define WUT_SEPARATOR '\\'
#else
#define WUT_STYLE_NATIVE WUT_STYLE_POSIX
#define WUT_SEPARATOR '/'
#endif

// Makes `path` absolute and canonical in the native style ("." and ".." resolved, single
// separators). Returns -1 when the buffer holds the result, 0 when the path was refused
// (see wut_full_path_style); a refused path leaves the buffer exactly as it was.
int wut_full_path(char *path);

// The same in a given style.
int wut_full_path_style(char *path, int style);

// Sets the working directory that relative paths are joined to, in place of the process's
// current directory read at the first relative path. For tests; null goes back to reading it.
void wut_set_working_directory(const char *dir);

// Drops from `name`, in place, the nine characters a file name cannot hold on any platform:
// backslash, slash, colon, asterisk, question mark, double quote, less-than, greater-than
// and vertical bar. Every other byte passes through.
void wut_fix_filename(char *name);
