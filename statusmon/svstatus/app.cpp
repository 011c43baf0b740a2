// The monitor's application: the single instance by title, the device table, one window per
// device, the current device's window shown, the message loop and the exit.
#include "monitor.h"
#include "plat/clock.h"
#include "plat/process.h"
#include "plat/ui.h"

namespace svstatus {

namespace {

// The command line after the program's name, as the program's entry receives it.
std::string arguments(const std::string& line) {
  size_t at = 0;
  if (!line.empty() && line[0] == '"') {
    const size_t close = line.find('"', 1);
    at = close == std::string::npos ? line.size() : close + 1;
  } else {
    at = line.find(' ');
    if (at == std::string::npos)
      at = line.size();
  }
  while (at < line.size() && line[at] == ' ')
    ++at;
  return line.substr(at);
}

}  // namespace

C_App::C_App() { registerMonitorResources(); }

C_App::~C_App() = default;

bool C_App::InitApplication() {
  MON_TRACE("C_App::InitApplication(ENTER).\n");
  return true;
}

bool C_App::InitInstance() {
  MON_TRACE("C_App::InitInstance(ENTER).\n");
  MonitorState& s = state();
  const std::string product = text(120).substr(0, 127);
  std::string title = text(111);
  if (const size_t at = title.find("%s"); at != std::string::npos)
    title.replace(at, 2, product);
  if (plat::FindWindow(nullptr, title.c_str()))
    return false;  // another copy runs: this one ends without a word
  s = MonitorState{};
  s.productName = product;
  s.title = title;
  s.commandLine = arguments(plat::GetCommandLine());
  (void)EnableDevice();
  bool anyCurrent = false;
  for (const MonitorDevice& d : s.devices)
    anyCurrent = anyCurrent || d.current != 0;
  if (!anyCurrent)
    s.devices[0].current = 1;
  for (uint32_t i = 0; i < s.count && i < kMaxDevices; ++i) {
    MonitorDevice& d = s.devices[i];
    if (d.modelName.empty())
      continue;
    MON_TRACE("ModelName=%s.\n", d.modelName.c_str());
    MON_TRACE("PortName=%s.\n", d.portName.c_str());
    m_windows.push_back(std::make_unique<C_MainWindow>(d, int(i)));
    s.mainWindow = m_windows.back()->hwnd();
    if (d.current) {
      const bool hiddenStart = !s.commandLine.empty() && s.commandLine[0] == 'I';
      (void)plat::ui::showWindow(d.windowHandle, hiddenStart ? plat::ui::sw::kHide : plat::ui::sw::kShowNormal);
    }
  }
  return true;
}

void C_App::MessageLoop() {
  plat::MSG msg;
  while (plat::GetMessage(&msg, 0, 0, 0) > 0)
    plat::DispatchMessage(&msg);
}

int C_App::ExitInstance() {
  MON_TRACE("C_App::ExitInstance(ENTER).\n");
  if (state().count != 0)
    plat::Clock::instance().sleep(100);
  m_windows.clear();
  return 1;
}

int C_App::Run() {
  SvBaseDebugInitialize(0x40, "svstatus");
  if (InitApplication() && InitInstance() && !m_windows.empty())
    MessageLoop();
  return ExitInstance();
}

}  // namespace svstatus
