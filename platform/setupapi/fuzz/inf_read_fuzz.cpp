// Feeds arbitrary bytes to the INF reader and substitutes every field of what it accepts.
#include <cstdint>
#include <optional>
#include <string>

#include "plat/inf.h"
#include "svtest/fuzz_seeds.h"

namespace {

// Feeds bytes to the INF reader and traps when a substituted key or field is longer than the
// reader's limit. The seeds, offered once at start-up, give the fuzzer well-formed and odd INF
// text to vary. Each input is then parsed on its own, and what is accepted is walked line by line.
svtest::fuzz::Seeds seeds() {
  using svtest::fuzz::seedOf;
  svtest::fuzz::Seeds out;
  out.push_back(
      {"printer", seedOf("[Version]\r\nSignature=\"$Windows NT$\"\r\nProvider=%Maker%\r\nClass=Printer\r\n"
                         "[Manufacturer]\r\n%Maker%=Maker\r\n[Maker]\r\n\"Model One\" = ONE.PPD, LPTENUM\\M1\r\n"
                         "[ONE.PPD]\r\nCopyFiles=@svtestgfx.dll, Files\r\nDataSection=Data\r\n"
                         "[Data]\r\nDriverFile=svtestgfx.dll\r\nLanguageMonitor=%Mon%,svmon.dll\r\n"
                         "[DestinationDirs]\r\nDefaultDestDir=66000\r\nFiles=11, sub\r\n"
                         "[Files]\r\nsvtestgfx.dll,,,0x20 ; the driver\r\n"
                         "[Strings]\r\nMaker=\"Tarvex\"\r\nMon=\"Tarvex Monitor, v1\"\r\n")});
  // In this seed "%%10%%" becomes "%10%" and must stay so, as substituted text is not read again.
  out.push_back({"syntax", seedOf("[A]\nkey = \"quoted \"\"q\"\" ; not a comment\", two , \\\n  three\n"
                                  "x=%%10%%, %10%\\inf, %unknown%, %\n[ A ]\n\"k\"=\"v\"\n[bad\n")});
  // The leading 0xFF 0xFE is the little-endian UTF-16 mark, which sends this seed through the
  // wide-text reading.
  out.push_back({"utf16", {0xFF, 0xFE, '[', 0, 'S', 0, ']', 0, '\n', 0, 'a', 0, '=', 0, 'b', 0}});
  out.push_back({"before", seedOf("key=value\n[S]\n")});
  return out;
}

// Only id 10 has a folder, so "%11%" without a [Strings] entry exercises the branch that keeps
// unknown keys as written.
std::optional<std::string> directory(std::string_view key) {
  if (key == "10")
    return std::string("C:\\WINDOWS");
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t errorLine = 0;
  plat::Result<plat::inf::InfFile> inf = plat::inf::InfFile::read(std::span<const uint8_t>(data, size), &errorLine);
  // A refused input is a normal outcome, not a finding.
  if (!inf)
    return 0;
  for (const plat::inf::Section& section : inf->sections())
    for (const plat::inf::Line& line : section.lines) {
      // A short "%key%" can expand to a long string, so the limit is tested after substitution;
      // exactly kMaxField characters still pass.
      if (inf->substitute(line.key, directory).size() > plat::inf::kMaxField)
        __builtin_trap();
      for (const std::string& field : line.fields)
        if (inf->substitute(field, directory).size() > plat::inf::kMaxField)
          __builtin_trap();
    }
  return 0;
}
