// The per-thread last error and the system's message texts.
#include "plat/win32.h"

#include <array>
#include <string_view>
#include <utility>

namespace plat {

namespace {
thread_local uint32_t t_lastError = 0;

constexpr std::array<std::pair<uint32_t, std::string_view>, 10> kMessageTexts{{
    {err::kFileNotFound, "The file cannot be found."},
    {err::kPathNotFound, "A folder of the path cannot be found."},
    {err::kAccessDenied, "Access to it is not allowed."},
    {err::kInvalidHandle, "The handle does not stand for an open object."},
    {err::kNotEnoughMemory, "There is not enough memory to carry out the call."},
    {err::kOutOfMemory, "The memory ran out before the call was done."},
    {err::kInvalidParameter, "One of the values passed is not valid."},
    {err::kModNotFound, "The library, or a library it needs, cannot be found."},
    {err::kProcNotFound, "The library holds no function of that name."},
    {err::kBadExeFormat, "The file is not a program or library that this system can run."},
}};
}  // namespace

uint32_t lastError() { return t_lastError; }
void setLastError(uint32_t error) { t_lastError = error; }

std::optional<std::string> systemMessageText(uint32_t error) {
  for (const auto& [number, text] : kMessageTexts)
    if (number == error)
      return std::string(text) + "\r\n";
  return std::nullopt;
}

}  // namespace plat
