/*
 * Walks the command ring in shared memory and writes each answer back over the entry it belongs
 * to. The constructor validates the mailbox once and keeps the ring's offset and size, from which
 * the other methods work out their addresses. At turns raw bytes into a checked RingEntry, and
 * Gather, Complete, Skip and Refuse rely on its checks instead of repeating them. Complete, Skip
 * and Refuse finish by moving the tail, which hands the entry back to the kernel, so nothing may
 * be written to the entry or its data after that.
 */
#include "tools/tcmu_drive/ring.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "tools/tcmu_drive/ring_layout.h"
#include "tools/tcmu_drive/scsi_target.h"

namespace tcmu_drive {
namespace {

const TcmuLayout& L = kTcmuLayout;

// Copies the bytes out instead of casting the pointer, so a field can be read at any address
// without breaking alignment or aliasing rules.
template <typename T>
T Read(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Acquire order keeps the reads of entries from being moved ahead of the read of the index that
// announces them.
std::uint32_t LoadAcquire(const std::uint8_t* p) {
  // The mailbox's words are 4-aligned in a page-aligned mapping.
  return std::atomic_ref<const std::uint32_t>(*reinterpret_cast<const std::uint32_t*>(p)).load(std::memory_order_acquire);
}

}  // namespace

Ring::Ring(std::span<std::uint8_t> map) : map_(map) {
  if (map.size() < L.mailboxSize || reinterpret_cast<std::uintptr_t>(map.data()) % alignof(std::uint32_t) != 0)
    throw RingError("the mapping is smaller than the mailbox");
  const auto version = Read<std::uint16_t>(map.data() + L.version);
  if (version != L.mailboxVersion) throw RingError("mailbox version " + std::to_string(version) + ", not 2");
  off_ = Read<std::uint32_t>(map.data() + L.cmdrOff);
  size_ = Read<std::uint32_t>(map.data() + L.cmdrSize);
  // The size is taken from the room behind off_ by subtraction, after off_ is known to be inside,
  // so a huge size cannot wrap round and pass. A size of at least one entry also keeps After from
  // dividing by zero.
  if (off_ < L.mailboxSize || size_ < L.entrySize || size_ % L.align != 0 ||
      off_ > map.size() || size_ > map.size() - off_)
    throw RingError("the command ring lies outside the mapping");
}

// The kernel moves this word while the drive runs, so it is checked on each read, not just in the
// constructor.
std::uint32_t Ring::Head() const {
  const std::uint32_t head = LoadAcquire(map_.data() + L.cmdHead);
  if (head >= size_ || head % L.align != 0) throw RingError("cmd_head " + std::to_string(head) + " is no entry");
  return head;
}

// Returned unchecked; Next hands it to At, which refuses an offset outside the ring.
std::uint32_t Ring::Tail() const { return LoadAcquire(map_.data() + L.cmdTail); }

// Release order makes the status, sense and data written before visible no later than the new
// tail.
void Ring::SetTail(std::uint32_t tail) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(map_.data() + L.cmdTail))
      .store(tail, std::memory_order_release);
}

