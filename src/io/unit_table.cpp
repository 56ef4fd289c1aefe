// unit_table.cpp - unit records by number.
#include "io/unit_table.h"

#include "io/memory.h"

namespace metmod {
namespace detail {
// Numbers 0 to 99 index the slot array directly; all others, negative ones included, are searched
// for in a linked list.
Unit* g_slots[kSlotCount];
Unit* g_list;
}  // namespace detail

namespace {

Unit* create_unit(int32_t number) {
  // The fields not set below, `next` among them, rely on this memory arriving zeroed.
  Unit* u = static_cast<Unit*>(obtain_memory(sizeof(Unit)));
  u->number = number;
  u->fd = sys::kNoHandle;
  u->replacement.original_fd = sys::kNoHandle;
  return u;
}

}  // namespace

Unit* find_unit(int32_t number) {
  if (number >= 0 && number < kSlotCount) return detail::g_slots[number];
  for (Unit* u = detail::g_list; u != nullptr; u = u->next)
    if (u->number == number) return u;
  return nullptr;
}

Unit& find_or_create_unit(int32_t number) {
  if (Unit* u = find_unit(number)) return *u;
  Unit* u = create_unit(number);
  if (number >= 0 && number < kSlotCount) {
    detail::g_slots[number] = u;
  } else {
    // Walking the links themselves lets an empty list need no special case.
    Unit** tail = &detail::g_list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = u;
  }
  return *u;
}

}  // namespace metmod
