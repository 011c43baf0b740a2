// What the shell surface's sources share: the module's object count, the reference counting of
// its objects, and item id lists taken from outside and handed back to the shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "item_ids.h"
#include "plat/com.h"
#include "plat/shell_namespace.h"

namespace svhub4::surface {

using namespace plat::com;
using plat::shell::ns::ITEMIDLIST;

// The live objects of the extension; DllCanUnloadNow answers S_OK at zero.
std::atomic<int32_t>& objectCount();

// Counts one object of the module for its lifetime.
struct ModuleObject {
  ModuleObject() { ++objectCount(); }
  ~ModuleObject() { --objectCount(); }
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;
};

// A reference count starting at 1; the object deletes itself at zero.
template <class Self>
class RefCounted {
 public:
  uint32_t addRef() { return ++m_refs; }
  uint32_t release() {
    return plat::com::releaseReference(m_refs, [this] { delete static_cast<Self*>(this); });
  }

 private:
  std::atomic<uint32_t> m_refs{1};
};

// A list from the shell (or another caller outside), measured and checked before any field of it
// is read: a copy in our own form (with the extra zero byte), or nullopt for a null, malformed or
// damaged list.
std::optional<ItemIdList> checkedList(const ITEMIDLIST* pidl);
// A copy from the task allocator for the shell; null when memory runs out.
ITEMIDLIST* toShell(std::span<const uint8_t> list);
// The list's last element as a list of its own (element and tail).
ItemIdList lastElement(std::span<const uint8_t> list);

// The shell's notices of changes, given as lists of ours.
void notifyList(int32_t event, std::span<const uint8_t> list, std::span<const uint8_t> second = {});

}  // namespace svhub4::surface
