#include "server_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "device_setup.h"
#include "fax_database.h"
#include "logon_programs.h"
#include "plat/bytes.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/spooler_service.h"
#include "plat/sti_service.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svbase.h"
#include "svclient.h"
#include "svdevapi.h"

namespace svmachine {

namespace {

constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\SvService";
constexpr auto kPoll = std::chrono::milliseconds(500);

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) { g_interrupted = true; }

bool installService() {
  plat::RegKey key;
  if (key.create(plat::HKEY_LOCAL_MACHINE, kServiceKey) != 0)
    return false;
  key.writeDword("Type", plat::svc::kTypeOwnProcess);
  key.writeDword("Start", plat::svc::kStartDemand);
  key.writeDword("ErrorControl", plat::svc::kErrorNormal);
  key.writeString("ImagePath", "svservice.exe", plat::reg::kExpandSz);
  // Every desktop program of the suite runs as the user at the console and starts the device
  // server when it is not running: interactive users may start it and look at it, as the suite's
  // installer lets them; changing or stopping it stays the administrators'.
  namespace a = plat::access;
  const plat::AccessList list{
      {plat::kTrusteeSystem, a::kServiceAllAccess},
      {plat::kTrusteeAdministrators, a::kServiceAllAccess},
      {plat::kTrusteeInteractive, a::kServiceStart | a::kServiceQueryStatus | a::kServiceQueryConfig |
                                      a::kServiceInterrogate | a::kServiceEnumerateDependents |
                                      a::kServiceUserDefinedControl | a::kReadControl}};
  plat::RegKey security;
  return security.create(plat::HKEY_LOCAL_MACHINE, std::string(kServiceKey) + "\\Security") == 0 &&
         security.writeString("Security", list.toText()) == 0;
}

// On Windows 9x the device server is the program "SVS.EXE" of the system folder, which the
// clients start and find by its window: the run puts the built program there and starts it as
// they do.
bool startServerProgram() {
  namespace fs = std::filesystem;
  const plat::Machine& machine = plat::Machine::current();
  const fs::path program = machine.systemDir() / "SVS.EXE";
  const fs::path built = machine.programDir() / "svs";
  std::error_code ec;
  if (fs::read_symlink(program, ec) != built) {
    fs::remove(program, ec);
    fs::create_symlink(built, program, ec);
    if (ec)
      return false;
  }
  return SvBaseStartService() == 1;
}

// Stops the server program and waits until its window has gone with it.
bool stopServerProgram() {
  SvBaseStopService();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (plat::FindWindow("SvsDeviceComp", nullptr))
    if (std::chrono::steady_clock::now() > end)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

uint32_t serviceState(plat::ScHandle service) {
  plat::ServiceStatus s{};
  return plat::QueryServiceStatus(service, &s) ? s.currentState : 0;
}

bool waitForState(plat::ScHandle service, uint32_t state, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (serviceState(service) != state)
    if (std::chrono::steady_clock::now() > end)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

// A service of the machine, installed where `installed`, started and waited for; the handle stays
// open while svmachine runs.
plat::ScHandle startInstalled(plat::ScHandle manager, bool installed, const char* name, const char* what) {
  const plat::ScHandle service = installed ? plat::OpenService(manager, name, plat::access::kServiceAllAccess) : 0;
  if (service && plat::StartService(service, 0, nullptr) &&
      waitForState(service, plat::svc::kRunning, std::chrono::seconds(30)))
    std::printf("svmachine: %s runs as the service %s\n", what, name);
  else
    std::fprintf(stderr, "svmachine: %s did not start (error %u)\n", what, plat::lastError());
  return service;
}

// A service started by startInstalled, stopped and closed; the run ends either way.
void stopStarted(plat::ScHandle service) {
  plat::ServiceStatus s{};
  if (service && plat::ControlService(service, plat::svc::kControlStop, &s))
    (void)waitForState(service, plat::svc::kStopped, std::chrono::seconds(30));
  plat::CloseServiceHandle(service);
}

// One device watched through a monitor object of the client library: whether it answers, and
// the conditions a person at the machine would want to hear of as they happen.
class Watch {
 public:
  explicit Watch(const RunDevice& d) : m_device(d) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { close(); }

  void poll() {
    if (!m_handle) {
      const uint32_t rc = SvsifOpenDevice(SVSIF_CLIENT_MON, m_device.port.c_str(), &m_handle);
      if (rc != 0) {
        m_handle = nullptr;
        setState("offline (" + std::to_string(rc) + ")");
        return;
      }
    }
    uint32_t type = 0;
    if (const uint32_t rc = read(SVAID_DEVICE_TYPE, &type); rc != 0) {
      close();
      setState("offline (" + std::to_string(rc) + ")");
      return;
    }
    setState("online");
    uint32_t flags = 0, feeder = 0, ink = 0, jam = 0, faxFile = 0;
    if (read(SVAID_DEVICE_ERROR_FLAGS, &flags) != 0 || read(SVAID_SHEET_FEEDER_STATUS, &feeder) != 0 ||
        read(SVAID_INK_CARTRIDGE_TYPE, &ink) != 0 || read(SVAID_PRINTER_JAM, &jam) != 0 ||
        read(SVAID_RCV_FILEID, &faxFile) != 0)
      return;  // the next look tells
    report(m_paperOut, feeder == 2 || (flags & PRINTER_PAPEROUT) != 0, "paper out", "paper in");
    report(m_coverOpen, (flags & PRINTER_COVEROPEN) != 0, "cover open", "cover closed");
    report(m_jam, jam == 2 || (flags & PRINTER_PAPERJAM) != 0, "paper jam", "jam cleared");
    const std::string inkState = (flags & PRINTER_NOCARTRIDGE)                             ? "no cartridge"
                                 : (flags & PRINTER_INKOUT)                                ? "ink out"
                                 : (flags & PRINTER_ONE_COLOUR_EMPTY) || (ink & 0xF0) != 0 ? "ink low"
                                                                                           : "ink ok";
    if (inkState != m_ink) {
      if (!m_ink.empty() || inkState != "ink ok")
        say(inkState);
      m_ink = inkState;
    }
    faxFile &= 0xFFFF;
    if (m_faxFile && faxFile != *m_faxFile && faxFile != 0)
      say("a fax arrived (device file " + std::to_string(faxFile) + ")");
    m_faxFile = faxFile;
  }

  void close() {
    if (m_handle)
      (void)SvsifCloseDevice(m_handle);  // the server drops the object with its client in any case
    m_handle = nullptr;
  }

 private:
  uint32_t read(uint16_t id, uint32_t* value) const {
    uint8_t b[4] = {};
    const uint32_t rc = SvsifGetDeviceData(m_handle, id, 1, sizeof b, b);
    *value = plat::loadLe32(b);
    return rc;
  }
  void say(const std::string& what) const {
    std::printf("svmachine: %s %s: %s\n", m_device.port.c_str(), m_device.model.c_str(), what.c_str());
    std::fflush(stdout);
  }
  void setState(const std::string& state) {
    if (state != m_state)
      say(state);
    m_state = state;
  }
  // A condition said when it changes, and at the first look only when it is not the ordinary one.
  void report(std::optional<bool>& last, bool now, const char* set, const char* cleared) {
    if (last ? *last != now : now)
      say(now ? set : cleared);
    last = now;
  }

  RunDevice m_device;
  SVSIF_HANDLE m_handle = nullptr;
  std::string m_state;
  std::optional<bool> m_paperOut, m_coverOpen, m_jam;
  std::string m_ink;
  std::optional<uint32_t> m_faxFile;
};

// The device server tells of a fax that arrives only while the fax services listen on the
// device's fax event mailslot (it probes it first); the run listens there through the client
// library's fax event object, one per model, with a window of its own for the records.
class FaxListener {
 public:
  static constexpr plat::UINT kMessage = 0x500;
  explicit FaxListener(const std::vector<RunDevice>& devices) {
    plat::WndClass wc;
    wc.className = "SvMachineFaxEvents";
    wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
      return plat::DefWindowProc(h, m, w, l);
    };
    (void)plat::RegisterClass(wc);  // a class left by an earlier listener serves as well
    m_window = plat::CreateWindowEx(0, wc.className.c_str(), "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    std::vector<std::string> models;
    for (const RunDevice& d : devices) {
      if (!m_window || std::find(models.begin(), models.end(), d.model) != models.end())
        continue;
      models.push_back(d.model);
      SVSIF_HANDLE h = nullptr;
      if (SvsifOpenDevice(SVSIF_CLIENT_FAX_EVENT, d.model.c_str(), &h) != 0)
        continue;
      if (SvsifRegisterEventMsg(h, static_cast<uint32_t>(m_window), kMessage) != 0) {
        (void)SvsifCloseDevice(h);
        continue;
      }
      m_handles.push_back(h);
    }
  }
  FaxListener(const FaxListener&) = delete;
  FaxListener& operator=(const FaxListener&) = delete;
  ~FaxListener() {
    for (SVSIF_HANDLE h : m_handles)
      (void)SvsifCloseDevice(h);  // closing ends the reader; nothing is left to do on failure
    if (m_window)
      plat::DestroyWindow(m_window);
  }
  // Takes the records posted so far: the watches see what they announce in the attributes.
  void drain() {
    plat::MSG msg;
    while (m_window && plat::PeekMessage(&msg, m_window, 0, 0, plat::kPmRemove)) {
    }
  }

 private:
  plat::HWND m_window = 0;
  std::vector<SVSIF_HANDLE> m_handles;
};

// The faxes the reception service stores: each new document of the database's received faxes is
// said with where it is, the faxes there at the start are not.
class ReceivedFaxes {
 public:
  ReceivedFaxes() { (void)look(false); }
  void poll() {
    if (++m_polls % 4 == 0)  // every two seconds
      (void)look(true);
  }

 private:
  bool look(bool say) {
    auto root = svfax::databaseRoot();
    auto folder =
        root ? svfax::faxFolder(*root, svfax::FaxFolder::ReceivedFaxes) : plat::Result<uint32_t>(plat::fail(2));
    auto docs = folder ? svfax::listChildren(*folder, svfax::ChildKind::Documents) : plat::fail(2);
    if (!docs)
      return false;
    for (uint32_t id : *docs) {
      if (!m_seen.insert(id).second || !say)
        continue;
      auto doc = svfax::readDocument(id);
      if (!doc)
        continue;
      plat::RegKey k;
      std::string rootName;
      if (k.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana") == 0)
        rootName = k.readString("FolderName").value_or("");
      std::printf(
          "svmachine: a fax of %u page(s) from %s arrived in the database: \"%s\", document %u in the received "
          "faxes (folder %u) of \"%s\"\n",
          doc->pageCount, doc->faxNumber.empty() ? "an unknown number" : doc->faxNumber.c_str(), doc->name.c_str(), id,
          *folder, rootName.c_str());
      std::fflush(stdout);
    }
    return true;
  }
  std::set<uint32_t> m_seen;
  unsigned m_polls = 0;
};

}  // namespace

std::vector<RunDevice> registerRunDevices() {
  std::vector<RunDevice> devices;
  for (const RegisteredDevice& d : registerDevices(plat::Machine::current()))
    devices.push_back({d.port, d.model});
  return devices;
}

int runServer(const std::vector<RunDevice>& devices, unsigned seconds) {
  const bool nt = plat::Machine::current().windowsVersion().isNT();
  if (nt && !installService()) {
    std::fprintf(stderr, "svmachine: the service SvService could not be installed\n");
    return 1;
  }
  const plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerAllAccess);
  const plat::ScHandle service =
      manager && nt ? plat::OpenService(manager, "SvService", plat::access::kServiceAllAccess) : 0;
  if (nt && !service)
    std::fprintf(stderr, "svmachine: no service SvService (manager %u, error %u)\n", manager, plat::lastError());
  if (!nt) {
    if (!startServerProgram()) {
      std::fprintf(stderr, "svmachine: the device server program SVS.EXE did not start\n");
      plat::CloseServiceHandle(manager);
      return 1;
    }
    std::printf("svmachine: the device server runs as the program SVS.EXE\n");
  } else if (!service || !plat::StartService(service, 0, nullptr) ||
             !waitForState(service, plat::svc::kRunning, std::chrono::seconds(30))) {
    std::fprintf(stderr, "svmachine: the device server did not start (error %u)\n", plat::lastError());
    plat::CloseServiceHandle(service);
    plat::CloseServiceHandle(manager);
    return 1;
  } else {
    std::printf("svmachine: the device server runs as the service SvService\n");
  }
  // The print spooler, so that documents print on after their applications have exited.
  // Windows 9x has no service control manager: neither runs as a service there.
  if (!nt)
    std::printf("svmachine: Windows 9x starts no print spooler or still-image service\n");
  const plat::ScHandle spooler =
      nt ? startInstalled(manager, plat::spool::installSpoolerService(), plat::spool::kServiceName, "the print spooler")
         : 0;
  // The still-image service, which starts the scan toolbar for a device's scan button.
  const plat::ScHandle stillImage = nt ? startInstalled(manager, plat::sti::installStillImageService(),
                                                        plat::sti::kServiceName, "the still-image service")
                                       : 0;
  std::fflush(stdout);

  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  int rc = 0;
  if (const uint32_t e = SvsifInitialize(); e != 0) {
    std::fprintf(stderr, "svmachine: the client library did not initialise (error %u)\n", e);
    rc = 1;
  } else {
    {
      // The fax reception service listens itself, from the console user's fax redirector; the
      // event mailslot has one reader.
      std::error_code ec;
      std::optional<FaxListener> faxes;
      if (!std::filesystem::exists(plat::Machine::current().programDir() / "libsvfaxrecv.so", ec))
        faxes.emplace(devices);
      // The console user logs on once the suite's services run, and off before they stop.
      LogonPrograms logon;
      std::vector<std::unique_ptr<Watch>> watches;
      for (const RunDevice& d : devices)
        watches.push_back(std::make_unique<Watch>(d));
      ReceivedFaxes received;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (!g_interrupted && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        for (auto& w : watches)
          w->poll();
        received.poll();
        if (faxes)
          faxes->drain();
        std::this_thread::sleep_for(kPoll);
      }
    }
    (void)SvsifShutdown();  // the library's objects are closed above; its end cannot fail the run
  }
  plat::ServiceStatus s{};
  // The still-image service's drivers reach the device server: it stops first.
  stopStarted(stillImage);
  stopStarted(spooler);
  std::printf("svmachine: stopping the device server\n");
  if (!nt ? !stopServerProgram()
          : !plat::ControlService(service, plat::svc::kControlStop, &s) ||
                !waitForState(service, plat::svc::kStopped, std::chrono::seconds(30))) {
    std::fprintf(stderr, "svmachine: the device server did not stop (error %u)\n", plat::lastError());
    rc = 1;
  }
  plat::CloseServiceHandle(service);
  plat::CloseServiceHandle(manager);
  return rc;
}

}  // namespace svmachine
