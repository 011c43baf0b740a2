// The device API's event records as a client reads them: the three mailslots of a model, and
// the server objects' "SpecialWndClass" window that hears of devices that disappear.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/window.h"
#include "svdevapi.h"

namespace svtest {

// "\\.\mailslot\<kind>\<model>", each blank of the model a further level.
inline std::string eventMailslotName(const std::string& kind, const std::string& model) {
  std::string name = "\\\\.\\mailslot\\" + kind + "\\";
  for (char c : model)
    name += c == ' ' ? '\\' : c;
  return name;
}

struct EventRec {
  uint32_t type = 0;
  uint32_t value = 0;
  friend bool operator==(const EventRec&, const EventRec&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const EventRec& r) {
  return os << "{" << r.type << ", " << r.value << "}";
}

// The reading end of one event mailslot.
class EventSlot {
 public:
  EventSlot() = default;
  explicit EventSlot(const std::string& name) : m_slot(plat::createMailslot(name, 0, 0)) {}
  bool valid() const { return static_cast<bool>(m_slot); }
  // The next record within ms machine milliseconds.
  std::optional<EventRec> next(uint32_t ms = 20000) {
    (void)plat::setMailslotInfo(m_slot, ms);
    std::array<uint8_t, 64> b{};
    uint32_t n = 0;
    if (!plat::readMailslot(m_slot, b, &n) || n != 8)
      return std::nullopt;
    return EventRec{plat::loadLe32(b, 0), plat::loadLe32(b, 4)};
  }
  // Records until one of `type` (included); nullopt when none comes in time.
  std::optional<std::vector<EventRec>> until(uint32_t type, uint32_t ms = 20000) {
    std::vector<EventRec> seen;
    plat::Deadline d(ms);
    while (!d.expired()) {
      auto r = next(d.remaining());
      if (!r)
        return std::nullopt;
      seen.push_back(*r);
      if (r->type == type)
        return seen;
    }
    return std::nullopt;
  }
  // Every record that waits now.
  std::vector<EventRec> drain() {
    std::vector<EventRec> out;
    while (auto r = next(0))
      out.push_back(*r);
    return out;
  }

 private:
  plat::Handle m_slot;
};

// The three mailslots of one model.
struct EventSlots {
  explicit EventSlots(const std::string& model)
      : fax(eventMailslotName("FaxEvent", model)),
        scanner(eventMailslotName("Scanner", model)),
        monitor(eventMailslotName("Monitor", model)) {}
  EventSlot fax, scanner, monitor;
};

// A window of a class of its own owned by the test's thread, with the default window procedure:
// the messages posted to it wait there for the test. Destroyed, and its class unregistered, with
// the object.
class ThreadWindow {
 public:
  explicit ThreadWindow(std::string className) : m_class(std::move(className)) {
    plat::WndClass wc;
    wc.className = m_class;
    wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
      return plat::DefWindowProc(h, m, w, l);
    };
    plat::RegisterClass(wc);
    m_hwnd = plat::CreateWindowEx(0, m_class, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  }
  ~ThreadWindow() {
    plat::DestroyWindow(m_hwnd);
    plat::UnregisterClass(m_class);
  }
  ThreadWindow(const ThreadWindow&) = delete;
  ThreadWindow& operator=(const ThreadWindow&) = delete;
  plat::HWND hwnd() const { return m_hwnd; }

 private:
  std::string m_class;
  plat::HWND m_hwnd = 0;
};

// A window of class "SpecialWndClass" owned by the test's thread, and the messages 1153 it got.
class SpecialWindow {
 public:
  // The device-gone messages waiting now: (wParam, lParam) each.
  std::vector<std::pair<plat::WPARAM, plat::LPARAM>> deviceGone() {
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> out;
    plat::MSG msg;
    while (plat::PeekMessage(&msg, m_window.hwnd(), kMfdDeviceGoneMessage, kMfdDeviceGoneMessage, plat::kPmRemove))
      out.emplace_back(msg.wParam, msg.lParam);
    return out;
  }

 private:
  ThreadWindow m_window{kMfdSpecialWndClass};
};

}  // namespace svtest
