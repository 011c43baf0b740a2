// WinHelp on a headless machine: the requests are kept for the process, with the topic each one
// would have shown.
#include <mutex>

#include "plat/ui_model.h"

namespace plat::ui {

namespace {

struct HelpState {
  std::mutex lock;
  std::vector<HelpRequest> log;
};

HelpState& state() {
  static HelpState s;
  return s;
}

}  // namespace

bool winHelp(HWND owner, const std::string& file, UINT command, int controlId, const uint32_t* pairs, uint32_t data) {
  if (file.empty())
    return false;
  HelpRequest r{owner, file, command, controlId, data};
  if (command == help::kWmHelp || command == help::kContextMenu) {
    if (!pairs)
      return false;
    r.topic = 0;
    for (const uint32_t* p = pairs; p[0] != 0; p += 2) {
      if (p[0] == static_cast<uint32_t>(controlId)) {
        r.topic = p[1];
        break;
      }
    }
  }
  std::lock_guard g(state().lock);
  state().log.push_back(std::move(r));
  return true;
}

std::vector<HelpRequest> helpLog() {
  std::lock_guard g(state().lock);
  return state().log;
}

void resetHelp() {
  std::lock_guard g(state().lock);
  state().log.clear();
}

}  // namespace plat::ui
