// The kitty encoder's commands as a terminal reads them: a payload in
// pieces of at most 4096 bytes, the keys on the first, and every piece but
// the last saying that one more is coming.
#include "platform/display/terminal_kitty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

struct Piece {
  std::string keys;  // with the more-to-come key
  std::string payload;
};

// The escape sequences of `out`, split at their ';'.
std::vector<Piece> pieces(const std::string& out) {
  std::vector<Piece> result;
  for (size_t at = 0; at < out.size();) {
    EXPECT_EQ(out.compare(at, 3, "\033_G"), 0) << "at " << at;
    const size_t end = out.find("\033\\", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated at " << at;
      break;
    }
    const std::string body = out.substr(at + 3, end - at - 3);
    const size_t semi = body.find(';');
    result.push_back({body.substr(0, semi), body.substr(semi + 1)});
    at = end + 2;
  }
  return result;
}

class KittyCommand : public ::testing::TestWithParam<size_t> {};

TEST_P(KittyCommand, EndsItsLastPieceAndKeepsEachWithinTheLimit) {
  const size_t size = GetParam();
  std::string payload;
  for (size_t i = 0; i < size; ++i) payload += static_cast<char>('A' + i % 26);
  std::string out;
  detail::append_kitty_command("a=f,i=1", payload, out);
  const std::vector<Piece> got = pieces(out);
  ASSERT_EQ(got.size(), (size + KittyEncoder::kChunk - 1) / KittyEncoder::kChunk);
  std::string joined;
  for (size_t i = 0; i < got.size(); ++i) {
    const bool last = i + 1 == got.size();
    EXPECT_EQ(got[i].keys, std::string(i == 0 ? "a=f,i=1," : "") + (last ? "m=0" : "m=1"))
        << "piece " << i;
    EXPECT_LE(got[i].payload.size(), KittyEncoder::kChunk);
    EXPECT_FALSE(got[i].payload.empty()) << "piece " << i;
    joined += got[i].payload;
  }
  EXPECT_EQ(joined, payload);
}

INSTANTIATE_TEST_SUITE_P(Sizes, KittyCommand,
                         ::testing::Values(size_t{1}, size_t{4095}, size_t{4096}, size_t{4097},
                                           size_t{2 * 4096}, size_t{3 * 4096},
                                           size_t{3 * 4096 + 1}));

}  // namespace
}  // namespace platform
