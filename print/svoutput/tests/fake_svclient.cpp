// The scripted svclient of the print API's tests.
#include "fake_svclient.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "plat/bytes.h"

namespace fakeclient {

namespace {

constexpr uint32_t kNoContact = 55;
constexpr uint32_t kInvalidParameter = 87;

template <class T>
struct Sequence {
  std::deque<T> values;
  T next(const T& otherwise) {
    if (values.empty())
      return otherwise;
    T v = values.front();
    if (values.size() > 1)
      values.pop_front();
    return v;
  }
};

struct State {
  std::mutex lock;
  std::string deviceName;
  Sequence<uint32_t> opens;
  std::map<uint16_t, Sequence<uint32_t>> attributes;
  std::map<uint16_t, uint32_t> failures;
  Sequence<SvsifJobStatus> statuses;
  std::deque<WriteAnswer> writes;
  std::vector<std::string> calls;
  std::vector<uint8_t> taken;
  int openObjects = 0;
};
State& state() {
  static State s;
  return s;
}
// The handle of the open print object.
char g_object;

void record(State& s, std::string call) { s.calls.push_back(std::move(call)); }

bool isObject(SVSIF_HANDLE h) { return h == &g_object && state().openObjects > 0; }

}  // namespace

void reset() {
  State& s = state();
  std::lock_guard g(s.lock);
  s.deviceName = "Sorvana Device";
  s.opens = {};
  s.attributes.clear();
  s.attributes[5].values = {2};
  s.attributes[603].values = {0};
  s.failures.clear();
  s.statuses = {};
  s.statuses.values = {SvsifJobStatus{1, 0}};
  s.writes.clear();
  s.calls.clear();
  s.taken.clear();
  s.openObjects = 0;
}

void setDeviceName(const std::string& name) {
  std::lock_guard g(state().lock);
  state().deviceName = name;
}
void scriptOpen(std::vector<uint32_t> results) {
  std::lock_guard g(state().lock);
  state().opens.values.assign(results.begin(), results.end());
}
void scriptAttribute(uint16_t id, std::vector<uint32_t> values) {
  std::lock_guard g(state().lock);
  state().attributes[id].values.assign(values.begin(), values.end());
}
void failAttribute(uint16_t id, uint32_t result) {
  std::lock_guard g(state().lock);
  state().failures[id] = result;
}
void scriptJobStatus(std::vector<SvsifJobStatus> statuses) {
  std::lock_guard g(state().lock);
  state().statuses.values.assign(statuses.begin(), statuses.end());
}
void scriptWrites(std::vector<WriteAnswer> answers) {
  std::lock_guard g(state().lock);
  state().writes.assign(answers.begin(), answers.end());
}
std::vector<std::string> calls() {
  std::lock_guard g(state().lock);
  return state().calls;
}
std::vector<std::string> callsOf(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : calls())
    if (c.rfind(prefix, 0) == 0)
      out.push_back(c);
  return out;
}
std::vector<uint8_t> taken() {
  std::lock_guard g(state().lock);
  return state().taken;
}

}  // namespace fakeclient

using fakeclient::state;

