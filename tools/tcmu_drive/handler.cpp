#include "tools/tcmu_drive/handler.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace tcmu_drive {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

const char* TaskName(std::uint8_t type) {
  switch (type) {
    case 1: return "ABORT TASK";
    case 2: return "ABORT TASK SET";
    case 3: return "CLEAR ACA";
    case 4: return "CLEAR TASK SET";
    case 5: return "LUN RESET";
    case 6: return "TARGET WARM RESET";
    case 7: return "TARGET COLD RESET";
    case 128: return "LUN RESET (PR OUT)";
    default: return "task management";
  }
}

}  // namespace

Handler::Handler(const Scenario& scenario, Clock clock, WallClock wall, std::ostream& log, std::function<void()> remove)
    : scenario_(scenario), wall_(std::move(wall)), log_(log), remove_(std::move(remove)),
      target_(scenario, std::move(clock)) {}

void Handler::Log(const RingEntry& entry, const std::string& what, const ScsiResponse* answer) {
  nlohmann::json line = {{"ms", wall_()}, {"id", entry.commandId}, {"what", what}};
  if (!entry.cdb.empty()) line["cdb"] = Hex(entry.cdb);
  line["answered"] = answer != nullptr;
  if (answer) {
    line["status"] = answer->status;
    if (!answer->sense.empty()) line["sense"] = Hex(answer->sense);
  }
  if (entry.kind == EntryKind::Command && entry.cdb.size() >= 15 && (entry.cdb[0] == 0x85 || entry.cdb[0] == 0xA1))
    if (auto s = target_.Ata().SelfTestSeconds()) line["selfTestSeconds"] = *s;
  log_ << line.dump() << '\n' << std::flush;
}

bool Handler::HangNow(const RingEntry& entry) {
  if (hung_) return true;
  const bool passThrough = !entry.cdb.empty() && (entry.cdb[0] == 0x85 || entry.cdb[0] == 0xA1);
  if (passThrough && scenario_.hangFromPassThrough && passThroughs_ + 1 >= *scenario_.hangFromPassThrough)
    hung_ = true;
  if (scenario_.hangAfterSelfTestSeconds) {
    const std::optional<double> s = target_.Ata().SelfTestSeconds();
    if (s && *s >= *scenario_.hangAfterSelfTestSeconds) hung_ = true;
  }
  if (passThrough && !hung_) ++passThroughs_;
  return hung_;
}

bool Handler::Serve(Ring& ring) {
  bool moved = false;
  const std::uint32_t head = ring.Head();
  std::uint32_t at = ring.Tail();
  // While hung the tail stays where it stopped; what came after it is
  // logged once, never answered.
  if (hung_ && seenUpTo_) at = *seenUpTo_;
  while (at != head) {
    RingEntry entry = ring.At(at);
    const std::uint32_t next = ring.After(entry);
    if (entry.kind == EntryKind::Command && HangNow(entry)) {
      Log(entry, Describe(entry.cdb), nullptr);
    } else if (hung_) {
      if (entry.kind == EntryKind::TaskManagement) {
        std::string what = TaskName(entry.taskManagement);
        for (std::uint16_t id : entry.abortedIds) {
          what += " " + std::to_string(id);
          aborted_.insert(id);
        }
        Log(entry, what, nullptr);
      }
    } else {
      switch (entry.kind) {
        case EntryKind::Pad: ring.Skip(entry); break;
        case EntryKind::TaskManagement: {
          std::string what = TaskName(entry.taskManagement);
          for (std::uint16_t id : entry.abortedIds) what += " " + std::to_string(id);
          Log(entry, what, nullptr);
          ring.Skip(entry);
          break;
        }
        case EntryKind::Unknown:
          Log(entry, "unknown entry", nullptr);
          ring.Refuse(entry);
          break;
        case EntryKind::Command: {
          const Direction direction = DirectionOf(entry.cdb);
          const std::vector<std::uint8_t> out =
              direction == Direction::Out ? ring.Gather(entry) : std::vector<std::uint8_t>{};
          const ScsiResponse answer =
              target_.Execute(entry.cdb, out, direction == Direction::In ? ring.Capacity(entry) : 0);
          Log(entry, Describe(entry.cdb), &answer);
          ring.Complete(entry, answer.status, answer.sense, answer.data, direction == Direction::In);
          break;
        }
      }
      moved = true;
    }
    at = next;
  }
  if (hung_) {
    seenUpTo_ = at;
    if (EndAborted(ring)) moved = true;
  }
  return moved;
}

bool Handler::EndAborted(Ring& ring) {
  bool moved = false;
  const std::uint32_t head = ring.Head();
  while (ring.Tail() != head) {
    const RingEntry entry = ring.Next();
    if (entry.kind == EntryKind::Command) {
      if (aborted_.erase(entry.commandId) == 0) break;  // the drive still owes it
      ScsiResponse ended;
      ended.status = kCheckCondition;
      ended.sense = {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // ABORTED COMMAND
      Log(entry, "aborted: " + Describe(entry.cdb), &ended);
      ring.Complete(entry, ended.status, ended.sense, {}, false);
    } else {
      ring.Skip(entry);  // padding, task management: logged as they came
    }
    moved = true;
  }
  return moved;
}

void Handler::Tick() {
  if (removed_ || !scenario_.removalAfterSelfTestSeconds) return;
  const std::optional<double> s = target_.Ata().SelfTestSeconds();
  if (!s || *s < *scenario_.removalAfterSelfTestSeconds) return;
  removed_ = true;
  nlohmann::json line = {{"ms", wall_()}, {"what", "removal"}, {"selfTestSeconds", *s}};
  log_ << line.dump() << '\n' << std::flush;
  remove_();
}

}  // namespace tcmu_drive
