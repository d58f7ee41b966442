// Work off the window's thread and what the window says about it: the progress dialogs of a scan
// and of the player calls with their Stop, the scan report, and the status bar after each
// command.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "files_fixture.h"

namespace {

using filestest::FilesTest;
using uitest::Column;
using uitest::Command;
using uitest::Counts;
using uitest::ExpectDir;
using uitest::ExpectMessage;
using uitest::Mp3Shape;
using uitest::Result;
using uitest::Seen;

class Progress : public FilesTest {
 protected:
  void TearDown() override {
    AppFrame::s_afterStored = nullptr;
    FilesTest::TearDown();
  }

  // A generated tree: `folders` artist folders of `each` tagged files.
  std::string MakeTree(int folders, int each) {
    const std::string root = filestest::MakeDir(PathIn("tree"));
    for (int f = 0; f < folders; ++f) {
      const std::string folder = filestest::MakeDir(root + "/Artist " + std::to_string(f));
      for (int i = 0; i < each; ++i) {
        Mp3Shape shape;
        shape.artist = "Artist " + std::to_string(f);
        shape.title = "Song " + std::to_string(i);
        shape.frames = 2;
        uitest::WriteMp3(folder + "/" + std::to_string(i) + ".mp3", shape);
      }
    }
    return root;
  }

  long StoredUnder(const std::string &folder) {
    long count = 0;
    id3db_search(frame->m_db, ("^" + folder + "/").c_str(), ID3DB_FILE, -1,
                 [](void *user, const ID3DB_ITEM *) {
                   ++*static_cast<long *>(user);
                   return -1;
                 },
                 &count);
    return count;
  }
};

// Stop in the progress dialog ends the scan where it is: what it stored stays, nothing is
// dropped (the track of a file gone from the tree stays too), the window says what happened.
// The scan reports its files once their records are in the store, 64 at a time; it is held
// after the 64th until Stop was pressed, so that Stop comes mid-scan.
TEST_F(Progress, StopEndsAScanKeepingWhatItStored) {
  const std::string tree = MakeTree(3, 40);
  ID3DB_ITEM gone = uitest::MakeItem(tree + "/Artist 0/gone.mp3", "Gone");
  ASSERT_TRUE(uitest::StoreItem(frame->m_db, gone));
  std::atomic<bool> held{false};
  AppFrame *window = frame;
  AppFrame::s_afterStored = [&held, window](long stored) {
    if (stored != 64) return;
    held = true;
    while (!window->m_storeWork.StopAsked()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };

  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(wxString::FromUTF8(tree.c_str())));
  ASSERT_TRUE(uitest::PumpUntil([&held] { return held.load(); }, 10000));
  ASSERT_TRUE(frame->StoreBusy());
  ProgressDialog *progress = frame->m_progress;
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->IsShown());
  EXPECT_EQ(progress->GetTitle(), "Scanning in progress...");
  EXPECT_TRUE(uitest::PumpUntil([progress] { return progress->m_count->GetLabel() == "64 files stored so far"; }))
      << progress->m_count->GetLabel();
  EXPECT_TRUE(progress->m_where->GetLabel().StartsWith("In " + wxString::FromUTF8(tree.c_str()) + "/Artist "))
      << progress->m_where->GetLabel();
  EXPECT_EQ(Result(frame), "Scanning " + wxString::FromUTF8(tree.c_str()) + "...");

  // The window goes on meanwhile, but leaves the database to the scan.
  frame->m_searchInput->ChangeValue("Artist");
  filestest::ClickButton(frame, ID_SEARCH_BUTTON);
  EXPECT_EQ(Result(frame), "Busy: wait until the scan or search ends, or stop it.");
  EXPECT_TRUE(held.load());

  filestest::ClickButton(progress, wxID_STOP);
  EXPECT_EQ(progress->m_stop->GetLabel(), "Stopping...");
  ASSERT_TRUE(uitest::WaitForStore(frame));
  EXPECT_EQ(frame->m_progress, nullptr);
  EXPECT_EQ(Result(frame), "Scan stopped after 64 files: 64 stored, 0 left out, nothing dropped");
  EXPECT_EQ(StoredUnder(tree), 64 + 1);
  ID3DB_ITEM kept;
  EXPECT_TRUE(uitest::LoadItem(frame->m_db, gone.file, &kept)) << "a stopped scan drops nothing";

  // A scan to its end stores the rest and drops the track of the file that is gone.
  AppFrame::s_afterStored = nullptr;
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(wxString::FromUTF8(tree.c_str())));
  ASSERT_TRUE(uitest::WaitForStore(frame));
  EXPECT_EQ(Result(frame), "Scanned 120 files: 120 stored, 0 left out, 1 dropped (files gone); see File, Scan report");
  EXPECT_EQ(StoredUnder(tree), 120);
}

