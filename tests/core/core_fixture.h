// Shared pieces of the core's tests: a scratch folder with a database, and MP3 files made from
// the tag module's fixtures with the tags a test wants.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "id3db.h"
#include "ideal3.h"

namespace coretest {

struct Tags {
  std::string artist, title, album;
  int track = 0;
};

class CoreTest : public dbtest::DatabaseTest {
 protected:

  // A real MP3 file (a CBR stream) at `relative` with these tags, read into the database.
  std::string track(const std::string &relative, const Tags &tags) {
    const std::string file = put("cbr-mpeg1-44k-joint.mp3", relative);
    IDEAL3_ID3V1 tag{};
    std::snprintf(tag.artist, sizeof tag.artist, "%s", tags.artist.c_str());
    std::snprintf(tag.title, sizeof tag.title, "%s", tags.title.c_str());
    std::snprintf(tag.album, sizeof tag.album, "%s", tags.album.c_str());
    tag.track = static_cast<int16_t>(tags.track);
    tag.genre = 17;
    EXPECT_EQ(IDeal3_write_ID3v1(file.c_str(), &tag, 1), 0);
    ID3DB_ITEM item{};
    id3db_set_file(&item, file.c_str());
    EXPECT_EQ(id3db_synchronize(db_, ID3DB_READ | ID3DB_STORE, &item), -1) << file;
    return file;
  }
  bool stored(const std::string &file, ID3DB_ITEM *out = nullptr) {
    ID3DB_ITEM local{};
    return id3db_find(db_, file.c_str(), out ? out : &local) & 0xFF;
  }
  bool exists(const std::string &file) { return ::access(file.c_str(), F_OK) == 0; }
  std::string dir(const std::string &relative) {
    dbtest::fs::create_directories(path(relative));
    return path(relative);
  }
  std::string bytes(const std::string &file) {
    const std::vector<unsigned char> b = dbtest::read_bytes(file);
    return std::string(b.begin(), b.end());
  }
};

}  // namespace coretest
