// Message boxes, in the caller's session or sent to another one: recorded for the machine and
// answered from a script or by the default button.
//
// run/ui/messagebox.script: one answer per line, used from the top.
// run/ui/messagebox.log: one box per line, tab-separated: process id, owner, style, answer,
// session, caption, text; tabs, line breaks and backslashes in the texts are escaped.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "model_state.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace fs = std::filesystem;

namespace plat {

namespace ui {

fs::path uiDir() { return Machine::current().runDir() / "ui"; }

UiLock::UiLock() {
  std::error_code ec;
  fs::create_directories(uiDir(), ec);
  m_fd = open((uiDir() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_fd >= 0)
    flock(m_fd, LOCK_EX);
}

UiLock::~UiLock() {
  if (m_fd >= 0)
    close(m_fd);
}

std::string escapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
  }
  return out;
}

}  // namespace ui

namespace {

using ui::escapeField;
using ui::uiDir;
using ui::UiLock;
using ui::unescapeField;

// The buttons of each button set, left to right.
const std::vector<int>* buttonsOf(uint32_t style) {
  static const std::vector<int> kSets[] = {
      {idc::kOk},
      {idc::kOk, idc::kCancel},
      {idc::kAbort, idc::kRetry, idc::kIgnore},
      {idc::kYes, idc::kNo, idc::kCancel},
      {idc::kYes, idc::kNo},
      {idc::kRetry, idc::kCancel},
  };
  uint32_t set = style & 0xF;
  return set < std::size(kSets) ? &kSets[set] : nullptr;
}

}  // namespace

namespace {

uint32_t sessionOfThisProcess() {
  uint32_t session = 0;
  (void)ProcessIdToSessionId(static_cast<uint32_t>(getpid()), &session);  // our own process exists
  return session;
}

// The next scripted answer, taken off the machine's script; nothing when the script is empty.
std::optional<int> takeScriptedAnswer() {
  UiLock lock;
  std::vector<std::string> rest;
  {
    std::ifstream in(uiDir() / "messagebox.script");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty())
        rest.push_back(line);
  }
  if (rest.empty())
    return std::nullopt;
  const int answer = std::atoi(rest.front().c_str());
  rest.erase(rest.begin());
  std::ofstream out(uiDir() / "messagebox.script", std::ios::trunc);
  for (const auto& r : rest)
    out << r << '\n';
  return answer;
}

// Takes the next scripted answer, else the display's user's (a box of the caller's own session
// only), else the style's default button, and records the box.
int showBox(HWND owner, const char* text, const char* caption, uint32_t style, uint32_t session) {
  const std::vector<int>& buttons = *buttonsOf(style);
  const std::string shownCaption = caption ? caption : "Error", shownText = text ? text : "";
  std::optional<int> answer = takeScriptedAnswer();
  // Not under the machine's lock: the user answers when the user does.
  if (!answer && session == sessionOfThisProcess())
    if (ui::FrontEnd* display = ui::frontEnd())
      if (std::optional<int> pressed = display->messageBox(owner, shownText, shownCaption, style);
          pressed && std::find(buttons.begin(), buttons.end(), *pressed) != buttons.end())
        answer = pressed;
  if (!answer) {
    size_t def = (style >> 8) & 0x3;
    answer = buttons[def < buttons.size() ? def : 0];
  }
  UiLock lock;
  std::ofstream log(uiDir() / "messagebox.log", std::ios::app);
  log << getpid() << '\t' << owner << '\t' << style << '\t' << *answer << '\t' << session << '\t'
      << escapeField(shownCaption) << '\t' << escapeField(shownText) << '\n';
  return *answer;
}

}  // namespace

int MessageBox(HWND owner, const char* text, const char* caption, uint32_t style) {
  if (!buttonsOf(style)) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  return showBox(owner, text, caption, style, sessionOfThisProcess());
}

bool WTSSendMessage(uint32_t sessionId, const char* title, const char* message, uint32_t style,
                    uint32_t /*timeoutSeconds*/, int* response, bool wait) {
  std::vector<SessionInfo> sessions;
  const bool known =
      WTSEnumerateSessions(&sessions) &&
      std::any_of(sessions.begin(), sessions.end(), [&](const SessionInfo& s) { return s.sessionId == sessionId; });
  if (!known || !response || !buttonsOf(style)) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  const int answer = showBox(0, message, title, style, sessionId);
  *response = wait ? answer : kIdAsync;
  return true;
}

void scriptMessageBoxAnswers(const std::vector<int>& answers) {
  UiLock lock;
  std::ofstream out(uiDir() / "messagebox.script", std::ios::app);
  for (int a : answers)
    out << a << '\n';
}

std::vector<MessageBoxRecord> messageBoxLog() {
  UiLock lock;
  std::vector<MessageBoxRecord> out;
  std::ifstream in(uiDir() / "messagebox.log");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string x;
    while (std::getline(fields, x, '\t'))
      f.push_back(x);
    if (f.size() == 6)
      f.emplace_back();  // an empty text
    if (f.size() != 7)
      continue;
    auto num = [](const std::string& v) { return static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)); };
    out.push_back(MessageBoxRecord{num(f[0]), num(f[1]), unescapeField(f[6]), unescapeField(f[5]), num(f[2]),
                                   static_cast<int>(std::strtol(f[3].c_str(), nullptr, 10)), num(f[4])});
  }
  return out;
}

void resetMessageBoxes() {
  UiLock lock;
  std::error_code ec;
  fs::remove(uiDir() / "messagebox.script", ec);
  fs::remove(uiDir() / "messagebox.log", ec);
}

namespace {
std::atomic<uint32_t> g_beeps{0};
}

bool MessageBeep(uint32_t) {
  ++g_beeps;
  return true;
}

uint32_t beepCount() { return g_beeps.load(); }

}  // namespace plat