// What a scan left out is listed with its reason in the scan report.
TEST_F(Progress, TheScanReportListsWhatWasLeftOutAndWhy) {
  const std::string tree = MakeTree(1, 3);
  std::ofstream(tree + "/Artist 0/tiny.mp3", std::ios::binary) << std::string(100, '\0');
  wxTEST_DIALOG(Command(frame, ID_SCAN), ExpectDir(wxString::FromUTF8(tree.c_str())));
  ASSERT_TRUE(uitest::WaitForStore(frame));
  EXPECT_EQ(Result(frame), "Scanned 4 files: 3 stored, 1 left out; see File, Scan report");

  std::vector<std::pair<wxString, wxString>> listed;
  wxTEST_DIALOG(Command(frame, ID_SCAN_REPORT), uitest::ExpectDialog<wxDialog>([&listed](wxDialog *report) {
                  auto *list = dynamic_cast<wxListCtrl *>(report->FindWindow("scanReport"));
                  if (list)
                    for (long i = 0; i < list->GetItemCount(); ++i)
                      listed.emplace_back(list->GetItemText(i, 0), list->GetItemText(i, 1));
                  return wxID_OK;
                }));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, wxString::FromUTF8((tree + "/Artist 0/tiny.mp3").c_str()));
  EXPECT_EQ(listed[0].second, "cannot read tag or stream");
}

// Handing many files to the player goes on off the window's thread, with a progress dialog
// once it takes a while; Stop ends it, leaving the call that runs to end on its own.
TEST_F(Progress, StopEndsThePlayerCalls) {
  for (int i = 0; i < 30; ++i) AddTrack(PathIn(std::to_string(i) + ".mp3"), {});
  const std::string pids = PathIn("pids");
  // The player's enqueue call never ends: it writes its process id and waits.
  frame->m_config->Write("EnqueueCmd",
                         PathToWx(("sh -c 'echo $$ >> \"$0\"; exec sleep 60' '" + pids + "'").c_str()));
  PressKey('A', true);
  Command(frame, ID_ENQUEUE);
  EXPECT_TRUE(frame->m_playerWork.Running()) << "the window goes on while the calls are made";
  ASSERT_TRUE(uitest::PumpUntil([this] { return frame->m_progress && frame->m_progress->IsShown(); }, 10000));
  EXPECT_EQ(frame->m_progress->GetTitle(), "Handing files to the player...");
  filestest::ClickButton(frame->m_progress, wxID_STOP);
  ASSERT_TRUE(uitest::PumpUntil([this] { return !frame->m_playerWork.Running(); }, 10000));
  EXPECT_EQ(Result(frame), "Stopped: 1 of 30 files handed to the player.");
  const std::string started = uitest::ReadFileBytes(pids);
  EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 1) << "no call after the stop";
  ::kill(std::atol(started.c_str()), SIGKILL);
}

// The status bar after each command: what it did, how many rows are shown, how many of them
// hold edits not yet written.
TEST_F(Progress, TheStatusBarSaysWhatEachCommandDid) {
  EXPECT_EQ(Result(frame), "Ready.");
  EXPECT_EQ(Counts(frame), "0 tracks shown, 0 not written");
  for (const char *name : {"a", "b", "c"}) {
    Mp3Shape shape;
    shape.artist = std::string("Artist ") + name;
    uitest::WriteMp3(PathIn(std::string(name) + ".mp3"), shape);
    ID3DB_ITEM item{};
    id3db_set_file(&item, PathIn(std::string(name) + ".mp3").c_str());
    ASSERT_TRUE(id3db_synchronize(frame->m_db, ID3DB_READ | ID3DB_STORE, &item) & 0xFF);
  }
  uitest::Search(frame, "Artist");
  EXPECT_EQ(Result(frame), "3 tracks match.");
  EXPECT_EQ(Counts(frame), "3 tracks shown, 0 not written");

  ID3DB_ITEM item;
  ASSERT_TRUE(uitest::LoadItem(frame->m_db, PathIn("a.mp3"), &item));
  std::snprintf(item.title, sizeof item.title, "%s", "Edited");
  item.synchronized = 0;
  ASSERT_TRUE(uitest::StoreItem(frame->m_db, item));
  uitest::Search(frame, "Artist");
  EXPECT_EQ(Counts(frame), "3 tracks shown, 1 not written");

  SelectRows({0, 1});
  Command(frame, ID_SAVE);
  EXPECT_EQ(Result(frame), "Wrote the tags of 1 file.");
  EXPECT_EQ(Counts(frame), "3 tracks shown, 0 not written");
  Command(frame, ID_SAVE);
  EXPECT_EQ(Result(frame), "No selected row holds edits to write (Ctrl+Shift+W writes every pending tag).");

  SelectRows({2});
  Command(frame, ID_REMOVE);
  EXPECT_EQ(Result(frame), "Removed 1 row from the grid; the tracks stay in the database.");
  EXPECT_EQ(Counts(frame), "2 tracks shown, 0 not written");

  SelectRows({0});
  wxTEST_DIALOG(Command(frame, ID_DELETE), ExpectMessage(wxID_YES));
  EXPECT_EQ(Result(frame), "Deleted 1 file.");
  EXPECT_EQ(Counts(frame), "1 track shown, 0 not written");
}

}  // namespace
