// The objects of a library behind handles that are numbers handed out once, in order from a
// first value, never addresses: a value that is not open (never was, or was closed) reaches
// nothing. Every call locks the table.
//
//   HandleTable<Port> ports(0x7100);
//   PortHandle h = ports.add(Port{device});
//   auto status = ports.with(h, [](Port& p) { return p.write(...); });  // nullopt: not open
//   std::optional<Port> closed = ports.take(h);
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace plat {

template <class T, class Handle = void*>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t first) : m_next(first) {}

  // Opens a handle to `value`.
  Handle add(T value) {
    std::lock_guard lock(m_mutex);
    const uintptr_t number = m_next++;
    m_open.emplace(number, std::move(value));
    return toHandle(number);
  }

  // body(object) with the table locked, and what it returns; nullopt for a handle not open.
  template <class Body>
  auto with(Handle h, Body&& body) -> std::optional<std::invoke_result_t<Body, T&>> {
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(toNumber(h));
    if (it == m_open.end())
      return std::nullopt;
    return std::forward<Body>(body)(it->second);
  }

  // Closes a handle and hands its object out; nullopt for a handle not open.
  std::optional<T> take(Handle h) {
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(toNumber(h));
    if (it == m_open.end())
      return std::nullopt;
    std::optional<T> out(std::move(it->second));
    m_open.erase(it);
    return out;
  }

 private:
  static uintptr_t toNumber(Handle h) {
    if constexpr (std::is_pointer_v<Handle>)
      return reinterpret_cast<uintptr_t>(h);
    else
      return static_cast<uintptr_t>(h);
  }
  static Handle toHandle(uintptr_t number) {
    if constexpr (std::is_pointer_v<Handle>)
      return reinterpret_cast<Handle>(number);
    else
      return static_cast<Handle>(number);
  }

  std::mutex m_mutex;
  std::map<uintptr_t, T> m_open;
  uintptr_t m_next;
};

}  // namespace plat
