// What a power cut can leave of each command that changes files, and what the next command
// makes of it. Each row of the table below is one command on a tree of 48 small MP3 files (a
// write of one file, a write of a batch, a move on one file system and onto another, a deletion
// to the Trash and for good, a repair of the audio, and the undo of each): its file operations are recorded
// (file_ops.h), every state the file system's rules allow is made from them (crash_states.h),
// and each state, written out, gets a next command (a scan, an undo, the same command again),
// after which one checker asks: is every music file there exactly once, its audio unchanged, each
// of its tags as before the command or as the command meant to leave it; does the store agree
// with the files after one more scan; can the history be read; and does plain undo, repeated
// until nothing is left to undo, give every file back byte for byte at its path. Each state runs
// in a child process, so a state that crashes or hangs the next command is told as such.
//
// A failing state prints the row, the state (the operations made, those not on the disk, the
// pages as they were), the next command and the check; each row ends with a summary.
//
// One row alone: --gtest_filter='*/move_fs2'. One state of it alone, with its operations
// listed and every failure printed:
//   TV_CRASH_STATE=37 TV_CRASH_NEXT=undo ./tv_crash_state_tests --gtest_filter='*/move_fs2'
// TV_CRASH_NEXT (scan, undo or again) may be left out; TV_CRASH_VERBOSE=1 prints every failing
// state and the operations of each row; TV_CRASH_SAMPLES and TV_CRASH_SEED set the number of
// reorderings drawn for each row (kSamples) and their seed (kSeed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "audio_repair.h"
#include "crash_states.h"
#include "file_batch.h"
#include "file_ops.h"
#include "history.h"
#include "id3db.h"
#include "id3v2_edit.h"
#include "id3v2_sync.h"
#include "ideal3.h"
#include "move.h"
#include "tracks.h"
#include "undo.h"

