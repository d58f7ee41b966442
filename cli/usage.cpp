// The usage text of tunevox-cli, one block per command. The whole usage and each command's
// help are made from the same table, so they cannot drift apart.

#include "usage.h"

#include <cstdio>

#include "cli.h"

namespace cli {

namespace {

// ID3DB_FILE_NAME is joined to its neighbours by the compiler, so it has to stay a macro that
// expands to a string literal; a constant variable would not compile here. The text ends right
// after the "commands:" line because usage_text appends the first command block directly behind
// it.
const char kHead[] =
    "usage: tunevox-cli [--db FILE] [--tag-charset NAME] COMMAND [ARGUMENTS]\n"
    "       tunevox-cli --help | --version | help [COMMAND]\n"
    "\n"
    "Keeps MP3 files in order by their ID3v1 tags, in the track database FILE\n"
    "(default: " ID3DB_FILE_NAME " in the current folder), as the tuneVox window does.\n"
    "\n"
    "commands:\n";

// One row per command, in the order the usage lists them: its name and its block, which
// starts with "  NAME" and lays its description out from the 24th column.
const struct {
  // The word that command_usage compares with the argument, exactly and with case: "move" finds
  // its row, "Move" does not. The same word is spelled again inside the block, and nothing ties
  // the two together, so a renamed command needs both changed. Names must be unique, since the
  // first match ends the search.
  const char *name;
  // The finished block, printed as it stands. It must end with a newline, because usage_text sets
  // the blocks one behind the other with nothing between them. The word PATTERNS in capitals also
  // steers the code: it makes command_usage add the paragraph on patterns. The blocks of move and
  // tag-from-name hold it; those of search and export say only PATTERN and do not bring the
  // paragraph along.
  const char *text;
} kCommands[] = {
    {"scan",
     "  scan [--full] FOLDER bring the database in step with FOLDER and everything below it:\n"
     "                       read and store every .mp3 file (edits not yet written are kept;\n"
     "                       a file unchanged since the last complete scan is not read again,\n"
     "                       unless --full), then drop the tracks whose files are gone from\n"
     "                       folders it could list; files left out are listed on standard\n"
     "                       error with the reason;\n"
     "                       Ctrl-C stops it, keeping what was stored (exit status 130, 143\n"
     "                       for SIGTERM)\n"},
    {"search",
     "  search [--json] [--comment] [--limit N] PATTERN\n"
     "                       list the tracks whose title, artist, album or path (and comment,\n"
     "                       with --comment) match PATTERN, a POSIX basic regular expression,\n"
     "                       case ignored; one line per track in path order, fields separated\n"
     "                       by tabs: path, artist, title, album, track, length, info (with\n"
     "                       --limit, the first N by path)\n"},
    {"show",
     "  show [--json] PATH   print the whole stored record of one track, one field a line:\n"
     "                       its name, a tab, its value; then the file's ID3v2 tag and the\n"
     "                       fields in which it differs\n"},
    {"pending",
     "  pending [--json]     list the tracks edited but not yet written into their files,\n"
     "                       as search lists them\n"},
    {"edit",
     "  edit PATH [--title T] [--artist A] [--album B] [--track N] [--year Y] [--comment C]\n"
     "                       change the stored track (texts cut to 30 characters, white space\n"
     "                       at their ends dropped); it is pending until written\n"},
    {"write",
     "  write [--id3v2=present|always|never] PATH... | write [--id3v2=...] --all\n"
     "                       write the pending tags of these tracks (or of every pending\n"
     "                       track) into their files; the fields changed go into an ID3v2\n"
     "                       tag the file has (present, the default: setting ID3v2), also\n"
     "                       into a new ID3v2.3 tag (always), or only ID3v1 is written (never)\n"},
    {"fill-v1",
     "  fill-v1 [--replace] [--dry-run] PATH...\n"
     "  fill-v1 [--replace] [--dry-run] --all\n"
     "                       fill the ID3v1 fields of these tracks (or of every track) from\n"
     "                       their files' ID3v2 tags: only the empty fields, or every field the\n"
     "                       ID3v2 tag has with --replace; stored as edits, pending until\n"
     "                       written; characters outside the tags' set get close plain\n"
     "                       letters or '?',\n"
     "                       cut to 30 characters (28 for the comment); prints one line per\n"
     "                       field changed: path, field, old value, new value (tabs between),\n"
     "                       then a summary; --dry-run prints only those lines, changes nothing\n"},
    {"move",
     "  move [--dry-run] [--rename] [--pattern P] [--to BASE] [--no-artist-folder]\n"
     "       [--no-album-folder] [--reencode] PATH...\n"
     "                       rename the files after their tags (\"artist - title.mp3\"), move\n"
     "                       them under BASE into artist and album folders (\"artist [NN]\n"
     "                       title.mp3\" there), re-encode them with LameCmd from ~/.tunevox;\n"
     "                       a taken name gets the next free \" (N)\"; pending tags are written\n"
     "                       first; prints one line per file: old path, a tab, new path;\n"
     "                       --dry-run prints exactly that and changes nothing;\n"
     "                       --pattern P (implies --rename): the file name and its folders\n"
     "                       from the pattern P (see PATTERNS), e.g. '%a/%l/%N - %t'\n"},
    {"tag-from-name",
     "  tag-from-name PATTERN [--dry-run] [--json] PATH... | --all\n"
     "                       read tags out of the end of each path (see PATTERNS): every\n"
     "                       field the pattern names becomes an edit; a path it does not\n"
     "                       match is named on standard error and changes nothing\n"},
    {"replace",
     "  replace [--field F]... [--regex] [--ignore-case] FROM TO [--dry-run] [--json]\n"
     "          PATH... | --all\n"
     "                       find FROM and put TO in its place in the fields F (title,\n"
     "                       artist, album, comment; all four by default); --regex: FROM is\n"
     "                       a POSIX extended regular expression, \\1..\\9 in TO its groups\n"},
    {"case",
     "  case title|upper|lower|sentence|spaces [--field F]... [--dry-run] [--json]\n"
     "       PATH... | --all\n"
     "                       Title Case, UPPER, lower or Sentence case of the fields F, or\n"
     "                       (spaces) blanks at their ends removed and runs of them made one;\n"
     "                       these three print one line per field changed (path, field, old,\n"
     "                       new; tabs between), then a summary; the changes are stored as\n"
     "                       edits, pending until written; --dry-run changes nothing\n"},
    {"number",
     "  number [--start N] [--per-folder] [--by-path] [--dry-run] PATH... | --all\n"
     "                       track numbers from N (default 1) one after another, in the order\n"
     "                       given (--all, --by-path: in path order), each folder from N again\n"
     "                       with --per-folder; a number past 255 is not given (the track keeps\n"
     "                       its own, named on standard error); prints one line per track\n"
     "                       changed (path, track, old, new), then a summary; the numbers are\n"
     "                       stored as edits, pending until written; --dry-run changes nothing\n"},
    {"export",
     "  export --format m3u8|csv|json [--columns KEY,KEY...] [--relative-to DIR]\n"
     "         PATTERN | --all\n"
     "                       write the tracks PATTERN finds (as search does), or every track,\n"
     "                       in path order to standard output in UTF-8: an M3U8 playlist (paths\n"
     "                       relative to DIR with --relative-to), a CSV table of the fields\n"
     "                       KEY (default file,artist,title,album,track,length,info; see the\n"
     "                       manual page for every key) or one JSON object per track and line\n"},
    {"delete",
     "  delete [--yes] [--permanent] PATH...\n"
     "                       move the files of these tracks to the Trash and drop their\n"
     "                       tracks (--permanent, or DeletePermanently=1 in ~/.tunevox:\n"
     "                       delete them for good; a file whose mount has no Trash is only\n"
     "                       deleted so); asks first on a terminal, refuses without --yes\n"
     "                       elsewhere\n"},
    {"remove",
     "  remove PATH...       drop these tracks from the database; the files stay\n"},
    {"revert",
     "  revert PATH... | revert --all\n"
     "                       drop the edits not yet written of these tracks (or of every\n"
     "                       pending track): each gets what its file holds, read again\n"},
    {"play",
     "  play PATH...         play the first file with PlayCmd from ~/.tunevox and, a second\n"
     "                       later, enqueue the others with EnqueueCmd\n"},
    {"enqueue",
     "  enqueue PATH...      enqueue the files with EnqueueCmd from ~/.tunevox\n"},
    {"history",
     "  history [--json] [--limit N] | history --clear | history --repair\n"
     "  history [--json] --files [BATCH]\n"
     "                       list the batches of changes made to files (write, move,\n"
     "                       delete, undo), newest first: number, time (UTC), operation,\n"
     "                       files, whether it can still be undone; --files BATCH lists the\n"
     "                       changes of one batch (--json --files: of each); --clear forgets\n"
     "                       them; --repair writes a damaged history anew with every record\n"
     "                       that reads\n"},
    {"undo",
     "  undo [BATCH]         undo the newest batch not yet undone (an undo itself only when\n"
     "                       named), or batch BATCH: old tags come back byte for byte, files\n"
     "                       move back, deleted and re-encoded originals come back from the\n"
     "                       Trash; a file changed since is left as it is and named; the\n"
     "                       undo is a batch too, so 'undo N' of it redoes\n"},
    {"duplicates",
     "  duplicates [--by audio|tags] [--ignore-brackets] [--json] [--under FOLDER]\n"
     "                       list groups of duplicates (under FOLDER): files with the same\n"
     "                       audio whatever their tags (the default), or tracks whose artist\n"
     "                       and title agree once case, accents, punctuation and spaces are\n"
     "                       left out and whose lengths are at most 3 s apart (a suffix in\n"
     "                       brackets counts unless --ignore-brackets); one line per file:\n"
     "                       keep mark, bit rate, VBR or CBR, length, size, path (tabs\n"
     "                       between), a blank line between groups; changes nothing\n"},
    {"verify",
     "  verify [--decode] [--json] PATH... | verify [--decode] [--json] --all\n"
     "                       check the audio of the files frame by frame: one line per\n"
     "                       problem, path, kind, detail with its bytes (tabs between),\n"
     "                       or path and ok; kinds: junk, lost-sync, truncated,\n"
     "                       mixed-stream, crc, vbr-header, no-vbr-header, misplaced-tag,\n"
     "                       and with --decode (libmpg123) decode; results are kept beside\n"
     "                       the database, so an unchanged file is not read again; exit\n"
     "                       status 0 when every file is clean, 1 when not; Ctrl-C stops\n"
     "                       it, keeping what was checked\n"},
    {"repair",
     "  repair [--dry-run] PATH... | repair [--dry-run] --all\n"
     "                       repair the audio of these tracks' files where it is safe: a\n"
     "                       Xing, Info or VBRI header's counts and table from the stream,\n"
     "                       a Xing header for a varying rate without one, junk and a cut\n"
     "                       last frame cut away; one line per repair (path, what), and per\n"
     "                       problem left (path, left, problem); one batch that undo takes\n"
     "                       back; --dry-run changes nothing\n"},
    {"check",
     "  check                read the database file and report damage; never writes;\n"
     "                       exit status 0 when sound, 1 when damaged\n"},
    {"help",
     "  help [COMMAND]       show this text, or only COMMAND's part of it (as\n"
     "                       COMMAND --help does)\n"},
};

// Where a block names PATTERNS, its help brings this paragraph along.
const char kPatterns[] =
    "PATTERNS: %a artist, %t title, %l album, %n track, %N track with two digits,\n"
    "  %y year, %c comment, %% a percent sign, %* (tag-from-name) a part that gives no\n"
    "  field; '/' separates folders; the .mp3 ending is not part of a pattern.\n";

// Backslashes are doubled for the compiler: four in the source print as two, and the source's \\t
// prints as a backslash and a t. A single backslash before xHH would be read as the start of a
// hexadecimal escape and would not compile. The exit statuses and the escapes listed here describe
// what scripts may rely on, so a change in the commands' output or status has to be carried into
// this text.
const char kNotes[] =
    "options:\n"
    "  --db FILE            the database file to use\n"
    "  --tag-charset NAME   the character set of the ID3v1 tags (default: TagCharset in\n"
    "                       ~/.tunevox, else ISO-8859-1): ISO-8859-1, Windows-1250,\n"
    "                       Windows-1251, Windows-1252, KOI8-R, ISO-8859-2, ISO-8859-7,\n"
    "                       Shift-JIS, GBK or Big5 (cp1251, sjis... also do)\n"
    "  --json               one JSON object per track and line (UTF-8)\n"
    "  --help               show this text (after a COMMAND: only that command's part)\n"
    "  --version            show the version\n"
    "  --                   end of options (for a pattern or path starting with '-')\n"
    "\n"
    "Tags are shown in the terminal's character set and taken from it; in text output a\n"
    "backslash is written \\\\, tab, newline and carriage return \\t, \\n and \\r, and any other\n"
    "control byte or byte the terminal cannot show \\xHH.\n"
    "scan creates a missing database; no other command creates one. Only one process at a\n"
    "time may write a database: a command that writes refuses one that another process\n"
    "(the window, a scan) holds; search, show, pending, check and the dry runs never wait\n"
    "for it.\n"
    "exit status: 0 done, 1 failed, 2 usage error, 130/143 scan interrupted (SIGINT/SIGTERM).\n";

}  // namespace

// Builds the whole text in the order head, command blocks, patterns, notes. It reads the table
// directly and does not go through command_usage, so the paragraph on patterns appears once,
// although more than one block refers to it.
std::string usage_text() {
  std::string text = kHead;
  // Rows are added in table order with no separator. A new command therefore shows up in the full
  // usage, and in its own help, as soon as it has a row; there is no count or second list to keep
  // in step.
  for (const auto &c : kCommands) text += c.text;
  // Each part already ends with a newline, so this one more gives the blank line that sets the
  // patterns off from the last command block.
  text += "\n";
  text += kPatterns;
  text += "\n";
  text += kNotes;
  return text;
}

// Gives the help of a single command and returns whether the command is in the table. On false
// `*text` is left as it was and nothing is printed, so the caller has to say that the command is
// unknown, as command_help does.
bool command_usage(const std::string &command, std::string *text) {
  for (const auto &c : kCommands) {
    // `command` is a std::string, so this compares the characters and not two pointers. An empty
    // command matches no row and ends at the false below.
    if (command != c.name) continue;
    *text = c.text;
    // The search runs on the block alone, before the addition, which itself contains the word
    // PATTERNS. The std::string around "\n" is needed because two character arrays cannot be
    // joined with +. The newline makes a blank line between the block and the paragraph. Taking
    // the word out of a block, even just by rewording it, would silently drop the paragraph from
    // that command's help.
    if (text->find("PATTERNS") != std::string::npos) *text += std::string("\n") + kPatterns;
    return true;
  }
  // Reached only after every row has been compared without a match.
  return false;
}

// `args` holds what follows the word help: nothing asks for the whole usage, and one word asks for
// that command's part. The arguments are not scanned for options, so a word such as "--json" is
// looked up as a command name and refused as unknown.
int command_help(const std::vector<std::string> &args) {
  if (args.size() > 1) return usage_error("help: too many arguments");
  std::string text;
  // The second test has a side effect: command_usage fills `text` when it finds the command. With
  // an unknown name the function returns before the output below, so standard output stays empty
  // and a script never takes an error for help text.
  if (args.empty())
    text = usage_text();
  else if (!command_usage(args[0], &text))
    return usage_error("help: unknown command '%s'", args[0]);
  // Written with fputs because the text is full of percent signs. As a printf format, "%a artist"
  // would ask for a number that was never passed, and the "%%" that documents a percent sign in a
  // pattern would shrink to a single one.
  fputs(text.c_str(), stdout);
  return kOk;
}

}  // namespace cli
