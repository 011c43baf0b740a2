// The client library of the document database: request records over the server's mailslot,
// one synchronous window message per request, the reply from this process's own mailslot.
#include "svdbapi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "svdb_fields.h"

namespace {

namespace err = plat::err;
using plat::Field;
using plat::readField;
using plat::writeField;

constexpr uint32_t kAlreadyInCall = 170;  // ERROR_BUSY
constexpr uint32_t kLockTimeoutMs = 15000;
constexpr int kWindowPolls = 20;
constexpr uint32_t kWindowPollMs = 500;
constexpr int kOpenAttempts = 10;
constexpr uint32_t kOpenPauseMs = 200;

// The server last reached: its window, its process and a writer of its request mailslot.
struct Server {
  plat::HWND window = 0;
  uint32_t process = 0;
  plat::Handle slot;
  std::string machine;  // the machine folder they belong to
};

// The per-process state. It is set up by the first call rather than at load, so that a
// program that links the library but never calls it starts no server.
struct Library {
  std::once_flag attached;
  uint32_t processId = 0;
  plat::Handle reply;
  // The machine-wide client lock, kept open once made: creating a named object for every call
  // costs more than the call itself, and the lock is the same object either way.
  std::mutex lockGuard;
  plat::Handle clientLock;
  // Used only while the client lock is held.
  Server server;
  // Counts the servers this process has looked up; a list's members fetched from one server
  // are not answers for another one's list of the same value.
  std::atomic<uint32_t> serverGeneration{0};
  // Members of child lists fetched ahead (see SVDBGetEnumMember), a few lists at a time.
  std::mutex batchGuard;
  struct Batch {
    uint32_t list = 0;
    uint32_t generation = 0;
    uint16_t first = 0;
    std::vector<uint32_t> ids;
  };
  std::vector<Batch> batches;
};

constexpr size_t kMaxBatches = 8;

plat::Handle clientLock(Library& l) {
  std::lock_guard g(l.lockGuard);
  if (!l.clientLock)
    l.clientLock = plat::createMutex(plat::InitialOwner::No, svdb::kClientMutex);
  return l.clientLock;
}

Library& library() {
  static Library* l = new Library;  // lives as long as the process
  return *l;
}

// The re-entry marker: set while this thread is inside a call.
thread_local bool t_inCall = false;
// Whether this thread's last call reached the server; when it did not, the caller's out-values
// are left untouched.
thread_local bool t_sent = false;

std::string programFolder() {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, svdb::kCommonKey) != 0)
    return {};
  std::string folder = k.readString("ProgramFolder").value_or("");
  if (folder.size() >= 260)
    folder.resize(259);
  return folder;
}

// Starts the server program from the program folder without waiting for it. The server
// outlives its first client and serves every other one, so it starts as a program started on
// demand does: detached, with no descriptor of the client (a pipe around the client ends with
// the client), no signal of the client's terminal, and an environment of the machine only, so
// that nothing of one client's environment (a preloaded library, a loader path) reaches it.
void startServer() {
  const std::string folder = programFolder();
  std::string cmd = "\"" + folder;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    cmd += folder.front() == '/' ? "/" : "\\";
  cmd += std::string(svdb::kServerProgram) + "\"";
  if (const auto file = plat::findProgram(cmd))
    (void)plat::startProgramOnDemand(*file);  // a server that does not start shows as no window
}

void attach() {
  Library& l = library();
  std::call_once(l.attached, [&l] {
    l.processId = plat::GetCurrentProcessId();
    char name[64];
    std::snprintf(name, sizeof name, svdb::kReplyMailslotFormat, l.processId);
    // The server may run under another account of the session; replies are accepted only from
    // the server window's process (see readReply).
    l.reply = plat::createMailslot(name, 0, plat::kMailslotWaitForever, plat::MailslotAccess::Everyone);
    plat::Handle running = plat::openMutex(svdb::kInstanceMutex);
    if (!running)
      startServer();
  });
}

