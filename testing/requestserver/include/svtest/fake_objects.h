// A double of the object manager for the request server's own tests: objects are numbered
// records, every call is counted, and nothing touches a device.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "processor.h"
#include "svs_protocol.h"
#include "svtest/raw_client.h"

namespace svtest {

struct FakeObject {
  uint16_t type = 0;
  std::string name;
  std::vector<uint8_t> written;
  uint32_t lastFlag = 0;
  uint16_t events = 0;
};

// The double's state, process-wide like the object manager it stands in for.
struct Fake {
  std::mutex m;
  std::map<SvsObject*, std::unique_ptr<FakeObject>> objects;
  int opens = 0, closes = 0, serverReads = 0;
  // The closes and the stops in the order they ended: 'c' a close, 's' a stop.
  std::string ends;
  // Runs at the start of every close, before the double's lock (a test holds a close there).
  std::function<void()> closeHook;
  uint16_t readDataStatus = 0;
  uint16_t readAttrStatus = 0;
  bool nosFails = false;

  static Fake& get() {
    static Fake f;
    return f;
  }
  void reset() {
    std::lock_guard l(m);
    objects.clear();
    opens = closes = serverReads = 0;
    ends.clear();
    closeHook = nullptr;
    readDataStatus = readAttrStatus = 0;
    nosFails = false;
  }
  size_t open() {
    std::lock_guard l(m);
    return objects.size();
  }
  FakeObject* find(SvsObject* o) {
    auto it = objects.find(o);
    return it == objects.end() ? nullptr : it->second.get();
  }
};

inline uint16_t fakeOpen(uint16_t type, const char* name, SvsObject** object, uint16_t* deviceType) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  ++f.opens;
  if (std::string(name) == "NODEVICE")
    return 2;
  auto o = std::make_unique<FakeObject>();
  o->type = type;
  o->name = name;
  *object = reinterpret_cast<SvsObject*>(o.get());
  *deviceType = 0x0321;
  f.objects.emplace(*object, std::move(o));
  return 0;
}
inline uint16_t fakeClose(SvsObject* object) {
  Fake& f = Fake::get();
  if (f.closeHook)
    f.closeHook();
  std::lock_guard l(f.m);
  ++f.closes;
  f.ends += 'c';
  return f.objects.erase(object) ? 0 : 4;
}
inline uint16_t fakeWriteAttr(SvsObject* object, uint16_t, uint8_t*) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  return f.find(object) ? 0 : 4;
}
// Fills each value with the low byte of its id.
inline uint16_t fakeReadAttr(SvsObject* object, uint16_t count, uint8_t* list) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  if (!f.find(object))
    return 4;
  if (f.readAttrStatus)
    return f.readAttrStatus;
  for (uint16_t i = 0; i < count; ++i) {
    const auto head = std::span<const uint8_t>(list, svs::attr_record::kHeadLength);
    const auto length = static_cast<uint16_t>(plat::readField(head, svs::attr_record::kLength));
    std::memset(list + svs::attr_record::kHeadLength, plat::readField(head, svs::attr_record::kId) & 0xFF, length);
    list += svs::attr_record::kHeadLength + length;
  }
  return 0;
}
inline uint16_t fakeQuery(SvsObject* object, uint16_t* jobStatus, uint16_t* jobError) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  if (!f.find(object))
    return 4;
  *jobStatus = 1;
  *jobError = 0;
  return 0;
}
inline uint16_t fakeWriteData(SvsObject* object, uint16_t length, const uint8_t* data, uint16_t* result,
                              uint32_t flag) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  FakeObject* o = f.find(object);
  if (!o)
    return 4;
  o->written.insert(o->written.end(), data, data + length);
  o->lastFlag = flag;
  *result = length;
  return 0;
}
// Hands out what was written, at most `maximum` bytes, flag 2.
inline uint16_t fakeReadData(SvsObject* object, uint16_t maximum, uint8_t* buffer, uint16_t* length, uint16_t* flags) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  FakeObject* o = f.find(object);
  if (!o)
    return 4;
  if (f.readDataStatus) {
    std::memset(buffer, 0x5A, maximum);  // a failing object may leave anything behind
    return f.readDataStatus;
  }
  const size_t n = std::min<size_t>(maximum, o->written.size());
  std::copy_n(o->written.begin(), n, buffer);  // nothing written yet: an empty vector has no data
  o->written.erase(o->written.begin(), o->written.begin() + n);
  *length = static_cast<uint16_t>(n);
  *flags = 2;
  return 0;
}
inline uint16_t fakeAbort(SvsObject* object) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  return f.find(object) ? 0 : 4;
}
inline uint16_t fakeEvent(SvsObject* object, uint16_t function, uint32_t, uint32_t) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  FakeObject* o = f.find(object);
  if (!o)
    return 4;
  o->events = function;
  return 0;
}
inline uint16_t fakeInitialize() { return 0; }
inline uint16_t fakeShutdown(uint16_t) {
  Fake& f = Fake::get();
  std::lock_guard l(f.m);
  f.ends += 's';
  f.objects.clear();
  return 0;
}
inline uint16_t fakeNosInitialize(NosHandle** handle) {
  if (Fake::get().nosFails)
    return 1;
  *handle = reinterpret_cast<NosHandle*>(&Fake::get());
  return 0;
}
inline uint16_t fakeNosShutdown(NosHandle*) { return 0; }
inline uint16_t fakeNosHostName(NosHandle*, char* text, uint16_t size) {
  std::strncpy(text, "HOSTA", size);
  return 0;
}
// Two servers, "HOSTA" and "HOSTB", each a 66-byte record whose name leads.
inline uint16_t fakeNosServers(NosHandle*, void* records, uint16_t capacity, uint16_t* count) {
  Fake& f = Fake::get();
  {
    std::lock_guard l(f.m);
    ++f.serverReads;
  }
  auto* out = static_cast<uint8_t*>(records);
  std::memset(out, 0, size_t(capacity) * svs::kServerRecordLength);
  std::memcpy(out, "HOSTA", 5);
  std::memcpy(out + svs::kServerRecordLength, "HOSTB", 5);
  *count = 2;
  return 0;
}

