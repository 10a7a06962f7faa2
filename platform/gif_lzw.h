// The LZW coder of a GIF frame's image data, fed runs of one value: a run is
// taken in as few steps as the codes it ends up in, not a step a pixel, so
// that an enlarged recording, whose frames are long runs, costs what its
// codes cost. Its codes are the very ones giflib's own coder makes of the
// same pixels (greedy matching, the table started again when it is full),
// bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class GifLzw {
 public:
  // The most codes a GIF table holds, and the code at which giflib starts
  // the table again rather than take one more.
  static constexpr int kCodes = 4096;
  static constexpr int kClearAt = 4095;

  // Starts a frame whose values are below 2^`min_code_size` (2 to 8, the
  // code size byte that opens the frame's data).
  void begin(int min_code_size);
  // `count` pixels of `value` (below 2^min_code_size) next, in the order
  // the frame is read.
  void put(uint8_t value, size_t count);
  // Ends the frame: its codes, end code included, packed from the lowest
  // bit up, without the sub-blocks' length bytes.
  const std::vector<uint8_t>& finish();

  // The codes written so far, for tests and benchmarks.
  size_t codes() const { return codes_; }

 private:
  // The strings that end in a run of one value after the same start: the
  // codes of start + v, start + vv, start + vvv, ... in that order, in
  // `arena_` from `at`.
  struct Chain {
    uint16_t at = 0, size = 0, capacity = 0;
  };
  // A code's string: its last value, and its chain and place in it (from
  // 1). A chain is made only once it holds two codes; most hold one.
  static constexpr uint16_t kAlone = 0xFFFF;
  struct Node {
    uint16_t chain = kAlone, place = 1;
    uint8_t last = 0;
  };

  void reset();
  uint16_t child(int code, uint8_t value) const {
    return row_table_[code] == table_ ? child_[static_cast<size_t>(code) * stride_ + value] : 0;
  }
  // Each code made goes through these three: taken into put()'s loop.
  [[gnu::always_inline]] inline void emit(int code);
  [[gnu::always_inline]] inline void add(int code, uint8_t value);
  [[gnu::always_inline]] inline void append(uint16_t chain, uint16_t code);

  int min_size_ = 2, alphabet_ = 4;
  // A code's row in `child_`: 32 entries (a cache line, cleared in one go)
  // for up to 32 values, else an entry a value.
  int stride_ = 32;
  int clear_ = 4, end_ = 5;
  int next_ = 6, bits_ = 3;
  int current_ = -1;  // the code of the string matched so far; -1 before the first pixel
  size_t codes_ = 0;

  // For each code, the code of its string followed by each value other
  // than its last (0: none yet; the last is its chain's). A row holds
  // anything only when row_table_ says it was cleared for the table in use
  // (table_), which is when the code is first followed by another value: a
  // run's codes, most of them, never touch theirs.
  std::vector<uint16_t> child_;
  uint32_t row_table_[kCodes] = {};
  uint32_t table_ = 0;
  Node nodes_[kCodes] = {};
  // Every chain holds two codes or more, so there are at most half as many
  // chains as codes; a chain's room doubles as it grows, so the arena holds
  // them all with room for their doublings.
  Chain chains_[kCodes / 2] = {};
  int chain_count_ = 0;
  std::vector<uint16_t> arena_;
  size_t arena_used_ = 0;

  // The codes packed so far (out_used_ bytes of out_), and the bits that
  // do not make a whole byte yet.
  std::vector<uint8_t> out_;
  size_t out_used_ = 0;
  uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;
};

}  // namespace platform
