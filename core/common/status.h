// The outcome of a core operation: a code a caller can act on and a text it can show.
#pragma once

#include <string>
#include <utility>

enum class StatusCode {
  kOk = 0,
  kNotFound,      // no stored track has this path
  kTooLong,       // a path longer than a track's `file` can hold (260 bytes)
  kStoreFailed,   // the database could not be written or read
  kFileFailed,    // a file or folder could not be read, written, moved or removed
  kNoBaseFolder,  // moving was asked without a base folder
  kBadCommand,    // a configured command line cannot be split into words, or names no program
  kEncoderFailed, // the encoder could not be started, failed, or wrote no MP3 stream
  kNoTrash,       // the file's mount has no Trash that could be used (deleting it for good is asked)
  kChanged,       // the file is no longer as the change to undo left it: it is left alone
  kBadPattern,    // a name pattern or a regular expression that cannot be used
};

// Ok, or a failure with its reason. The text says what went wrong without the path concerned,
// which the caller puts in front ("not in the database", "cannot remove the file: Permission
// denied").
struct Status {
  StatusCode code = StatusCode::kOk;
  std::string text;

  bool ok() const { return code == StatusCode::kOk; }
  static Status Ok() { return Status{}; }
  static Status Fail(StatusCode code, std::string text) { return Status{code, std::move(text)}; }
};
