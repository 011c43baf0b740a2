// The one export guard: every extern "C" body runs inside it, so that no exception crosses a
// library boundary. Memory exhaustion becomes the export's out-of-memory status, anything else
// its failure status.
//
//   SvStatus SvDoThing(int x) {
//     return plat::guardExport(kSvFailed, kSvNoMemory, [&] { return doThing(x); });
//   }
//
// A Win32-shaped export, whose failure is one value and the thread's last error, runs inside
// guardWin32Export instead.
#pragma once

#include <new>
#include <utility>

#include "plat/win32.h"

namespace plat {

template <class R, class F>
R guardExport(R failed, R outOfMemory, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (...) {
    return failed;
  }
}

// For an export with one failure status, whatever went wrong.
template <class R, class F>
R guardExport(R failed, F&& body) noexcept {
  return guardExport(failed, failed, std::forward<F>(body));
}

// For a Win32-shaped export that fails with `failed` and the thread's last error: memory
// exhaustion leaves ERROR_NOT_ENOUGH_MEMORY, anything else ERROR_GEN_FAILURE.
template <class R, class F>
R guardWin32Export(R failed, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    setLastError(err::kNotEnoughMemory);
    return failed;
  } catch (...) {
    setLastError(err::kGenFailure);
    return failed;
  }
}

// For an export that returns nothing: an exception ends the call with nothing more done.
template <class F>
void guardExportVoid(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
  }
}

}  // namespace plat
