// Search as you type: off by default (typing searches nothing, Enter does); once chosen in
// Preferences, the rows follow the pattern a pause after the keys, a pattern not yet usable is
// said in the status bar, and the row limit is said there too, without a box, while Enter's
// search still shows its box.
#include <string>
#include <vector>

#include <wx/checkbox.h>

#include "files_fixture.h"
#include "live_search.h"

namespace {

using filestest::ClickButton;
using uitest::ExpectDialog;
using uitest::Result;

class LiveSearchTest : public uitest::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(OpenFrame(), nullptr);
    for (const auto &t : {std::pair<const char *, const char *>{"/x/abba1.mp3", "Abba"},
                          {"/x/abba2.mp3", "Abba"},
                          {"/x/queen.mp3", "Queen"}})
      ASSERT_TRUE(uitest::StoreItem(frame->m_db, uitest::MakeItem(t.first, t.second)));
  }

  // Types `text` a key at a time, as fast as keys come: one text event per key.
  void Type(const std::string &text) {
    for (size_t n = 1; n <= text.size(); ++n) frame->m_searchInput->SetValue(wxString::FromUTF8(text.substr(0, n)));
  }
  std::vector<std::string> Paths() { return uitest::Column(Grid(), COL_FILE); }
  // Pumps until the rows are `paths` and no search runs.
  bool RowsBecome(const std::vector<std::string> &paths) {
    return uitest::PumpUntil([&] { return !frame->StoreBusy() && Paths() == paths; });
  }
};

TEST_F(LiveSearchTest, RowsFollowThePatternOnceChosenAndTheLimitIsSaidInTheStatusBar) {
  // Off: typing searches nothing.
  Type("Queen");
  uitest::PumpUntil([] { return false; }, 3 * live_search::kDelayMs);
  EXPECT_EQ(Paths(), std::vector<std::string>{});

  // Chosen in Preferences, off there at first.
  bool wasOn = true;
  wxTEST_DIALOG(frame->RunCommand("edit.preferences"), ExpectDialog<wxDialog>([&](wxDialog *d) -> int {
                  auto *box = dynamic_cast<wxCheckBox *>(d->FindWindow(live_search::kSettingKey));
                  EXPECT_NE(box, nullptr);
                  if (!box) return wxID_CANCEL;
                  wasOn = box->GetValue();
                  box->SetValue(true);
                  ClickButton(d, wxID_OK);
                  return d->GetReturnCode();
                }));
  EXPECT_FALSE(wasOn);
  EXPECT_TRUE(live_search::On(frame->m_config));

  const struct {
    std::string typed;
    std::vector<std::string> rows;
    std::string said;  // the status bar's start
  } cases[] = {
      {"Abba", {"/x/abba1.mp3", "/x/abba2.mp3"}, "2 tracks match."},
      {"Queen", {"/x/queen.mp3"}, "1 track matches."},
      {"Ab\\|Qu", {"/x/abba1.mp3", "/x/abba2.mp3", "/x/queen.mp3"}, "3 tracks match."},
      // Not usable yet: the rows stay.
      {"Ab\\(", {"/x/abba1.mp3", "/x/abba2.mp3", "/x/queen.mp3"}, "Not searched yet: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    Type(c.typed);
    EXPECT_TRUE(RowsBecome(c.rows)) << ::testing::PrintToString(Paths());
    uitest::PumpUntil([&] { return Result(frame).StartsWith(c.said); }, 3 * live_search::kDelayMs);
    EXPECT_TRUE(Result(frame).StartsWith(c.said)) << Result(frame);
  }

  // Past the row limit (the search shows one row more, as Enter's does): said in the status bar,
  // no box (an unexpected box fails the test).
  frame->m_config->Write("RowLimit", 1L);
  Type("x");
  EXPECT_TRUE(RowsBecome({"/x/abba1.mp3", "/x/abba2.mp3"})) << ::testing::PrintToString(Paths());
  EXPECT_EQ(std::string(Result(frame).utf8_str()), "More than 1 track match: the first 2 are shown.");

  // Enter's search still shows its box.
  auto seen = std::make_shared<uitest::Seen>();
  wxTEST_DIALOG(uitest::Search(frame, "a"), uitest::ExpectMessage(wxID_OK, seen));
  EXPECT_EQ(seen->message, "More than 1 files !");
}

}  // namespace
