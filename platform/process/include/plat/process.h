// Processes started by Windows program name, the service control manager and its service
// dispatcher, and the session table of the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/result.h"
#include "plat/sync.h"
#include "plat/window.h"

namespace plat {

// ---- Processes ----

// CreateProcess creation flags. A headless machine shows no console: a program given a console
// of its own, or none, writes its standard streams nowhere.
inline constexpr uint32_t kDetachedProcess = 0x00000008;
inline constexpr uint32_t kCreateNewConsole = 0x00000010;
inline constexpr uint32_t kNormalPriorityClass = 0x00000020;
inline constexpr uint32_t kIdlePriorityClass = 0x00000040;
inline constexpr uint32_t kHighPriorityClass = 0x00000080;
inline constexpr uint32_t kRealtimePriorityClass = 0x00000100;
inline constexpr uint32_t kCreateNoWindow = 0x08000000;
inline constexpr int kThreadPriorityLowest = -2;
inline constexpr int kThreadPriorityBelowNormal = -1;
inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityAboveNormal = 1;
inline constexpr int kThreadPriorityHighest = 2;

struct ProcessInformation {
  Handle process;  // signalled when the process has ended
  Handle thread;   // its first thread: signalled with the process
  uint32_t processId = 0;
  uint32_t threadId = 0;
};

// Starts a program. The program is applicationName, or else the first word of commandLine
// (a quoted path may hold blanks). Its name is a Windows name ("SVS.EXE", "svscanbar.exe",
// "\"C:\\Folder With Blanks\\Prog.exe\" /x"): a test double registered under the file name
// comes first; then, for a name with a folder that exists on this machine, that folder; else
// the current directory given, the machine's program folder, its system folder and its Windows
// folder. File names compare without regard to case and ".exe" may be left off on disk. The
// child gets the whole command line (GetCommandLine), the machine, the clock scale, the account
// and the session of the caller. currentDirectory (null: the caller's) must exist.
//
// Handles, as bInheritHandles and the creation flags give them:
// - Only with inheritHandles does the child get any of the caller's descriptors: those the
//   caller marked inheritable, that is every descriptor not marked close-on-exec, at the same
//   numbers. Every descriptor of the platform layer (files, mailslots, processes, ...) is opened
//   close-on-exec: like the platform's handles it is not inheritable unless the caller says so.
// - The standard streams: a child given a console of its own (kCreateNewConsole) or none
//   (kDetachedProcess) reads and writes /dev/null and is not in the caller's terminal session,
//   so no signal of the caller's terminal reaches it. Otherwise it shares the caller's console:
//   with inheritHandles it gets the caller's standard streams as they are; without, only those
//   that are the terminal, the others being /dev/null.
// - Priority: the lowest priority class among the flags; with none, normal, or idle for the
//   child of an idle caller. The child's GetPriorityClass answers it.
// Fails with ERROR_FILE_NOT_FOUND when no program is found, ERROR_DIRECTORY for a bad folder,
// ERROR_INVALID_PARAMETER without any program name or with both kCreateNewConsole and
// kDetachedProcess.
bool CreateProcess(const char* applicationName, const char* commandLine, bool inheritHandles, uint32_t creationFlags,
                   const char* currentDirectory, ProcessInformation* info);
// The same with inheritHandles false (bInheritHandles FALSE): the child gets no descriptor.
bool CreateProcess(const char* applicationName, const char* commandLine, uint32_t creationFlags,
                   const char* currentDirectory, ProcessInformation* info);
// A handle to a live process of the machine (any account), to wait on it. ERROR_INVALID_PARAMETER
// when there is no such process.
Handle OpenProcess(uint32_t access, uint32_t processId);
// The exit code, kStillActive while it runs. Only processes this process started know their
// code; for others 0 once ended.
bool GetExitCodeProcess(const Handle& process, uint32_t* exitCode);
// Ends the process; its exit code becomes exitCode.
bool TerminateProcess(const Handle& process, uint32_t exitCode);
uint32_t processIdOf(const Handle& process);
// Ends this process with a 32-bit exit code. The host keeps its low 8 bits; the whole code is
// left for the GetExitCodeProcess of the process that started this one with CreateProcess.
[[noreturn]] void ExitProcess(uint32_t exitCode);
uint32_t GetCurrentProcessId();
// The command line this process was started with: what CreateProcess was given, or for a
// process started otherwise its arguments joined with blanks (quoted where they hold blanks).
std::string GetCommandLine();
// The arguments of a command line: what follows the program's name (quoted or not) and the
// blanks after it.
std::string commandLineArguments(const std::string& line);
// A headless machine has no input to be idle on: the process counts as started up once it has a
// top-level window. 0 then, wait::kTimeout when none came within ms machine milliseconds, and
// wait::kFailed (ERROR_INVALID_HANDLE) when the process has ended or the handle is no process.
uint32_t WaitForInputIdle(const Handle& process, uint32_t ms);
// The priority class of this process: the one CreateProcess gave it, or as last set (the host's
// scheduling is not changed).
bool SetPriorityClass(uint32_t priorityClass);
uint32_t GetPriorityClass();
// The calling thread's priority (THREAD_PRIORITY_*, -15..15) as last set, normal until then; the
// host's scheduling is not changed.
bool SetThreadPriority(int priority);
int GetThreadPriority();

// Where CreateProcess would find a program, without starting it; nullopt when nowhere.
std::optional<std::string> findProgram(std::string_view windowsName);
// For tests: makes CreateProcess of `windowsName` ("SVS.EXE"; compared by file name without
// regard to case, ".exe" optional) run argv instead, for every process of the machine. The
// command line's arguments follow argv. An empty argv removes the double.
bool registerProgramDouble(std::string_view windowsName, const std::vector<std::string>& argv);

// ---- The machine's process list ----

struct ProcessEntry {
  uint32_t processId = 0;
  // The file name of the program, as the system names it: the program word of the Windows
  // command line it was started with, after the last backslash ("svfaxroute.EXE"); for a
  // process started otherwise its executable's file name, with ".exe" when it has no extension.
  std::string imageName;
  // When the process started, in clock ticks after the host's boot: tells a process apart from a
  // later one given the same id.
  uint64_t startTime = 0;
  // The process's environment names its machine (as every program started for the machine has
  // it), rather than the machine being the host user's default one.
  bool machineNamed = false;
};
// The live processes of this machine: the host user's processes whose machine folder (as their
// environment names it) is this process's machine, this process among them. Image names
// compare without regard to case.
std::vector<ProcessEntry> machineProcesses();

// ---- Programs started on demand ----

// Starts a program that serves the machine and is started by its first client (the service
// control manager svscm, the kernel host svkernel, later the servers). `program` is its file name
// in the machine's program folder, where the machine's lay-out puts the built programs; `args`
// are its arguments. The program runs detached: in a session of its own, nobody's child, with
// /dev/null as its standard streams and no other descriptor of the caller, and an environment of
// only the machine (SORVANA_MACHINE) and the caller's SORVANA_TIME_SCALE, PATH, HOME and TZ.
// Returns once the program runs; the caller then waits for its endpoint. ERROR_INVALID_NAME for
// a name with a folder, ERROR_FILE_NOT_FOUND when the program folder holds no such program,
// ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT when it cannot be run, ERROR_NOT_ENOUGH_MEMORY when
// no process can be made.
Result<void> startOnDemand(std::string_view program, const std::vector<std::string>& args = {});
// The same for a program file named by its host path (a server whose folder is a setting, a
// program of an installation image), in `workingFolder` when one is given (ERROR_DIRECTORY when
// it cannot be entered), else in the starter's.
Result<void> startProgramOnDemand(const std::filesystem::path& file, const std::vector<std::string>& args = {},
                                  const std::filesystem::path& workingFolder = {});
// For a program started on demand: ends the calling process (exit status 0, at once) when its
// machine folder is removed or replaced, so that no server outlives its machine. Watches from a
// thread of its own; false when the folder is already gone or no thread can be made.
bool endWithMachine();

// ---- Service control manager ----
//
// The manager is the program svscm of the machine's program folder, started (startOnDemand) by
// the first call that needs it. Services are installed under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>. Rights: the administrators (SYSTEM and
// Administrator) have every right on the manager and on services; other accounts may connect,
// enumerate, and query and interrogate services. Every call returns false (or an empty handle)
// and sets the last error as the platform does; RPC_S_SERVER_UNAVAILABLE when the manager
// cannot be reached or started.

using ScHandle = uint32_t;  // 0 is no handle; values are per process

namespace svc {
inline constexpr uint32_t kTypeKernelDriver = 0x01;
inline constexpr uint32_t kTypeOwnProcess = 0x10;
inline constexpr uint32_t kTypeShareProcess = 0x20;
inline constexpr uint32_t kTypeInteractive = 0x100;
inline constexpr uint32_t kStartBoot = 0;
inline constexpr uint32_t kStartSystem = 1;
inline constexpr uint32_t kStartAuto = 2;
inline constexpr uint32_t kStartDemand = 3;
inline constexpr uint32_t kStartDisabled = 4;
inline constexpr uint32_t kErrorIgnore = 0;
inline constexpr uint32_t kErrorNormal = 1;

inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kStartPending = 2;
inline constexpr uint32_t kStopPending = 3;
inline constexpr uint32_t kRunning = 4;
inline constexpr uint32_t kContinuePending = 5;
inline constexpr uint32_t kPausePending = 6;
inline constexpr uint32_t kPaused = 7;

inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;

inline constexpr uint32_t kAcceptStop = 0x01;
inline constexpr uint32_t kAcceptPauseContinue = 0x02;
inline constexpr uint32_t kAcceptShutdown = 0x04;
}  // namespace svc

struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// machineName must be null or empty (this machine); database null. ERROR_ACCESS_DENIED for
// rights the account lacks.
ScHandle OpenSCManager(const char* machineName, const char* databaseName, uint32_t desiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST, ERROR_INVALID_NAME, ERROR_ACCESS_DENIED.
ScHandle OpenService(ScHandle manager, const char* serviceName, uint32_t desiredAccess);
// Installs a service (ERROR_SERVICE_EXISTS for a name in use). binaryPath is the command line
// the manager starts (a Windows program name as CreateProcess takes it). accountName null:
// LocalSystem.
ScHandle CreateService(ScHandle manager, const char* serviceName, const char* displayName, uint32_t desiredAccess,
                       uint32_t serviceType, uint32_t startType, uint32_t errorControl, const char* binaryPath,
                       const char* loadOrderGroup, uint32_t* tagId, const char* dependencies, const char* accountName,
                       const char* password);
// Starts the service's program and returns once its dispatcher has taken the service (state
// start pending or later). ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_FILE_NOT_FOUND (no program),
// ERROR_SERVICE_REQUEST_TIMEOUT (the program did not connect within 30 s of machine time).
bool StartService(ScHandle service, uint32_t argc, const char** argv);
// Sends a control to the running service and returns once its handler has run, with the
// status. ERROR_SERVICE_NOT_ACTIVE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL (the service does not
// accept it now, e.g. stop while start pending), ERROR_INVALID_SERVICE_CONTROL (shutdown,
// which only the system sends).
bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status);
bool QueryServiceStatus(ScHandle service, ServiceStatus* status);
// Marks the service for deletion; its key goes once it is stopped (at once when it is).
bool DeleteService(ScHandle service);
bool CloseServiceHandle(ScHandle handle);

// For tests: the system's shutdown, which sends the shutdown control to every running service
// that accepts it and waits for their handlers.
bool scmSystemShutdown();

// ---- Service program side ----

using ServiceMainFunction = void (*)(uint32_t argc, char** argv);
struct ServiceTableEntry {
  const char* serviceName;
  ServiceMainFunction serviceProc;
};
using ServiceStatusHandle = uint32_t;
using HandlerFunction = void (*)(uint32_t control);
using HandlerFunctionEx = uint32_t (*)(uint32_t control, uint32_t eventType, void* eventData, void* context);

// Connects the program to the manager that started it, runs each service's main routine on a
// thread of its own when the manager asks, calls the control handlers on the calling thread,
// and returns once every service of the process has reported stopped. A program not started
// by the manager (e.g. from a console) is refused: ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
// The table ends with an entry whose name is null.
bool StartServiceCtrlDispatcher(const ServiceTableEntry* table);
// Called from a service main routine. 0 with ERROR_SERVICE_DOES_NOT_EXIST for a name that is not
// one of the process's services.
ServiceStatusHandle RegisterServiceCtrlHandler(const char* serviceName, HandlerFunction handler);
ServiceStatusHandle RegisterServiceCtrlHandlerEx(const char* serviceName, HandlerFunctionEx handler, void* context);
// Reports the status. False with ERROR_INVALID_HANDLE for an unknown handle and
// ERROR_INVALID_DATA for a state outside 1 to 7; with the manager gone, ERROR_INVALID_HANDLE.
bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status);

