// The device server under load on several machines at once. Each machine runs `svmachine run`
// again and again, so that the service SvService is stopped and started while jobs run; beside
// it, client processes open every object kind and die in the middle of requests (some end
// themselves with a request unanswered, the others are killed), device-link clients are killed
// in the middle of device calls, and the device is unplugged and plugged in again (the machine's
// kernel host restarted without it and with it). The machines' clocks run at different speeds,
// so that the service's time-outs fall short of the work they bound, as on a loaded host. The
// service must live through all of it: every run ends (on the machine at real speed, cleanly),
// the service's log records no fatal signal, and no sanitizer reports anything.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/sync.h"
#include "svcommands.h"
#include "svdevapi.h"
#include "svlink.h"
#include "svobjects.h"
#include "svtest/child_process.h"
#include "svtest/machine.h"
#include "svtest/machine_fixture.h"
#include "svtest/raw_client.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using svtest::RawClient;

constexpr int kMachines = 3;
constexpr const char* kTimeScales[kMachines] = {"1", "20", "60"};
constexpr int kRunsPerMachine = 4;
constexpr const char* kRunSeconds = "8";
constexpr size_t kClientsAtOnce = 8;
constexpr const char* kPorts[] = {"LPT1", "USB1"};
// What runs beside the service, chosen at random: mostly clients of the request protocol.
constexpr const char* kLoads[] = {"stress_client", "stress_client", "stress_client", "stress_client",
                                  "stress_client", "stress_peer",   "stress_link",   "stress_link"};
// `svmachine device` changes of the device's condition, each with the one that undoes it.
constexpr const char* kDeviceChanges[][2] = {{"paper", "out"}, {"paper", "in"}, {"cover", "open"}, {"cover", "closed"},
                                             {"jam", "on"},    {"jam", "off"},  {"ink", "low"},    {"ink", "full"}};
constexpr uint16_t kObjectKinds[] = {SVS_OBJ_PRINT, SVS_OBJ_SCAN,    SVS_OBJ_FAX_TX, SVS_OBJ_FAX_RX,
                                     SVS_OBJ_MNGMT, SVS_OBJ_MONITOR, SVS_OBJ_FAX_LOG};

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> handleBody(uint32_t handle) {
  std::vector<uint8_t> b;
  plat::ByteWriter(b).le32(handle);
  return b;
}

std::vector<uint8_t> attrBody(uint32_t handle, uint16_t id, uint32_t value) {
  std::vector<uint8_t> list;
  plat::ByteWriter lw(list);
  uint8_t v[4];
  plat::storeLe32(v, 0, value);
  svs::SvsAttrRecord{0, 4, id}.append(lw, v);
  std::vector<uint8_t> b;
  plat::ByteWriter(b).le32(handle).le16(1).le16(0).le16(uint16_t(list.size())).bytes(list);
  return b;
}

// One request of a random kind on an open object, as the client library sends them.
std::vector<uint8_t> randomRequest(std::mt19937& rnd, uint32_t handle) {
  switch (rnd() % 7) {
    case 0: {
      std::vector<uint8_t> body = handleBody(handle);
      const uint16_t length = uint16_t(rnd() % 4000);
      plat::ByteWriter(body).le16(length).le32(rnd() % 5).zeros(length);
      return RawClient::request(svs::SVREQ_WRITE_DATA, body);
    }
    case 1: {
      std::vector<uint8_t> body = handleBody(handle);
      plat::ByteWriter(body).le16(uint16_t(1 + rnd() % 8192));
      return RawClient::request(svs::SVREQ_READ_DATA, body);
    }
    case 2:
      return RawClient::request(svs::SVREQ_WRITE_ATTRIBUTE, attrBody(handle, SVAID_JOB_START, 1));
    case 3:
      return RawClient::request(svs::SVREQ_WRITE_ATTRIBUTE, attrBody(handle, SVAID_JOB_END, 1));
    case 4:
      return RawClient::request(svs::SVREQ_READ_ATTRIBUTE, attrBody(handle, 1045, 0));
    case 5:
      return RawClient::request(svs::SVREQ_ABORT_DATA, handleBody(handle));
    default:
      return RawClient::request(svs::SVREQ_QUERY_STATUS, handleBody(handle));
  }
}

