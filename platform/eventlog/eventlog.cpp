// The machine's event log (plat/eventlog.h).
#include "plat/eventlog.h"

#include <memory>

#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/handle_table.h"
#include "plat/machine.h"
#include "plat/win32.h"

namespace plat {

namespace {

// Sources live in a table of this process as bare names, and registering one writes nothing to the
// log. A report copies the name out of the table, builds the whole record in memory and only then
// appends it under a file lock, so the name travels in every record. Reading walks the file from
// size field to size field and needs no source handle. The three exported calls run inside
// guardWin32Export and leave their outcome in the last error, zero on success.
constexpr uint16_t kMaxStrings = 64;
// Bytes before the source name, the size field included; read() takes no record smaller than this.
constexpr size_t kHeaderSize = 16;

struct Source {
  std::string name;
};

// Created on first use and never deleted, so the table outlives the destruction of statics at
// process exit.
HandleTable<Source, HEVENTSOURCE>& sources() {
  static auto* table = new HandleTable<Source, HEVENTSOURCE>(0x6500);
  return *table;
}

std::filesystem::path logPath(const std::string& log) {
  return Machine::current().windowsDir() / "eventlog" / (log + ".evt");
}

Result<void> append(const std::string& log, std::span<const uint8_t> record) {
  const std::filesystem::path path = logPath(log);
  SV_TRY(files::createDirectories(path.parent_path()));
  files::File file =
      SV_TRY(files::open(path, files::Access::ReadWrite, files::Share::All, files::Disposition::OpenAlways));
  // One writer at a time across the machine's processes: the record lands whole at the end.
  SV_TRY(file.lock(0, 1, files::LockKind::Exclusive, files::LockWait::Wait));
  // SV_TRY returns early on failure; inside the lambda that ends only the lambda, so the unlock
  // below still runs.
  Result<void> written = [&]() -> Result<void> {
    // The end is looked up with the lock held: found earlier, it could be stale after another
    // process's append, and this record would overwrite that one.
    SV_TRY(file.seek(0, files::SeekFrom::End));
    return file.writeAll(record);
  }();
  (void)file.unlock(0, 1);  // the close releases it too
  return written;
}

}  // namespace

namespace eventlog {

Result<std::vector<Event>> read(const std::string& log) {
  std::vector<Event> events;
  Result<std::vector<uint8_t>> bytes = files::readAll(logPath(log));
  if (!bytes)
    return bytes.error() == err::kFileNotFound || bytes.error() == err::kPathNotFound ? Result(events)
                                                                                      : Error{bytes.error()};
  ByteReader r(*bytes);
  while (!r.atEnd()) {
    const uint32_t size = r.le32();
    // The size counts its own four bytes, already consumed here: a size of 25 needs 21 more.
    // Testing the lower bound first keeps size - 4 from wrapping.
    if (!r.ok() || size < kHeaderSize || size - 4 > r.remaining())
      break;
    // A reader confined to this record, so a wrong string length inside it cannot run into the
    // next one.
    ByteReader record(r.take(size - 4));
    Event e;
    e.type = record.le16();
    e.category = record.le16();
    e.id = record.le32();
    const uint16_t count = record.le16();
    (void)record.le16();
    const auto text = [&] {
      const uint32_t length = record.le32();
      const std::span<const uint8_t> t = record.take(length);
      return std::string(t.begin(), t.end());
    };
    e.source = text();
    // Stops at the first failed read instead of adding strings up to the stored count, which can
    // be 65535.
    for (uint16_t i = 0; i < count && record.ok(); ++i)
      e.strings.push_back(text());
    if (!record.ok() || count > kMaxStrings)
      break;
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace eventlog

HEVENTSOURCE RegisterEventSource(const char* server, const char* source) {
  return guardWin32Export(static_cast<HEVENTSOURCE>(nullptr), [&]() -> HEVENTSOURCE {
    if (source == nullptr || *source == '\0') {
      setLastError(err::kInvalidParameter);
      return nullptr;
    }
    if (server != nullptr && *server != '\0') {
      setLastError(err::kNotSupported);
      return nullptr;
    }
    setLastError(0);
    return sources().add(Source{source});
  });
}

bool ReportEvent(HEVENTSOURCE source, uint16_t type, uint16_t category, uint32_t eventId, const void* userSid,
                 uint16_t stringCount, uint32_t dataSize, const char* const* strings, const void* data) {
  (void)userSid, (void)dataSize, (void)data;
  return guardWin32Export(false, [&] {
    // Copied out, so the file work below does not depend on the table entry.
    const std::optional<std::string> name = sources().with(source, [](Source& s) { return s.name; });
    if (!name) {
      setLastError(err::kInvalidHandle);
      return false;
    }
    if (stringCount > kMaxStrings || (stringCount > 0 && strings == nullptr)) {
      setLastError(err::kInvalidParameter);
      return false;
    }
    std::vector<uint8_t> record(kHeaderSize, 0);
    storeLe16(record, 4, type);
    storeLe16(record, 6, category);
    storeLe32(record, 8, eventId);
    storeLe16(record, 12, stringCount);
    const auto text = [&](std::string_view s) {
      uint8_t length[4];
      storeLe32(length, uint32_t(s.size()));
      record.insert(record.end(), length, length + 4);
      record.insert(record.end(), s.begin(), s.end());
    };
    text(*name);
    for (uint16_t i = 0; i < stringCount; ++i) {
      if (strings[i] == nullptr) {
        // Nothing has reached the file yet, so giving up halfway through the strings leaves the
        // log as it was.
        setLastError(err::kInvalidParameter);
        return false;
      }
      text(strings[i]);
    }
    if (record.size() > eventlog::kMaxRecord) {
      setLastError(err::kInvalidParameter);
      return false;
    }
    // The size is known only now: source "Other" with no strings gives 16 + 4 + 5 = 25.
    storeLe32(record, 0, uint32_t(record.size()));
    if (Result<void> done = append("Application", record); !done) {
      setLastError(done.error());
      return false;
    }
    setLastError(0);
    return true;
  });
}

bool DeregisterEventSource(HEVENTSOURCE source) {
  return guardWin32Export(false, [&] {
    // Taking the entry out makes a second call with the same handle fail.
    if (!sources().take(source)) {
      setLastError(err::kInvalidHandle);
      return false;
    }
    setLastError(0);
    return true;
  });
}

}  // namespace plat