RingEntry Ring::At(std::uint32_t offset) const {
  if (offset >= size_ || offset % L.align != 0 || size_ - offset < L.headerSize)
    throw RingError("entry offset " + std::to_string(offset) + " is outside the ring");
  const std::uint8_t* e = EntryAt(offset);
  const auto lenOp = Read<std::uint32_t>(e + L.lenOp);
  RingEntry entry;
  entry.offset = offset;
  // Length and opcode share one word, which works because lengths are multiples of the alignment
  // and leave the low bits free. With a mask of 7, 0x81 is length 128 and opcode 1.
  entry.length = lenOp & ~L.opMask;
  entry.commandId = Read<std::uint16_t>(e + L.cmdId);
  // A length of zero would leave After at the same offset and a walk would never end. An entry may
  // not run past the ring's end either; one that stops exactly there makes After return 0.
  if (entry.length < L.headerSize || entry.length % L.align != 0 || entry.length > size_ - offset)
    throw RingError("entry at " + std::to_string(offset) + " has length " + std::to_string(entry.length));
  const unsigned op = lenOp & L.opMask;
  if (op == L.opPad) {
    entry.kind = EntryKind::Pad;
    return entry;
  }
  if (op == L.opTmr) {
    entry.kind = EntryKind::TaskManagement;
    // Must come before the count check, whose subtraction would wrap for a shorter entry.
    if (entry.length < L.tmrIds) throw RingError("a task management entry shorter than its header");
    entry.taskManagement = e[L.tmrType];
    const auto count = Read<std::uint32_t>(e + L.tmrCount);
    // Each id takes two bytes, so 8 bytes of room allow a count of 4 at most.
    if (count > (entry.length - L.tmrIds) / 2) throw RingError("a task management entry names more than it holds");
    for (std::uint32_t i = 0; i < count; ++i) entry.abortedIds.push_back(Read<std::uint16_t>(e + L.tmrIds + 2 * i));
    return entry;
  }
  // Not an error: the entry keeps its valid length, so the caller can pass it to Refuse and go on.
  if (op != L.opCmd) {
    entry.kind = EntryKind::Unknown;
    return entry;
  }
  entry.kind = EntryKind::Command;
  if (entry.length < L.entrySize) throw RingError("a command entry shorter than its header");
  const auto iovs = Read<std::uint32_t>(e + L.iovCnt);
  const auto cdbOff = Read<std::uint64_t>(e + L.cdbOff);
  if (iovs > (entry.length - L.iovs) / L.iovSize) throw RingError("a command names more data segments than it holds");
  if (cdbOff >= map_.size()) throw RingError("a command's CDB lies outside the mapping");
  std::size_t cdbLength = CdbLength(map_[cdbOff]);
  if (cdbLength == 0) cdbLength = 16;  // an opcode of no fixed length: its first 16 bytes, enough to refuse it
  // A CDB close to the end of the mapping comes out shorter than its opcode asks for;
  // ScsiTarget::Execute refuses such a one.
  cdbLength = std::min<std::size_t>(cdbLength, map_.size() - cdbOff);
  entry.cdb.assign(map_.begin() + static_cast<long>(cdbOff), map_.begin() + static_cast<long>(cdbOff + cdbLength));
  for (std::uint32_t i = 0; i < iovs; ++i) {
    const std::uint8_t* v = e + L.iovs + i * L.iovSize;
    DataSegment s{Read<std::uint64_t>(v + L.iovBase),
                  Read<std::uint64_t>(v + L.iovLen)};
    // Compared by subtraction, because offset plus length could overflow 64 bits and look small.
    if (s.offset > map_.size() || s.length > map_.size() - s.offset)
      throw RingError("a command's data segment lies outside the mapping");
    entry.segments.push_back(s);
  }
  return entry;
}

std::size_t Ring::Capacity(const RingEntry& entry) const {
  std::size_t total = 0;
  for (const DataSegment& s : entry.segments) total += s.length;
  return total;
}

std::vector<std::uint8_t> Ring::Gather(const RingEntry& entry) const {
  std::vector<std::uint8_t> data;
  for (const DataSegment& s : entry.segments)
    data.insert(data.end(), map_.begin() + static_cast<long>(s.offset),
                map_.begin() + static_cast<long>(s.offset + s.length));
  return data;
}

// Spreads the data over the segments in order and drops what does not fit. 600 bytes into segments
// of 512 and 4096 go as 512 and 88.
void Ring::Complete(const RingEntry& entry, std::uint8_t status, std::span<const std::uint8_t> sense,
                    std::span<const std::uint8_t> dataIn, bool withLength) {
  std::size_t done = 0;
  for (const DataSegment& s : entry.segments) {
    if (done == dataIn.size()) break;
    const std::size_t n = std::min<std::size_t>(s.length, dataIn.size() - done);
    std::memcpy(map_.data() + s.offset, dataIn.data() + done, n);
    done += n;
  }
  // The answer uses the same room in the entry as the request did, so from here on only the copies
  // in the RingEntry tell what was asked.
  std::uint8_t* e = EntryAt(entry.offset);
  e[L.status] = status;
  const auto readLength = static_cast<std::uint32_t>(done);
  std::memcpy(e + L.readLen, &readLength, sizeof readLength);
  std::uint8_t* senseAt = e + L.sense;
  // Cleared in full first, so a short sense is followed by zeros and not by remains of the
  // request.
  std::memset(senseAt, 0, L.senseSize);
  if (!sense.empty()) std::memcpy(senseAt, sense.data(), std::min<std::size_t>(sense.size(), L.senseSize));
  std::uint8_t& flags = e[L.uflags];
  // Assigned, not added, so earlier flags go. Without data the length flag stays off even when
  // withLength is set.
  flags = static_cast<std::uint8_t>(withLength && done > 0 ? L.flagReadLen : 0);
  SetTail(After(entry));
}

void Ring::Skip(const RingEntry& entry) { SetTail(After(entry)); }

// Touches the flags in the entry's header and nothing behind it, so it suits an entry whose body
// is not understood.
void Ring::Refuse(const RingEntry& entry) {
  EntryAt(entry.offset)[L.uflags] = L.flagUnknownOp;
  SetTail(After(entry));
}

}  // namespace tcmu_drive
