// The new ID3v2 tag of a write, made in memory: on the ID3v2 fixtures (every version and
// encoding they hold), on a new tag, and on damaged tags, which are refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "id3v2_edit.h"

namespace {

std::vector<unsigned char> RegionOf(const std::string &name) {
  std::ifstream in(std::string(TV_TAGS_FIXTURES) + "/" + name, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t total = 0;
  int version = 0;
  if (bytes.size() < IDEAL3_ID3V2_HEADER || IDeal3_ID3v2_header(bytes.data(), &total, &version) != 0 ||
      total > bytes.size())
    return {};
  bytes.resize(static_cast<size_t>(total));
  return bytes;
}

IDEAL3_ID3V2_TEXT TextsOf(const std::vector<unsigned char> &tag) {
  IDEAL3_ID3V2_TEXT t;
  EXPECT_EQ(IDeal3_ID3v2_texts(tag.data(), tag.size(), &t), 0);
  return t;
}

IDEAL3_ID3V2_SET TitleAndYear() {
  IDEAL3_ID3V2_SET set;
  set.fields = IDEAL3_ID3V2_TITLE | IDEAL3_ID3V2_YEAR;
  set.title = "Un titre \xc3\xa9t\xc3\xa9";
  set.year = 2001;
  return set;
}

TEST(Id3v2Edit, TheFixturesGetTheirFieldsAndKeepTheRest) {
  const struct {
    const char *name;
    int version;
  } cases[] = {{"id3v2.3-and-id3v1.mp3", 3},      {"id3v2.3-utf16.mp3", 3},          {"id3v2.3-utf16be-cjk.mp3", 3},
               {"id3v2.3-itunes-comments.mp3", 3}, {"id3v2.4-utf8-date.mp3", 4},      {"id3v2.4-long-title.mp3", 4},
               {"id3v2-with-picture.mp3", 0},       {"xing-vbr-id3v2-picture.mp3", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> old = RegionOf(c.name);
    ASSERT_FALSE(old.empty());
    IDEAL3_ID3V2_UPDATE out;
    std::string why;
    ASSERT_EQ(IDeal3_update_ID3v2(old.data(), old.size(), TitleAndYear(), &out, &why), 0) << why;
    if (c.version) {
      EXPECT_EQ(out.version, c.version);
    }
    EXPECT_EQ(out.tag[3], old[3]);  // the version stays
    EXPECT_EQ(out.in_place, out.tag.size() == old.size());
    const IDEAL3_ID3V2_TEXT before = TextsOf(old), after = TextsOf(out.tag);
    EXPECT_STREQ(after.title, "Un titre \xc3\xa9t\xc3\xa9");
    EXPECT_STREQ(after.year, "2001");
    EXPECT_STREQ(after.artist, before.artist);
    EXPECT_STREQ(after.album, before.album);
    EXPECT_STREQ(after.track, before.track);
    EXPECT_STREQ(after.comment, before.comment);
    // Made again from the new tag, the tag is the same bytes.
    IDEAL3_ID3V2_UPDATE again;
    ASSERT_EQ(IDeal3_update_ID3v2(out.tag.data(), out.tag.size(), TitleAndYear(), &again, &why), 0) << why;
    EXPECT_TRUE(again.tag == out.tag);
    EXPECT_TRUE(again.in_place);
  }
}

TEST(Id3v2Edit, AnId3v22TagIsNeverWritten) {
  const std::vector<unsigned char> old = RegionOf("id3v2.2.mp3");
  ASSERT_FALSE(old.empty());
  IDEAL3_ID3V2_UPDATE out;
  std::string why;
  EXPECT_EQ(IDeal3_update_ID3v2(old.data(), old.size(), TitleAndYear(), &out, &why), 1);
  EXPECT_NE(why.find("ID3v2.2"), std::string::npos) << why;
  EXPECT_TRUE(out.tag.empty());
}

TEST(Id3v2Edit, ANewTagIsId3v23WithPaddingAndEmptyValuesRemoveFrames) {
  IDEAL3_ID3V2_SET set;
  set.fields = 0x3F;
  set.title = "T";
  set.artist = "A";
  set.track = 7;
  IDEAL3_ID3V2_UPDATE out;
  std::string why;
  ASSERT_EQ(IDeal3_update_ID3v2(nullptr, 0, set, &out, &why), 0) << why;
  EXPECT_EQ(out.version, 3);
  EXPECT_FALSE(out.in_place);
  const IDEAL3_ID3V2_TEXT t = TextsOf(out.tag);
  EXPECT_STREQ(t.title, "T");
  EXPECT_STREQ(t.track, "7");
  EXPECT_STREQ(t.album, "");
  // Emptied again: the title's frame goes, the padding stays where it was.
  IDEAL3_ID3V2_SET none;
  none.fields = IDEAL3_ID3V2_TITLE;
  IDEAL3_ID3V2_UPDATE emptied;
  ASSERT_EQ(IDeal3_update_ID3v2(out.tag.data(), out.tag.size(), none, &emptied, &why), 0) << why;
  EXPECT_TRUE(emptied.in_place);
  EXPECT_STREQ(TextsOf(emptied.tag).title, "");
  EXPECT_STREQ(TextsOf(emptied.tag).artist, "A");
}

TEST(Id3v2Edit, DamagedTagsAreRefusedWithAReason) {
  // A good 2.3 tag: one TIT2 frame "x", then padding (60 bytes after the header).
  std::vector<unsigned char> good = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 60, 'T', 'I', 'T', '2', 0, 0, 0, 2, 0, 0, 0, 'x'};
  good.resize(70, 0);
  const struct {
    const char *name;
    size_t at;
    unsigned char byte;
    size_t size;  // of the bytes handed over
  } cases[] = {{"a frame longer than the tag", 17, 100, 70},
               {"a frame id that is no id", 10, '#', 70},
               {"junk in the padding", 30, 'j', 70},
               {"unsynchronised", 5, 0x80, 70},
               {"an extended header", 5, 0x40, 70},
               {"fewer bytes than the header says", 0, 'I', 25},
               {"a size that is not synchsafe", 9, 0x80, 70},
               {"a size of 0", 9, 0, 70},
               {"version 5", 3, 5, 70}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> tag = good;
    tag[c.at] = c.byte;
    IDEAL3_ID3V2_UPDATE out;
    std::string why;
    EXPECT_EQ(IDeal3_update_ID3v2(tag.data(), c.size, TitleAndYear(), &out, &why), 1);
    EXPECT_FALSE(why.empty());
    IDEAL3_ID3V2_TEXT texts;
    EXPECT_EQ(IDeal3_ID3v2_texts(tag.data(), c.size, &texts), 1);
  }
  IDEAL3_ID3V2_UPDATE out;
  std::string why;
  ASSERT_EQ(IDeal3_update_ID3v2(good.data(), good.size(), TitleAndYear(), &out, &why), 0) << why;
  EXPECT_TRUE(out.in_place);
}

// A 2.4 tag with a footer, made by hand: one TIT2 frame "x", then the 10 bytes the header
// counts for its footer, given by the caller.
std::vector<unsigned char> FooterTag(const std::vector<unsigned char> &tail) {
  static const unsigned char kHead[] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 12, 'T',
                                        'I', 'T', '2', 0, 0,    0, 2, 0, 0, 0,  'x'};
  std::vector<unsigned char> tag(sizeof kHead + tail.size());
  std::copy(std::begin(kHead), std::end(kHead), tag.begin());
  std::copy(tail.begin(), tail.end(), tag.begin() + sizeof kHead);
  return tag;
}

TEST(Id3v2Edit, AFooterIsWrittenOnlyWhereTheOldTagHadOne) {
  const std::vector<unsigned char> good = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 12};
  IDEAL3_ID3V2_UPDATE out;
  std::string why;
  const std::vector<unsigned char> old = FooterTag(good);
  ASSERT_EQ(IDeal3_update_ID3v2(old.data(), old.size(), TitleAndYear(), &out, &why), 0) << why;
  ASSERT_GE(out.tag.size(), 2u * IDEAL3_ID3V2_HEADER);
  EXPECT_EQ(out.tag[5], 0x10);
  // The footer is the new header with "3DI", at the end the new size puts it.
  std::vector<unsigned char> footer(out.tag.begin(), out.tag.begin() + IDEAL3_ID3V2_HEADER);
  std::memcpy(footer.data(), "3DI", 3);
  EXPECT_TRUE(std::equal(footer.begin(), footer.end(), out.tag.end() - IDEAL3_ID3V2_HEADER));
  uint64_t total = 0;
  ASSERT_EQ(IDeal3_ID3v2_header(out.tag.data(), &total, nullptr), 0);
  EXPECT_EQ(total, out.tag.size());
  EXPECT_STREQ(TextsOf(out.tag).title, "Un titre \xc3\xa9t\xc3\xa9");

