// content_digest.h - a 64-bit digest of a stream of bytes, the same however
// the stream comes in pieces. In place, it tells whether the file still
// holds the bytes the run read, where sizes and times cannot tell (a
// rewrite of the same size within a time stamp's unit, a write through a
// shared mapping that changes no time): another program's change goes
// unseen with a chance of about 2^-64. Four lanes of 64-bit multiply and
// rotate over 32-byte stripes (two multiplies for eight bytes); the
// stream's tail and its length go into the last mix.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace metmod {

class ContentDigest {
 public:
  void add(const char* data, std::size_t length) {
    length_ += length;
    if (pending_used_ != 0) {
      const std::size_t take = length < kStripe - pending_used_ ? length : kStripe - pending_used_;
      std::memcpy(pending_ + pending_used_, data, take);
      pending_used_ += take;
      data += take;
      length -= take;
      if (pending_used_ < kStripe) return;
      stripe(pending_);
      pending_used_ = 0;
    }
    // The lanes in locals: stores through `data` (bytes) could alias them.
    uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    for (; length >= kStripe; data += kStripe, length -= kStripe) {
      a = round(a, load<uint64_t>(data));
      b = round(b, load<uint64_t>(data + 8));
      c = round(c, load<uint64_t>(data + 16));
      d = round(d, load<uint64_t>(data + 24));
    }
    lanes_[0] = a, lanes_[1] = b, lanes_[2] = c, lanes_[3] = d;
    std::memcpy(pending_, data, length);
    pending_used_ = length;
  }

  uint64_t length() const { return length_; }

  uint64_t value() const {
    uint64_t h;
    if (length_ >= kStripe) {
      h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
      for (const uint64_t lane : lanes_) h = (h ^ round(0, lane)) * kP1 + kP4;
    } else {
      h = kP5;
    }
    h += length_;
    std::size_t at = 0;
    for (; at + 8 <= pending_used_; at += 8)
      h = rotl(h ^ round(0, load<uint64_t>(pending_ + at)), 27) * kP1 + kP4;
    if (at + 4 <= pending_used_) {
      h = rotl(h ^ (load<uint32_t>(pending_ + at) * kP1), 23) * kP2 + kP3;
      at += 4;
    }
    for (; at < pending_used_; ++at)
      h = rotl(h ^ (static_cast<unsigned char>(pending_[at]) * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    return h ^ (h >> 32);
  }

 private:
  static constexpr std::size_t kStripe = 32;
  static constexpr uint64_t kP1 = 0x9E3779B185EBCA87u;
  static constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Fu;
  static constexpr uint64_t kP3 = 0x165667B19E3779F9u;
  static constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63u;
  static constexpr uint64_t kP5 = 0x27D4EB2F165667C5u;

  static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  static uint64_t round(uint64_t lane, uint64_t word) { return rotl(lane + word * kP2, 31) * kP1; }
  template <class Word>
  static Word load(const char* at) {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return w;
  }

  void stripe(const char* at) {
    lanes_[0] = round(lanes_[0], load<uint64_t>(at));
    lanes_[1] = round(lanes_[1], load<uint64_t>(at + 8));
    lanes_[2] = round(lanes_[2], load<uint64_t>(at + 16));
    lanes_[3] = round(lanes_[3], load<uint64_t>(at + 24));
  }

  uint64_t lanes_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  char pending_[kStripe] = {};
  std::size_t pending_used_ = 0;
  uint64_t length_ = 0;
};

}  // namespace metmod