namespace {

using namespace crash;

constexpr size_t kSamples = 400;
constexpr uint64_t kSeed = 20240611;

std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

std::string Music(const std::string &relative) { return Root() + "/music/" + relative; }
std::string StorePath() { return Root() + "/db/" ID3DB_FILE_NAME; }

// ---- The tree: 48 MP3 files ----

// One file: its tags (ID3v1 and ID3v2.3 with the same texts; an ID3v2 tag may carry a private
// frame of `priv` bytes after the texts, so that a change of the title moves it), and the
// title a write gives it.
struct Song {
  std::string rel;
  bool v1 = true, v2 = true;
  std::string title, new_title, artist, album;
  int track = 0;
  size_t priv = 0, padding = 64;
  // The audio a repair takes on: none, junk in front of it, its last frame cut short, or a
  // stream whose Xing header lacks a frame count (repaired in place).
  enum class Damage { kNone, kJunk, kCut, kNoFrameCount } damage = Damage::kNone;
};

std::string Number(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::vector<Song> Songs() {
  std::vector<Song> songs;
  const auto add = [&](const std::string &folder, int n, bool v1, bool v2, const std::string &title,
                       const std::string &new_title, size_t priv, size_t padding, const std::string &artist,
                       const std::string &album) {
    Song s;
    s.rel = folder + "/" + static_cast<char>(std::tolower(folder[0])) + Number(n) + ".mp3";
    s.v1 = v1;
    s.v2 = v2;
    s.title = title;
    s.new_title = new_title;
    s.artist = artist;
    s.album = album;
    s.track = n;
    s.priv = priv;
    s.padding = padding;
    songs.push_back(s);
  };
  // A: the file written alone (its tag grows in its padding, over two pages), files to delete,
  // files left alone.
  add("A", 1, true, true, "Morning", "Morning in the quiet city", 5000, 1500, "Artist A", "Album A");
  for (int n = 2; n <= 12; ++n)
    add("A", n, n != 6 && n != 8, n != 5 && n != 8, "Song a" + Number(n), "", 0, n <= 4 ? 200 : 100, "Artist A",
        "Album A");
  // B and C: the batch. ID3v1 in place; ID3v1 appended (no tag, or only an ID3v2 tag, which
  // grows in its padding); ID3v2 growing out of its padding (a new file renamed over the old);
  // ID3v2 shrinking over two pages; ID3v2 of the same size.
  for (int n = 1; n <= 5; ++n)
    add("B", n, true, false, "Song b" + Number(n), "New song b" + Number(n), 0, 0, "Artist B", "Album B");
  for (int n = 6; n <= 8; ++n) add("B", n, false, false, "", "Named b" + Number(n), 0, 0, "", "");
  for (int n = 9; n <= 10; ++n)
    add("B", n, false, true, "Song b" + Number(n), "Song b" + Number(n) + " renamed", 0, 400, "", "");
  for (int n = 11; n <= 12; ++n)
    add("B", n, true, true, "Song b" + Number(n), "Song b" + Number(n) + " with a longer title", 0, 0, "Artist B",
        "Album B");
  for (int n = 1; n <= 3; ++n)
    add("C", n, true, true, "Song c" + Number(n), "Song c" + Number(n) + " with a longer title", 0, 0, "Artist C",
        "Album C");
  for (int n = 4; n <= 8; ++n)
    add("C", n, true, true, "A rather long title c" + Number(n), "Short c" + Number(n), 4500, 100, "Artist C",
        "Album C");
  for (int n = 9; n <= 12; ++n)
    add("C", n, true, true, "Title c" + Number(n), "Other c" + Number(n), 0, 50, "Artist C", "Album C");
  // D: files to move within the file system and onto fs2, files left alone.
  for (int n = 1; n <= 3; ++n) add("D", n, true, true, "Song d" + Number(n), "", 0, 100, "Mover", "Boxes");
  for (int n = 4; n <= 5; ++n) add("D", n, true, true, "Song d" + Number(n), "", 0, 100, "Far", "Away");
  for (int n = 6; n <= 12; ++n) add("D", n, n != 6, n != 7, "Song d" + Number(n), "", 0, 100, "Artist D", "Album D");
  // E: files whose audio a repair changes.
  const Song::Damage damages[] = {Song::Damage::kJunk, Song::Damage::kCut, Song::Damage::kNoFrameCount};
  for (int n = 1; n <= 3; ++n) {
    add("E", n, true, n != 2, "Song e" + Number(n), "", 0, 100, "Artist E", "Album E");
    songs.back().damage = damages[n - 1];
  }
  return songs;
}

const std::string &Audio() {
  static const std::string audio = [] {
    std::ifstream in(std::string(TV_TAG_FIXTURES) + "/cbr-mpeg1-44k-joint.mp3", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return audio;
}

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Frame(const char *id, const std::string &data) {
  return std::string(id, 4) + Be32(static_cast<uint32_t>(data.size())) + std::string(2, '\0') + data;
}

std::string Id3v23(const Song &s) {
  std::string frames = Frame("TIT2", '\0' + s.title) + Frame("TPE1", '\0' + s.artist) + Frame("TALB", '\0' + s.album) +
                       Frame("TRCK", '\0' + std::to_string(s.track));
  if (s.priv) {
    std::string data = std::string("crash.test") + '\0';
    for (size_t i = 0; i < s.priv; ++i) data.push_back(static_cast<char>('a' + (i * 7 + s.track) % 26));
    frames += Frame("PRIV", data);
  }
  const uint32_t size = static_cast<uint32_t>(frames.size() + s.padding);
  std::string header = "ID3";
  header += {3, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) header.push_back(static_cast<char>((size >> shift) & 0x7F));
  return header + frames + std::string(s.padding, '\0');
}

std::string Id3v1(const Song &s) {
  IDEAL3_ID3V1 tag{};
  std::snprintf(tag.title, sizeof tag.title, "%s", s.title.c_str());
  std::snprintf(tag.artist, sizeof tag.artist, "%s", s.artist.c_str());
  std::snprintf(tag.album, sizeof tag.album, "%s", s.album.c_str());
  tag.track = static_cast<int16_t>(s.track);
  tag.genre = 17;
  unsigned char block[128];
  IDeal3_render_ID3v1(&tag, 1, block);
  return std::string(reinterpret_cast<const char *>(block), 128);
}

// The fixture's audio, made the file's own by four bytes inside its first frame.
std::string AudioOf(int index) {
  std::string audio = Audio();
  const char mark[] = {static_cast<char>(0xA5), static_cast<char>(index), 0x5A, static_cast<char>(index)};
  audio.replace(100, 4, mark, 4);
  return audio;
}

// The audio of a song, with the damage it was given.
std::string AudioOf(const Song &s, int index) {
  switch (s.damage) {
    case Song::Damage::kNone: return AudioOf(index);
    case Song::Damage::kJunk: return std::string(700, static_cast<char>(0x55)) + AudioOf(index);
    case Song::Damage::kCut: {
      const std::string audio = AudioOf(index);
      return audio.substr(0, audio.size() - 50);
    }
    case Song::Damage::kNoFrameCount: {
      std::ifstream in(std::string(TV_TAG_FIXTURES) + "/xing-without-frame-count-vbr-mono.mp3", std::ios::binary);
      std::string audio(std::istreambuf_iterator<char>(in), {});
      audio[audio.size() / 2] = static_cast<char>(index);  // in a frame's audio, not a header
      return audio;
    }
  }
  return AudioOf(index);
}

void Scan(ID3DB *db) {
  RepairUnfinished(db);  // as the tool's and the window's scans do first
  for (const char *folder : {"/music", "/fs2"}) {
    int stopped = 0;
    id3db_scan_run(db, (Root() + folder).c_str(), nullptr, nullptr, nullptr, &stopped);
  }
}

ID3DB *OpenDatabase() {
  ID3DB *db = id3db_open(StorePath().c_str(), ID3DB_INDEX_FILE);
  if (db) id3db_set_scan_readers(db, 1);
  return db;
}

// The tree before anything, scanned into a new database (left open).
ID3DB *BuildTree() {
  WipeRoot();
  Tree tree;
  for (const char *folder : {"/home", "/home/.local", "/home/.local/share", "/db", "/fs2", "/music", "/music/A",
                             "/music/B", "/music/C", "/music/D", "/music/E", "/music/sorted"})
    tree.folders.insert(Root() + folder);
  const std::vector<Song> songs = Songs();
  for (size_t i = 0; i < songs.size(); ++i) {
    const Song &s = songs[i];
    tree.files[Music(s.rel)] = (s.v2 ? Id3v23(s) : "") + AudioOf(s, static_cast<int>(i + 1)) + (s.v1 ? Id3v1(s) : "");
  }
  WriteTree(tree);
  ID3DB *db = OpenDatabase();
  if (db) Scan(db);
  return db;
}

// ---- The commands ----

enum class Kind { kWrite, kMove, kMoveFs2, kTrash, kPermanent, kRepair, kUnjournaled };

struct Row {
  std::string name;
  Kind kind;
  std::vector<std::string> files;  // below music/
  bool undo;                       // the row records the undo of the command, done before
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

std::vector<std::string> Paths(const Row &row) {
  std::vector<std::string> paths;
  for (const std::string &f : row.files) paths.push_back(Music(f));
  return paths;
}

// The stored tracks of the row's files (as the tool finds them by the paths it is given).
std::vector<ID3DB_ITEM> StoredTracks(ID3DB *db, const Row &row) {
  std::vector<ID3DB_ITEM> tracks;
  for (const std::string &p : Paths(row)) {
    ID3DB_ITEM t{};
    if (id3db_find(db, p.c_str(), &t) & 0xFF) tracks.push_back(t);
  }
  return tracks;
}

// The edits a write of the row's files writes (stored before the command, pending).
void Edit(ID3DB *db, const Row &row) {
  if (row.kind != Kind::kWrite && row.kind != Kind::kUnjournaled) return;
  for (const Song &s : Songs())
    for (const std::string &f : row.files)
      if (s.rel == f) {
        TrackEdit edit;
        edit.title = s.new_title;
        EditTrack(db, Music(f), edit, nullptr);
      }
}

// The command, as `tunevox-cli` runs it on the row's paths: `write PATH...`, `move --to BASE`
// (artist and album folders, renamed), `delete --yes [--permanent]`.
void Command(ID3DB *db, const Row &row) {
  const std::vector<ID3DB_ITEM> tracks = StoredTracks(db, row);
  switch (row.kind) {
    case Kind::kWrite: WritePendingTags(db, tracks, Id3v2Mode::kPresent); return;
    case Kind::kMove:
    case Kind::kMoveFs2: {
      WritePendingTags(db, tracks, Id3v2Mode::kPresent);
      MoveOptions options;
      options.rename = options.move = true;
      options.base = Root() + (row.kind == Kind::kMove ? "/music/sorted" : "/fs2");
      std::vector<MoveSource> sources;
      for (const ID3DB_ITEM &t : tracks) sources.push_back(MoveSourceOf(t));
      std::vector<PlannedMove> plan;
      if (PlanMoves(db, sources, options, &plan).ok()) RunMoves(db, plan, options, nullptr, nullptr);
      return;
    }
    case Kind::kTrash:
    case Kind::kPermanent: {
      std::vector<std::string> paths;
      for (const ID3DB_ITEM &t : tracks) paths.push_back(t.file);
      DeleteTrackFiles(db, paths, row.kind == Kind::kPermanent);
      return;
    }
    case Kind::kRepair: {
      std::vector<AudioRepairPlan> plans;
      for (const ID3DB_ITEM &t : tracks) plans.push_back(PlanAudioRepair(t.file));
      RepairAudio(db, plans);
      return;
    }
    case Kind::kUnjournaled:
      // A broken write, for the harness's own test: the tags go into the files with no history.
      for (ID3DB_ITEM t : tracks) {
        unsigned char old[128], block[128];
        uint64_t size = 0;
        const bool had = IDeal3_read_tag_block(t.file, old, &size) == 0;
        IDEAL3_ID3V1 tag{};
        std::memcpy(tag.title, t.title, sizeof tag.title);
        std::memcpy(tag.artist, t.artist, sizeof tag.artist);
        std::memcpy(tag.album, t.album, sizeof tag.album);
        tag.track = t.track;
        tag.genre = had ? old[127] : 255;
        IDeal3_render_ID3v1(&tag, 1, block);
        IDeal3_put_tag_block(t.file, block, 0);
        t.synchronized = 255;
        id3db_synchronize(db, ID3DB_STORE, &t);
      }
      return;
  }
}

void Recorded(ID3DB *db, const Row &row) {
  if (row.undo)
    UndoBatch(db, 0);
  else
    Command(db, row);
}

const std::vector<Row> &Rows() {
  static const std::vector<Row> rows = [] {
    std::vector<std::string> batch;
    for (int n = 1; n <= 12; ++n) batch.push_back("B/b" + Number(n) + ".mp3");
    for (int n = 1; n <= 12; ++n) batch.push_back("C/c" + Number(n) + ".mp3");
    std::vector<Row> all = {
        {"write_one", Kind::kWrite, {"A/a01.mp3"}, false},
        {"write_batch", Kind::kWrite, batch, false},
        {"move_one_fs", Kind::kMove, {"D/d01.mp3", "D/d02.mp3", "D/d03.mp3"}, false},
        {"move_fs2", Kind::kMoveFs2, {"D/d04.mp3", "D/d05.mp3"}, false},
        {"delete_trash", Kind::kTrash, {"A/a02.mp3", "A/a03.mp3", "A/a04.mp3"}, false},
        {"delete_permanent", Kind::kPermanent, {"A/a05.mp3", "A/a06.mp3", "A/a07.mp3"}, false},
        {"repair_audio", Kind::kRepair, {"E/e01.mp3", "E/e02.mp3", "E/e03.mp3"}, false},
    };
    const size_t commands = all.size();
    for (size_t i = 0; i < commands; ++i) {
      Row undo = all[i];
      undo.name = "undo_" + undo.name;
      undo.undo = true;
      all.push_back(undo);
    }
    return all;
  }();
  return rows;
}

// ---- What the command was to leave ----

struct Parts {
  std::string v2, audio, v1;  // an absent tag is empty
};

Parts Split(const std::string &bytes) {
  Parts p;
  size_t v2 = 0;
  uint64_t total = 0;
  int version = 0;
  if (bytes.size() >= IDEAL3_ID3V2_HEADER &&
      IDeal3_ID3v2_header(reinterpret_cast<const unsigned char *>(bytes.data()), &total, &version) == 0 &&
      total <= bytes.size())
    v2 = static_cast<size_t>(total);
  const bool v1 = bytes.size() - v2 >= 128 && bytes.compare(bytes.size() - 128, 3, "TAG") == 0;
  p.v2 = bytes.substr(0, v2);
  p.v1 = v1 ? bytes.substr(bytes.size() - 128) : std::string();
  p.audio = bytes.substr(v2, bytes.size() - v2 - p.v1.size());
  return p;
}

struct Known {
  std::string audio;
  std::string path, bytes;       // before everything
  std::set<std::string> v1, v2;  // the tags it may hold: before the command or after it
  std::set<std::string> paths;   // the paths it had
  bool may_go = false;           // deleted for good
};

// Only the program's own files are not music: the database's folder and the Trash's notes.
bool Counted(const std::string &path) {
  return path.compare(0, Root().size() + 4, Root() + "/db/") != 0 &&
         path.compare(0, TrashFolder().size() + 6, TrashFolder() + "/info/") != 0;
}

struct Expected {
  std::vector<Known> known;
  std::map<std::string, size_t> by_audio;

  // The music file the bytes are (its tags around its audio in `parts`), or -1.
  long Identify(const std::string &bytes, Parts *parts) const {
    *parts = Split(bytes);
    const auto it = by_audio.find(parts->audio);
    if (it != by_audio.end()) return static_cast<long>(it->second);
    for (size_t k = 0; k < known.size(); ++k) {
      const size_t at = bytes.find(known[k].audio);
      if (at == std::string::npos) continue;
      parts->v2 = bytes.substr(0, at);
      parts->audio = known[k].audio;
      parts->v1 = bytes.substr(at + known[k].audio.size());
      return static_cast<long>(k);
    }
    return -1;
  }
};

Expected Expect(const Tree &original, const Tree &before, const Tree &after) {
  Expected x;
  for (const auto &f : original.files) {
    if (!Counted(f.first)) continue;
    Known k;
    const Parts parts = Split(f.second);
    k.audio = parts.audio;
    k.path = f.first;
    k.bytes = f.second;
    x.by_audio[k.audio] = x.known.size();
    x.known.push_back(k);
  }
  // A repair changes a file's audio where it is: the audio at a known path after the command is
  // that file's too.
  for (const Tree *tree : {&before, &after})
    for (const auto &f : tree->files) {
      Parts parts;
      if (!Counted(f.first) || x.Identify(f.second, &parts) >= 0) continue;
      for (size_t k = 0; k < x.known.size(); ++k)
        if (x.known[k].path == f.first) x.by_audio[Split(f.second).audio] = k;
    }
  for (const Tree *tree : {&original, &before, &after}) {
    std::set<size_t> present;
    for (const auto &f : tree->files) {
      if (!Counted(f.first)) continue;
      Parts parts;
      const long k = x.Identify(f.second, &parts);
      if (k < 0) continue;
      Known &known = x.known[static_cast<size_t>(k)];
      known.v1.insert(parts.v1);
      known.v2.insert(parts.v2);
      known.paths.insert(f.first);
      present.insert(static_cast<size_t>(k));
    }
    for (size_t k = 0; k < x.known.size(); ++k)
      if (!present.count(k)) x.known[k].may_go = true;
  }
  return x;
}

// ---- A row, recorded ----

struct Prepared {
  const Row *row = nullptr;
  Recording recording;
  std::unique_ptr<CrashStates> states;
  Tree original, before, after;
  Expected expected;
  std::vector<std::string> problems;  // the harness could not follow the command
};

Tree TreeOf(const Model &model) {
  Tree tree;
  tree.folders = model.folders;
  for (const auto &name : model.names) tree.files[name.first] = model.contents.at(name.second);
  return tree;
}

std::unique_ptr<Prepared> Prepare(const Row &row, bool sync_everywhere) {
  InstallSeam();
  auto p = std::make_unique<Prepared>();
  p->row = &row;
  ID3DB *db = BuildTree();
  if (!db) {
    p->problems.push_back("the database does not open");
    return p;
  }
  p->original = Snapshot();
  Edit(db, row);
  if (row.undo) Command(db, row);
  const Tree before = Snapshot();
  {
    Recorder recorder(before, sync_everywhere);
    Recorded(db, row);
    p->recording = recorder.Stop();
    p->problems = recorder.problems();
  }
  const Tree real = Snapshot();
  id3db_close(db);
  p->before = before;
  p->states = std::make_unique<CrashStates>(p->recording);
  p->after = TreeOf(p->states->Final());
  // The recording made whole again must be the tree the command left.
  for (const auto &f : real.files) {
    const auto it = p->after.files.find(f.first);
    if (it == p->after.files.end())
      p->problems.push_back("the command made " + Rel(f.first) + ", which the recording lacks");
    else if (it->second != f.second)
      p->problems.push_back("the recording gives " + Rel(f.first) + " other bytes than the command did");
  }
  for (const auto &f : p->after.files)
    if (!real.files.count(f.first))
      p->problems.push_back("the recording has " + Rel(f.first) + ", the command did not leave it");
  if (real.folders != p->after.folders) p->problems.push_back("the recording's folders are not the command's");
  p->expected = Expect(p->original, p->before, p->after);
  return p;
}

// ---- One state and its next command, in a child process ----

enum class Next { kScan, kUndo, kAgain };
const char *NextName(Next n) { return n == Next::kScan ? "scan" : n == Next::kUndo ? "undo" : "again"; }

const char *const kChecks[] = {"lost",     "duplicated", "audio",   "id3v1", "id3v2",
                               "leftover", "store",      "history", "undo",  "command"};

struct Failure {
  std::string check, detail;
};

std::string Printable(std::string text) {
  for (char &c : text)
    if (c == '\n' || c == '\t') c = ' ';
  return text;
}

// A name a music file can have: an .mp3 name, or any name in the Trash.
bool Proper(const std::string &path) {
  return (path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".mp3") == 0) ||
         path.compare(0, TrashFolder().size() + 7, TrashFolder() + "/files/") == 0;
}

// The checks on the tree the next command left. A copy under another name (a temporary the
// command made) or a part of one is left over; the tags of such a copy do not count.
void CheckFiles(const Tree &tree, const Expected &x, std::vector<Failure> *out) {
  std::vector<std::vector<std::string>> where(x.known.size());
  std::vector<bool> damaged(x.known.size(), false);
  for (const auto &f : tree.files) {
    if (!Counted(f.first)) continue;
    Parts parts;
    const long k = x.Identify(f.second, &parts);
    if (k < 0) {
      bool known_path = false;
      for (size_t j = 0; j < x.known.size() && !known_path; ++j)
        if (x.known[j].paths.count(f.first)) {
          known_path = true;
          damaged[j] = true;
          out->push_back(
              {"audio", Rel(f.first) + ": its audio is not as it was (" + std::to_string(f.second.size()) + " bytes)"});
        }
      if (!known_path)
        out->push_back({"leftover", Rel(f.first) + " (" + std::to_string(f.second.size()) +
                                        " bytes) is no music file of the tree"});
      continue;
    }
    const Known &known = x.known[static_cast<size_t>(k)];
    if (!Proper(f.first)) {
      out->push_back({"leftover", Rel(f.first) + " holds a copy of " + Rel(known.path)});
      continue;
    }
    where[static_cast<size_t>(k)].push_back(Rel(f.first));
    if (!known.v1.count(parts.v1))
      out->push_back({"id3v1", Rel(f.first) + ": the ID3v1 tag is neither as before nor as written"});
    if (!known.v2.count(parts.v2))
      out->push_back({"id3v2", Rel(f.first) + ": the ID3v2 tag is neither as before nor as written (" +
                                   std::to_string(parts.v2.size()) + " bytes)"});
  }
  for (size_t k = 0; k < x.known.size(); ++k) {
    if (where[k].empty() && !damaged[k] && !x.known[k].may_go)
      out->push_back({"lost", Rel(x.known[k].path) + " is nowhere"});
    if (where[k].size() > 1) {
      std::string at;
      for (const std::string &w : where[k]) at += " " + w;
      out->push_back(
          {"duplicated", Rel(x.known[k].path) + " is there " + std::to_string(where[k].size()) + " times:" + at});
    }
  }
}

bool InScannedFolders(const std::string &path) {
  for (const char *folder : {"/music/", "/fs2/"})
    if (path.compare(0, Root().size() + std::strlen(folder), Root() + folder) == 0) return true;
  return false;
}

// The store against the files, after one more scan: a synchronized track has its file's tag,
// every track its file's size, no track a file that is gone, every music file a track.
void CheckStore(ID3DB *db, const Tree &tree, const Expected &x, std::vector<Failure> *out) {
  std::vector<std::string> paths;
  id3db_paths(
      db,
      [](void *user, const char *path) -> int {
        static_cast<std::vector<std::string> *>(user)->push_back(path);
        return 1;
      },
      &paths);
  for (const std::string &path : paths) {
    ID3DB_ITEM stored{};
    if (!(id3db_find(db, path.c_str(), &stored) & 0xFF)) {
      out->push_back({"store", Rel(path) + ": its track does not read"});
      continue;
    }
    if (!tree.files.count(path)) {
      out->push_back({"store", "a track for " + Rel(path) + ", which is gone"});
      continue;
    }
    ID3DB_ITEM read{};
    id3db_set_file(&read, path.c_str());
    id3db_synchronize(db, ID3DB_READ, &read);
    std::string differs;
    if (stored.size != read.size) differs += " size " + std::to_string(stored.size) + "/" + std::to_string(read.size);
    if (stored.synchronized) {
      if (std::strcmp(stored.title, read.title))
        differs += std::string(" title '") + stored.title + "'/'" + read.title + "'";
      if (std::strcmp(stored.artist, read.artist)) differs += " artist";
      if (std::strcmp(stored.album, read.album)) differs += " album";
      if (std::strcmp(stored.comment, read.comment)) differs += " comment";
      if (stored.year != read.year || stored.track != read.track) differs += " year or track";
    }
    if (!differs.empty()) out->push_back({"store", Rel(path) + ": stored/file:" + differs});
  }
  for (const auto &f : tree.files) {
    Parts parts;
    if (!InScannedFolders(f.first) || !Proper(f.first) || x.Identify(f.second, &parts) < 0) continue;
    ID3DB_ITEM stored{};
    if (!(id3db_find(db, f.first.c_str(), &stored) & 0xFF)) out->push_back({"store", Rel(f.first) + " has no track"});
  }
}

// Plain undo until it says nothing is left, then every file back byte for byte at its path.
void CheckUndo(ID3DB *db, const Expected &x, std::vector<Failure> *out) {
  std::string last;
  uint64_t stuck = 0;
  bool ended = false;
  for (int i = 0; i < 12 && !ended; ++i) {
    const UndoReport r = UndoBatch(db, 0);
    if (!r.status.ok()) {
      last = r.status.text;
      ended = true;
    } else if (r.undo_batch == 0) {
      // Nothing was done: the same batch comes up again, and plain undo never gets past it.
      const std::string why =
          r.skipped.empty() ? "nothing done" : Rel(r.skipped[0].first) + ": " + r.skipped[0].second.text;
      if (stuck == r.batch) {
        out->push_back(
            {"undo", "plain undo never ends: batch " + std::to_string(r.batch) + " answers, each time, " + why});
        break;
      }
      stuck = r.batch;
    }
  }
  if (!ended && stuck == 0) out->push_back({"undo", "plain undo did not end after 12 undos"});
  const Tree tree = Snapshot();
  std::vector<size_t> count(x.known.size(), 0);
  for (const auto &f : tree.files) {
    if (!Counted(f.first)) continue;
    Parts parts;
    const long k = x.Identify(f.second, &parts);
    if (k >= 0)
      ++count[static_cast<size_t>(k)];
    else
      out->push_back({"undo", Rel(f.first) + " is left over (" + std::to_string(f.second.size()) + " bytes)"});
  }
  const std::string said = ended ? " (undo ended with: " + last + ")" : "";
  for (size_t k = 0; k < x.known.size(); ++k) {
    const Known &known = x.known[k];
    if (known.may_go && count[k] == 0) continue;
    const auto it = tree.files.find(known.path);
    if (it == tree.files.end())
      out->push_back({"undo", Rel(known.path) + " is not back" + said});
    else if (it->second != known.bytes)
      out->push_back({"undo", Rel(known.path) + " is back with other bytes" + said});
    if (count[k] > 1)
      out->push_back({"undo", Rel(known.path) + " is left there " + std::to_string(count[k]) + " times"});
  }
}

void RunChild(const Prepared &p, const CrashState &state, Next next, int pipe_fd) {
  const auto say = [&](const std::string &line) {
    const std::string text = line + "\n";
    if (::write(pipe_fd, text.data(), text.size()) < 0) _exit(3);
  };
  // Each check's failures are told as soon as they are known: a later stage may crash.
  std::vector<Failure> failures;
  const auto stage = [&](const std::string &name) {
    for (const Failure &f : failures) say("F\t" + f.check + "\t" + Printable(f.detail));
    failures.clear();
    say("S\t" + name);
  };
  stage("materialising the state");
  p.states->Materialise(p.states->Apply(state.choice), HistoryPathFor(StorePath()));
  stage("opening the database");
  ID3DB *db = OpenDatabase();
  if (!db) {
    failures.push_back({"store", "the database does not open"});
  } else {
    stage(std::string("the next command: ") + NextName(next));
    switch (next) {
      case Next::kScan: Scan(db); break;
      case Next::kUndo: UndoBatch(db, 0); break;
      case Next::kAgain: Command(db, *p.row); break;
    }
    stage("checking the files");
    CheckFiles(Snapshot(), p.expected, &failures);
    stage("reading the history");
    std::vector<HistoryBatch> batches;
    const Status loaded = History(HistoryPathFor(StorePath())).Load(&batches);
    if (!loaded.ok()) failures.push_back({"history", loaded.text});
    stage("one more scan, then the store");
    Scan(db);
    CheckStore(db, Snapshot(), p.expected, &failures);
    stage("plain undo until nothing is left");
    CheckUndo(db, p.expected, &failures);
    id3db_close(db);
  }
  stage("done");
}

std::vector<Failure> RunState(const Prepared &p, const CrashState &state, Next next) {
  int fds[2];
  if (::pipe(fds) != 0) return {{"command", "no pipe"}};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(60);  // a next command that hangs is told as one
    RunChild(p, state, next, fds[1]);
    _exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<Failure> failures;
  std::string stage;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 2, "S\t") == 0) stage = line.substr(2);
    if (line.compare(0, 2, "F\t") != 0) continue;
    const size_t tab = line.find('\t', 2);
    failures.push_back({line.substr(2, tab - 2), line.substr(tab + 1)});
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    failures.push_back({"command", (WIFSIGNALED(status) ? std::string(strsignal(WTERMSIG(status)))
                                                        : "exit " + std::to_string(WEXITSTATUS(status))) +
                                       " while " + stage});
  return failures;
}

// ---- A row's run and its summary ----

struct Summary {
  size_t states = 0, passed = 0, failed = 0;
  std::map<std::string, std::array<size_t, 3>> by_check;  // failing states per next command
  std::vector<std::string> lines;                         // the failing states, in words
};

std::vector<Next> NextCommands(const Row &row) {
  // For an undo the same command again is an undo: run once.
  if (row.undo) return {Next::kScan, Next::kUndo};
  return {Next::kScan, Next::kUndo, Next::kAgain};
}

// Runs every state (or `only_state`) with each next command (or `only_next`); a failing run's
// line names at most two failures of each check unless `every_failure`.
Summary RunRow(const Prepared &p, const Enumeration &e, const std::string &only_state, const std::string &only_next,
               bool every_failure = false) {
  Summary s;
  for (size_t i = 0; i < e.states.size(); ++i) {
    if (!only_state.empty() && std::to_string(i) != only_state) continue;
    const CrashState &state = e.states[i];
    bool failed = false;
    for (Next next : NextCommands(*p.row)) {
      if (!only_next.empty() && only_next != NextName(next)) continue;
      const std::vector<Failure> failures = RunState(p, state, next);
      if (failures.empty()) continue;
      failed = true;
      std::set<std::string> checks;
      std::string line =
          p.row->name + " state " + std::to_string(i) + " [" + state.words + "] next=" + NextName(next) + ":";
      std::map<std::string, size_t> shown;
      for (const Failure &f : failures) {
        checks.insert(f.check);
        if (shown[f.check]++ < 2 || every_failure)
          line += "\n    " + f.check + ": " + f.detail;
        else if (shown[f.check] == 3)
          line += "\n    " + f.check + ": ...";
      }
      for (const std::string &c : checks) ++s.by_check[c][static_cast<size_t>(next)];
      s.lines.push_back(line);
    }
    ++s.states;
    if (failed)
      ++s.failed;
    else
      ++s.passed;
  }
  return s;
}

std::string Report(const Prepared &p, const Enumeration &e, const Summary &s, size_t samples) {
  std::string out = p.row->name + ": " + std::to_string(p.recording.ops.size()) + " operations, " +
                    std::to_string(e.states.size()) + " states (in order " + std::to_string(e.in_order) +
                    ", writeback " + std::to_string(e.writeback) + ", reordered " + std::to_string(e.reordered) +
                    " of " + std::to_string(samples) + " drawn; " + std::to_string(e.candidates) +
                    " before duplicates)";
  out += "; run " + std::to_string(s.states) + ": " + std::to_string(s.passed) + " passed, " +
         std::to_string(s.failed) + " failed\n";
  for (const char *check : kChecks) {
    const auto it = s.by_check.find(check);
    if (it == s.by_check.end()) continue;
    out += std::string("  ") + check + ": failing states after scan " + std::to_string(it->second[0]) + ", undo " +
           std::to_string(it->second[1]) + (p.row->undo ? "" : ", again " + std::to_string(it->second[2])) + "\n";
  }
  return out;
}

size_t Samples() {
  const std::string v = Env("TV_CRASH_SAMPLES");
  return v.empty() ? kSamples : std::strtoul(v.c_str(), nullptr, 10);
}
uint64_t Seed() {
  const std::string v = Env("TV_CRASH_SEED");
  return v.empty() ? kSeed : std::strtoull(v.c_str(), nullptr, 10);
}

void PrintOps(const Prepared &p) {
  for (size_t i = 0; i < p.recording.ops.size(); ++i)
    std::printf("  op %zu: %s\n", i, Describe(p.recording.ops[i], p.recording.file_names).c_str());
}

// ---- The tests ----

class EveryCrashState : public ::testing::TestWithParam<Row> {};

// The gate: no state of the command fails any check after any next command.
TEST_P(EveryCrashState, SurvivesTheNextCommand) {
  const Row &row = GetParam();
  const auto started = std::chrono::steady_clock::now();
  const std::unique_ptr<Prepared> p = Prepare(row, false);
  ASSERT_TRUE(p->problems.empty()) << p->problems[0];
  const size_t samples = Samples();
  const Enumeration e = p->states->Enumerate(samples, Seed());
  const std::string only_state = Env("TV_CRASH_STATE"), only_next = Env("TV_CRASH_NEXT");
  const bool verbose = !Env("TV_CRASH_VERBOSE").empty() || !only_state.empty();
  if (verbose) PrintOps(*p);
  if (!only_state.empty() && std::strtoul(only_state.c_str(), nullptr, 10) < e.states.size())
    std::printf("state %s: %s\n", only_state.c_str(),
                e.states[std::strtoul(only_state.c_str(), nullptr, 10)].words.c_str());
  const Summary s = RunRow(*p, e, only_state, only_next, verbose);
  const size_t most = verbose ? s.lines.size() : 12;
  for (size_t i = 0; i < s.lines.size() && i < most; ++i) std::printf("FAIL %s\n", s.lines[i].c_str());
  if (s.lines.size() > most)
    std::printf("... and %zu more failing runs (TV_CRASH_VERBOSE=1 lists them)\n", s.lines.size() - most);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s  (%.1f s)\n", Report(*p, e, s, samples).c_str(), seconds);
  std::fflush(stdout);
  EXPECT_EQ(s.failed, 0u) << row.name << ": " << s.failed << " of " << s.states << " crash states fail";
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCrashState, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &info) { return info.param.name; });

// The harness itself. With every operation durable at once, no reordering is left: every state
// the enumeration makes is an in-order one.
TEST(CrashStateHarness, WithASyncAfterEveryOperationEveryStateIsInOrder) {
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Prepared> p = Prepare(row, true);
    ASSERT_TRUE(p->problems.empty()) << p->problems[0];
    const Enumeration e = p->states->Enumerate(Samples(), Seed());
    EXPECT_EQ(e.writeback + e.reordered, 0u);
    EXPECT_EQ(e.in_order, e.states.size());
    EXPECT_FALSE(e.states.empty());
  }
}

