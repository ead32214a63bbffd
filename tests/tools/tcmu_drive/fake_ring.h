// A TCMU mapping in ordinary memory, laid out as the kernel lays it out
// (linux/target_core_user.h, through tools/tcmu_drive/ring_layout.h): the mailbox, the command ring, the data
// area. The test puts entries in as the kernel would and reads the
// answers the handler writes back.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tools/tcmu_drive/ring_layout.h"

namespace tcmu_drive_test {

class FakeRing {
 public:
  static constexpr std::uint32_t kRingOffset = 128;
  static constexpr std::uint32_t kRingSize = 8192;
  static constexpr std::size_t kDataOffset = kRingOffset + kRingSize;
  static constexpr std::size_t kSize = kDataOffset + 256 * 1024;

  FakeRing() : words_(kSize / 8, 0) {
    Put<std::uint16_t>(L.version, static_cast<std::uint16_t>(L.mailboxVersion));
    Put<std::uint32_t>(L.cmdrOff, kRingOffset);
    Put<std::uint32_t>(L.cmdrSize, kRingSize);
  }
  static inline const TcmuLayout& L = kTcmuLayout;

  std::span<std::uint8_t> Map() { return {Bytes(), kSize}; }
  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(words_.data()); }

  template <typename T>
  void Put(std::size_t at, T v) { std::memcpy(Bytes() + at, &v, sizeof v); }
  template <typename T>
  T Get(std::size_t at) { T v; std::memcpy(&v, Bytes() + at, sizeof v); return v; }

  std::uint32_t Head() { return Get<std::uint32_t>(L.cmdHead); }
  std::uint32_t Tail() { return Get<std::uint32_t>(L.cmdTail); }
  void SetHead(std::uint32_t head) { Put(L.cmdHead, head); }
  void SetTail(std::uint32_t tail) { Put(L.cmdTail, tail); }
  void Header(std::uint32_t at, unsigned op, std::uint32_t length, std::uint16_t id) {
    Put<std::uint32_t>(kRingOffset + at + L.lenOp, length | op);
    Put<std::uint16_t>(kRingOffset + at + L.cmdId, id);
  }

  // A command at the head: its CDB and a data buffer of `dataLength` bytes
  // in `segments` pieces (data-out content from `out`). Returns its offset.
  std::uint32_t Command(std::uint16_t id, const std::vector<std::uint8_t>& cdb, std::size_t dataLength = 0,
                        int segments = 1, const std::vector<std::uint8_t>& out = {}) {
    const std::uint32_t at = Head();
    const int n = dataLength ? segments : 0;
    std::uint32_t length = static_cast<std::uint32_t>(L.entrySize + static_cast<std::size_t>(n) * L.iovSize);
    length = (length + 7) & ~7u;
    std::uint8_t* e = Entry(at);
    std::memset(e, 0, length);
    Header(at, L.opCmd, length, id);
    Put<std::uint32_t>(kRingOffset + at + L.iovCnt, static_cast<std::uint32_t>(n));
    Put<std::uint64_t>(kRingOffset + at + L.cdbOff, data_);
    std::memcpy(Bytes() + data_, cdb.data(), cdb.size());
    data_ += 32;
    const std::size_t piece = n ? (dataLength + static_cast<std::size_t>(n) - 1) / static_cast<std::size_t>(n) : 0;
    std::size_t left = dataLength, done = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t len = left < piece ? left : piece;
      const std::size_t iov = kRingOffset + at + L.iovs + static_cast<std::size_t>(i) * L.iovSize;
      Put<std::uint64_t>(iov + L.iovBase, data_);
      Put<std::uint64_t>(iov + L.iovLen, len);
      for (std::size_t k = 0; k < len && done + k < out.size(); ++k) Bytes()[data_ + k] = out[done + k];
      segments_.push_back({data_, len});
      data_ += (len + 63) & ~std::size_t{63};
      left -= len;
      done += len;
    }
    SetHead((at + length) % kRingSize);
    return at;
  }

  // A padding entry from the head to the ring's end.
  void PadToEnd() {
    const std::uint32_t at = Head();
    Header(at, L.opPad, kRingSize - at, 0);
    SetHead(0);
  }

  void TaskManagement(std::uint16_t id, std::uint8_t type, const std::vector<std::uint16_t>& ids) {
    const std::uint32_t at = Head();
    std::uint32_t length = static_cast<std::uint32_t>(L.tmrSize + ids.size() * 2);
    length = (length + 7) & ~7u;
    std::memset(Entry(at), 0, length);
    Header(at, L.opTmr, length, id);
    Entry(at)[L.tmrType] = type;
    Put<std::uint32_t>(kRingOffset + at + L.tmrCount, static_cast<std::uint32_t>(ids.size()));
    std::memcpy(Entry(at) + L.tmrIds, ids.data(), ids.size() * 2);
    SetHead((at + length) % kRingSize);
  }

  std::uint8_t* Entry(std::uint32_t at) { return Bytes() + kRingOffset + at; }
  std::uint8_t Status(std::uint32_t at) { return Entry(at)[L.status]; }
  std::uint8_t Flags(std::uint32_t at) { return Entry(at)[L.uflags]; }
  std::uint32_t ReadLength(std::uint32_t at) {
    std::uint32_t v;
    std::memcpy(&v, Entry(at) + L.readLen, sizeof v);
    return v;
  }
  std::vector<std::uint8_t> Sense(std::uint32_t at) {
    const std::uint8_t* s = Entry(at) + L.sense;
    return {s, s + L.senseSize};
  }
  // The data area of the last command's segments, joined.
  std::vector<std::uint8_t> LastData() {
    std::vector<std::uint8_t> d;
    for (const auto& [off, len] : segments_) d.insert(d.end(), Bytes() + off, Bytes() + off + len);
    return d;
  }
  void ForgetSegments() { segments_.clear(); }

 private:
  std::vector<std::uint64_t> words_;  // 8-aligned, as the kernel's pages are
  std::size_t data_ = kDataOffset;
  std::vector<std::pair<std::size_t, std::size_t>> segments_;
};

}  // namespace tcmu_drive_test
