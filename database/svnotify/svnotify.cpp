// svnotify: carries a database change to the desktop manager by calling its library once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/win32.h"

namespace {

constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kLibrary[] = "svhub4.dll";

struct Options {
  uint32_t id = 0;
  bool init = false;
  bool debug = false;
};

// The command line, lower-cased and split at blanks. "-id" takes the next word: "0x" and
// hexadecimal digits, or decimal digits; the digits read so far count.
Options parse(std::string line) {
  plat::CharLowerBuff(line.data(), static_cast<uint32_t>(line.size()));
  std::vector<std::string> words;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty())
        words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty())
    words.push_back(cur);
  Options o;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "-init") {
      o.init = true;
    } else if (words[i] == "-debug") {
      o.debug = true;
    } else if (words[i] == "-id" && i + 1 < words.size()) {
      const std::string& n = words[i + 1];
      const bool hex = n.rfind("0x", 0) == 0;
      o.id = static_cast<uint32_t>(std::strtoul(n.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10));
      break;  // nothing after the number is read
    }
  }
  return o;
}

// A message box with the system's message text for the error; an error the system has no text
// for is shown by its number.
void showError(uint32_t error, const char* caption) {
  std::string text = plat::systemMessageText(error).value_or("");
  if (text.empty()) {
    char number[48];
    std::snprintf(number, sizeof number, "Error %u.", error);
    text = number;
  }
  plat::MessageBox(0, text.c_str(), caption, plat::mb::kOk);
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      line += ' ';
    line += argv[i];
  }
  const Options o = parse(line);
  if (o.debug) {
    char text[64];
    std::snprintf(text, sizeof text, "SvNotify call with ID : 0x%x", o.id);
    plat::MessageBox(0, text, "DEBUG:SvNotify", plat::mb::kOk);
  }
  std::string folder;
  {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) == 0)
      folder = k.readString("ProgramFolder").value_or("");
  }
  std::string full = folder;
  if (!full.empty() && full.back() != '\\' && full.back() != '/')
    full += full.front() == '/' ? "/" : "\\";
  full += kLibrary;
  plat::HMODULE module = plat::LoadLibrary(full.c_str());
  if (!module)
    module = plat::LoadLibrary(kLibrary);
  if (!module) {
    const uint32_t error = plat::lastError();
    if (o.debug)
      showError(error, "Fail to load dll");
    return 1;
  }
  uint32_t kept = 0;
  if (o.init) {
    using Register = int32_t (*)();
    if (auto fn = plat::procAddress<Register>(module, "DllRegisterServer"))
      fn();
    else
      kept = plat::lastError();
  } else {
    using Update = int (*)(uint32_t);
    if (auto fn = plat::procAddress<Update>(module, "UpdateSvhub4ViewWindow"))
      fn(o.id);
    else
      kept = plat::lastError();
  }
  if (kept != 0 && o.debug)
    showError(kept, "Fail to get proc address");
  plat::FreeLibrary(module);
  return kept != 0 ? 1 : 0;
}
