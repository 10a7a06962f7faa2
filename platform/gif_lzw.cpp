#include "platform/gif_lzw.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// A chain starts with room for its first two codes and doubles: all of them
// together take less than 4 slots a code.
constexpr uint16_t kFirstRoom = 2;
constexpr size_t kArena = 4 * GifLzw::kCodes;

}  // namespace

void GifLzw::begin(int min_code_size) {
  min_size_ = std::clamp(min_code_size, 2, 8);
  alphabet_ = 1 << min_size_;
  stride_ = std::max(alphabet_, 32);
  clear_ = alphabet_;
  end_ = clear_ + 1;
  child_.resize(static_cast<size_t>(kCodes) * stride_);
  arena_.resize(kArena);
  out_.clear();
  out_used_ = 0;
  bit_buffer_ = 0;
  bit_count_ = 0;
  codes_ = 0;
  current_ = -1;
  reset();
  emit(clear_);
}

// An empty table: the single values only, each alone in its chain.
void GifLzw::reset() {
  next_ = end_ + 1;
  bits_ = min_size_ + 1;
  chain_count_ = 0;
  arena_used_ = 0;
  if (++table_ == 0) {  // every row stale at once, after 2^32 tables
    std::fill(std::begin(row_table_), std::end(row_table_), 0);
    table_ = 1;
  }
  for (int v = 0; v < alphabet_; ++v) nodes_[v] = {kAlone, 1, static_cast<uint8_t>(v)};
}

inline void GifLzw::emit(int code) {
  bit_buffer_ |= static_cast<uint64_t>(code) << bit_count_;
  bit_count_ += bits_;
  // Whole bytes out once 32 bits wait, eight at a time into room made ahead.
  if (bit_count_ >= 32) {
    if (out_used_ + 8 > out_.size()) out_.resize(std::max<size_t>(4096, out_.size() * 2));
    std::memcpy(out_.data() + out_used_, &bit_buffer_, 8);
    const int bytes = bit_count_ / 8;
    out_used_ += static_cast<size_t>(bytes);
    bit_buffer_ >>= bytes * 8;
    bit_count_ -= bytes * 8;
  }
  ++codes_;
  // A decoder, one code behind, widens its codes once the table's next code
  // no longer fits.
  if (next_ >= (1 << bits_) && bits_ < 12) ++bits_;
}

inline void GifLzw::append(uint16_t id, uint16_t code) {
  Chain& c = chains_[id];
  if (c.size == c.capacity) {
    const auto room = static_cast<uint16_t>(c.capacity * 2);
    std::copy_n(&arena_[c.at], c.size, &arena_[arena_used_]);
    c.at = static_cast<uint16_t>(arena_used_);
    c.capacity = room;
    arena_used_ += room;
  }
  arena_[c.at + c.size] = code;
  ++c.size;
  nodes_[code].chain = id;
  nodes_[code].place = c.size;
}

// The string of `code` followed by `value` becomes the next code, or, with
// the table full, the table starts again.
inline void GifLzw::add(int code, uint8_t value) {
  if (next_ >= kClearAt) {
    emit(clear_);
    reset();
    return;
  }
  const auto added = static_cast<uint16_t>(next_++);
  nodes_[added] = {kAlone, 1, value};
  Node& from = nodes_[code];
  if (from.last != value) {
    uint16_t* row = &child_[static_cast<size_t>(code) * stride_];
    if (row_table_[code] != table_) {
      if (stride_ == 32)
        std::memset(row, 0, 32 * sizeof *row);
      else
        std::fill_n(row, stride_, 0);
      row_table_[code] = table_;
    }
    row[value] = added;
    return;
  }
  // The string of `code` ends in `value` only at its chain's end: anywhere
  // else the chain already holds the longer string.
  if (from.chain == kAlone) {
    const auto id = static_cast<uint16_t>(chain_count_++);
    chains_[id] = {static_cast<uint16_t>(arena_used_), 0, kFirstRoom};
    arena_used_ += kFirstRoom;
    append(id, static_cast<uint16_t>(code));
  }
  append(from.chain, added);
}

// The matching inner loop. Once the string matched ends in the run's value,
// each step goes along its chain as far as the run or the table goes; at
// the chain's end the code matched is written, the string one longer
// becomes a code, and matching starts again from the value alone.
void GifLzw::put(uint8_t value, size_t count) {
  if (count == 0) return;
  int current = current_;
  if (current < 0) {
    current = value;
    --count;
  } else if (nodes_[current].last != value) {
    if (const uint16_t next = child(current, value)) {
      current = next;
    } else {
      emit(current);
      add(current, value);
      current = value;
    }
    --count;
  }
  while (count > 0) {
    const Node& node = nodes_[current];
    if (node.chain != kAlone) {
      const Chain& c = chains_[node.chain];
      const size_t longer = c.size - node.place;
      if (count <= longer) {
        current = arena_[c.at + node.place + count - 1];
        break;
      }
      count -= longer;
      current = arena_[c.at + c.size - 1];
    }
    emit(current);
    add(current, value);
    current = value;
    --count;
  }
  current_ = current;
}

const std::vector<uint8_t>& GifLzw::finish() {
  if (current_ >= 0) emit(current_);
  emit(end_);
  out_.resize(out_used_);
  for (; bit_count_ > 0; bit_count_ -= 8) {
    out_.push_back(static_cast<uint8_t>(bit_buffer_));
    bit_buffer_ >>= 8;
  }
  out_used_ = out_.size();
  bit_buffer_ = 0;
  bit_count_ = 0;
  current_ = -1;
  return out_;
}

}  // namespace platform