plat::HWND findServer() { return plat::FindWindow(svdb::kWindowClass, svdb::kWindowTitle); }

// Takes the next message of the reply mailslot; false when there is none.
bool takeMessage(const plat::Handle& slot, std::vector<uint8_t>* message, plat::MailslotSender* sender) {
  plat::MailslotInfo info;
  if (!plat::getMailslotInfo(slot, &info) || info.nextSize == plat::kMailslotNoMessage || info.messageCount == 0)
    return false;
  message->assign(info.nextSize, 0);
  uint32_t read = 0;
  if (!plat::readMailslot(slot, *message, &read, sender))
    return false;
  message->resize(read);
  return true;
}

// One request: the record goes out with its header filled and comes back with the results.
uint32_t call(std::vector<uint8_t>& record) {
  t_sent = false;
  attach();
  Library& l = library();
  if (t_inCall)
    return kAlreadyInCall;
  t_inCall = true;
  struct Marker {
    ~Marker() { t_inCall = false; }
  } marker;

  plat::Handle lock = clientLock(l);
  if (!lock)
    return plat::lastError();
  const uint32_t waited = plat::waitForSingleObject(lock, kLockTimeoutMs);
  if (waited == plat::wait::kTimeout)
    return err::kAlreadyExists;
  if (waited != plat::wait::kObject0 && waited != plat::wait::kAbandoned0)
    return plat::lastError();
  // The release's outcome does not change the call's status.
  struct Release {
    plat::Handle& m;
    ~Release() { (void)plat::releaseMutex(m); }
  } release{lock};

  writeField(record, svdb::header::kProcess, l.processId);

  // The server window and a writer of its mailslot, kept from the last call while the window
  // lives: a look-up and an open for every call cost more than the request.
  Server& server = l.server;
  const std::string machine = plat::Machine::current().root().native();
  if (!server.window || server.machine != machine || !plat::IsWindow(server.window)) {
    server = Server{};
    ++l.serverGeneration;
    plat::HWND window = findServer();
    if (!window) {
      startServer();
      for (int i = 0; i < kWindowPolls && !window; ++i) {
        plat::Clock::instance().sleep(kWindowPollMs);
        window = findServer();
      }
    }
    // No server means nothing was done; saying so keeps a caller from taking an empty result
    // for a success.
    if (!window)
      return err::kInvalidWindowHandle;
    plat::GetWindowThreadProcessId(window, &server.process);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      if ((server.slot = plat::openMailslot(svdb::kServerMailslot)))
        break;
      if (attempt + 1 < kOpenAttempts)
        plat::Clock::instance().sleep(kOpenPauseMs);
    }
    if (!server.slot)
      return plat::lastError();
    server.window = window;
    server.machine = machine;
  }
  const plat::HWND window = server.window;
  const uint32_t serverProcess = server.process;

  // A reply left over from an earlier call whose server went away is not this call's.
  std::vector<uint8_t> message;
  plat::MailslotSender sender;
  if (l.reply)
    while (takeMessage(l.reply, &message, &sender)) {
    }

  if (!plat::writeMailslot(server.slot, record)) {
    const uint32_t error = plat::lastError();
    server = Server{};
    return error;
  }

  plat::setLastError(0);
  const auto status = static_cast<uint32_t>(plat::SendMessage(window, plat::wm::kUser, 0, 0));
  const uint32_t sendError = plat::lastError();
  if (status == 0 && sendError == err::kInvalidWindowHandle)
    server = Server{};
  // Set only now: a call made by a window procedure while this one waited has cleared it.
  t_sent = true;

  bool answered = false;
  if (l.reply && takeMessage(l.reply, &message, &sender) && sender.processId == serverProcess &&
      message.size() >= svdb::kHeaderSize &&
      readField(message, svdb::header::kCode) == readField(record, svdb::header::kCode)) {
    std::copy_n(message.begin(), std::min(message.size(), record.size()), record.begin());
    answered = true;
  }
  // A server that died during the request answered nothing: that is a failure, not a 0.
  if (status == 0 && !answered && sendError == err::kInvalidWindowHandle)
    return err::kInvalidWindowHandle;
  return status;
}

