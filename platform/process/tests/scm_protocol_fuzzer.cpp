// The manager's message decoding on arbitrary bytes: no crash, and what decodes encodes back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scm_protocol.h"
#include "svtest/fuzz_seeds.h"

namespace {

svtest::fuzz::Seed message(const plat::scm::Fields& fields) { return svtest::fuzz::seedOf(plat::scm::encode(fields)); }

// A message of every kind the manager, its clients and the dispatchers exchange, and one as long
// as the bounded run's inputs.
svtest::fuzz::Seeds seeds() {
  using plat::scm::number;
  plat::ServiceStatus running{0x10, 4, 1, 0, 0, 0, 0}, stopping{0x10, 3, 0, 1066, 7, 2, 3000};
  plat::scm::Fields status = plat::scm::statusFields(running);
  status.insert(status.begin(), "0");
  plat::scm::Fields report = plat::scm::statusFields(stopping);
  report.insert(report.begin(), {"status", "SvPorts"});
  plat::scm::Fields longest = {"start", "SvPorts"};
  while (plat::scm::encode(longest).size() + 4 + 24 <= 512)
    longest.push_back("--argument-" + number(longest.size()) + "-abcdefgh");
  return {
      {"open-manager", message({"open-manager", number(0xF003F)})},
      {"create", message({"create", "SvPorts", "Sorvana Ports", number(0x10), number(2), number(1),
                          "C:\\Program Files\\Sorvana\\svports.exe", "LocalSystem"})},
      {"control", message({"control", "SvPorts", number(1)})},
      {"status-answer", message(status)},
      {"error-answer", message({number(1060)})},
      {"dispatcher-run", message({"run", "SvPorts", "-debug", ""})},
      {"dispatcher-ctl", message({"ctl", number(4294967295u), "SvPorts", number(4)})},
      {"done", message({"done", number(12), number(0)})},
      {"status-report", message(report)},
      {"longest", message(longest)},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto fields = plat::scm::decode(bytes);
  if (!fields)
    return 0;
  if (plat::scm::encode(*fields) != bytes)
    __builtin_trap();
  for (const auto& f : *fields)
    (void)plat::scm::toNumber(f);
  (void)plat::scm::statusFrom(*fields, 1);
  return 0;
}
