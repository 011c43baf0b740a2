// Intrusive doubly linked lists; the caller owns the records and serialises each list.
#include "build.h"
#include "plat/export_guard.h"

extern "C" {

uint16_t SV_API(LinkToList)(SvBaseListEntry* head, SvBaseListEntry* entry, uint16_t atEnd) {
  return plat::guardExport(uint16_t{1}, [&]() -> uint16_t {
    if (!head || !entry || head == entry)
      return 1;
    if (atEnd) {
      SvBaseListEntry* last = head;
      while (last->next)
        last = last->next;
      entry->next = nullptr;
      entry->previous = last;
      last->next = entry;
    } else {
      entry->next = head->next;
      entry->previous = head;
      if (head->next)
        head->next->previous = entry;
      head->next = entry;
    }
    return 0;
  });
}

uint16_t SV_API(UnlinkFromList)(SvBaseListEntry* entry) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    if (!entry)
      return 0;
    if (entry->previous)
      entry->previous->next = entry->next;
    if (entry->next)
      entry->next->previous = entry->previous;
    entry->next = nullptr;
    entry->previous = nullptr;
    return 0;
  });
}

uint16_t SV_API(IsEntryInList)(SvBaseListEntry* head, SvBaseListEntry* entry, uint16_t unlink) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    if (!head || !entry)
      return 0;
    for (SvBaseListEntry* e = head; e; e = e->next) {
      if (e != entry)
        continue;
      // The head is reachable from itself, but it is the list, not an element to unlink.
      if (unlink == 1 && e != head)
        SV_API(UnlinkFromList)(e);
      return 1;
    }
    return 0;
  });
}

}  // extern "C"
