// The names of the ID3v1 genre byte: the list a combo box offers, the text the tool shows, a
// typed name or number read back, and the forms of an ID3v2 TCON frame that name a genre.
#include <gtest/gtest.h>

#include <string>

#include "tag_text.h"

namespace {

// Checks the conversions between the genre byte and its texts, in both directions. Tables of cases
// cover number to name, typed text to number, and whether a TCON text agrees with a given byte.
// The genre list ties them together: its order must match the numbers, and each name in it must
// read back as its own number.
TEST(Genres, NamesAndTextsOfTheByte) {
  // Numbers from 192 to 254 have no name but still show their value, while 255 means no genre and
  // reads "none".
  const struct {
    int number;
    const char *name, *text;
  } cases[] = {{0, "Blues", "Blues (0)"},       {17, "Rock", "Rock (17)"},
               {79, "Hard Rock", "Hard Rock (79)"}, {80, "Folk", "Folk (80)"},
               {147, "Synthpop", "Synthpop (147)"}, {191, "Psybient", "Psybient (191)"},
               {192, "", "(192)"},                  {254, "", "(254)"},
               {255, "", "none"},                   {-1, "", "(-1)"}};
  for (const auto &c : cases) {
    EXPECT_STREQ(GenreName(c.number), c.name) << c.number;
    EXPECT_EQ(GenreText(c.number), c.text);
  }
  // The list: every named genre in number order, then none.
  const std::vector<GenreEntry> &list = GenreList();
  ASSERT_EQ(list.size(), size_t(kGenreNamed) + 1);
  for (int i = 0; i < kGenreNamed; ++i) {
    EXPECT_EQ(list[static_cast<size_t>(i)].number, i);
    EXPECT_STREQ(list[static_cast<size_t>(i)].name, GenreName(i));
  }
  EXPECT_EQ(list.back().number, kGenreNone);
  EXPECT_STREQ(list.back().name, "");
}

TEST(Genres, ATypedNameOrNumberIsReadBackAndAnUnknownOneRefused) {
  // Case and outer spaces are ignored, and some genres accept a second spelling. Empty text means
  // 255. A number must fill the whole text and fit a byte, so "17x" and "256" are refused.
  const struct {
    const char *text;
    int number;  // -1: refused
  } cases[] = {{"Rock", 17},        {"rock", 17},         {"  ROCK ", 17},    {"17", 17},
               {"0", 0},            {"255", 255},         {"200", 200},       {"", 255},
               {"none", 255},       {"None", 255},        {"hip-hop", 7},     {"rock & roll", 78},
               {"AlternRock", 40},  {"Alternative Rock", 40}, {"psychadelic", 67}, {"Psybient", 191},
               {"Rockk", -1},       {"256", -1},          {"-1", -1},         {"17x", -1},
               {"Rock (17)", -1},   {"1234", -1}};
  for (const auto &c : cases) {
    // No genre has the number -7, so finding it afterwards proves that a refusal leaves the output
    // untouched.
    int number = -7;
    std::string error;
    EXPECT_EQ(GenreOf(c.text, &number, &error), c.number >= 0) << c.text;
    if (c.number >= 0) {
      EXPECT_EQ(number, c.number) << c.text;
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(number, -7) << c.text;
    }
  }
  int number = 0;
  std::string error;
  EXPECT_FALSE(GenreOf(" Rockk ", &number, &error));
  EXPECT_EQ(error, "unknown genre \"Rockk\" (a name or a number from 0 to 255; see the list of genres)");
  // Every name reads back as its own number.
  for (const GenreEntry &g : GenreList()) {
    // The last entry has an empty name, which reads back as 255. Passing nullptr for the error is
    // allowed.
    ASSERT_TRUE(GenreOf(g.name, &number, nullptr)) << g.name;
    EXPECT_EQ(number, g.number) << g.name;
  }
}

TEST(Genres, TheFormsOfATconFrameThatNameAGenre) {
  // The number is the byte to compare with. When a text has both a number and a name, both must
  // agree: "(17)Rock" matches 17, "(17)Pop" does not. Names match whole, so "Hard Rock" is not 17.
  const struct {
    const char *tcon;
    int number;
    bool names;
  } cases[] = {{"(17)", 17, true},         {"17", 17, true},          {"Rock", 17, true},
               {"rock", 17, true},         {"(17)Rock", 17, true},    {"(17) rock", 17, true},
               {"(40)AlternRock", 40, true}, {"Alternative Rock", 40, true},
               {"(17)", 18, false},        {"Rock", 79, false},       {"(17)Pop", 17, false},
               {"Rock/Pop", 17, false},    {"", 17, false},           {"((17)", 17, false},
               {"(255)", 255, true},       {"(200)", 200, true},      {"Hard Rock", 17, false},
               {"17 ", 17, true},          {"(17", 17, false}};
  for (const auto &c : cases) EXPECT_EQ(TconNamesGenre(c.tcon, c.number), c.names) << c.tcon << " " << c.number;
}

}  // namespace
