// Fax document packets per second from several sender processes to one server object, beside
// the raw rate of 756-byte mailslot messages from as many writer processes to one reader. Both
// sides carry the same messages (a message id and one packet naming the same page-job file)
// from the same number of forked processes and count what the reader took in.
//
// The fax side does what the system's senders and the redirector do: a client object per packet
// (FxDsEstablish looks for the redirector in the machine's process list and pauses 1 ms before it
// takes its creation tick, which bounds each sender), the server object's FxIsDataToBeRead and
// FxDsRead with its check of the writer. The raw side writes through one handle per process and
// reads without any check.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "fax_packet.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/security.h"
#include "svfaxmsg.h"
#include "svtest/machine.h"

namespace {

using namespace svfaxmsg;

constexpr char kSlot[] = "\\\\.\\mailslot\\" FXDS_ROUTE_MAILSLOT;

// The senders are forked, not started: the account the server sees for them is the one their
// process was started with, the machine's console user. The server runs under it too, so that
// the fax server's sender check takes them as its own.
svtest::TemporaryMachine& benchMachine() {
  static svtest::TemporaryMachine machine("bench_fax");
  static const bool asConsoleUser = plat::setCurrentAccount(plat::Machine::current().consoleUser());
  (void)asConsoleUser;
  return machine;
}

// A process of the machine named as the redirector program, for the senders to find.
class StandInRedirector {
 public:
  StandInRedirector() {
    if (plat::registerProgramDouble("svfaxroute.EXE", {"/bin/sleep", "3600"}))
      (void)plat::CreateProcess(nullptr, "svfaxroute.EXE", 0, nullptr, &m_info);  // no stand-in: packets lost
  }
  ~StandInRedirector() {
    if (m_info.process)
      (void)plat::TerminateProcess(m_info.process, 0);  // gone with the machine anyway
  }

 private:
  plat::ProcessInformation m_info;
};

std::vector<uint8_t> packetBytes() {
  const std::filesystem::path file = plat::Machine::current().dataDir() / "SVF0001.PGJ";
  if (!std::filesystem::exists(file))
    std::ofstream(file) << "II*";
  FaxDocumentPacket p;
  p.dwActionVerb = IMAGENAME_AVAILABLE;
  p.dwSubFunction = 1;
  p.dwResolution = 1;
  p.dwImageWidth = 1728;
  p.dwImageLines = 2200;
  p.szImageFileName = file.string();
  p.docName = "Untitled";
  p.docOrigin = "LOCAL";
  p.szDeviceCode = "DEV0001";
  return encodePacket(p);
}

// Forks `senders` processes that each run `send` `count` times and then stay until the reader
// is done: the reader checks each message's writer while it reads it, and a writer that has
// already ended can no longer be vouched for.
struct Senders {
  std::vector<pid_t> pids;
  int stay = -1;  // closed by allEnded, which lets the senders end
};

template <class Send>
Senders startSenders(int senders, int count, Send send) {
  Senders out;
  int fds[2];
  if (::pipe(fds) != 0)
    return out;
  out.stay = fds[1];
  for (int s = 0; s < senders; ++s) {
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[1]);
      int failed = 0;
      for (int n = 0; n < count; ++n)
        failed += send() ? 0 : 1;
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      _exit(failed ? 1 : 0);
    }
    out.pids.push_back(pid);
  }
  ::close(fds[0]);
  return out;
}

bool allEnded(Senders& senders) {
  if (senders.stay >= 0)
    ::close(senders.stay);
  senders.stay = -1;
  bool ok = !senders.pids.empty();
  for (pid_t pid : senders.pids) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

void BM_FaxPacketsToOneServerObject(benchmark::State& state) {
  benchMachine();
  const int senders = static_cast<int>(state.range(0));
  constexpr int kPerSender = 200;
  const std::vector<uint8_t> packet = packetBytes();
  const StandInRedirector redirector;
  IPC_OBJ* server = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
  int64_t taken = 0;
  for (auto _ : state) {
    auto pids = startSenders(senders, kPerSender, [&] {
      IPC_OBJ* client = FxDsEstablish(FXDS_ONEWAY | FXDS_CLIENT, FXDS_ROUTE_MAILSLOT);
      const bool ok = client && FxDsWrite(client, static_cast<uint32_t>(packet.size()), packet.data()) == 1;
      FxDsShut(client);
      return ok;
    });
    int got = 0;
    plat::Deadline bound(120000);
    while (got < senders * kPerSender && !bound.expired()) {
      if (FxIsDataToBeRead(server) > 0 && FxDsRead(server) == 1 && server->lpData &&
          server->dwDataSize == packet.size())
        ++got;
    }
    if (!allEnded(pids) || got != senders * kPerSender) {
      state.SkipWithError("packets lost");
      break;
    }
    taken += got;
  }
  FxDsShut(server);
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(taken), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FaxPacketsToOneServerObject)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawMailslotMessages(benchmark::State& state) {
  benchMachine();
  const int senders = static_cast<int>(state.range(0));
  constexpr int kPerSender = 200;
  std::vector<uint8_t> message(4);
  plat::storeLe32(message, 0, 1);
  const std::vector<uint8_t> packet = packetBytes();
  message.insert(message.end(), packet.begin(), packet.end());
  plat::Handle reader = plat::createMailslot(kSlot, 0, 0, plat::MailslotAccess::Everyone);
  std::vector<uint8_t> buffer(4096);
  int64_t taken = 0;
  for (auto _ : state) {
    auto pids = startSenders(senders, 1, [&] {
      plat::Handle writer = plat::openMailslot(kSlot);
      for (int n = 0; n < kPerSender; ++n)
        if (!writer || !plat::writeMailslot(writer, message))
          return false;
      return true;
    });
    int got = 0;
    plat::Deadline bound(120000);
    while (got < senders * kPerSender && !bound.expired()) {
      uint32_t n = 0;
      if (plat::readMailslot(reader, buffer, &n) && n == message.size())
        ++got;
    }
    if (!allEnded(pids) || got != senders * kPerSender) {
      state.SkipWithError("messages lost");
      break;
    }
    taken += got;
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(taken), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawMailslotMessages)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
