// verify: the audio of files checked frame by frame (and, with --decode, by a decoder).
//
// Standard output: one line per problem, "PATH<tab>KIND<tab>DETAIL (bytes BEGIN-END)", then
// "PATH<tab>ok" for a file without any (notes, such as an APE tag, are told and the file is
// still ok). With --json, one object per file and line instead. Exit status 0 when every file
// is clean, 1 when a problem was found or a file could not be read, 2 for a usage error, 130
// (143 for SIGTERM) when stopped: the results of the files checked are printed and kept.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio_check.h"
#include "history.h"
#include "cli.h"
#include "fill.h"
#include "paths.h"

namespace cli {

namespace {

std::string range_text(const MpegProblem &p) {
  return "bytes " + std::to_string(p.begin) + "-" + std::to_string(p.end);
}

void print_text(const AudioCheck &c) {
  const std::string path = path_text(c.path);
  if (!c.found) {
    printf("%s\tno-audio\tno MPEG audio frame in the file\n", path.c_str());
    return;
  }
  for (const MpegProblem &p : c.problems)
    printf("%s\t%s\t%s%s (%s)\n", path.c_str(), mpeg_problem_name(p.kind), path_text(p.detail).c_str(),
           p.note ? ", noted" : "", range_text(p).c_str());
  if (c.clean()) printf("%s\tok\n", path.c_str());
}

void print_json(const AudioCheck &c) {
  std::string line = "{\"file\":" + json_path(c.path) + ",\"ok\":" + (c.clean() ? "true" : "false");
  char facts[160];
  snprintf(facts, sizeof facts, ",\"audio\":%s,\"frames\":%" PRIu64 ",\"seconds\":%.3f,\"kbps\":%u,\"vbr\":%s,\"decoded\":%s",
           c.found ? "true" : "false", c.frames, c.seconds, c.average_kbps, c.variable_rate ? "true" : "false",
           c.decoded ? "true" : "false");
  line += facts;
  line += ",\"problems\":[";
  for (size_t i = 0; i < c.problems.size(); ++i) {
    const MpegProblem &p = c.problems[i];
    if (i) line += ",";
    line += "{\"kind\":\"" + std::string(mpeg_problem_name(p.kind)) + "\",\"begin\":" + std::to_string(p.begin) +
            ",\"end\":" + std::to_string(p.end) + ",\"detail\":" + json_quoted(p.detail) +
            ",\"note\":" + (p.note ? "true" : "false") + "}";
  }
  line += "]}";
  printf("%s\n", line.c_str());
}

}  // namespace

int command_verify(const std::string &db_path, const std::vector<std::string> &args) {
  bool decode = false, json = false, all = false, options = true;
  std::vector<std::string> given;
  for (const std::string &a : args) {
    if (options && a == "--") options = false;
    else if (options && a == "--decode") decode = true;
    else if (options && a == "--json") json = true;
    else if (options && a == "--all") all = true;
    else if (options && a.size() > 1 && a[0] == '-') return usage_error("verify: unknown option '%s'", a);
    else given.push_back(a);
  }
  if (all == !given.empty()) return usage_error("verify: give PATH... or --all");

  std::vector<std::string> paths;
  bool failed = false;
  std::string store = db_path;
  {
    Database db;
    if (all || exists(db_path.c_str())) {
      // The paths alone are read: no index is built.
      if (!db.open(db_path, false, 0, Database::kReader)) return kFailure;
      store = HistoryPathOf(db.get()).store;
    }
    if (all) {
      if (!AllTrackPaths(db.get(), &paths).ok()) return failure("cannot read the database " + path_text(db_path));
      std::sort(paths.begin(), paths.end());  // in path order, as search lists them
    }
  }
  for (const std::string &g : given) {
    std::string full;
    struct stat st {};
    if (g.empty() || !FullPathOf(g, &full)) {
      failed = true;
      failure("cannot make a full path of '" + path_text(g) + "'");
    } else if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      failed = true;
      failure(path_text(full) + ": no such file");
    } else {
      paths.push_back(full);
    }
  }

  catch_stop_signals();
  AudioCheckOptions check;
  check.decode = decode;
  check.stop = &stop_requested();
  const bool progress = isatty(STDERR_FILENO);
  bool shown = false;
  if (progress)
    check.progress = [&](size_t done) {
      fprintf(stderr, "\rchecking... %zu of %zu", done, paths.size());
      shown = true;
    };
  Status kept;
  const std::vector<AudioCheck> results = CheckAudio(paths, check, AudioCheckPathFor(store), &kept);
  if (shown) fputs("\r\033[K", stderr);
  size_t checked = 0;
  bool problem = false;
  for (const AudioCheck &c : results) {
    if (c.status.code == StatusCode::kNotFound) continue;  // not checked: stopped before it
    ++checked;
    if (!c.status.ok()) {
      failed = true;
      fail_on(c.path, c.status);
      continue;
    }
    if (!c.clean()) problem = true;
    if (json)
      print_json(c);
    else
      print_text(c);
  }
  if (!kept.ok()) failure(path_text(kept.text));
  if (stop_requested().load()) {
    fprintf(stderr, "verify interrupted: %zu of %zu files checked, their results kept\n", checked, paths.size());
    return 128 + (stop_signal() ? stop_signal() : SIGINT);
  }
  return failed || problem ? kFailure : kOk;
}

}  // namespace cli
