// Which object of this library each of its windows belongs to: the object names itself as the one
// being created, and its class's window procedure takes it up at WM_NCCREATE and hands every
// later message to it.
#pragma once

#include <map>
#include <mutex>

#include "plat/window.h"

namespace viewer {

template <class Object>
struct WindowRegistry {
  std::mutex lock;
  std::map<plat::HWND, Object*> byWindow;
  Object* creating = nullptr;

  static WindowRegistry& instance() {
    static WindowRegistry r;
    return r;
  }

  // The window that create() makes for the object, named meanwhile as the one being created.
  template <class Create>
  plat::HWND createFor(Object* object, Create&& create) {
    {
      std::lock_guard g(lock);
      creating = object;
    }
    const plat::HWND hwnd = create();
    std::lock_guard g(lock);
    creating = nullptr;
    return hwnd;
  }

  // Forgets the object's window and destroys it.
  void destroy(plat::HWND hwnd) {
    {
      std::lock_guard g(lock);
      byWindow.erase(hwnd);
    }
    (void)plat::DestroyWindow(hwnd);
  }

  // The window procedure of the object's class.
  static plat::LRESULT proc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
    WindowRegistry& r = instance();
    Object* object = nullptr;
    {
      std::lock_guard g(r.lock);
      if (msg == plat::wm::kNcCreate && r.creating) {
        r.byWindow[hwnd] = r.creating;
        r.creating = nullptr;
      }
      if (auto it = r.byWindow.find(hwnd); it != r.byWindow.end())
        object = it->second;
    }
    if (object && msg == plat::wm::kNcCreate)
      object->attachWindow(hwnd);
    if (!object || msg == plat::wm::kNcCreate)
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
    return object->WindowProc(msg, wParam, lParam);
  }
};

}  // namespace viewer