std::vector<uint8_t> request(uint32_t code) {
  std::vector<uint8_t> r(svdb::recordSize(code), 0);
  writeField(r, svdb::header::kCode, code);
  return r;
}

void putText(std::vector<uint8_t>& r, Field field, const char* text) {
  if (!text)
    return;
  plat::writeFieldText(r, field, std::string_view(text, strnlen(text, field.width - 1)));
}

// Copies a terminated text of the record to the caller's buffer of `size` bytes.
void copyText(const std::vector<uint8_t>& r, Field field, uint16_t size, char* out) {
  if (!out || size == 0 || !t_sent)
    return;
  const size_t n = std::min<size_t>(size, field.width);
  std::memcpy(out, plat::fieldSpan(r, field).data(), n);
  out[n - 1] = '\0';
}

uint32_t idOnly(uint32_t code, uint32_t value) {
  auto r = request(code);
  writeField(r, svdb::one_argument::kValue, value);
  return call(r);
}

uint32_t idAndOut32(uint32_t code, uint32_t id, uint32_t* out) {
  auto r = request(code);
  writeField(r, svdb::argument_and_answer::kArgument, id);
  uint32_t rc = call(r);
  if (out && t_sent)
    *out = readField(r, svdb::argument_and_answer::kAnswer);
  return rc;
}

std::vector<uint8_t> typed(uint32_t code, uint32_t handle, uint32_t attribute, uint32_t index) {
  auto r = request(code);
  writeField(r, svdb::typed_attribute::kHandle, handle);
  writeField(r, svdb::typed_attribute::kAttribute, attribute);
  writeField(r, svdb::typed_attribute::kIndex, index);
  return r;
}

// The field of a byte, word or dword value.
template <class T>
constexpr Field valueField() {
  if constexpr (sizeof(T) == 1)
    return svdb::typed_attribute::kByte;
  else if constexpr (sizeof(T) == 2)
    return svdb::typed_attribute::kWord;
  else
    return svdb::typed_attribute::kDword;
}

// Reads a byte, word or dword attribute: the value comes back after the address.
template <class T>
uint32_t readTyped(uint32_t code, uint32_t handle, uint32_t attribute, uint32_t index, T* value) {
  auto r = typed(code, handle, attribute, index);
  uint32_t rc = call(r);
  if (value && t_sent)
    *value = static_cast<T>(readField(r, valueField<T>()));
  return rc;
}

template <class T>
uint32_t writeTyped(uint32_t code, uint32_t handle, uint32_t attribute, uint32_t index, T value) {
  auto r = typed(code, handle, attribute, index);
  writeField(r, valueField<T>(), value);
  return call(r);
}

// Opens a list on the server; its value and its member count come back in the given fields.
uint32_t establishList(std::vector<uint8_t>& r, Field listField, Field countField, uint32_t* list, uint16_t* count) {
  uint32_t rc = call(r);
  if (list && t_sent)
    *list = readField(r, listField);
  if (count && t_sent)
    *count = static_cast<uint16_t>(readField(r, countField));
  return rc;
}

// One member of a list, `words` dwords long: the request names the list and the index.
uint32_t listMember(uint32_t code, uint32_t list, uint16_t index, uint32_t* member, size_t words) {
  auto r = request(code);
  writeField(r, svdb::list_member::kList, list);
  writeField(r, svdb::list_member::kIndex, index);
  uint32_t rc = call(r);
  if (member && t_sent)
    for (size_t i = 0; i < words; ++i)
      member[i] = readField(r, plat::field::next(svdb::list_member::kFirstWord, i));
  return rc;
}

