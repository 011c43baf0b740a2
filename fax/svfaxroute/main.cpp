// svfaxroute, the fax redirector: one hidden window per session that owns the mailslot of fax
// requests, hands them to the send library one at a time, runs the scheduler of the fax jobs on
// a thread of its own and hosts fax reception.
#include "fax_binder.h"
#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "redirector.h"

namespace svfaxroute {

Redirector& redirector() {
  static Redirector r;
  return r;
}

std::string programFolder() {
  plat::RegKey k;
  std::string folder;
  if (k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) == 0)
    folder = k.readString("ProgramFolder").value_or("");
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    folder += '\\';
  return folder;
}

bool bindLibrary(Bound& out, const std::string& file, const std::vector<const char*>& names, const char* optionalName) {
  Bound b;
  b.module = plat::LoadLibrary(file.c_str());
  if (!b.module)
    return false;
  for (const char* name : names) {
    void* e = plat::GetProcAddress(b.module, name);
    if (!e && !(optionalName && std::string_view(name) == optionalName)) {
      plat::FreeLibrary(b.module);
      return false;
    }
    b.entries.push_back(e);
  }
  out = std::move(b);
  return true;
}

void freeLibrary(Bound& b) {
  if (b.module)
    plat::FreeLibrary(b.module);
  b = Bound{};
}

namespace {

// The partner libraries' entries, named as the fax programs' binder names them.
#define SV_DB_NAME(name) "SVDB" #name,
#define SV_CLIENT_NAME(name) "Svsif" #name,
const std::vector<const char*> kDbNames = {SV_BINDER_DB_NAMES(SV_DB_NAME)};
const std::vector<const char*> kClientNames = {SV_BINDER_SIF_NAMES(SV_CLIENT_NAME)};
#undef SV_CLIENT_NAME
#undef SV_DB_NAME

// svdbapi of the program folder, loaded with the current folder switched there.
void loadDatabaseClient(Redirector& r) {
  const std::string folder = programFolder();
  const std::filesystem::path before = plat::files::currentDirectory();
  const bool switched = !folder.empty() && plat::files::setCurrentDirectory(plat::Machine::current().programDir());
  (void)bindLibrary(r.db, "svdbapi.DLL", kDbNames, "SVDBEnableNotify");
  if (switched)
    (void)plat::files::setCurrentDirectory(before);  // the folder we came from still exists
  using Call = uint32_t (*)();
  if (auto init = r.db.entry<Call>(0))
    (void)init();  // an empty function in svdbapi
}

}  // namespace

int run() {
  const std::string commandLine = plat::GetCommandLine();
  const size_t blank = commandLine.find(' ');
  std::string arguments = blank == std::string::npos ? "" : commandLine.substr(blank + 1);
  while (!arguments.empty() && arguments.front() == ' ')
    arguments.erase(0, 1);
  const plat::HWND running = plat::FindWindow(kWindowClass, kTitle);
  if (plat::equalNoCase(arguments, "/x")) {
    if (running)
      (void)plat::PostMessage(running, plat::wm::kDestroy, 0, 0);  // gone already: nothing to end
    return 0;
  }
  if (running) {
    if (plat::IsIconic(running))
      plat::ShowWindow(running, plat::kSwRestore);
    plat::SetForegroundWindow(running);
    return 0;
  }

  Redirector& r = redirector();
  loadDatabaseClient(r);
  (void)bindLibrary(r.client, "svclient.dll", kClientNames);
  // The send and reception libraries, bound when they are installed.
  (void)bindLibrary(r.faxout, "svfaxout.dll", {"WrkSendDoSend", "WrkSendFreeSendInfo"});
  (void)bindLibrary(r.faxrecv, "svfaxrecv.dll", {"SvFaxRecvInitialize", "SvFaxRecvStart", "SvFaxRecvShutdown"});

  plat::WndClass wc;
  wc.className = kWindowClass;
  wc.style = plat::kCsNoClose | plat::kCsHRedraw | plat::kCsVRedraw;
  wc.proc = windowProc;
  (void)plat::RegisterClass(wc);  // a failure shows as no window below
  r.window =
      plat::CreateWindowEx(0, kWindowClass, kTitle, plat::kWsOverlappedWindow, plat::kCwUseDefault, plat::kCwUseDefault,
                           plat::kCwUseDefault, plat::kCwUseDefault, 0, 0, nullptr, nullptr);
  if (!r.window)
    return 1;  // without its window no program can reach the redirector
  if (isXp())
    (void)plat::WTSRegisterSessionNotification(r.window, plat::kNotifyForThisSession);  // no notices then
  (void)plat::HtmlHelp(0, nullptr, plat::hh::kInitialize, reinterpret_cast<uintptr_t>(&r.helpCookie));
  plat::SetTimer(r.window, kTimerFaxLog, kFaxLogMs, nullptr);
  plat::SetTimer(r.window, kTimerMailslot, kMailslotPollMs, nullptr);
  r.mailslot = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);

  r.control = 0;
  plat::RegKey database;
  if (database.open(plat::HKEY_LOCAL_MACHINE, std::string(kCommonKey) + "\\My Sorvana") == 0) {
    r.control = SCHED_RUNNING;
    r.intervalMutex = plat::createMutex(plat::InitialOwner::No, kIntervalMutex);
    (void)plat::waitForSingleObject(r.intervalMutex, 0);  // held for the life of the scheduler
    if (!startSchedulerThread())
      r.control = 0;
  }
  plat::ShowWindow(r.window, plat::kSwHide);

  plat::MSG msg;
  while (plat::GetMessage(&msg, 0, 0, 0)) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
  stopSequence(false);
  if (r.sendThread)
    (void)plat::waitForSingleObject(r.sendThread, plat::kInfinite);  // a send in progress ends first
  using Call = uint32_t (*)();
  if (auto shutdown = r.db.entry<Call>(1))
    (void)shutdown();
  freeLibrary(r.db);
  freeLibrary(r.client);
  freeLibrary(r.faxout);
  freeLibrary(r.faxrecv);
  return 0;
}

}  // namespace svfaxroute

int main() { return svfaxroute::run(); }