  // The bytes the header counts for a footer, when they are not its footer, are most likely
  // audio: the tag is left as it is.
  const struct {
    const char *name;
    std::vector<unsigned char> tail;
  } cases[] = {{"audio", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0}},
               {"zeros", std::vector<unsigned char>(10, 0)},
               {"a header's copy", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 12}},
               {"another size", {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 13}},
               {"another version", {'3', 'D', 'I', 3, 0, 0x10, 0, 0, 0, 12}},
               {"other flags", {'3', 'D', 'I', 4, 0, 0x30, 0, 0, 0, 12}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> bad = FooterTag(c.tail);
    IDEAL3_ID3V2_UPDATE refused;
    why.clear();
    EXPECT_EQ(IDeal3_update_ID3v2(bad.data(), bad.size(), TitleAndYear(), &refused, &why), 1);
    EXPECT_EQ(why, "the ID3v2 tag's header announces a footer that is not there");
    EXPECT_TRUE(refused.tag.empty());
  }
}

// Header and footer alone would be a tag of size 0, which no reader takes for one: a tag with a
// footer whose frames all go keeps its length as padding, without the footer.
TEST(Id3v2Edit, ATagWithAFooterLeftWithNoFramesKeepsItsLengthAsPadding) {
  const std::vector<unsigned char> old = FooterTag({'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 12});
  IDEAL3_ID3V2_SET none;
  none.fields = IDEAL3_ID3V2_TITLE;
  IDEAL3_ID3V2_UPDATE out;
  std::string why;
  ASSERT_EQ(IDeal3_update_ID3v2(old.data(), old.size(), none, &out, &why), 0) << why;
  std::vector<unsigned char> expected = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 22};
  expected.resize(old.size(), 0);
  EXPECT_TRUE(out.tag == expected);
  EXPECT_TRUE(out.in_place);
  uint64_t total = 0;
  int version = 0;
  ASSERT_EQ(IDeal3_ID3v2_header(out.tag.data(), &total, &version), 0);
  EXPECT_EQ(total, old.size());
  EXPECT_EQ(version, 4);
  EXPECT_STREQ(TextsOf(out.tag).title, "");
  // And a title set again goes into that padding.
  IDEAL3_ID3V2_SET title;
  title.fields = IDEAL3_ID3V2_TITLE;
  title.title = "y";
  IDEAL3_ID3V2_UPDATE again;
  ASSERT_EQ(IDeal3_update_ID3v2(out.tag.data(), out.tag.size(), title, &again, &why), 0) << why;
  EXPECT_TRUE(again.in_place);
  expected = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 22, 'T', 'I', 'T', '2', 0, 0, 0, 2, 0, 0, 0, 'y'};
  expected.resize(old.size(), 0);
  EXPECT_TRUE(again.tag == expected);
}

}  // namespace