// The member `index` of a child list from the members fetched ahead; false when they do not
// hold it.
bool batchedMember(uint32_t list, uint16_t index, uint32_t* id) {
  Library& l = library();
  std::lock_guard g(l.batchGuard);
  for (const Library::Batch& b : l.batches) {
    if (b.list != list || b.generation != l.serverGeneration || index < b.first ||
        static_cast<size_t>(index - b.first) >= b.ids.size())
      continue;
    if (id)
      *id = b.ids[index - b.first];
    return true;
  }
  return false;
}

void forgetBatch(uint32_t list) {
  Library& l = library();
  std::lock_guard g(l.batchGuard);
  std::erase_if(l.batches, [&](const Library::Batch& b) { return b.list == list; });
}

// A member of a child list. The members from `index` on come from the server in one request and
// later indexes are answered from them: a list is a copy taken when it was established, so they
// stay what the server would answer until the list is released. Whatever the batch does not
// give (an index past the end, a list that is none) goes to the server on its own, which answers
// as it always does.
uint32_t enumMember(uint32_t list, uint16_t index, uint32_t* id) {
  if (batchedMember(list, index, id))
    return 0;
  auto r = request(svdb::kGetEnumMembers);
  writeField(r, svdb::enum_members::kList, list);
  writeField(r, svdb::enum_members::kFirst, index);
  writeField(r, svdb::enum_members::kWanted, svdb::enum_members::kMaxMembers);
  const uint32_t generation = library().serverGeneration;
  if (call(r) == 0 && t_sent) {
    const size_t given = std::min<size_t>(readField(r, svdb::enum_members::kGiven), svdb::enum_members::kMaxMembers);
    if (given > 0) {
      Library::Batch b{list, generation, index, {}};
      b.ids.reserve(given);
      for (size_t k = 0; k < given; ++k)
        b.ids.push_back(readField(r, plat::field::next(svdb::enum_members::kFirstId, k)));
      if (id)
        *id = b.ids.front();
      Library& l = library();
      std::lock_guard g(l.batchGuard);
      std::erase_if(l.batches, [&](const Library::Batch& old) { return old.list == list; });
      if (l.batches.size() >= kMaxBatches)
        l.batches.erase(l.batches.begin());
      l.batches.push_back(std::move(b));
      return 0;
    }
  }
  return listMember(svdb::kGetEnumMember, list, index, id, 1);
}

// A text about an object: the size sent is capped at the record's field.
uint32_t textQuery(uint32_t code, uint32_t id, uint16_t size, char* text, Field textField) {
  auto r = request(code);
  writeField(r, svdb::object_text::kId, id);
  writeField(r, svdb::object_text::kSize, std::min<uint16_t>(size, static_cast<uint16_t>(textField.width)));
  uint32_t rc = call(r);
  copyText(r, textField, size, text);
  return rc;
}

}  // namespace

extern "C" {

uint32_t SVDBInitialize(void) { return 0; }
uint32_t SVDBShutdown(void) { return 0; }
uint32_t SVDBFirstSetup(void) { return 0; }
uint32_t SVDBInitializeEx(uint32_t* initialised) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    if (initialised)
      *initialised = 1;
    return 0;
  });
}

uint32_t SVDBCreateObject(uint16_t type, uint32_t parent, uint32_t* newId, const void* record) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kCreateObject);
    writeField(r, svdb::create_object::kType, type);
    writeField(r, svdb::create_object::kParent, parent);
    const size_t size = svdb::objectRecordSize(type);
    if (size > 0 && !record)
      return err::kInvalidParameter;
    if (size > 0)
      std::memcpy(plat::fieldSpan(r, svdb::create_object::kRecord).data(), record, size);
    uint32_t rc = call(r);
    if (newId && t_sent)
      *newId = readField(r, svdb::create_object::kNewId);
    return rc;
  });
}