// ---- Restart of the machine ----

inline constexpr uint32_t kEwxLogoff = 0x0;
inline constexpr uint32_t kEwxShutdown = 0x1;
inline constexpr uint32_t kEwxReboot = 0x2;
inline constexpr uint32_t kEwxForce = 0x4;
inline constexpr uint32_t kEwxPowerOff = 0x8;

// ExitWindowsEx. The machine goes on running: a shutdown or a reboot sends the shutdown control
// to the running services (scmSystemShutdown, where the system has a service manager), and
// every request is recorded for the machine (restartRequests). False with ERROR_INVALID_PARAMETER
// for flags outside the ones above.
bool ExitWindowsEx(uint32_t flags, uint32_t reason);
// For tests: the flags of every ExitWindowsEx of the machine's processes, oldest first.
std::vector<uint32_t> restartRequests();

// ---- Sessions ----

inline constexpr uint32_t kNoConsoleSession = 0xFFFFFFFF;
inline constexpr uint32_t kNotifyForThisSession = 0;
inline constexpr uint32_t kNotifyForAllSessions = 1;

enum class WtsState : uint32_t {
  Active = 0,
  Connected = 1,
  ConnectQuery = 2,
  Shadow = 3,
  Disconnected = 4,
  Idle = 5,
  Listen = 6,
  Reset = 7,
  Down = 8,
  Init = 9
};