// A client of the device server: opens every object kind on a port, sends requests at random,
// and at a random point ends with a request on its way and its objects open (unless it is
// killed before).
SV_CHILD(stress_client) {
  std::mt19937 rnd(static_cast<uint32_t>(std::stoul(args.at(0))));
  RawClient client;
  if (!client.connect(std::chrono::milliseconds(3000)))
    return 0;  // the service is between two runs
  const char* port = kPorts[rnd() % 2];
  std::vector<uint32_t> handles;
  std::vector<uint16_t> kinds(std::begin(kObjectKinds), std::end(kObjectKinds));
  std::shuffle(kinds.begin(), kinds.end(), rnd);
  for (uint16_t kind : kinds) {
    std::vector<uint8_t> body;
    plat::ByteWriter(body).le16(kind).text(port);
    auto reply = client.call(RawClient::request(svs::SVREQ_OPEN_OBJECT, body), std::chrono::milliseconds(10000));
    if (!reply)
      return 0;
    if (RawClient::status(*reply) == 0 && reply->size() >= svs::kOpenReplyLength)
      handles.push_back(plat::loadLe32(reply->data() + 16));
  }
  if (handles.empty())
    return 0;
  const int steps = int(rnd() % 200);
  for (int i = 0; i < steps; ++i) {
    auto request = randomRequest(rnd, handles[rnd() % handles.size()]);
    if (!client.call(request, std::chrono::milliseconds(10000)))
      return 0;
  }
  if (rnd() % 8 == 0) {
    for (;;)
      plat::Clock::instance().sleep(1000);  // idle with its objects open until it is killed
  }
  auto last = randomRequest(rnd, handles[rnd() % handles.size()]);
  (void)client.send(last);
  std::_Exit(0);  // mid-request, every object still open
}

// A slow or idle peer of the device server: connects and opens nothing (or one object), then
// sends requests without ever waiting for their replies, or nothing at all, until it is killed.
SV_CHILD(stress_peer) {
  std::mt19937 rnd(static_cast<uint32_t>(std::stoul(args.at(0))));
  RawClient client;
  if (!client.connect(std::chrono::milliseconds(3000)))
    return 0;
  uint32_t handle = 0;
  if (rnd() % 2) {
    std::vector<uint8_t> body;
    plat::ByteWriter(body).le16(kObjectKinds[rnd() % std::size(kObjectKinds)]).text(kPorts[rnd() % 2]);
    auto reply = client.call(RawClient::request(svs::SVREQ_OPEN_OBJECT, body), std::chrono::milliseconds(10000));
    if (reply && RawClient::status(*reply) == 0 && reply->size() >= svs::kOpenReplyLength)
      handle = plat::loadLe32(reply->data() + 16);
  }
  const bool flood = rnd() % 2;
  for (;;) {
    if (flood) {
      auto request = randomRequest(rnd, handle);
      (void)client.send(request);  // the replies are never read
    }
    plat::Clock::instance().sleep(flood ? 20 + rnd() % 200 : 1000);
  }
}

// A device-link client: opens the device on a port and asks it things over and over until the
// process kills itself in the middle of a call.
SV_CHILD(stress_link) {
  std::mt19937 rnd(static_cast<uint32_t>(std::stoul(args.at(0))));
  const char* port = rnd() % 2 ? "LPT1" : "USB001";
  std::thread([port] {
    (void)NexaInitialize();
    for (;;) {
      char model[128] = "SV-5100";
      uint16_t type = 0;
      int32_t created = 0;
      NexaHandle* device = nullptr;
      if (NexaOpen(port, &type, model, &device, &created) != 0)
        continue;
      // The device's events come to this process too while it waits for them.
      plat::Handle event = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
      uint8_t record[8] = {};
      const bool registered = NexaRegisterEvent(device, plat::makeRaw(event), sizeof record, record, 0) == 0;
      uint16_t id = 0;
      (void)NexaGetActivityId(device, &id);
      NexaInterfaceRecord info{};
      (void)NexaInterfaceInfo(device, &info);
      if (registered)
        (void)NexaUnregisterEvent(device);
      (void)NexaClose(device);
    }
  }).detach();
  plat::Clock::instance().sleep(50 + rnd() % 700);
  raise(SIGKILL);
  return 1;
}

// Runs svmachine with the arguments after the first, its output into the file named first.
SV_CHILD(stress_svmachine) {
  const int fd = open(args.at(0).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0 || dup2(fd, 1) != 1 || dup2(fd, 2) != 2)
    return 126;
  setenv("SORVANA_USER", "Administrator", 1);
  std::string program = std::string(SORVANA_BIN_DIR) + "/svmachine";
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::vector<char*> argv{program.data()};
  for (auto& a : rest)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  return 127;
}