extern "C" {

uint32_t SvsifInitialize(void) {
  std::lock_guard g(state().lock);
  fakeclient::record(state(), "init");
  return 0;
}

uint32_t SvsifShutdown(void) {
  std::lock_guard g(state().lock);
  fakeclient::record(state(), "shutdown");
  return 0;
}

uint32_t SvsifOpenDevice(uint16_t clientId, const char* deviceName, SVSIF_HANDLE* handle) {
  auto& s = state();
  std::lock_guard g(s.lock);
  fakeclient::record(s, "open " + std::to_string(clientId) + " " + (deviceName ? deviceName : "(null)"));
  if (!deviceName || !handle)
    return fakeclient::kInvalidParameter;
  uint32_t rc = s.opens.next(0);
  if (rc == 0 && s.deviceName != deviceName)
    rc = fakeclient::kNoContact;
  if (rc != 0)
    return rc;
  ++s.openObjects;
  *handle = &fakeclient::g_object;
  return 0;
}

uint32_t SvsifCloseDevice(SVSIF_HANDLE handle) {
  auto& s = state();
  std::lock_guard g(s.lock);
  fakeclient::record(s, "close");
  if (!fakeclient::isObject(handle))
    return fakeclient::kInvalidParameter;
  --s.openObjects;
  return 0;
}

uint32_t SvsifGetDeviceData(SVSIF_HANDLE handle, uint16_t attributeId, uint8_t valueType, uint16_t length,
                            void* value) {
  auto& s = state();
  std::lock_guard g(s.lock);
  fakeclient::record(s, "get " + std::to_string(attributeId));
  if (!fakeclient::isObject(handle) || !value || valueType != 3 || length != 4)
    return fakeclient::kInvalidParameter;
  if (auto f = s.failures.find(attributeId); f != s.failures.end())
    return f->second;
  plat::storeLe32(static_cast<uint8_t*>(value), s.attributes[attributeId].next(1));
  return 0;
}

uint32_t SvsifSetDeviceData(SVSIF_HANDLE, uint16_t, uint8_t, uint16_t, const void*) { return 120; }
uint32_t SvsifUpLoadDevice(SVSIF_HANDLE, uint32_t) { return 120; }
uint32_t SvsifDownLoadDevice(SVSIF_HANDLE, uint32_t) { return 120; }
uint32_t SvsifJobStart(SVSIF_HANDLE, void*, SvsifJobStatus*) { return 120; }

uint32_t SvsifJobEnd(SVSIF_HANDLE handle) {
  auto& s = state();
  std::lock_guard g(s.lock);
  fakeclient::record(s, "end");
  return fakeclient::isObject(handle) ? 0 : fakeclient::kInvalidParameter;
}

uint32_t SvsifJobWrite(SVSIF_HANDLE handle, const void* data, uint32_t length, uint32_t* taken, uint16_t dataFlag) {
  auto& s = state();
  std::lock_guard g(s.lock);
  fakeclient::record(s, "write " + std::to_string(length) + " " + std::to_string(dataFlag));
  if (!fakeclient::isObject(handle) || !data || !taken)
    return fakeclient::kInvalidParameter;
  fakeclient::WriteAnswer answer;
  if (!s.writes.empty()) {
    answer = s.writes.front();
    s.writes.pop_front();
  }
  *taken = std::min(answer.taken, length);
  const auto* bytes = static_cast<const uint8_t*>(data);
  s.taken.insert(s.taken.end(), bytes, bytes + *taken);
  return answer.result;
}

uint32_t SvsifJobRead(SVSIF_HANDLE, void*, uint32_t, uint32_t*, uint16_t*) { return 120; }

uint32_t SvsifJobAbort(SVSIF_HANDLE handle) {
  auto& s = state();
  std::lock_guard g(s.lock);
  fakeclient::record(s, "abort");
  return fakeclient::isObject(handle) ? 0 : fakeclient::kInvalidParameter;
}

uint32_t SvsifGetJobStatus(SVSIF_HANDLE handle, SvsifJobStatus* status) {
  auto& s = state();
  std::lock_guard g(s.lock);
  fakeclient::record(s, "status");
  if (!fakeclient::isObject(handle) || !status)
    return fakeclient::kInvalidParameter;
  *status = s.statuses.next(SvsifJobStatus{1, 0});
  return 0;
}

uint32_t SvsifRegisterEventMsg(SVSIF_HANDLE, uint32_t, uint32_t) { return 120; }
uint32_t SvsifUnregisterEvent(SVSIF_HANDLE) { return 120; }
uint32_t SvsifGetFaxLogInfo(SVSIF_HANDLE, uint16_t*, void*) { return 120; }

}  // extern "C"
