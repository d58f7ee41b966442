// Shared helpers of the database tests: a scratch folder, fixtures, files and track lists.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "id3db.h"

namespace dbtest {

namespace fs = std::filesystem;

inline std::string fixture(const char *name) { return std::string(TV_TAG_FIXTURES) + "/" + name; }

inline std::vector<unsigned char> read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder under /tmp, removed with everything in it at the end of the test.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-db-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    for (auto &p : fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec))
      chmod(p.path().c_str(), 0755);
    fs::remove_all(root_, ec);
  }
  std::string path(const std::string &relative) const { return root_ + "/" + relative; }
  // Copies a fixture to a path below the scratch folder, making its folders.
  std::string put(const char *name, const std::string &relative) {
    const std::string to = path(relative);
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(fixture(name), to, fs::copy_options::overwrite_existing);
    return to;
  }
  std::string root_;
};

// A scratch folder with a database (id3db.lgo, with its index) open in it.
class DatabaseTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    store_ = path(ID3DB_FILE_NAME);
    db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    id3db_close(db_);
    ScratchTest::TearDown();
  }
  std::string store_;
  ID3DB *db_ = nullptr;
};

// Every stored track in record order, through the database's own search.
inline std::vector<ID3DB_ITEM> all_tracks(ID3DB *db) {
  std::vector<ID3DB_ITEM> out;
  ID3DB_ITEM item{};
  for (int flags = ID3DB_FIRST | ID3DB_FILE; id3db_match(db, ".", flags, &item);
       flags = ID3DB_NEXT | ID3DB_FILE)
    out.push_back(item);
  return out;
}

inline std::vector<std::string> all_paths(ID3DB *db) {
  std::vector<std::string> out;
  for (const ID3DB_ITEM &t : all_tracks(db)) out.push_back(t.file);
  std::sort(out.begin(), out.end());
  return out;
}

inline ID3DB_ITEM make_track(const std::string &file, const char *artist = "", const char *title = "") {
  ID3DB_ITEM item{};
  strncpy(item.file, file.c_str(), sizeof item.file - 1);
  strncpy(item.artist, artist, sizeof item.artist - 1);
  strncpy(item.title, title, sizeof item.title - 1);
  return item;
}

}  // namespace dbtest
