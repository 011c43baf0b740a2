// ShellExecute through the verbs of HKCR, with the DDE command of a verb that has one.
#include <optional>
#include <string>

#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/dde.h"
#include "plat/export_guard.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/shellapi.h"
#include "plat/win32.h"

namespace plat::shell {
namespace {

// How long a program started for a DDE command has to register its service.
constexpr uint32_t kDdeStartMs = 10000;
// This limit covers the execute transaction alone. Waiting for a started program's service has a
// limit of its own, so a slow server can use up both in turn.
constexpr uint32_t kDdeExecuteTimeoutMs = 10000;

// Reads the key's default value. A key that does not open gives nullopt, which the callers treat
// like a blank value, so both lead to the same fallback.
std::optional<std::string> defaultValue(const std::string& key) {
  RegKey k;
  if (k.open(HKEY_CLASSES_ROOT, key) != err::kSuccess)
    return std::nullopt;
  return k.readString("");
}

// Asks for the key alone, because a ddeexec key without a command still sends a verb down the DDE
// path.
bool keyExists(const std::string& key) {
  RegKey k;
  return k.open(HKEY_CLASSES_ROOT, key) == err::kSuccess;
}

// "%1" and "%L" become the file, "%*" the parameters, "%%" a percent sign; other "%" sequences
// (%2 and on, with no more files to give) become nothing.
std::string substitute(std::string_view command, std::string_view file, std::string_view parameters) {
  std::string out;
  for (size_t i = 0; i < command.size(); ++i) {
    // A percent sign at the very end has nothing after it and is copied as it stands. The test
    // also keeps the ++i below inside the command.
    if (command[i] != '%' || i + 1 == command.size()) {
      out += command[i];
      continue;
    }
    // The character after the sign is consumed here, so an unknown sequence vanishes whole. With
    // the file C:\a.tif, show "%1" %2 becomes show "C:\a.tif" and a trailing space. The quotes
    // come from the command, and inserted text is not scanned again, so a percent sign in a file
    // name survives.
    const char c = command[++i];
    if (c == '1' || c == 'L' || c == 'l')
      out += file;
    else if (c == '*')
      out += parameters;
    else if (c == '%')
      out += '%';
  }
  return out;
}

// The program of a command line: its first word, without quotes.
std::string programOf(std::string_view command) {
  size_t at = command.find_first_not_of(' ');
  // A blank command has no first word; the empty result also leaves serviceOfProgram with an empty
  // name.
  if (at == std::string_view::npos)
    return {};
  // For "C:\My App\show.exe" /p this gives C:\My App\show.exe. Without a closing quote the word
  // runs to the end of the command.
  if (command[at] == '"') {
    const size_t end = command.find('"', at + 1);
    return std::string(command.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
  }
  const size_t end = command.find_first_of(" \"", at);
  return std::string(command.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

// The file name of a program without its folder and extension ("picdesk" for "C:\x\picdesk.exe").
std::string serviceOfProgram(std::string_view program) {
  const size_t slash = program.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  // The dot is looked for after the folder is cut off, so a dot in a folder name does not count:
  // C:\v1.2\show gives show.
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Turns the outcome of CreateProcess into an error code, with err::kSuccess for a program that
// started. It does not wait for the program to end.
uint32_t start(const std::string& commandLine, const char* directory) {
  ProcessInformation info;
  // A failure that left no error code must not come back as kSuccess, which callers read as
  // started, so it is reported as a missing file.
  if (!CreateProcess(nullptr, commandLine.c_str(), 0, directory, &info))
    return lastError() == err::kSuccess ? err::kFileNotFound : lastError();
  return err::kSuccess;
}

// DDEML wants a callback from every instance. This client only connects and makes synchronous
// transactions, so it has nothing to act on and answers 0.
dde::HDDEDATA quietCallback(uint32_t, uint32_t, dde::HCONV, dde::HSZ, dde::HSZ, dde::HDDEDATA, uintptr_t, uintptr_t) {
  return 0;
}

// A DDE client of its own for one command: connects to service and topic, executes, ends.
class DdeCommand {
 public:
  // DdeInitialize needs m_inst to be 0 to make a new instance. The constructor cannot return a
  // failure, so m_ok keeps it: connect then refuses and the destructor has nothing to undo.
  DdeCommand() { m_ok = dde::DdeInitialize(&m_inst, quietCallback, dde::APPCMD_CLIENTONLY, 0) == dde::DMLERR_NO_ERROR; }
  ~DdeCommand() {
    if (m_ok)
      (void)dde::DdeUninitialize(m_inst);  // frees the string handles and any conversation
  }
  // A copy would uninitialize the same instance a second time.
  DdeCommand(const DdeCommand&) = delete;
  DdeCommand& operator=(const DdeCommand&) = delete;

  // May be called again after a failure, which is how execute below polls for a server that is
  // still starting.
  bool connect(const std::string& service, const std::string& topic) {
    if (!m_ok)
      return false;
    const dde::HSZ s = dde::DdeCreateStringHandle(m_inst, service.c_str(), dde::CP_WINANSI);
    const dde::HSZ t = dde::DdeCreateStringHandle(m_inst, topic.c_str(), dde::CP_WINANSI);
    m_conv = s && t ? dde::DdeConnect(m_inst, s, t, nullptr) : 0;
    return m_conv != 0;
  }
  // Needs a connect that succeeded. The size counts the closing NUL, so "[open]" goes out as 7
  // bytes.
  bool execute(const std::string& command) {
    return dde::DdeClientTransaction(reinterpret_cast<const uint8_t*>(command.c_str()),
                                     static_cast<uint32_t>(command.size() + 1), m_conv, 0, 0, dde::XTYP_EXECUTE,
                                     kDdeExecuteTimeoutMs, nullptr) != 0;
  }

 private:
  uint32_t m_inst = 0;
  bool m_ok = false;
  dde::HCONV m_conv = 0;
};

// What a failed call reports: code goes into hInstApp and error becomes the last error.
struct Failure {
  uintptr_t code;
  uint32_t error;
};

// Runs the file and returns nullopt on success. A program starts directly; any other file goes
// from extension to class, to verb, to command, and then either starts that command or talks DDE.
// lpFile must not be null, which ShellExecuteEx checks first.
std::optional<Failure> execute(const SHELLEXECUTEINFO& info) {
  const std::string file = info.lpFile;
  const std::string parameters = info.lpParameters ? info.lpParameters : "";
  const size_t slash = file.find_last_of("\\/");
  const size_t dot = file.rfind('.');
  // A dot counts only in the last part of the path: C:\v1.2\readme has no extension, C:\a.tif has
  // ".tif". The dot stays, since the registry key is named with it.
  const std::string ext =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : file.substr(dot);
  // Programs need no class, so neither the registry nor lpVerb is consulted. The quotes keep a
  // path with spaces together as one word.
  if (equalNoCase(ext, ".exe") || equalNoCase(ext, ".com")) {
    std::string commandLine = "\"" + file + "\"";
    if (!parameters.empty())
      commandLine += " " + parameters;
    if (uint32_t e = start(commandLine, info.lpDirectory); e != err::kSuccess)
      return Failure{e == err::kPathNotFound ? SE_ERR_PNF : SE_ERR_FNF, e};
    return std::nullopt;
  }
  const auto progId = ext.empty() ? std::nullopt : defaultValue(ext);
  if (!progId || progId->empty())
    return Failure{SE_ERR_NOASSOC, err::kNoAssociation};
  // The caller's verb comes first, then the class's default under its shell key, then "open".
  std::string verb = info.lpVerb && *info.lpVerb ? info.lpVerb : defaultValue(*progId + "\\shell").value_or("");
  if (verb.empty())
    verb = "open";
  const std::string verbKey = *progId + "\\shell\\" + verb;
  // A DDE verb needs its command too: it starts the server when none answers and can supply the
  // service name.
  const auto command = defaultValue(verbKey + "\\command");
  if (!command || command->empty())
    return Failure{SE_ERR_NOASSOC, err::kNoAssociation};
  const std::string commandLine = substitute(*command, file, parameters);

  if (!keyExists(verbKey + "\\ddeexec")) {
    if (uint32_t e = start(commandLine, info.lpDirectory); e != err::kSuccess)
      return Failure{SE_ERR_FNF, e};
    return std::nullopt;
  }
  const std::string ddeCommand = substitute(defaultValue(verbKey + "\\ddeexec").value_or(""), file, parameters);
  std::string service = defaultValue(verbKey + "\\ddeexec\\Application").value_or("");
  // Uses the raw command, before substitution: C:\x\picdesk.exe "%1" gives the service picdesk.
  if (service.empty())
    service = serviceOfProgram(programOf(*command));
  std::string topic = defaultValue(verbKey + "\\ddeexec\\Topic").value_or("");
  if (topic.empty())
    topic = "System";

  // Lives until the function returns, so each return below also ends the conversation.
  DdeCommand dde;
  // Trying to connect first reaches a program that is already running without starting a second
  // one.
  if (!dde.connect(service, topic)) {
    if (uint32_t e = start(commandLine, info.lpDirectory); e != err::kSuccess)
      return Failure{SE_ERR_FNF, e};
    // The time is counted from after the start. The loop tries before it looks at the deadline and
    // sleeps 50 ms between tries, so there are at most about 200 of them.
    Deadline deadline(kDdeStartMs);
    while (!dde.connect(service, topic)) {
      if (deadline.expired())
        return Failure{SE_ERR_DDEFAIL, err::kDdeFail};
      Clock::instance().sleep(50);
    }
  }
  if (!dde.execute(ddeCommand))
    return Failure{SE_ERR_DDEFAIL, err::kDdeFail};
  return std::nullopt;
}

}  // namespace

BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
  return guardWin32Export(BOOL{0}, [&]() -> BOOL {
    // The size is checked before the other fields are read. On this path hInstApp is left
    // untouched, as the record may be null or of another size.
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFO) || !info->lpFile || !*info->lpFile) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    auto failure = execute(*info);
    if (failure) {
      info->hInstApp = failure->code;
      setLastError(failure->error);
      return 0;
    }
    info->hInstApp = kShellExecuteOk;
    return 1;
  });
}

uintptr_t ShellExecute(HWND hwnd, const char* verb, const char* file, const char* parameters, const char* directory,
                       int show) {
  // cbSize is not set here, so the record's own initialiser has to supply it or ShellExecuteEx
  // would refuse the call.
  SHELLEXECUTEINFO info;
  info.hwnd = hwnd;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  // A failure inside execute has put its code into hInstApp; a 0 there means the arguments were
  // refused before execute ran.
  if (!ShellExecuteEx(&info) && info.hInstApp == 0)
    return SE_ERR_FNF;  // no info to speak of: the file is missing
  return info.hInstApp;
}

}  // namespace plat::shell
