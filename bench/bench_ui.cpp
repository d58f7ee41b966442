// tv_bench_ui [TRACKS]
//
// Times the main window over a database of TRACKS made-up tracks (default 100 000), each
// figure beside a baseline measured in the same run:
//   - a search through the window that fills 1001 rows (1% of the tracks; the 1001st match is
//     the last track, so the whole store is read), beside a window search that matches nothing
//     (target: at most 1.2 times as long, the search being one pass over the store), the same
//     search by the command-line tool (tunevox-cli search, output to /dev/null), the database's
//     one-pass search alone, and the old loop of one id3db_match call per match;
//   - sorting the 1001 rows by a text column, beside the search that filled them;
//   - the whole collection, with the row limit lifted: a search for "." showing every track,
//     beside the database's one-pass search of "." alone (target: at most 1.5 times as long);
//     a sort by each column (target: 0.3 s); a click on a cell, a scroll step and closing the
//     window (target: 50 ms each); the window's memory per row shown above its empty size
//     after ten searches of every track in a row (target: 200 bytes); applying a notification
//     that every track changed (target: 0.1 s).
// Every target is printed beside its figure with "met" or "NOT met". Pin the run to a set of
// cores to compare machines: `taskset -c 0-1 tv_bench_ui` (2 cores), `taskset -c 0-14 ...`.
// Search figures are the best of three runs.
// The database and the settings live in a temporary folder, removed at the end. Needs a
// display.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <malloc.h>

#include "id3db.h"
#include "frame.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Answers every modal dialog (the "More than 1000 files !" message) with OK at once.
class AnswerOk : public wxModalDialogHook {
 protected:
  int Enter(wxDialog *) override { return wxID_OK; }
  void Exit(wxDialog *) override {}
};

// The made-up tracks: random artists and titles; "needle" in the title of every 100th track
// and of the last one, 1001 in all for 100 000 tracks.
bool FillDatabase(const std::string &path, int tracks) {
  ID3DB *db = id3db_open(path.c_str(), ID3DB_INDEX_FILE);
  if (!db) return false;
  lego_begin_session(db->lego);
  std::mt19937 random(12345);
  bool ok = true;
  for (int i = 0; i < tracks && ok; ++i) {
    ID3DB_ITEM item{};
    std::snprintf(item.file, sizeof item.file, "/music/%c/track%06d.mp3", 'a' + i % 26, i);
    std::snprintf(item.artist, sizeof item.artist, "Artist %08u", unsigned(random()));
    const bool needle = i % 100 == 0 || i == tracks - 1;
    std::snprintf(item.title, sizeof item.title, "%s %u", needle ? "needle" : "Title",
                  unsigned(random() % 100000));
    std::snprintf(item.album, sizeof item.album, "Album %u", unsigned(i / 12));
    item.track = static_cast<int16_t>(i % 20 + 1);
    item.synchronized = i % 7 == 0 ? 0 : 255;
    item.length = 120 + i % 300;
    item.bitrate = 128;
    item.header = 0xFFFB9040u;
    item.size = 4000000 + i;
    ok = (id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF) != 0;
  }
  lego_end_session(db->lego);
  id3db_close(db);
  return ok;
}

int OnePass(const std::string &path, const char *pattern) {
  // A reader: the window holds the database as its writer.
  ID3DB *db = id3db_open(path.c_str(), ID3DB_READ_ONLY);
  if (!db) return -1;
  const long found = id3db_search(db, pattern, ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, 1001,
                                  [](void *, const ID3DB_ITEM *) { return -1; }, nullptr);
  id3db_close(db);
  return static_cast<int>(found);
}

// The database's search of every track alone, each track handed to a visitor that keeps nothing.
long SearchAll(const std::string &path) {
  ID3DB *db = id3db_open(path.c_str(), ID3DB_READ_ONLY);
  if (!db) return -1;
  const long found = id3db_search(db, ".", ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, -1,
                                  [](void *, const ID3DB_ITEM *) { return -1; }, nullptr);
  id3db_close(db);
  return found;
}

// The same search keeping a copy of every track, as a caller that lists them must.
long SearchAllKept(const std::string &path) {
  ID3DB *db = id3db_open(path.c_str(), ID3DB_READ_ONLY);
  if (!db) return -1;
  std::vector<ID3DB_ITEM> kept;
  const long found = id3db_search(db, ".", ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, -1,
                                  [](void *user, const ID3DB_ITEM *track) {
                                    static_cast<std::vector<ID3DB_ITEM> *>(user)->push_back(*track);
                                    return -1;
                                  }, &kept);
  id3db_close(db);
  return found;
}

