// tv_bench_retag [TRACKS] [WORKDIR]
//
// The batch changes to tags over TRACKS selected tracks (10 000 by default), made-up records in
// a database under WORKDIR (a new folder under /tmp by default, removed afterwards):
//   - the preview of each command (tags from names, find and replace, letter case), which the
//     window builds again at each key typed (target <= 0.2 s), with the tags in ISO-8859-1 and
//     again read as Windows-1251 (through the conversions, replace in UTF-8);
//   - applying the tags-from-names preview (ApplyRetag) beside the baseline measured in the same
//     run: the same edits stored one by one through EditTrack, in a database made the same way
//     (target <= 2x).
// Best of three rounds; each round makes its databases again.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "retag.h"
#include "tracks.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A database at `file` with `count` made-up tracks named "Artist A/Album B/NN - title words.mp3",
// tags empty but for a title in capitals; their paths.
ID3DB *MakeDatabase(const std::string &file, long count, std::vector<std::string> *paths) {
  fs::remove(file);
  ID3DB *db = id3db_open(file.c_str(), ID3DB_INDEX_FILE);
  if (!db) return nullptr;
  paths->clear();
  for (long i = 0; i < count; ++i) {
    ID3DB_ITEM item{};
    std::snprintf(item.file, sizeof item.file, "/music/Artist %ld/Album %ld/%02ld - the title of song %ld.mp3", i / 100,
                  i / 10, i % 10 + 1, i);
    std::snprintf(item.title, sizeof item.title, "THE TITLE OF SONG %d", static_cast<int>(i % 1000000));
    item.synchronized = 255;
    item.length = 200;
    id3db_synchronize(db, ID3DB_STORE, &item);
    paths->push_back(item.file);
  }
  return db;
}

}  // namespace

int main(int argc, char **argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 10000;
  const bool own = argc <= 2;
  const std::string work = own ? (fs::temp_directory_path() / ("tv-bench-retag-" + std::to_string(getpid()))).string()
                               : fs::absolute(argv[2]).string();
  fs::create_directories(work);
  setenv("HOME", work.c_str(), 1);
  setenv("XDG_DATA_HOME", (work + "/.local/share").c_str(), 1);

  NamePattern pattern;
  ParseNamePattern("%a/%l/%n - %t", true, &pattern);
  ReplaceOptions replace;
  replace.from = "^the (title) of";
  replace.to = "\\1:";
  replace.regex = true;
  replace.ignoreCase = true;

  double load = 1e9, names = 1e9, replaced = 1e9, cased = 1e9, apply = 1e9, baseline = 1e9;
  double names1251 = 1e9, replaced1251 = 1e9, cased1251 = 1e9;
  long changed = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> paths;
    ID3DB *db = MakeDatabase(work + "/apply.lgo", count, &paths);
    ID3DB *base = MakeDatabase(work + "/baseline.lgo", count, &paths);
    if (!db || !base) {
      std::fprintf(stderr, "tv_bench_retag: cannot make the databases under %s\n", work.c_str());
      return 1;
    }
    std::vector<ID3DB_ITEM> tracks;
    Clock::time_point start = Clock::now();
    LoadTracks(db, paths, &tracks, nullptr);
    load = std::min(load, Seconds(start));

    start = Clock::now();
    const RetagPreview preview = PreviewTagsFromNames(tracks, pattern);
    names = std::min(names, Seconds(start));
    RetagPreview other;
    start = Clock::now();
    PreviewReplace(tracks, replace, &other);
    replaced = std::min(replaced, Seconds(start));
    start = Clock::now();
    other = PreviewCase(tracks, CaseMode::kTitle, RETAG_TEXT_FIELDS);
    cased = std::min(cased, Seconds(start));
    changed = preview.changed;
    start = Clock::now();
    other = PreviewTagsFromNames(tracks, pattern, ID3DB_CHARSET_WINDOWS_1251);
    names1251 = std::min(names1251, Seconds(start));
    start = Clock::now();
    PreviewReplace(tracks, replace, &other, ID3DB_CHARSET_WINDOWS_1251);
    replaced1251 = std::min(replaced1251, Seconds(start));
    start = Clock::now();
    other = PreviewCase(tracks, CaseMode::kTitle, RETAG_TEXT_FIELDS, ID3DB_CHARSET_WINDOWS_1251);
    cased1251 = std::min(cased1251, Seconds(start));

    // The baseline and the run alternate which goes first.
    const auto oneByOne = [&] {
      const Clock::time_point at = Clock::now();
      for (const RetagTrack &track : preview.tracks) {
        ID3DB_ITEM out{};
        if (track.changed()) EditTrack(base, track.path, track.edit, &out);
      }
      baseline = std::min(baseline, Seconds(at));
    };
    const auto applying = [&] {
      const Clock::time_point at = Clock::now();
      std::vector<ID3DB_ITEM> before;
      ApplyRetag(db, preview, &before);
      apply = std::min(apply, Seconds(at));
    };
    if (round % 2) {
      oneByOne();
      applying();
    } else {
      applying();
      oneByOne();
    }
    id3db_close(db);
    id3db_close(base);
  }
  if (own) fs::remove_all(work);

  std::printf("%ld tracks selected, %ld changed by the tags from names (best of 3)\n", count, changed);
  std::printf("load the selected tracks (LoadTracks)           %.3f s\n", load);
  std::printf("preview tags from names  %%a/%%l/%%n - %%t          %.3f s  (target <= 0.2 s)\n", names);
  std::printf("preview replace --regex --ignore-case           %.3f s  (target <= 0.2 s)\n", replaced);
  std::printf("preview case title, four fields                 %.3f s  (target <= 0.2 s)\n", cased);
  std::printf("the same three previews, tags in Windows-1251   %.3f s, %.3f s, %.3f s  (target <= 0.2 s)\n",
              names1251, replaced1251, cased1251);
  std::printf("apply the tags from names (ApplyRetag)          %.3f s\n", apply);
  std::printf("baseline: the same edits one by one (EditTrack) %.3f s  ratio %.2f (target <= 2)\n", baseline,
              baseline > 0 ? apply / baseline : 0.0);
  return 0;
}
