// HTML Help without a help engine: one empty viewer window per help file, and the requests kept.
#include "plat/html_help.h"

#include <map>
#include <mutex>

#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/machine.h"

namespace plat {

namespace {

struct HelpState {
  std::mutex lock;
  std::vector<ui::HtmlHelpRequest> log;
  std::map<std::string, HWND> viewers;  // by the file's name in lower case
  uint32_t nextCookie = 1;
  bool classRegistered = false;
};

HelpState& state() {
  static HelpState s;
  return s;
}

// The file part of "file::/topic.htm>window".
std::string fileOf(std::string_view spec) {
  const size_t end = std::min(spec.find("::"), spec.find('>'));
  return std::string(spec.substr(0, end));
}

std::string titleOf(const std::string& file) {
  const size_t slash = file.find_last_of("\\/");
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
    name.resize(dot);
  return name;
}

bool exists(const std::string& file) {
  const std::filesystem::path host = Machine::current().pathFromWindows(file);
  auto attributes = files::attributes(host);
  return attributes && (*attributes & files::kAttributeDirectory) == 0;
}

HWND showViewer(HelpState& s, HWND owner, const std::string& file) {
  const std::string key = toLowerAscii(file);
  if (auto it = s.viewers.find(key); it != s.viewers.end() && IsWindow(it->second)) {
    (void)SetForegroundWindow(it->second);
    return it->second;
  }
  if (!s.classRegistered) {
    WndClass wc;
    wc.className = kHtmlHelpClass;
    wc.proc = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd, msg, wParam, lParam); };
    s.classRegistered = RegisterClass(wc) != 0 || lastError() == err::kClassAlreadyExists;
  }
  const HWND viewer = CreateWindowEx(0, kHtmlHelpClass, titleOf(file), kWsOverlappedWindow | kWsVisible, kCwUseDefault,
                                     kCwUseDefault, kCwUseDefault, kCwUseDefault, owner, 0, nullptr, nullptr);
  if (viewer)
    s.viewers[key] = viewer;
  return viewer;
}

void closeViewers(HelpState& s) {
  for (const auto& [file, viewer] : s.viewers)
    (void)DestroyWindow(viewer);  // a viewer of another thread went with it or stays its own
  s.viewers.clear();
}

}  // namespace

HWND HtmlHelp(HWND owner, const char* file, UINT command, uintptr_t data) {
  HelpState& s = state();
  std::lock_guard g(s.lock);
  ui::HtmlHelpRequest r{owner, file ? file : "", command, 0};
  switch (command) {
    case hh::kDisplayTopic: {
      const std::string path = fileOf(r.file);
      if (!path.empty() && exists(path))
        r.window = showViewer(s, owner, path);
      break;
    }
    case hh::kCloseAll:
      closeViewers(s);
      break;
    case hh::kInitialize:
      if (auto* cookie = reinterpret_cast<uint32_t*>(data))
        *cookie = s.nextCookie++;
      break;
    case hh::kUninitialize:
      closeViewers(s);
      break;
    default:
      break;
  }
  s.log.push_back(r);
  return r.window;
}

namespace ui {

std::vector<HtmlHelpRequest> htmlHelpLog() {
  std::lock_guard g(state().lock);
  return state().log;
}

void resetHtmlHelp() {
  std::lock_guard g(state().lock);
  state().log.clear();
}

}  // namespace ui

}  // namespace plat
