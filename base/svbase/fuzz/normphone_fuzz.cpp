// Dial-string normalisation of both builds on arbitrary prefixes and numbers: the result fits
// the number buffer, holds only dialler characters, and a refusal leaves the number alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svbase.h"
#include "svcore.h"
#include "svtest/fuzz_seeds.h"

namespace {

bool dialChar(unsigned char c) { return (c >= '0' && c <= '9') || std::strchr("#*+ pPTR.", c) || c == 0xA5; }

void check(uint16_t (*norm)(const char*, char*, uint32_t), const std::string* prefix, const std::string& number,
           uint32_t type) {
  std::vector<char> buffer(std::max<size_t>(SVBASE_PHONE_MAX + 1, number.size() + 1), '\0');
  std::memcpy(buffer.data(), number.c_str(), number.size() + 1);
  uint16_t result = norm(prefix ? prefix->c_str() : nullptr, buffer.data(), type);
  if (result == 0) {
    if (std::strcmp(buffer.data(), number.c_str()) != 0)
      std::abort();
    return;
  }
  size_t length = std::strlen(buffer.data());
  if (result != 1 || length == 0 || length > SVBASE_PHONE_MAX || buffer[length - 1] == 'p')
    std::abort();
  for (size_t i = 0; i < length; ++i)
    if (!dialChar(static_cast<unsigned char>(buffer[i])))
      std::abort();
}

// An input: the type, the prefix length (200 and up: no prefix), the prefix, the number.
svtest::fuzz::Seed input(uint8_t type, const char* prefix, const std::string& number) {
  svtest::fuzz::Seed in = {type, static_cast<uint8_t>(prefix ? std::strlen(prefix) : 200)};
  if (prefix)
    in.insert(in.end(), prefix, prefix + std::strlen(prefix));
  in.insert(in.end(), number.begin(), number.end());
  return in;
}

// Numbers of the unit tests' cases, and the longest number the buffer holds (with a prefix that
// makes it too long, and one character more).
svtest::fuzz::Seeds seeds() {
  return {
      {"prefix-and-area-code", input(0, "9", "(03) 1234-5678")},
      {"dial-letters", input(0, nullptr, "R12T34T5")},
      {"dial-letters-type-3", input(3, nullptr, "R12T34T5")},
      {"pauses", input(0, "9R", "123P4PP,,,")},
      {"signs", input(0, "", "#*+1")},
      {"dot-type-25", input(25, nullptr, "12.34")},
      {"double-byte", input(0, nullptr, "1\x82\xA0 2\x82")},
      {"longest", input(0, nullptr, std::string(SVBASE_PHONE_MAX, '1'))},
      {"longest-with-prefix", input(0, "9", std::string(SVBASE_PHONE_MAX, '1'))},
      {"too-long", input(0, nullptr, std::string(SVBASE_PHONE_MAX + 1, '1'))},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  uint32_t type = data[0] % 30;
  size_t prefixLength = data[1] % 20;
  const char* text = reinterpret_cast<const char*>(data + 2);
  size_t rest = size - 2;
  prefixLength = std::min(prefixLength, rest);
  // Texts end at their first zero byte, as C strings do.
  std::string prefix(text, strnlen(text, prefixLength));
  std::string number(text + prefixLength, strnlen(text + prefixLength, rest - prefixLength));
  bool noPrefix = data[1] >= 200;
  check(SvBaseNormPhone, noPrefix ? nullptr : &prefix, number, type);
  check(SvCoreNormPhone, noPrefix ? nullptr : &prefix, number, type);
  for (unsigned char c : number)
    if (SvCoreValidChar(c, 1250 + data[0] % 10, type) > 1)
      std::abort();
  return 0;
}