struct SessionInfo {
  uint32_t sessionId = 0;
  std::string winStationName;  // "Console" for the session at the console
  WtsState state = WtsState::Active;
};

// A fresh machine has one session, 0, active at the console; processes belong to the session
// of the process that started them (session 0 by default).
uint32_t WTSGetActiveConsoleSessionId();
// ERROR_INVALID_PARAMETER for a process that does not exist.
bool ProcessIdToSessionId(uint32_t processId, uint32_t* sessionId);
bool WTSEnumerateSessions(std::vector<SessionInfo>* sessions);
// Registers a window of this process for kWtsSessionChange, posted with the change code in
// wParam and the session id in lParam: for changes of its own session (kNotifyForThisSession)
// or of every session.
bool WTSRegisterSessionNotification(HWND hwnd, uint32_t flags);
bool WTSUnRegisterSessionNotification(HWND hwnd);

// For tests: changes of the session table, each notifying the registered windows as the
// system does.
// A new session (logged on, state active, no station: not at the console yet). Its id.
uint32_t sessionCreate();
// Puts the session at the console (kConsoleConnect); the session that was there is
// disconnected (kConsoleDisconnect).
bool sessionConnectConsole(uint32_t sessionId);
// Connects the session remotely (kRemoteConnect), taking it from the console if it was there.
bool sessionConnectRemote(uint32_t sessionId);
// Disconnects the session from its console or remote station.
bool sessionDisconnect(uint32_t sessionId);
// Logs the session off (kSessionLogoff) and removes it.
bool sessionLogoff(uint32_t sessionId);
// Makes this process, and the processes it starts afterwards, belong to a session.
void setCurrentSession(uint32_t sessionId);

// Whether a user can see the windows and message boxes of this process: false for a service (a
// process the service control manager started, also after its dispatcher took over) and for a
// process whose session is not the active one at the console (a remote or disconnected
// session, or one not at any station). What such a process would show must go to a session
// that has a user (WTSSendMessage) or be answered without one.
bool hasVisibleDesktop();

}  // namespace plat
