// The TCMU command ring in the memory the kernel shares through uio
// (linux/target_core_user.h): the mailbox at offset 0, the command ring at
// cmdr_off, the data area after it. The kernel puts entries between
// cmd_tail and cmd_head; the handler answers each in place and moves
// cmd_tail past it. Every offset and length the kernel gives is checked
// against the mapping before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace tcmu_drive {

struct RingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class EntryKind { Pad, Command, TaskManagement, Unknown };

struct DataSegment {
  std::uint64_t offset = 0;  // into the mapping
  std::uint64_t length = 0;
};

struct RingEntry {
  std::uint32_t offset = 0;  // in the command ring
  std::uint32_t length = 0;
  EntryKind kind = EntryKind::Unknown;
  std::uint16_t commandId = 0;
  std::vector<std::uint8_t> cdb;         // commands
  std::vector<DataSegment> segments;     // commands: the data buffer (iov_cnt segments)
  std::uint8_t taskManagement = 0;       // tmr_type
  std::vector<std::uint16_t> abortedIds;  // task management: the commands it names
};

class Ring {
 public:
  // Checks the mailbox (version 2, the ring inside the mapping).
  explicit Ring(std::span<std::uint8_t> map);

  std::uint32_t Head() const;
  std::uint32_t Tail() const;
  bool Pending() const { return Head() != Tail(); }
  // The entry at an offset of the ring (the tail, or one after it).
  RingEntry At(std::uint32_t offset) const;
  RingEntry Next() const { return At(Tail()); }
  std::uint32_t After(const RingEntry& entry) const { return (entry.offset + entry.length) % size_; }

  // The data-out bytes of a command.
  std::vector<std::uint8_t> Gather(const RingEntry& entry) const;
  std::size_t Capacity(const RingEntry& entry) const;
  // Answers a command: its data-in (into its segments), status and sense,
  // then moves the tail past it. withLength sets TCMU_UFLAG_READ_LEN with
  // the data's length, so that a short answer, or data beside CHECK
  // CONDITION, reaches the initiator.
  void Complete(const RingEntry& entry, std::uint8_t status, std::span<const std::uint8_t> sense,
                std::span<const std::uint8_t> dataIn, bool withLength);
  // Padding, task management notes: the tail moves past them.
  void Skip(const RingEntry& entry);
  // An entry of a kind the handler does not know: flagged, then passed.
  void Refuse(const RingEntry& entry);

 private:
  void SetTail(std::uint32_t tail);
  std::uint8_t* EntryAt(std::uint32_t offset) const { return map_.data() + off_ + offset; }

  std::span<std::uint8_t> map_;
  std::uint32_t off_ = 0, size_ = 0;
};

}  // namespace tcmu_drive