uint32_t SVDBOpenObject(uint32_t id, uint32_t* handle, uint8_t accessMask, uint8_t denyMask) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kOpenObject);
    writeField(r, svdb::open_object::kId, id);
    writeField(r, svdb::open_object::kAccess, accessMask);
    writeField(r, svdb::open_object::kDeny, denyMask);
    uint32_t rc = call(r);
    if (handle && t_sent)
      *handle = readField(r, svdb::open_object::kHandle);
    return rc;
  });
}

uint32_t SVDBCloseObject(uint32_t handle) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&] { return idOnly(svdb::kCloseObject, handle); });
}
uint32_t SVDBDeleteObject(uint32_t id) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&] { return idOnly(svdb::kDeleteObject, id); });
}
uint32_t SVDBDeleteObjectDB(uint32_t id) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&] { return idOnly(svdb::kDeleteObjectDB, id); });
}

uint32_t SVDBMoveObject(uint32_t id, uint32_t newParent) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kMoveObject);
    writeField(r, svdb::move_object::kId, id);
    writeField(r, svdb::move_object::kParent, newParent);
    return call(r);
  });
}

uint32_t SVDBCopyObject(uint32_t id, uint32_t target, uint32_t* newId, uint32_t withChildren) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kCopyObject);
    writeField(r, svdb::copy_object::kId, id);
    writeField(r, svdb::copy_object::kTarget, target);
    writeField(r, svdb::copy_object::kWithChildren, withChildren);
    uint32_t rc = call(r);
    if (newId && t_sent)
      *newId = readField(r, svdb::copy_object::kNewId);
    return rc;
  });
}

uint32_t SVDBRenameObject(uint32_t id, const char* name) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kRenameObject);
    writeField(r, svdb::rename_object::kId, id);
    putText(r, svdb::rename_object::kName, name);
    return call(r);
  });
}

uint32_t SVDBReadAttribute(uint32_t id, void* record) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kReadAttribute);
    writeField(r, svdb::read_attribute::kId, id);
    uint32_t rc = call(r);
    const auto object = plat::fieldSpan(r, svdb::read_attribute::kRecord);
    const size_t size = svdb::objectRecordSize(static_cast<uint16_t>(readField(object, svdb::object_record::kType)));
    if (record && size > 0 && t_sent)
      std::memcpy(record, object.data(), size);
    return rc;
  });
}

uint32_t SVDBWriteAttribute(uint32_t id, const void* record, uint32_t touch) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    if (!record)
      return err::kInvalidParameter;
    auto r = request(svdb::kWriteAttribute);
    writeField(r, svdb::write_attribute::kId, id);
    writeField(r, svdb::write_attribute::kTouch, touch);
    const auto* bytes = static_cast<const uint8_t*>(record);
    // The caller's record is as long as its type says; its type field is read first.
    const auto type = std::span<const uint8_t>(bytes, svdb::object_record::kType.end());
    const size_t size = svdb::objectRecordSize(static_cast<uint16_t>(readField(type, svdb::object_record::kType)));
    std::memcpy(plat::fieldSpan(r, svdb::write_attribute::kRecord).data(), bytes, size);
    return call(r);
  });
}

uint32_t SVDBReadAttrByte(uint32_t handle, uint32_t attribute, uint32_t index, uint8_t* value) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return readTyped(svdb::kReadAttrByte, handle, attribute, index, value); });
}

uint32_t SVDBWriteAttrByte(uint32_t handle, uint32_t attribute, uint32_t index, uint8_t value) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return writeTyped(svdb::kWriteAttrByte, handle, attribute, index, value); });
}

uint32_t SVDBReadAttrWord(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t* value) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return readTyped(svdb::kReadAttrWord, handle, attribute, index, value); });
}

uint32_t SVDBWriteAttrWord(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t value) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return writeTyped(svdb::kWriteAttrWord, handle, attribute, index, value); });
}

uint32_t SVDBReadAttrDword(uint32_t handle, uint32_t attribute, uint32_t index, uint32_t* value) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return readTyped(svdb::kReadAttrDword, handle, attribute, index, value); });
}