// Heap bytes in use, and the resident size, after giving freed memory back.
struct Memory {
  long long heap = 0, resident = 0;
};
Memory MemoryNow() {
  malloc_trim(0);
  Memory memory;
  memory.heap = static_cast<long long>(mallinfo2().uordblks);
  if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
    long long pages = 0, resident = 0;
    if (std::fscanf(statm, "%lld %lld", &pages, &resident) == 2) memory.resident = resident * sysconf(_SC_PAGESIZE);
    std::fclose(statm);
  }
  return memory;
}

// Processes what is pending until `done` holds (or 5 s went by).
template <class Done>
void PumpUntil(Done done) {
  const auto start = Clock::now();
  while (!done() && Seconds(start) < 5) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
  }
}

// The slowest of four clicks on cells (from the button's press until the grid's cursor is on the
// cell and the grid is painted) and of ten scroll steps (the view moved down one step and
// painted).
struct Feel {
  double click = 0, scroll = 0;
};
Feel Interact(AppFrame *frame) {
  Feel feel;
  wxGrid *grid = frame->m_grid;
  frame->Raise();
  grid->Scroll(0, 0);
  grid->Update();
  wxYield();
  wxUIActionSimulator sim;
  for (int row = 3; row <= 12; row += 3) {
    const wxRect cell = grid->CellToRect(row, COL_ARTIST);
    const wxPoint at = grid->GetGridWindow()->ClientToScreen(
        grid->CalcScrolledPosition(cell.GetTopLeft() + wxPoint(cell.GetWidth() / 2, cell.GetHeight() / 2)));
    sim.MouseMove(at);
    wxYield();
    const auto start = Clock::now();
    sim.MouseClick();
    PumpUntil([&] { return grid->GetGridCursorRow() == row; });
    grid->Update();
    feel.click = std::max(feel.click, Seconds(start));
    if (grid->GetGridCursorRow() != row) std::printf("  (the click on row %d did not reach the grid)\n", row);
  }
  for (int step = 0; step < 10; ++step) {
    int x = 0, y = 0;
    grid->GetViewStart(&x, &y);
    const auto start = Clock::now();
    grid->Scroll(x, y + 1);
    grid->Update();
    feel.scroll = std::max(feel.scroll, Seconds(start));
  }
  return feel;
}

int MatchLoop(const std::string &path, const char *pattern) {
  ID3DB *db = id3db_open(path.c_str(), ID3DB_READ_ONLY);
  if (!db) return -1;
  ID3DB_ITEM item{};
  int found = 0;
  for (int flags = 369; id3db_match(db, pattern, flags, &item) && found < 1001; flags = 370)
    ++found;
  id3db_close(db);
  return found;
}

#ifdef TUNEVOX_CLI
double CliSearch(const std::string &path, const char *pattern) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string db = path;
  char *argv[] = {const_cast<char *>(TUNEVOX_CLI), const_cast<char *>("--db"), db.data(),
                  const_cast<char *>("search"), const_cast<char *>(pattern), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, TUNEVOX_CLI, &actions, nullptr, argv, environ) == 0)
    waitpid(pid, &status, 0);
  const double seconds = Seconds(start);
  posix_spawn_file_actions_destroy(&actions);
  return status == 0 ? seconds : -1;
}
#endif

void SendSearch(AppFrame *frame, const char *pattern, bool append) {
  frame->m_searchInput->ChangeValue(pattern);
  frame->m_append->SetValue(append);
  wxCommandEvent click(wxEVT_BUTTON, ID_SEARCH_BUTTON);
  click.SetEventObject(frame->FindWindow(ID_SEARCH_BUTTON));
  frame->GetEventHandler()->ProcessEvent(click);
  // The search runs off the window's thread; its rows come back through the event loop.
  while (frame->StoreBusy()) {
    wxTheApp->ProcessPendingEvents();
    wxMilliSleep(1);
  }
}

// One target: the figure, what it is compared with, and whether it is met.
void Target(const char *what, double figure, double most, const char *unit) {
  std::printf("  target: %-44s %8.3f %s <= %.3f %s: %s\n", what, figure, unit, most, unit,
              figure <= most ? "met" : "NOT met");
}

