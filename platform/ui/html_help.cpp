// HTML Help without a help engine: one viewer window per help file, painted with the file's name
// and shown on the display, and the requests kept.
#include "plat/html_help.h"

#include <cstring>
#include <map>
#include <mutex>

#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/machine.h"
#include "plat/ui_paint.h"

namespace plat {

namespace {

constexpr int32_t kViewerX = 80, kViewerY = 60, kViewerWidth = 480, kViewerHeight = 200;

struct Viewer {
  HWND window = 0;
  std::string file;
};

struct HelpState {
  std::mutex lock;
  std::vector<ui::HtmlHelpRequest> log;
  std::map<std::string, Viewer> viewers;  // by the file's name in lower case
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

// The viewer's page: the help file's name and where it lies; its pages are not shown.
void paintViewer(HWND hwnd, const std::string& file) {
  ui::PaintStruct ps;
  if (!ui::beginPaint(hwnd, &ps))
    return;
  gdi::Dc& dc = *ps.hdc;
  dc.setBkMode(gdi::kTransparent);
  gdi::LogFont font;
  font.height = -16;
  font.weight = 700;
  std::strncpy(font.faceName, "MS Sans Serif", sizeof font.faceName - 1);
  const gdi::LogFont old = dc.selectFont(font);
  gdi::Rect title{16, 16, kViewerWidth - 16, 40};
  (void)dc.drawText(titleOf(file), &title, gdi::dt::kLeft | gdi::dt::kSingleLine | gdi::dt::kNoPrefix);
  (void)dc.selectFont(old);
  gdi::Rect where{16, 52, kViewerWidth - 16, kViewerHeight - 16};
  (void)dc.drawText(file + "\n\nThe pages of this help file cannot be shown here.", &where,
                    gdi::dt::kLeft | gdi::dt::kWordBreak | gdi::dt::kNoPrefix);
  (void)ui::endPaint(hwnd, &ps);
}

LRESULT viewerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == wm::kPaint) {
    std::string file;
    {
      std::lock_guard g(state().lock);
      for (const auto& [key, viewer] : state().viewers)
        if (viewer.window == hwnd)
          file = viewer.file;
    }
    paintViewer(hwnd, file);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// The file's viewer; `made` tells whether it is new.
HWND showViewer(HelpState& s, HWND owner, const std::string& file, bool& made) {
  made = false;
  const std::string key = toLowerAscii(file);
  if (auto it = s.viewers.find(key); it != s.viewers.end() && IsWindow(it->second.window)) {
    (void)SetForegroundWindow(it->second.window);
    return it->second.window;
  }
  if (!s.classRegistered) {
    WndClass wc;
    wc.className = kHtmlHelpClass;
    wc.proc = viewerProc;
    s.classRegistered = RegisterClass(wc) != 0 || lastError() == err::kClassAlreadyExists;
  }
  const HWND viewer = CreateWindowEx(0, kHtmlHelpClass, titleOf(file), kWsOverlappedWindow, kCwUseDefault,
                                     kCwUseDefault, kCwUseDefault, kCwUseDefault, owner, 0, nullptr, nullptr);
  if (viewer)
    s.viewers[key] = Viewer{viewer, file};
  made = viewer != 0;
  return viewer;
}

// Shows a new viewer on the screen; outside the state's lock, since painting reads it.
void place(HWND viewer) {
  (void)ui::setWindowPos(viewer, kViewerX, kViewerY, kViewerWidth, kViewerHeight, ui::swp::kNoZOrder);
  (void)ui::showWindow(viewer, ui::sw::kShowNormal);
  (void)ui::updateWindow(viewer);
}

void closeViewers(HelpState& s) {
  for (const auto& [file, viewer] : s.viewers)
    (void)DestroyWindow(viewer.window);  // a viewer of another thread went with it or stays its own
  s.viewers.clear();
}

}  // namespace

HWND HtmlHelp(HWND owner, const char* file, UINT command, uintptr_t data) {
  HelpState& s = state();
  std::unique_lock g(s.lock);
  ui::HtmlHelpRequest r{owner, file ? file : "", command, 0};
  bool made = false;
  switch (command) {
    case hh::kDisplayTopic: {
      const std::string path = fileOf(r.file);
      if (!path.empty() && exists(path))
        r.window = showViewer(s, owner, path, made);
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
  g.unlock();
  if (made)
    place(r.window);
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
