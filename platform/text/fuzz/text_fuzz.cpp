// Converts arbitrary bytes in every code page to UTF-16 and back, and changes their case.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "svtest/fuzz_seeds.h"

namespace {

constexpr uint32_t kPages[] = {1252, 932, 1250, 1251};

// A machine of its own, made once, removed at exit.
void ensureMachine() {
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
}

// Text of a code page as the converter writes it, behind the byte that picks the page (and,
// with 10h, the strict flag).
svtest::fuzz::Seed input(uint8_t selector, const std::u16string& text) {
  const uint32_t cp = kPages[selector % 4];
  char bytes[600];
  const int n = plat::WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), bytes, sizeof bytes,
                                          nullptr, nullptr);
  svtest::fuzz::Seed in = {selector};
  in.insert(in.end(), bytes, bytes + std::max(n, 0));
  return in;
}

svtest::fuzz::Seeds seeds() {
  ensureMachine();
  // The longest input of the bounded run: double-byte text up to 512 bytes.
  const std::u16string pattern = u"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8 \uFF71abc\u3042";
  std::u16string longest;
  for (size_t i = 0; input(1, longest + pattern[i % pattern.size()]).size() <= 512; ++i)
    longest += pattern[i % pattern.size()];
  return {
      {"western", input(0, u"Gr\u00FC\u00DFe, \u20AC 10 \u0178 caf\u00C9 A\u00E9")},
      {"western-strict", input(0x10, u"Stra\u00DFe \u00C0 la carte")},
      {"japanese", input(1, u"a\\~\uFF71\u3042\u65E5\u672C\u8A9E \u30D5\u30A1\u30AF\u30B9")},
      {"japanese-strict", input(0x11, u"\u30C6\u30B9\u30C8 ABC \uFF8A\uFF9D\uFF76\uFF78")},
      {"central", input(2, u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u0160\u0142")},
      {"cyrillic", input(3, u"\u041F\u0440\u0438\u0432\u0435\u0442 \u0401\u0436 \u044F")},
      {"longest", input(1, longest)},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ensureMachine();
  if (size == 0)
    return 0;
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
