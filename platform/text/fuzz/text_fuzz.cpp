// Converts arbitrary bytes in every code page to UTF-16 and back, and changes their case.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    char tmpl[] = "/tmp/sorvana-textfuzz-XXXXXX";
    plat::Machine::setCurrent(mkdtemp(tmpl) ? tmpl : "/tmp/sorvana-textfuzz");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(plat::Machine::current().root(), ec);
    });
    return plat::Machine::current().ensureLayout();
  }();
  (void)ready;
  if (size == 0)
    return 0;
  static constexpr uint32_t kPages[] = {1252, 932, 1250, 1251};
  uint32_t cp = kPages[data[0] % 4];
  uint32_t flags = data[0] & 0x10 ? plat::kMbErrInvalidChars : 0;
  const char* src = reinterpret_cast<const char*>(data + 1);
  int len = static_cast<int>(size - 1);
  if (len == 0)
    return 0;
  int need = plat::MultiByteToWideChar(cp, flags, src, len, nullptr, 0);
  if (need > 0) {
    std::vector<char16_t> wide(static_cast<size_t>(need));
    int got = plat::MultiByteToWideChar(cp, flags, src, len, wide.data(), need);
    if (got != need)
      abort();
    // Short buffers must fail cleanly, never write past their end.
    std::vector<char16_t> shortBuf(static_cast<size_t>(need / 2 + 1));
    plat::MultiByteToWideChar(cp, flags, src, len, shortBuf.data(), static_cast<int>(shortBuf.size()));
    int bytes = plat::WideCharToMultiByte(cp, 0, wide.data(), got, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      std::vector<char> back(static_cast<size_t>(bytes));
      bool used = false;
      if (plat::WideCharToMultiByte(cp, 0, wide.data(), got, back.data(), bytes, nullptr, &used) != bytes)
        abort();
    }
  }
  // Arbitrary UTF-16, lone surrogates included.
  std::vector<char16_t> units;
  for (size_t i = 1; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(plat::loadLe16(data + i)));
  if (!units.empty()) {
    char out[32];
    plat::WideCharToMultiByte(cp, 0, units.data(), static_cast<int>(units.size()), out, sizeof out, "\x81\x40",
                              nullptr);
  }
  std::string text(src, static_cast<size_t>(len));
  plat::CharUpperBuff(text.data(), static_cast<uint32_t>(text.size()));
  plat::CharLowerBuff(text.data(), static_cast<uint32_t>(text.size()));
  return 0;
}