// Where no power cut came, before the command and after all of it, every check passes: the
// checker finds nothing wrong with a command that ran to its end.
TEST(CrashStateHarness, TheStatesWithoutACrashPassEveryCheck) {
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Prepared> p = Prepare(row, false);
    ASSERT_TRUE(p->problems.empty()) << p->problems[0];
    const Enumeration e = p->states->Enumerate(0, Seed());
    const uint64_t done = p->states->Hash(p->states->Final());
    for (const CrashState &s : e.states) {
      if (&s != &e.states.front() && s.hash != done) continue;
      for (Next next : NextCommands(row))
        for (const Failure &f : RunState(*p, s, next))
          ADD_FAILURE() << s.words << ", next " << NextName(next) << ": " << f.check << ": " << f.detail;
    }
  }
}

// A write that does not journal its tags first is caught: no undo brings the old tags back, and
// the harness says so for the state where the write is whole; where nothing was made yet, a scan
// finds nothing wrong.
TEST(CrashStateHarness, ATagWrittenWithoutTheJournalIsCaught) {
  const Row row = {"write_unjournaled", Kind::kUnjournaled, {"B/b01.mp3", "B/b06.mp3", "C/c09.mp3"}, false};
  const std::unique_ptr<Prepared> p = Prepare(row, false);
  ASSERT_TRUE(p->problems.empty()) << p->problems[0];
  const Enumeration e = p->states->Enumerate(Samples(), Seed());
  ASSERT_GE(e.states.size(), 2u);
  EXPECT_TRUE(RunState(*p, e.states.front(), Next::kScan).empty());
  const uint64_t done = p->states->Hash(p->states->Final());
  const CrashState *whole = nullptr;
  for (const CrashState &s : e.states)
    if (s.hash == done) whole = &s;
  ASSERT_NE(whole, nullptr);
  for (Next next : {Next::kScan, Next::kAgain}) {
    std::set<std::string> undo;
    for (const Failure &f : RunState(*p, *whole, next))
      if (f.check == "undo") undo.insert(f.detail);
    EXPECT_EQ(undo,
              (std::set<std::string>{"music/B/b01.mp3 is back with other bytes (undo ended with: nothing to undo)",
                                     "music/B/b06.mp3 is back with other bytes (undo ended with: nothing to undo)",
                                     "music/C/c09.mp3 is back with other bytes (undo ended with: nothing to undo)"}))
        << NextName(next);
  }
  // Every state where a tag reached its file (all but the first) fails the undo check.
  const Summary s = RunRow(*p, e, "", "scan");
  ASSERT_TRUE(s.by_check.count("undo"));
  EXPECT_EQ(s.by_check.at("undo")[0], e.states.size() - 1);
  std::printf("%s", Report(*p, e, s, Samples()).c_str());
}

}  // namespace
