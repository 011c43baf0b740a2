// Item id lists as the shell or the clipboard hands them in: checked, then read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "item_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace svhub4;
  const std::span<const uint8_t> bytes(data, size);
  size_t listSize = 0;
  if (CheckItemIdList(bytes, &listSize) != ItemIdCheck::Ok)
    return 0;
  char text[300];
  (void)CPidlManager::GetRelativeName(bytes, text, sizeof text);
  (void)CPidlManager::Read(bytes);
  (void)CPidlManager::GetItemText(bytes, text, sizeof text, 1);
  (void)CPidlManager::GetLastItem(bytes);
  const ItemIdList copy = CPidlManager::Copy(bytes);
  if (copy.size() != listSize + 1 || CheckItemIdList(copy) != ItemIdCheck::Ok)
    std::abort();
  return 0;
}
