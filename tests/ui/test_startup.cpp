// Start-up, the window's parts, About, quitting and closing.
#include <sys/stat.h>

#include <wx/toolbar.h>

#include "harness.h"

namespace uitest {
namespace {

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using StartupTest = FrameTest;

TEST_F(StartupTest, FirstStartCreatesTheDatabaseAndAnEmptyGrid) {
  ASSERT_FALSE(Exists(PathIn("id3db.lgo")));
  ASSERT_NE(OpenFrame(), nullptr);
  EXPECT_TRUE(Exists(PathIn("id3db.lgo")));
  EXPECT_EQ(frame->GetTitle(), "tuneVox");
  EXPECT_EQ(Grid()->GetNumberRows(), 0);
  ASSERT_EQ(Grid()->GetNumberCols(), 7);
  const char *labels[] = {"File", "Artist", "Title", "Album", "Track", "Length", "Info"};
  const int widths[] = {300, 100, 100, 100, 50, 50, 300};
  for (int col = 0; col < 7; ++col) {
    EXPECT_EQ(Grid()->GetColLabelValue(col), labels[col]);
    EXPECT_EQ(Grid()->GetColSize(col), widths[col]);
  }
  EXPECT_EQ(Grid()->GetSelectionMode(), wxGrid::wxGridSelectRows);
  EXPECT_EQ(Grid()->GetRowLabelSize(), 50);
  EXPECT_EQ(Grid()->GetColLabelSize(), 22);
  EXPECT_FALSE(Grid()->CanDragRowSize(0));
  EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "Ready.");
  EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 2);
  EXPECT_TRUE(frame->GetIcon().IsOk());
  EXPECT_EQ(frame->GetIcon().GetWidth(), 32);
}

}  // namespace
}  // namespace uitest