uint32_t SVDBWriteAttrDword(uint32_t handle, uint32_t attribute, uint32_t index, uint32_t value) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return writeTyped(svdb::kWriteAttrDword, handle, attribute, index, value); });
}

uint32_t SVDBReadAttrString(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t size, char* text) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = typed(svdb::kReadAttrString, handle, attribute, index);
    writeField(r, svdb::typed_attribute::kSize, std::min<uint16_t>(size, svdb::kTextFieldSize));
    uint32_t rc = call(r);
    copyText(r, svdb::typed_attribute::kValue, size, text);
    return rc;
  });
}

uint32_t SVDBWriteAttrString(uint32_t handle, uint32_t attribute, uint32_t index, const char* text) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    if (!text || std::strlen(text) >= svdb::kTextFieldSize)
      return err::kInvalidParameter;
    auto r = typed(svdb::kWriteAttrString, handle, attribute, index);
    putText(r, svdb::typed_attribute::kWrittenText, text);
    return call(r);
  });
}

uint32_t SVDBReadAttrStruct(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t size, void* data) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    if (size > svdb::kTextFieldSize)
      return err::kInvalidParameter;
    auto r = typed(svdb::kReadAttrStruct, handle, attribute, index);
    writeField(r, svdb::typed_attribute::kSize, size);
    uint32_t rc = call(r);
    if (data && t_sent)
      std::memcpy(data, plat::fieldSpan(r, svdb::typed_attribute::kValue).data(), size);
    return rc;
  });
}

uint32_t SVDBWriteAttrStruct(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t size, const void* data) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    if (size > svdb::kTextFieldSize || (size > 0 && !data))
      return err::kInvalidParameter;
    auto r = typed(svdb::kWriteAttrStruct, handle, attribute, index);
    writeField(r, svdb::typed_attribute::kSize, size);
    if (size > 0)
      std::memcpy(plat::fieldSpan(r, svdb::typed_attribute::kValue).data(), data, size);
    return call(r);
  });
}

uint32_t SVDBReadAttrData(uint32_t handle, uint32_t attribute, uint32_t index, uint16_t size, uint8_t* valueType,
                          uint16_t* length, void* data) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = typed(svdb::kReadAttrData, handle, attribute, index);
    const uint16_t capped = std::min<uint16_t>(size, svdb::kDataFieldSize);
    writeField(r, svdb::typed_attribute::kSize, capped);
    uint32_t rc = call(r);
    const auto found = static_cast<uint16_t>(readField(r, svdb::typed_attribute::kDataLength));
    if (valueType && t_sent)
      *valueType = static_cast<uint8_t>(readField(r, svdb::typed_attribute::kDataType));
    if (length && t_sent)
      *length = found;
    if (data && t_sent)
      std::memcpy(data, plat::fieldSpan(r, svdb::typed_attribute::kData).data(), std::min(found, capped));
    return rc;
  });
}

uint32_t SVDBEstablishEnum(uint8_t objectClass, uint32_t parent, uint16_t reserved, uint32_t* list, uint16_t* count) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kEstablishEnum);
    writeField(r, svdb::establish_enum::kClass, objectClass);
    writeField(r, svdb::establish_enum::kParent, parent);
    writeField(r, svdb::establish_enum::kReserved, reserved);
    return establishList(r, svdb::establish_enum::kList, svdb::establish_enum::kCount, list, count);
  });
}

uint32_t SVDBReleaseEnum(uint32_t list) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&] {
    forgetBatch(list);
    return idOnly(svdb::kReleaseEnum, list);
  });
}

uint32_t SVDBGetEnumMember(uint32_t list, uint16_t index, uint32_t* id) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&] { return enumMember(list, index, id); });
}

