#include "server_run.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <thread>

#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "svobjects.h"
#include "svs_raw_client.h"

namespace svmachine {

namespace {

constexpr char kVersionKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0";
constexpr char kDevicesKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\";
constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\SvService";
constexpr uint16_t kDeviceTypeParam = 1045;
constexpr auto kPoll = std::chrono::milliseconds(500);

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) { g_interrupted = true; }

// The state a monitor object's answer shows.
std::string stateOf(uint16_t status) {
  switch (status) {
    case 0:
      return "online";
    case 2:
    case 27:
      return "offline";
    case 30:
      return "paper out";
    case 32:
      return "paper jam";
    case 29:
      return "door open";
    default:
      return "error " + std::to_string(status);
  }
}

bool installService() {
  plat::RegKey key;
  if (key.create(plat::HKEY_LOCAL_MACHINE, kServiceKey) != 0)
    return false;
  key.writeDword("Type", plat::svc::kTypeOwnProcess);
  key.writeDword("Start", plat::svc::kStartDemand);
  key.writeDword("ErrorControl", plat::svc::kErrorNormal);
  key.writeString("ImagePath", "svservice.exe", plat::reg::kExpandSz);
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

// One device watched through a monitor object of the running service.
class Watch {
 public:
  explicit Watch(const RunDevice& d) : m_device(d) {}
  void poll(svstest::RawClient& client) {
    uint16_t status = 0;
    if (m_handle == 0) {
      std::vector<uint8_t> body;
      plat::ByteWriter(body).le16(SVS_OBJ_MONITOR).text(m_device.port);
      auto reply = client.call(svstest::RawClient::request(svs::SVREQ_OPEN_OBJECT, body));
      status = reply ? svstest::RawClient::status(*reply) : 2;
      if (status == 0)
        m_handle = plat::loadLe32(reply->data() + 16);
    } else {
      std::vector<uint8_t> list;
      plat::ByteWriter lw(list);
      svs::SvsAttrRecord{0, 2, kDeviceTypeParam}.append(lw);
      std::vector<uint8_t> body;
      plat::ByteWriter(body).le32(m_handle).le16(1).le16(0).le16(uint16_t(list.size())).bytes(list);
      auto reply = client.call(svstest::RawClient::request(svs::SVREQ_READ_ATTRIBUTE, body));
      status = reply ? svstest::RawClient::status(*reply) : 2;
    }
    const std::string state = stateOf(status);
    if (state != m_state) {
      std::printf("svmachine: %s %s: %s\n", m_device.port.c_str(), m_device.model.c_str(), state.c_str());
      std::fflush(stdout);
      m_state = state;
    }
  }
  void close(svstest::RawClient& client) {
    if (m_handle) {
      std::vector<uint8_t> body;
      plat::ByteWriter(body).le32(m_handle);
      client.call(svstest::RawClient::request(svs::SVREQ_CLOSE_OBJECT, body));
    }
    m_handle = 0;
  }

 private:
  RunDevice m_device;
  uint32_t m_handle = 0;
  std::string m_state;
};

}  // namespace

std::vector<RunDevice> registerRunDevices() {
  const std::string ini = plat::Machine::current().hardwareIni().string();
  std::vector<RunDevice> devices;
  std::string keys;
  for (const char* port : {"LPT1", "LPT2", "LPT3", "USB1", "USB2"}) {
    char model[64] = {};
    plat::GetPrivateProfileString(port, "Model", "", model, sizeof model, ini.c_str());
    if (!model[0])
      continue;
    devices.push_back({port, model});
    std::string key = "T";
    key += std::to_string(devices.size());
    if (!keys.empty())
      keys += ',';
    keys += key;
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey + key) == 0)
      continue;
    if (k.create(plat::HKEY_LOCAL_MACHINE, kDevicesKey + key) == 0) {
      k.writeString("MDL", model);
      k.writeString("Port", port);
      k.writeString("Vertion", "4.0");
    }
  }
  plat::RegKey version;
  if (version.create(plat::HKEY_LOCAL_MACHINE, kVersionKey) == 0 && !version.readString("TargetDevices"))
    version.writeString("TargetDevices", keys);
  return devices;
}

int runServer(const std::vector<RunDevice>& devices, unsigned seconds) {
  if (!installService()) {
    std::fprintf(stderr, "svmachine: the service SvService could not be installed\n");
    return 1;
  }
  const plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerAllAccess);
  const plat::ScHandle service = manager ? plat::OpenService(manager, "SvService", plat::access::kServiceAllAccess) : 0;
  if (!service)
    std::fprintf(stderr, "svmachine: no service SvService (manager %u, error %u)\n", manager, plat::lastError());
  if (!service || !plat::StartService(service, 0, nullptr) ||
      !waitForState(service, plat::svc::kRunning, std::chrono::seconds(30))) {
    std::fprintf(stderr, "svmachine: the device server did not start (error %u)\n", plat::lastError());
    plat::CloseServiceHandle(service);
    plat::CloseServiceHandle(manager);
    return 1;
  }
  std::printf("svmachine: the device server runs as the service SvService\n");
  std::fflush(stdout);

  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  int rc = 0;
  {
    svstest::RawClient client;
    if (!client.connect()) {
      std::fprintf(stderr, "svmachine: no connection to the device server\n");
      rc = 1;
    }
    std::vector<Watch> watches(devices.begin(), devices.end());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (rc == 0 && !g_interrupted && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
      for (Watch& w : watches)
        w.poll(client);
      std::this_thread::sleep_for(kPoll);
    }
    for (Watch& w : watches)
      w.close(client);
  }
  std::printf("svmachine: stopping the device server\n");
  plat::ServiceStatus s{};
  if (!plat::ControlService(service, plat::svc::kControlStop, &s) ||
      !waitForState(service, plat::svc::kStopped, std::chrono::seconds(30))) {
    std::fprintf(stderr, "svmachine: the device server did not stop (error %u)\n", plat::lastError());
    rc = 1;
  }
  plat::CloseServiceHandle(service);
  plat::CloseServiceHandle(manager);
  return rc;
}

}  // namespace svmachine
