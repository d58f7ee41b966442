// Sending a file to the Trash puts everything a restore needs on the disk before the file's old
// folder: its ".trashinfo", the Trash's folders, and each folder its first use made, in its
// parent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "file_calls.h"
#include "trash.h"
#include "trash_aside.h"

namespace {

namespace fs = std::filesystem;

// Records the file calls that put things on the disk, each as "open PATH", "sync PATH",
// "close PATH" or "folder PATH", then makes the system's call.
class SyncRecorder {
 public:
  SyncRecorder() {
    SetCoreFileCalls(nullptr);
    system_ = core_file_calls();
    current_ = this;
    CoreFileCalls calls{};
    calls.open = [](const char *path, int flags, int mode) {
      const int fd = system_.open(path, flags, mode);
      if (fd >= 0) current_->names_[fd] = path;
      current_->events_.push_back(std::string("open ") + path);
      return fd;
    };
    calls.sync = [](int fd) {
      current_->events_.push_back("sync " + current_->names_[fd]);
      return system_.sync(fd);
    };
    calls.close = [](int fd) {
      current_->events_.push_back("close " + current_->names_[fd]);
      return system_.close(fd);
    };
    calls.mkdir = [](const char *path, mode_t mode) {
      current_->events_.push_back(std::string("mkdir ") + path);
      return system_.mkdir(path, mode);
    };
    calls.sync_folder = [](const char *path) {
      current_->events_.push_back(std::string("folder ") + path);
      return system_.sync_folder(path);
    };
    SetCoreFileCalls(&calls);
  }
  SyncRecorder(const SyncRecorder &) = delete;
  SyncRecorder &operator=(const SyncRecorder &) = delete;
  ~SyncRecorder() {
    SetCoreFileCalls(nullptr);
    current_ = nullptr;
  }
  const std::vector<std::string> &events() const { return events_; }

 private:
  static SyncRecorder *current_;
  static CoreFileCalls system_;
  std::map<int, std::string> names_;
  std::vector<std::string> events_;
};
SyncRecorder *SyncRecorder::current_ = nullptr;
CoreFileCalls SyncRecorder::system_{};

// Does what GIO does to a file's home trash, under a name of its own ("entry-N"): the Trash's
// folders and the ones above it made as needed, the ".trashinfo" written, the file renamed in.
bool StandInTrash(const std::string &path, std::string *error, bool *) {
  static int n = 0;
  const std::string trash = trashaside::Home() + "/.local/share/Trash", name = "entry-" + std::to_string(++n);
  std::error_code ec;
  fs::create_directories(trash + "/info", ec);
  fs::create_directories(trash + "/files", ec);
  std::ofstream(trash + "/info/" + name + ".trashinfo") << "[Trash Info]\nPath=" << path << "\n";
  if (ec || ::rename(path.c_str(), (trash + "/files/" + name).c_str()) != 0) {
    *error = "stand-in failed";
    return false;
  }
  return true;
}

class Trash : public dbtest::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ASSERT_TRUE(trashaside::kSet);
    NoTrash();
  }
  // No Trash, and no folder above it, in the scratch home.
  static void NoTrash() {
    std::error_code ec;
    fs::remove_all(trashaside::Home() + "/.local", ec);
  }
  void TearDown() override {
    SetTrashCall(nullptr);
    ScratchTest::TearDown();
  }
  std::string File(const std::string &relative) {
    const std::string file = path(relative);
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "bytes of " << relative;
    return file;
  }
};

// The first file sent to a Trash that is not there yet: ~/.local, ~/.local/share, the Trash and
// its two folders are made first, each synced in its parent, so that the file's rename never
// reaches the disk before the folder it goes into. A second file, of the same name, finds them
// there.
TEST_F(Trash, TheTrashInfoAndEveryFolderMadeAreSyncedBeforeTheOldFolder) {
  const std::string home = trashaside::Home(), trash = home + "/.local/share/Trash";
  for (const bool gio : {true, false}) {
    const std::string run = gio ? "gio" : "stand-in";
    SCOPED_TRACE(run);
    NoTrash();
    SetTrashCall(gio ? nullptr : StandInTrash);
    const std::string first = File(run + "/a/song.mp3");
    std::vector<std::string> events;
    FileIdentity identity;
    {
      SyncRecorder recorder;
      ASSERT_TRUE(TrashFile(first, &identity).ok());
      events = recorder.events();
    }
    std::string file, info;
    ASSERT_TRUE(TrashFinder().Find(first, identity, &file, &info));
    EXPECT_EQ(file.substr(0, trash.size() + 7), trash + "/files/");
    EXPECT_TRUE(fs::exists(info));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(events, (std::vector<std::string>{"mkdir " + home + "/.local", "folder " + home,
                                                 "mkdir " + home + "/.local/share", "folder " + home + "/.local",
                                                 "mkdir " + trash, "folder " + home + "/.local/share",
                                                 "mkdir " + trash + "/files", "folder " + trash,
                                                 "mkdir " + trash + "/info", "folder " + trash,
                                                 "open " + info, "sync " + info, "close " + info,
                                                 "folder " + trash + "/info", "folder " + trash + "/files",
                                                 "folder " + trash, "folder " + home + "/.local/share",
                                                 "folder " + home + "/.local", "folder " + home,
                                                 "folder " + path(run + "/a")}));

    const std::string second = File(run + "/b/song.mp3");
    FileIdentity again;
    {
      SyncRecorder recorder;
      ASSERT_TRUE(TrashFile(second, &again).ok());
      events = recorder.events();
    }
    std::string file2, info2;
    ASSERT_TRUE(TrashFinder().Find(second, again, &file2, &info2));
    EXPECT_NE(file2, file);
    EXPECT_EQ(events, (std::vector<std::string>{"open " + info2, "sync " + info2, "close " + info2,
                                                 "folder " + trash + "/info", "folder " + trash + "/files",
                                                 "folder " + trash, "folder " + path(run + "/b")}));
    // What a file manager restores it by is on the disk in full.
    std::ifstream in(info2);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Trash Info]"), std::string::npos) << text;
  }
}

// A Trash call that fails leaves the file where it was and syncs nothing of its folder (the
// Trash's folders may have been made ready for it); its reason is told.
TEST_F(Trash, AFailedCallIsToldAndLeavesTheFileWhereItWas) {
  const struct {
    const char *name;
    TrashCall call;
    StatusCode code;
    const char *text;
  } cases[] = {
      {"no Trash",
       [](const std::string &, std::string *error, bool *no_trash) {
         *error = "Trashing on system internal mounts is not supported";
         *no_trash = true;
         return false;
       },
       StatusCode::kNoTrash, "cannot move the file to the Trash: its mount has no Trash"},
      {"another failure",
       [](const std::string &, std::string *error, bool *) {
         *error = "Permission denied";
         return false;
       },
       StatusCode::kFileFailed, "cannot move the file to the Trash: Permission denied"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = File("song.mp3");
    SetTrashCall(c.call);
    FileIdentity identity;
    SyncRecorder recorder;
    const Status status = TrashFile(file, &identity);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.text, c.text);
    for (const std::string &e : recorder.events()) {
      EXPECT_NE(e, "folder " + FolderOfPath(file));
      EXPECT_EQ(e.find("trashinfo"), std::string::npos) << e;
    }
    EXPECT_TRUE(fs::exists(file));
  }
}

}  // namespace