uint32_t SVDBEstablishAttributeEnum(uint32_t id, uint16_t searchMode, uint32_t attribute, uint32_t key, uint32_t* list,
                                    uint16_t* count) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kEstablishAttributeEnum);
    writeField(r, svdb::establish_attribute_enum::kId, id);
    writeField(r, svdb::establish_attribute_enum::kSearchMode, searchMode);
    writeField(r, svdb::establish_attribute_enum::kAttribute, attribute);
    writeField(r, svdb::establish_attribute_enum::kKey, key);
    return establishList(r, svdb::establish_attribute_enum::kList, svdb::establish_attribute_enum::kCount, list, count);
  });
}

uint32_t SVDBReleaseAttributeEnum(uint32_t list) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return idOnly(svdb::kReleaseAttributeEnum, list); });
}

uint32_t SVDBGetEnumAttribute(uint32_t list, uint16_t index, uint32_t* entry) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&] {
    return listMember(svdb::kGetEnumAttribute, list, index, entry, svdb::list_member::kAttributeEntryWords);
  });
}

uint32_t SVDBGetObjectType(uint32_t id, uint16_t* type) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kGetObjectType);
    writeField(r, svdb::object_type::kId, id);
    uint32_t rc = call(r);
    if (type && t_sent)
      *type = static_cast<uint16_t>(readField(r, svdb::object_type::kType));
    return rc;
  });
}

uint32_t SVDBGetDeviceKey(uint32_t id, uint16_t size, char* text) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    return textQuery(svdb::kGetDeviceKey, id, size, text, svdb::object_text::kKey);
  });
}
uint32_t SVDBGetObjectName(uint32_t id, uint16_t size, char* text) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    return textQuery(svdb::kGetObjectName, id, size, text, svdb::object_text::kName);
  });
}
uint32_t SVDBGetPathName(uint32_t id, uint16_t size, char* path) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    return textQuery(svdb::kGetPathName, id, size, path, svdb::object_text::kName);
  });
}

uint32_t SVDBGetParent(uint32_t id, uint32_t* parent) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return idAndOut32(svdb::kGetParent, id, parent); });
}

uint32_t SVDBCheckNameExistance(uint32_t parent, const char* name, uint32_t* id) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    if (!name || std::strlen(name) >= svdb::kNameFieldSize)
      return err::kInvalidParameter;
    auto r = request(svdb::kCheckNameExistance);
    writeField(r, svdb::check_name::kParent, parent);
    putText(r, svdb::check_name::kName, name);
    uint32_t rc = call(r);
    if (id && t_sent)
      *id = readField(r, svdb::check_name::kId);
    return rc;
  });
}

uint32_t SVDBGetWellKnownId(uint32_t id, uint32_t kind, uint32_t* wellKnown) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kGetWellKnownId);
    writeField(r, svdb::well_known_id::kId, id);
    writeField(r, svdb::well_known_id::kKind, kind);
    uint32_t rc = call(r);
    if (wellKnown && t_sent)
      *wellKnown = readField(r, svdb::well_known_id::kFound);
    return rc;
  });
}

uint32_t SVDBGetFolderDepth(uint32_t id, uint32_t* depth) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return idAndOut32(svdb::kGetFolderDepth, id, depth); });
}
uint32_t SVDBScanDatabase(uint32_t repair, uint32_t* found) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory,
                           [&] { return idAndOut32(svdb::kScanDatabase, repair, found); });
}
uint32_t SVDBEnableNotify(uint32_t on) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&] { return idOnly(svdb::kEnableNotify, on); });
}

uint32_t SVDBGetUnreadFaxCount(uint32_t folder, uint32_t* count, void* newest) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    auto r = request(svdb::kGetUnreadFaxCount);
    writeField(r, svdb::unread_fax_count::kFolder, folder);
    uint32_t rc = call(r);
    if (count && t_sent)
      *count = readField(r, svdb::unread_fax_count::kCount);
    if (newest && t_sent)
      std::memcpy(newest, plat::fieldSpan(r, svdb::unread_fax_count::kNewest).data(), svdb::kTimeFieldSize);

    return rc;
  });
}

}  // extern "C"
