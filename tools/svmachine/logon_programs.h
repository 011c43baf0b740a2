// The console user's logon programs: what the Run keys under HKLM and HKCU name, started as the
// platform starts them when the user logs on, and ended as at the end of the user's session.
#pragma once

#include <string>
#include <vector>

#include "plat/process.h"

namespace svmachine {

// The Run key's path under HKLM and HKCU.
inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class LogonPrograms {
 public:
  // Starts the command line of every value of both Run keys (HKLM first, then the console
  // user's HKCU), as the console user; prints each start.
  LogonPrograms();
  // Ends them: the end of the session told to their windows, then whatever still runs ended.
  ~LogonPrograms();
  LogonPrograms(const LogonPrograms&) = delete;
  LogonPrograms& operator=(const LogonPrograms&) = delete;

 private:
  struct Started {
    std::string name;
    plat::ProcessInformation process;
  };
  std::vector<Started> m_started;
};

}  // namespace svmachine
