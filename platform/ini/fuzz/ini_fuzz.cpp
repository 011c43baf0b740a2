// Feeds arbitrary bytes to the INI reader and writer as the contents of a file.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/ini.h"
#include "plat/machine.h"
#include "svtest/fuzz_seeds.h"

namespace {

const std::string& machineRoot() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/sorvana-inifuzz-XXXXXX";
    std::string made = mkdtemp(tmpl) ? tmpl : "/tmp/sorvana-inifuzz";
    plat::Machine::setCurrent(made);
    plat::Machine::current().ensureLayout();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(plat::Machine::current().root(), ec);
    });
    return made;
  }();
  return root;
}

using Writes = std::vector<std::array<std::string, 3>>;  // section, key, value

// A file as the writer leaves it after the writes, behind a first line whose eight bytes name
// the section (the first four) and the key (the last four) that the input looks up.
svtest::fuzz::Seed input(const std::string& names, const std::string& before, const Writes& writes) {
  machineRoot();
  const auto path = plat::Machine::current().windowsDir() / "seed.ini";
  std::filesystem::remove(path);
  for (const auto& [section, key, value] : writes)
    plat::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), "seed.ini");
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  return svtest::fuzz::seedOf(names + "\r\n" + before + written);
}

svtest::fuzz::Seeds seeds() {
  // The longest input of the bounded run: a section of many entries, the one looked up last.
  Writes many;
  for (int i = 0; input("FillKEY1", "", many).size() + 40 <= 512; ++i)
    many.push_back({"Fill", "Entry" + std::to_string(i), "some longer value"});
  many.push_back({"Fill", "KEY1", "last"});
  return {
      {"entries", input("SECTKEY1", "", {{"SECT", "KEY1", "hello"}, {"SECT", "other", "2"}, {"Next", "a", "b"}})},
      {"case-and-comments",
       input("sectkey1", "; settings\r\n\r\n", {{"Sect", "Key1", "  \"quoted value\"  "}, {"Sect", "Count", "42"}})},
      {"number", input("Numbkey1", "", {{"NUMB", "KEY1", "-17"}, {"numb", "x", "0x10"}})},
      {"other-section", input("NoneNone", "", {{"Some", "None", "1"}, {"Empty", "k", ""}})},
      {"longest", input("FillKEY1", "", many)},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machineRoot();
  // The first bytes choose the names looked up, the rest is the file.
  std::string names(reinterpret_cast<const char*>(data), std::min<size_t>(size, 8));
  for (char& c : names)
    if (c == '\0')
      c = 'a';
  std::string section = names.substr(0, names.size() / 2), key = names.substr(names.size() / 2);
  {
    std::ofstream out(plat::Machine::current().windowsDir() / "fuzz.ini", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  char buf[64];
  plat::GetPrivateProfileString(section.c_str(), key.c_str(), "d", buf, sizeof buf, "fuzz.ini");
  plat::GetPrivateProfileString(section.c_str(), nullptr, nullptr, buf, sizeof buf, "fuzz.ini");
  plat::GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 3, "fuzz.ini");
  plat::GetPrivateProfileSection(section.c_str(), buf, sizeof buf, "fuzz.ini");
  plat::GetPrivateProfileInt(section.c_str(), key.c_str(), 5, "fuzz.ini");
  plat::WritePrivateProfileString(section.c_str(), key.c_str(), "v", "fuzz.ini");
  plat::WritePrivateProfileString(section.c_str(), key.c_str(), nullptr, "fuzz.ini");
  plat::WritePrivateProfileString(section.c_str(), nullptr, nullptr, "fuzz.ini");
  return 0;
}
