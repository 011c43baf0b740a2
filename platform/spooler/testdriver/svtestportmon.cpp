// A port monitor for tests across processes: each document printed on any of its ports goes to
// the file "printed\<job id>.prn" in the machine's data folder, written when the document ends.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/spooler.h"

namespace {

using namespace plat;

struct Port {
  uint32_t jobId = 0;
  std::vector<uint8_t> data;
};

int32_t openPort(MonitorText, MonitorPort* port) {
  *port = new Port;
  return 1;
}

int32_t startDocPort(MonitorPort port, MonitorText, uint32_t jobId, uint32_t, const DocInfo1*) {
  static_cast<Port*>(port)->jobId = jobId;
  static_cast<Port*>(port)->data.clear();
  return 1;
}

int32_t writePort(MonitorPort port, const uint8_t* data, uint32_t size, uint32_t* written) {
  auto& p = *static_cast<Port*>(port);
  p.data.insert(p.data.end(), data, data + size);
  *written = size;
  return 1;
}

int32_t endDocPort(MonitorPort port) {
  const auto& p = *static_cast<Port*>(port);
  const std::filesystem::path folder = Machine::current().dataDir() / "printed";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Written beside and moved, so that a reader never sees half a document.
  const std::filesystem::path file = folder / (std::to_string(p.jobId) + ".prn");
  {
    std::ofstream out(file.string() + ".part", std::ios::binary);
    out.write(reinterpret_cast<const char*>(p.data.data()), std::streamsize(p.data.size()));
  }
  std::filesystem::rename(file.string() + ".part", file, ec);
  return ec ? 0 : 1;
}

int32_t closePort(MonitorPort port) {
  delete static_cast<Port*>(port);
  return 1;
}

}  // namespace

extern "C" int32_t InitializeMonitorEx(MonitorText, MonitorTable* table) {
  *table = spool::portMonitorTable(openPort, startDocPort, writePort, endDocPort, closePort);
  return 1;
}
