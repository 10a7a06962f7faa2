// Reading what the terminal answers when asked what it can show: the image
// protocol comes from the answers alone, and keys typed meanwhile stay keys,
// in order.
#include "platform/display/terminal_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct AnswerCase {
  const char* name;
  std::string bytes;
  bool complete;
  ImageProtocol images;
  std::string keys;
  int cell_w = 0, cell_h = 0;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class TerminalAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TerminalAnswers, ImagesFromTheAnswersAndKeysKept) {
  const AnswerCase& c = GetParam();
  std::string keys;
  const TerminalAnswer a = parse_terminal_answer(c.bytes, &keys);
  EXPECT_EQ(a.complete, c.complete);
  EXPECT_EQ(choose_images(a), c.images);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(a.cell_px_width, c.cell_w);
  EXPECT_EQ(a.cell_px_height, c.cell_h);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalAnswers,
    ::testing::Values(
        // xterm -ti vt340: sixel (4) among its features, cells of 6 x 13.
        AnswerCase{"vt340", "\033[6;13;6t\033[?63;1;2;4;6;9;15;16;22;28c", true,
                   ImageProtocol::sixel, "", 6, 13},
        // A 4 in the first place is the terminal's class, not sixel.
        AnswerCase{"class_four", "\033[?4;6c", true, ImageProtocol::none, ""},
        AnswerCase{"kitty", "\033_Gi=31;OK\033\\\033[?62;c", true, ImageProtocol::kitty, ""},
        AnswerCase{"kitty_refused", "\033_Gi=31;ENOTSUPPORTED:no\033\\\033[?62;c", true,
                   ImageProtocol::none, ""},
        AnswerCase{"tmux", "\033[?1;2c", true, ImageProtocol::none, ""},
        AnswerCase{"keys_around_the_answer", "x\033[A\033[?62;4cq\033", true, ImageProtocol::sixel,
                   "x\033[Aq\033"},
        AnswerCase{"no_answer_yet", "ab\033[?62;", false, ImageProtocol::none, "ab\033[?62;"},
        AnswerCase{"nothing", "", false, ImageProtocol::none, ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(FitPictureForImages, LeavesTheLastRowFree) {
  const PictureArea cells = fit_picture({160, 50});
  const PictureArea images = fit_picture({160, 50}, true);
  EXPECT_EQ(cells.rows, 50);
  EXPECT_EQ(images.rows, 49);
  EXPECT_EQ(images.top, 0);
  EXPECT_LE(images.top + images.rows, 49);
}

}  // namespace
}  // namespace platform