// The kernel hosts that serve the machine at `root`.
std::vector<pid_t> kernelHosts(const fs::path& root) {
  std::vector<pid_t> found;
  const std::string wanted = "SORVANA_MACHINE=" + root.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code e;
    if (fs::read_symlink(entry.path() / "exe", e).filename() != "svkernel")
      continue;
    std::istringstream environment(readText(entry.path() / "environ"));
    for (std::string variable; std::getline(environment, variable, '\0');)
      if (variable == wanted)
        found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

// Unplugs every device (the kernel host starts again without them) or plugs them in again.
void setPlugged(const fs::path& root, const std::string& hardware, bool plugged) {
  std::ofstream(root / "hardware.ini", std::ios::trunc) << (plugged ? hardware : std::string("[LPT1]\n"));
  for (pid_t pid : kernelHosts(root))
    ::kill(pid, SIGKILL);
}

// One machine: its runs of the service with the load beside them. 0 when every run started and
// stopped cleanly; the reasons otherwise on standard error.
SV_CHILD(stress_machine) {
  const uint32_t seed = static_cast<uint32_t>(std::stoul(args.at(0)));
  const double scale = plat::Clock::instance().scale();
  const bool realTime = scale == 1.0;
  svtest::TemporaryMachine machine("stress");
  const fs::path root = machine.root();
  // The sanitizers' reports of every program of the machine go into its run/ folder (the
  // services' standard streams go nowhere). What is hunted here is faults and races; memory a
  // program keeps to its end on purpose is not reported.
  for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* before = std::getenv(variable);
    std::string options = before ? std::string(before) + ":" : std::string();
    options += "log_path=" + (root / "run" / "sanitizer").string();
    if (std::string(variable) == "ASAN_OPTIONS")
      options += ":detect_leaks=0";
    setenv(variable, options.c_str(), 1);
  }
  const std::string output = (root / "svmachine.out").string();
  std::mt19937 rnd(seed);
  int failures = 0;
  std::string hardware;
  std::vector<svtest::ChildProcess> clients;
  std::vector<svtest::ChildProcess> panel;
  const std::string panelOutput = (root / "device.out").string();
  uint32_t next = seed * 1000;
  for (int run = 0; run < kRunsPerMachine; ++run) {
    const size_t stoppedBefore = readText(output).size();
    auto server = svtest::ChildProcess::start("stress_svmachine", {output, "run", "--for", kRunSeconds});
    bool unplugged = false;
    bool stopping = false;
    while (server.running()) {
      // As the stop begins, every client dies at once: their connections drop while the
      // service ends its objects and its device connections.
      if (!stopping && readText(output).find("stopping the device server", stoppedBefore) != std::string::npos) {
        stopping = true;
        for (auto& c : clients)
          c.kill();
      }
      if (hardware.empty() && fs::exists(root / "hardware.ini"))
        hardware = readText(root / "hardware.ini");
      std::erase_if(clients, [](svtest::ChildProcess& c) { return !c.running(); });
      std::erase_if(panel, [](svtest::ChildProcess& c) { return !c.running(); });
      // Once the stop has begun the load ends: what starts after it is no longer the run's.
      if (stopping) {
        plat::Clock::instance().sleep(static_cast<uint32_t>(100 * scale));
        continue;
      }
      while (clients.size() < kClientsAtOnce)
        clients.push_back(svtest::ChildProcess::start(kLoads[rnd() % std::size(kLoads)], {std::to_string(next++)}));
      switch (rnd() % 30) {
        case 0:
          clients[rnd() % clients.size()].kill();  // a client dies in whatever it was doing
          break;
        case 2:
        case 3: {
          // The device's panel and mechanics change while it works: its events reach the service.
          const auto& change = kDeviceChanges[rnd() % std::size(kDeviceChanges)];
          panel.push_back(svtest::ChildProcess::start(
              "stress_svmachine", {panelOutput, "device", change[0], kPorts[rnd() % 2], change[1]}));
          break;
        }
        case 1:
          if (!hardware.empty()) {
            unplugged = !unplugged;
            setPlugged(root, hardware, !unplugged);
          }
          break;
        default:
          break;
      }
      plat::Clock::instance().sleep(static_cast<uint32_t>(100 * scale));  // a tenth of a second of real time
    }
    if (unplugged)
      setPlugged(root, hardware, true);
    // On a machine whose clock runs fast a start or a stop may run out of its time (and the
    // run end with 1); the run must still end, and the service must not crash.
    const auto code = server.wait(120000);
    if (code != 0)
      std::fprintf(stderr, "machine %u run %d: svmachine ended with %d\n", seed, run, code.value_or(-1));
    if (!code || (code != 0 && realTime))
      ++failures;
  }
  for (auto& c : clients)
    c.kill();
  const std::string log = readText(root / "run" / "svservice.log");
  if (!log.empty()) {
    std::fprintf(stderr, "machine %u: the service's log:\n%s\n", seed, log.c_str());
    ++failures;
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "run", ec)) {
    if (entry.path().filename().string().rfind("sanitizer.", 0) == 0) {
      std::fprintf(stderr, "machine %u: %s\n%s\n", seed, entry.path().c_str(), readText(entry.path()).c_str());
      ++failures;
    }
  }
  if (failures)
    std::fprintf(stderr, "machine %u: svmachine's output:\n%s\n", seed, readText(output).c_str());
  return failures == 0 ? 0 : 1;
}

class ServerStress : public svtest::MachineFixture {};

TEST_F(ServerStress, TheServiceLivesThroughDyingClientsRestartsAndUnplugs) {
  // Each machine's programs take the clock speed of its child.
  std::vector<svtest::ChildProcess> machines;
  for (int i = 0; i < kMachines; ++i) {
    setenv("SORVANA_TIME_SCALE", kTimeScales[i], 1);
    machines.push_back(svtest::ChildProcess::start("stress_machine", {std::to_string(i + 1)}));
  }
  unsetenv("SORVANA_TIME_SCALE");
  for (int i = 0; i < kMachines; ++i)
    EXPECT_EQ(machines[i].wait(280000), 0) << "machine " << i + 1;
}

}  // namespace