inline const svrequests::ObjectApi& fakeApi() {
  static const svrequests::ObjectApi api{fakeOpen,        fakeClose,       fakeWriteAttr, fakeReadAttr,
                                         fakeQuery,       fakeWriteData,   fakeReadData,  fakeAbort,
                                         fakeEvent,       fakeInitialize,  fakeShutdown,  fakeNosInitialize,
                                         fakeNosShutdown, fakeNosHostName, fakeNosServers};
  return api;
}

// Requests as a client builds them, with request id 7 unless given.
inline std::vector<uint8_t> request(uint16_t type, const std::vector<uint8_t>& body = {}, uint16_t id = 7) {
  return RawClient::request(type, body, id);
}

inline std::vector<uint8_t> openBody(uint16_t type, const std::string& name) {
  std::vector<uint8_t> b;
  plat::ByteWriter(b).le16(type).text(name);
  return b;
}
inline std::vector<uint8_t> handleBody(uint32_t handle) {
  std::vector<uint8_t> b;
  plat::ByteWriter(b).le32(handle);
  return b;
}
// An attribute request body: the records given as {id, value length}.
inline std::vector<uint8_t> attrBody(uint32_t handle, const std::vector<std::pair<uint16_t, uint16_t>>& records) {
  std::vector<uint8_t> list;
  plat::ByteWriter lw(list);
  for (auto [id, length] : records)
    svs::SvsAttrRecord{1, length, id}.append(lw);
  std::vector<uint8_t> b;
  plat::ByteWriter(b).le32(handle).le16(uint16_t(records.size())).le16(0).le16(uint16_t(list.size())).bytes(list);
  return b;
}

inline uint16_t status(const std::vector<uint8_t>& reply) {
  return static_cast<uint16_t>(plat::readField(reply, svs::header::kTypeOrStatus));
}
inline uint16_t length(const std::vector<uint8_t>& reply) {
  return static_cast<uint16_t>(plat::readField(reply, svs::header::kTotalLength));
}

}  // namespace svtest
