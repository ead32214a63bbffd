// The objects the stand-in has handed out, by the pointer the caller got,
// with the counts and the journal of tarnix_stand_in.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tools/tarnix/tarnix_stand_in.h"

namespace tarnix_stand_in {

// Every object the stand-in hands out is also one of these, so that the
// registry can destroy it whatever its interface.
class Handed {
 public:
  Handed() = default;
  Handed(const Handed&) = delete;
  Handed& operator=(const Handed&) = delete;
  virtual ~Handed() = default;
};

// Takes the object over; the caller receives `pointer` (the object seen
// through its interface).
void Enter(std::unique_ptr<Handed> object, void* pointer, std::string_view name);
void NoteNullAnswer(std::string_view name);
void NoteThrow(std::string_view operation);
// TXDelete: destroys the object behind the pointer, if it is one of ours.
void Release(void* pointer);

TXStandInCounts Counts();
std::string Journal();
void Reset();

// Hands out a new object through its interface.
template <typename Interface, typename Object>
Interface* HandOut(std::unique_ptr<Object> object, std::string_view name) {
  Interface* pointer = object.get();
  Enter(std::move(object), static_cast<void*>(pointer), name);
  return pointer;
}

}  // namespace tarnix_stand_in
