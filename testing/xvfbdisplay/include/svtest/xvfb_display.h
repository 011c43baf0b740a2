// An X server of a test's own (Xvfb) on a free display number, with the environment that makes
// Qt show its windows there; ended with the object. Empty (started() false) when Xvfb is not
// installed, so that the test can skip with a message.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "plat/files.h"
#include "svtest/child_process.h"
#include "svtest/wait.h"

namespace svtest {

class XvfbDisplay {
 public:
  // runtime: Qt's runtime folder (inside the test's machine, not the host's temporary folder);
  // screen: Xvfb's screen as width x height x depth; the display number is looked for from
  // firstDisplay on (suites that run at once start apart).
  explicit XvfbDisplay(const std::filesystem::path& runtime, const char* screen = "800x600x24", int firstDisplay = 60) {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty())
      return;
    // A number another server takes between the look and the start is given up for the next one:
    // the display is ours only when its lock file names our server.
    for (int n = firstDisplay + getpid() % 200, tries = 0; tries < 200 && m_display.empty(); ++n, ++tries) {
      const std::string number = std::to_string(n), socket = "/tmp/.X11-unix/X" + number,
                        lock = "/tmp/.X" + number + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock))
        continue;
      ChildProcess server = ChildProcess::spawn({xvfb, ":" + number, "-screen", "0", screen, "-nolisten", "tcp"});
      bool ours = false;
      (void)eventually(
          [&] {
            ours = std::filesystem::exists(socket) && lockHolder(lock) == server.pid();
            return ours || !server.running();
          },
          30000);
      if (!ours)
        continue;  // its end is waited for with the object
      m_server = std::move(server);
      m_display = ":" + number;
    }
    if (m_display.empty())
      return;
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    (void)plat::files::createDirectories(runtime);  // Qt says so when it is missing
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // No session bus: without an address the bus library would start one for the display, and it
    // forks to do so from a process whose other threads may hold the sanitizer allocator's lock,
    // leaving the child (and the test waiting on it) stuck. Qt goes on without the bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "no-session-bus").string()).c_str(), 1);
    m_started = true;
  }
  ~XvfbDisplay() {
    // Ended as asked, the server removes its socket and lock file.
    if (m_server.pid() > 0) {
      ::kill(m_server.pid(), SIGTERM);
      (void)m_server.wait(10000);  // gone either way
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool started() const { return m_started; }
  static bool installed() { return !findProgram("Xvfb").empty(); }

 private:
  // The server's process id in a display's lock file (the number it holds as text); -1 when
  // the file cannot be read.
  static pid_t lockHolder(const std::string& lock) {
    auto bytes = plat::files::readAll(lock);
    if (!bytes)
      return -1;
    const std::string text(bytes->begin(), bytes->end());
    return static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
  }
  static std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
      size_t end = dirs.find(':', at);
      if (end == std::string::npos)
        end = dirs.size();
      const std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
      if (::access(candidate.c_str(), X_OK) == 0)
        return candidate.string();
      at = end + 1;
    }
    return {};
  }

  std::string m_display;
  ChildProcess m_server;
  bool m_started = false;
};

}  // namespace svtest