void ClearRows(AppFrame *frame) {
  if (frame->m_grid->GetNumberRows() > 0) frame->m_grid->DeleteRows(0, frame->m_grid->GetNumberRows());
}

}  // namespace

int main(int argc, char **argv) {
  const int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
  char pattern_dir[] = "/tmp/tunevox-bench-ui-XXXXXX";
  if (!mkdtemp(pattern_dir)) return 1;
  const std::string dir = pattern_dir;
  setenv("HOME", dir.c_str(), 1);
  if (chdir(dir.c_str()) != 0) return 1;
  const std::string db_path = dir + "/" + ID3DB_FILE_NAME;

  std::printf("tv_bench_ui: %d tracks\n", tracks);
  auto start = Clock::now();
  if (!FillDatabase(db_path, tracks)) {
    std::fprintf(stderr, "cannot fill the database\n");
    return 1;
  }
  std::printf("  filling the database (db layer)        %8.3f s\n", Seconds(start));

  wxApp::SetInstance(new MainApp);
  int wx_argc = 1;
  if (!wxEntryStart(wx_argc, argv)) {
    std::fprintf(stderr, "cannot start the toolkit (is there a display?)\n");
    return 1;
  }
  AnswerOk answer;
  answer.Register();

  auto *frame = new AppFrame("tuneVox", wxPoint(50, 50), wxSize(450, 340));
  if (!frame->m_db) return 1;
  frame->Show();
  wxYield();

  // Each figure is the best of three runs, the three ways taking turns.
  const char *needle = "needle";
  const char *nothing = "no track has this";
  double match_loop = 1e9, one_pass = 1e9, cli = 1e9, window_search = 1e9, window_nothing = 1e9;
  int found = 0, loop_found = 0;
  for (int round = 0; round < 3; ++round) {
    start = Clock::now();
    loop_found = MatchLoop(db_path, needle);
    match_loop = std::min(match_loop, Seconds(start));
    start = Clock::now();
    found = OnePass(db_path, needle);
    one_pass = std::min(one_pass, Seconds(start));
    ClearRows(frame);  // both window searches start from an empty grid
    start = Clock::now();
    SendSearch(frame, nothing, false);
    window_nothing = std::min(window_nothing, Seconds(start));
#ifdef TUNEVOX_CLI
    const double cli_run = CliSearch(db_path, needle);
    cli = cli_run < 0 ? cli_run : std::min(cli, cli_run);
#endif
    ClearRows(frame);
    start = Clock::now();
    SendSearch(frame, needle, false);
    window_search = std::min(window_search, Seconds(start));
  }
  const int rows = frame->m_grid->GetNumberRows();

  std::printf("\nsearch \"%s\" (%d rows in the window)\n", needle, rows);
  std::printf("  window: search filling the grid         %8.3f s\n", window_search);
  std::printf("  baseline: window search matching nothing %7.3f s   ratio %.2f\n", window_nothing,
              window_search / window_nothing);
  Target("search filling 1001 / matching nothing", window_search / window_nothing, 1.2, "x");
#ifdef TUNEVOX_CLI
  std::printf("  baseline: tunevox-cli search            %8.3f s\n", cli);
#else
  std::printf("  baseline: tunevox-cli search            (not built)\n");
#endif
  std::printf("  baseline: id3db_search alone (%d found) %7.3f s\n", found, one_pass);
  std::printf("  before: id3db_match loop (%d found)    %8.3f s\n", loop_found, match_loop);

  const int sort_rows = frame->m_grid->GetNumberRows();
  start = Clock::now();
  frame->BubbleSort(COL_ARTIST);
  const double sort = Seconds(start);
  start = Clock::now();
  frame->BubbleSort(COL_ARTIST);
  const double sort_sorted = Seconds(start);

  std::printf("\nsort by Artist (%d rows)\n", sort_rows);
  std::printf("  window: sort                            %8.3f s\n", sort);
  std::printf("  window: sort again (already in order)   %8.3f s\n", sort_sorted);
  std::printf("  baseline: the search that filled 1001   %8.3f s\n", window_search);
  Target("sort of 1001 rows, beside the search filling them", sort, window_search, "s");

  // Clicks and scroll steps over the 1001 rows, as a baseline for those over every track.
  const Feel small = Interact(frame);

  // ---- The whole collection, the row limit lifted ----
  ClearRows(frame);
  frame->m_config->Write("RowLimit", 0L);
  wxYield();
  const Memory empty = MemoryNow();
  double all_search = 1e9, all_kept = 1e9, all_window = 1e9;
  long all_found = 0;
  for (int round = 0; round < 3; ++round) {
    start = Clock::now();
    all_found = SearchAll(db_path);
    all_search = std::min(all_search, Seconds(start));
    start = Clock::now();
    SearchAllKept(db_path);
    all_kept = std::min(all_kept, Seconds(start));
    ClearRows(frame);
    start = Clock::now();
    SendSearch(frame, ".", false);
    frame->m_grid->Update();  // the rows in view painted
    all_window = std::min(all_window, Seconds(start));
  }
  const int all_rows = frame->m_grid->GetNumberRows();
  // Ten searches of every track in a row: what the window keeps settles.
  for (int round = 0; round < 10; ++round) SendSearch(frame, ".", false);
  wxYield();
  const Memory full = MemoryNow();

  std::printf("\nthe whole collection, no row limit (%d rows in the window)\n", all_rows);
  std::printf("  window: search \".\" showing every track  %8.3f s\n", all_window);
  std::printf("  baseline: id3db_search \".\" alone (%ld)  %8.3f s   ratio %.2f\n", all_found, all_search,
              all_window / all_search);
  Target("every row shown / the database's search", all_window / all_search, 1.5, "x");
  std::printf("  baseline: the same keeping every track   %8.3f s   ratio %.2f\n", all_kept, all_window / all_kept);
  const double heap_row = double(full.heap - empty.heap) / std::max(all_rows, 1);
  const double resident_row = double(full.resident - empty.resident) / std::max(all_rows, 1);
  std::printf("  memory after ten searches: heap %+.1f MiB, resident %+.1f MiB above the empty window\n",
              (full.heap - empty.heap) / 1048576.0, (full.resident - empty.resident) / 1048576.0);
  Target("heap a row above the empty window", heap_row, 200, "B");
  Target("resident memory a row above the empty window", resident_row, 200, "B");

  // A notification that every track shown changed, each with its stored record at hand (as an
  // edit, Fill, a write or an undo gives it), applied to the grid, the panels and the counts.
  {
    TrackChanges every;
    ID3DB *db = frame->m_db;
    id3db_search(db, ".", ID3DB_SEARCH_FIELDS | ID3DB_UTF8_PATTERN, -1,
                 [](void *user, const ID3DB_ITEM *track) {
                   auto *changes = static_cast<TrackChanges *>(user);
                   changes->changed.push_back(track->file);
                   changes->stored.push_back(*track);
                   return -1;
                 },
                 &every);
    frame->m_grid->SelectRow(0);
    start = Clock::now();
    frame->Notify(every);
    frame->m_grid->Update();
    const double applied = Seconds(start);
    std::printf("  notification of %zu changed tracks applied %6.3f s\n", every.changed.size(), applied);
    Target("applying a notification of every track", applied, 0.1, "s");
  }

  double worst_sort = 0;
  for (int col = 0; col < COL_COUNT; ++col) {
    start = Clock::now();
    frame->SortRows(col, true);
    frame->m_grid->Update();
    const double took = Seconds(start);
    worst_sort = std::max(worst_sort, took);
    std::printf("  sort by %-8s %8.3f s\n", static_cast<const char *>(ColumnLabel(col).utf8_str()), took);
  }
  Target("slowest sort of every row", worst_sort, 0.3, "s");

  const Feel feel = Interact(frame);
  // And a step far down: the middle of the collection.
  start = Clock::now();
  wxGrid *grid = frame->m_grid;
  grid->MakeCellVisible(all_rows / 2, 0);
  grid->Update();
  const double jump = Seconds(start);
  std::printf("  click on a cell (slowest of 4)          %8.3f s   with 1001 rows %.3f s\n", feel.click, small.click);
  Target("click on a cell", feel.click, 0.05, "s");
  std::printf("  scroll step (slowest of 10)             %8.3f s   with 1001 rows %.3f s\n", feel.scroll, small.scroll);
  Target("scroll step", feel.scroll, 0.05, "s");
  std::printf("  scroll to the middle                    %8.3f s\n", jump);

  wxWeakRef<AppFrame> alive(frame);
  start = Clock::now();
  frame->Close(true);
  PumpUntil([&] { return !alive; });
  wxTheApp->ProcessIdle();
  Target("closing the window", Seconds(start), 0.05, "s");
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
  answer.Unregister();
  wxEntryCleanup();
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return 0;
}
