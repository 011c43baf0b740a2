// The clipboard of the machine: one file of formats for every process (run/clipboard/content),
// replaced whole when its opener closes it; a lock file that one thread of the machine holds
// while it has the clipboard open; the registered format names (run/clipboard/formats).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "formats.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/process_state.h"
#include "plat/win32.h"

namespace plat::ole {
namespace {

namespace fs = std::filesystem;

// The content file: "SVCB", a 16-bit version (1), then a format list (formats.h).
constexpr uint8_t kMagic[4] = {'S', 'V', 'C', 'B'};
constexpr uint16_t kVersion = 1;
constexpr size_t kMaxFormatName = 255;
constexpr size_t kMaxRegisteredFormats = 0x10000 - kFirstRegisteredFormat;

fs::path folder() { return Machine::current().runDir() / "clipboard"; }

// At most `limit` bytes of a file of the machine's user; nullopt for a missing, larger or foreign one.
std::optional<std::vector<uint8_t>> readBounded(int fd, size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<uint64_t>(st.st_size) > limit)
    return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return out;
}

// What the clipboard holds for every process; empty when the file is missing or not well formed.
std::vector<FormatData> readContent() {
  UniqueFd fd(::open((folder() / "content").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd)
    return {};
  auto bytes = readBounded(fd.get(), 6 + detail::kMaxEncodedFormats);
  if (!bytes || bytes->size() < 6 || std::memcmp(bytes->data(), kMagic, 4) != 0 || loadLe16(*bytes, 4) != kVersion)
    return {};
  auto formats = detail::decodeFormats(std::span<const uint8_t>(*bytes).subspan(6));
  return formats ? std::move(*formats) : std::vector<FormatData>{};
}

Result<void> writeContent(const std::vector<FormatData>& formats) {
  std::vector<uint8_t> bytes(kMagic, kMagic + 4);
  ByteWriter(bytes).le16(kVersion);
  const std::vector<uint8_t> list = detail::encodeFormats(formats);
  bytes.insert(bytes.end(), list.begin(), list.end());
  const fs::path target = folder() / "content";
  const fs::path partial = folder() / ("content." + std::to_string(getpid()) + ".part");
  UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd)
    return fail(win32ErrorFromErrno(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      std::error_code ec;
      fs::remove(partial, ec);
      return fail(err::kWriteFault);
    }
    done += static_cast<size_t>(n);
  }
  if (::rename(partial.c_str(), target.c_str()) != 0)
    return fail(win32ErrorFromErrno(errno));
  return {};
}

size_t totalBytes(const std::vector<FormatData>& formats) {
  size_t total = 0;
  for (const FormatData& f : formats)
    total += f.bytes.size();
  return total;
}

struct Clipboard {
  std::mutex lock;
  UniqueFd held;  // the lock file, flock()ed while open
  uint32_t ownerThread = 0;
  bool changed = false;
  std::vector<FormatData> formats;  // while open: what the opener sees and sets
  std::vector<HGLOBAL> handedOut;   // blocks of GetClipboardData, freed at the close
};

Clipboard& clipboard() { return processState<Clipboard>(); }

bool openedHere(Clipboard& c) { return c.held.valid() && c.ownerThread == GetCurrentThreadId(); }

// `body(c)` under the clipboard's lock when this thread has it open; otherwise
// ERROR_CLIPBOARD_NOT_OPEN and `closed`.
template <class T, class Body>
T whenOpenHere(T closed, Body body) {
  Clipboard& c = clipboard();
  std::lock_guard guard(c.lock);
  if (!openedHere(c)) {
    setLastError(err::kClipboardNotOpen);
    return closed;
  }
  return body(c);
}

// The registered names, one a line, the number of a name 0xC000 plus its line's index.
std::vector<std::string> readNames(int fd) {
  std::vector<std::string> names;
  auto bytes = readBounded(fd, kMaxRegisteredFormats * (kMaxFormatName + 1));
  if (!bytes)
    return names;
  std::string text(bytes->begin(), bytes->end());
  size_t at = 0;
  while (at < text.size() && names.size() < kMaxRegisteredFormats) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break;  // a line cut short is no name
    names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

UniqueFd openNames(int flags) {
  std::error_code ec;
  fs::create_directories(folder(), ec);
  return UniqueFd(::open((folder() / "formats").c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
}

}  // namespace

UINT RegisterClipboardFormat(const char* name) {
  return guardWin32Export(UINT{0}, [&]() -> UINT {
    const std::string_view text = name ? std::string_view(name, strnlen(name, kMaxFormatName + 1)) : "";
    if (text.empty() || text.size() > kMaxFormatName || text.find('\n') != std::string_view::npos) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    UniqueFd fd = openNames(O_RDWR | O_CREAT);
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0) {
      setLastError(err::kAccessDenied);
      return 0;
    }
    const std::vector<std::string> names = readNames(fd.get());
    for (size_t i = 0; i < names.size(); ++i)
      if (equalNoCase(names[i], text))
        return static_cast<UINT>(kFirstRegisteredFormat + i);
    if (names.size() >= kMaxRegisteredFormats) {
      setLastError(err::kNotEnoughMemory);
      return 0;
    }
    // Appended after the last whole line, so that a line cut short by a crash is overwritten.
    size_t end = 0;
    for (const std::string& n : names)
      end += n.size() + 1;
    std::string line(text);
    line += '\n';
    if (::pwrite(fd.get(), line.data(), line.size(), static_cast<off_t>(end)) != static_cast<ssize_t>(line.size())) {
      setLastError(err::kWriteFault);
      return 0;
    }
    return static_cast<UINT>(kFirstRegisteredFormat + names.size());
  });
}

int GetClipboardFormatName(UINT format, char* out, int max) {
  if (format < kFirstRegisteredFormat || format > 0xFFFF || !out || max <= 0)
    return 0;
  UniqueFd fd = openNames(O_RDONLY);
  if (!fd)
    return 0;
  (void)::flock(fd.get(), LOCK_SH);
  const std::vector<std::string> names = readNames(fd.get());
  const size_t index = format - kFirstRegisteredFormat;
  if (index >= names.size())
    return 0;
  const int n = std::min<int>(max - 1, static_cast<int>(names[index].size()));
  std::memcpy(out, names[index].data(), static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}

BOOL OpenClipboard(HWND) {
  return guardWin32Export(BOOL{0}, [&]() -> BOOL {
    Clipboard& c = clipboard();
    std::lock_guard guard(c.lock);
    if (openedHere(c))
      return 1;
    if (c.held.valid()) {
      setLastError(err::kAccessDenied);
      return 0;
    }
    std::error_code ec;
    fs::create_directories(folder(), ec);
    UniqueFd fd(::open((folder() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      setLastError(err::kAccessDenied);
      return 0;
    }
    c.held = std::move(fd);
    c.ownerThread = GetCurrentThreadId();
    c.changed = false;
    c.formats = readContent();
    return 1;
  });
}

BOOL CloseClipboard() {
  return guardWin32Export(BOOL{0}, [&] {
    return whenOpenHere(BOOL{0}, [&](Clipboard& c) -> BOOL {
      bool ok = true;
      if (c.changed) {
        auto written = writeContent(c.formats);
        if (!written) {
          setLastError(written.error());
          ok = false;
        }
      }
      for (HGLOBAL h : c.handedOut)
        (void)GlobalFree(h);
      c.handedOut.clear();
      c.formats.clear();
      c.changed = false;
      c.ownerThread = 0;
      c.held.reset();  // the lock goes with the descriptor
      return ok ? 1 : 0;
    });
  });
}

BOOL EmptyClipboard() {
  return whenOpenHere(BOOL{0}, [](Clipboard& c) -> BOOL {
    c.formats.clear();
    c.changed = true;
    return 1;
  });
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL data) {
  return guardWin32Export(HGLOBAL{0}, [&] {
    return whenOpenHere(HGLOBAL{0}, [&](Clipboard& c) -> HGLOBAL {
      if (format == 0 || format > 0xFFFF) {
        setLastError(err::kInvalidParameter);
        return 0;
      }
      if (!GlobalLock(data)) {
        setLastError(err::kInvalidHandle);
        return 0;
      }
      (void)GlobalUnlock(data);
      std::vector<uint8_t> bytes = globalBytes(data);
      auto it =
          std::find_if(c.formats.begin(), c.formats.end(), [&](const FormatData& f) { return f.format == format; });
      const size_t others = totalBytes(c.formats) - (it != c.formats.end() ? it->bytes.size() : 0);
      if (bytes.size() > kMaxClipboardBytes - others ||
          (it == c.formats.end() && c.formats.size() >= kMaxClipboardFormats)) {
        setLastError(err::kNotEnoughMemory);
        return 0;
      }
      if (it != c.formats.end())
        it->bytes = std::move(bytes);
      else
        c.formats.push_back(FormatData{format, std::move(bytes)});
      c.changed = true;
      (void)GlobalFree(data);  // the clipboard keeps the bytes
      return data;
    });
  });
}

HGLOBAL GetClipboardData(UINT format) {
  return guardWin32Export(HGLOBAL{0}, [&] {
    return whenOpenHere(HGLOBAL{0}, [&](Clipboard& c) -> HGLOBAL {
      for (const FormatData& f : c.formats) {
        if (f.format == format) {
          const HGLOBAL h = globalFromBytes(f.bytes.data(), f.bytes.size());
          if (h)
            c.handedOut.push_back(h);
          return h;
        }
      }
      return 0;
    });
  });
}

namespace {
bool openedByThisThread() {
  Clipboard& c = clipboard();
  std::lock_guard guard(c.lock);
  return openedHere(c);
}

std::vector<UINT> formatsNow() {
  Clipboard& c = clipboard();
  std::lock_guard guard(c.lock);
  std::vector<UINT> out;
  for (const FormatData& f : openedHere(c) ? c.formats : readContent())
    out.push_back(f.format);
  return out;
}
}  // namespace

BOOL IsClipboardFormatAvailable(UINT format) {
  return guardWin32Export(BOOL{0}, [&]() -> BOOL {
    const auto formats = formatsNow();
    return std::find(formats.begin(), formats.end(), format) != formats.end() ? 1 : 0;
  });
}

int CountClipboardFormats() {
  return guardWin32Export(0, [&] { return static_cast<int>(formatsNow().size()); });
}

UINT EnumClipboardFormats(UINT format) {
  return guardWin32Export(UINT{0}, [&]() -> UINT {
    const auto formats = formatsNow();
    if (format == 0)
      return formats.empty() ? 0 : formats.front();
    auto it = std::find(formats.begin(), formats.end(), format);
    return it == formats.end() || it + 1 == formats.end() ? 0 : *(it + 1);
  });
}

HRESULT OleSetClipboard(IDataObject* data) {
  return guardExport(com::E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    std::vector<FormatData> formats;
    if (data) {
      auto rendered = detail::renderFormats(data);
      if (!rendered)
        return rendered.error() == err::kInvalidData ? com::E_OUTOFMEMORY : com::E_FAIL;
      formats = std::move(*rendered);
    }
    const bool wasOpen = openedByThisThread();
    if (!OpenClipboard(0))
      return CLIPBRD_E_CANT_OPEN;
    {
      Clipboard& c = clipboard();
      std::lock_guard guard(c.lock);
      c.formats = std::move(formats);
      c.changed = true;
    }
    // A thread that had it open already puts it in place at its own close.
    return wasOpen || CloseClipboard() ? com::S_OK : com::E_FAIL;
  });
}

HRESULT OleGetClipboard(IDataObject** out) {
  return guardExport(com::E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!out)
      return com::E_POINTER;
    *out = nullptr;
    const bool wasOpen = openedByThisThread();
    if (!OpenClipboard(0))
      return CLIPBRD_E_CANT_OPEN;
    std::vector<FormatData> formats;
    {
      Clipboard& c = clipboard();
      std::lock_guard guard(c.lock);
      formats = c.formats;
    }
    if (!wasOpen)
      (void)CloseClipboard();  // nothing was changed: there is nothing to write
    *out = createDataObject(std::move(formats));
    return com::S_OK;
  });
}

}  // namespace plat::ole
