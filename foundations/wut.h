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

// The same in a given style. A relative path is first joined to the working directory with
// one separator. The path is then split at separators (slash and backslash in the drive
// style, slash only in POSIX), "." is dropped, ".." drops the component before it, and the
// rest is joined: drive style with single backslashes and no leading or trailing one ("C:\"
// gives "C:"), POSIX style with a slash before every component ("/" when none is left, since
// ".." at the root stays there). The result never exceeds WUT_MAX_LENGTH characters, so a
// buffer of WUT_MAX_LENGTH + 1 bytes always has room. Refused (0, buffer untouched):
//   - a null path or an unknown style;
//   - a path longer than WUT_MAX_LENGTH, or longer than that once joined;
//   - more than WUT_MAX_COMPONENTS components once joined, "." and ".." counted;
//   - a relative path when the working directory cannot be read or is too long;
//   - drive style: a ".." that would remove the drive ("C:\..\x", "C:\Music\..\.."), or
//     nothing left to name at all.
int wut_full_path_style(char *path, int style);

// Sets the working directory that relative paths are joined to, in place of the process's
// current directory. Null goes back to reading the process's directory, which happens at the
// next relative path and is kept from then on (a later change of directory is not seen; a
// failed read is retried at the next relative path). A directory longer than WUT_MAX_LENGTH
// makes every relative path refused.
void wut_set_working_directory(const char *dir);

// Drops from `name`, in place, the nine characters a file name cannot hold on any platform:
// backslash, slash, colon, asterisk, question mark, double quote, less-than, greater-than
// and vertical bar. Every other byte passes through. A result longer than WUT_MAX_LENGTH is
// cut to its first WUT_MAX_LENGTH characters, the most a file name can hold. Null is ignored.
void wut_fix_filename(char *name);
