// The DDE management library over windows of the machine: each instance has a hidden window on
// its thread, each registered service a top-level window titled with the service's name, and
// each conversation a window on the server's side, a child of its instance's window. A client
// finds the service windows, asks each (a send) whether it takes the topic, and then sends its
// transactions to the conversation window; names and data travel beside the sends as blocks
// of platform/handoff, taken only from the process that made the send.
#include "plat/dde.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/handoff.h"
#include "plat/process_state.h"
#include "plat/win32.h"
#include "plat/window.h"

namespace plat::dde {
namespace {

// The window messages of a conversation, by their published numbers. lParam of a send names a
// handoff block of the sender (0: none); wParam is the sender's window.
constexpr UINT kDdeInitiate = 0x03E0;   // to a service window; block: the topic; answer: the conversation window
constexpr UINT kDdeTerminate = 0x03E1;  // either way
constexpr UINT kDdeRequest = 0x03E6;    // block: format, item; answer: a block of the server with the data
constexpr UINT kDdeExecute = 0x03E8;    // block: the command; answer: the status word
constexpr UINT kDestroyLater = wm::kUser + 0x3E1;

constexpr char kInstanceClass[] = "SvDdeInstance";
constexpr char kServiceClass[] = "SvDdeService";
constexpr char kConversationClass[] = "SvDdeConversation";

// How long a client waits for a server to answer a connect or a disconnect.
constexpr UINT kConnectTimeoutMs = 5000;

struct Instance {
  PFNCALLBACK callback = nullptr;
  uint32_t afCmd = 0;
  HWND window = 0;
  std::map<HSZ, HWND> services;
  uint32_t lastError = DMLERR_NO_ERROR;
};

struct Conversation {
  uint32_t instance = 0;
  bool client = false;
  HWND self = 0;     // the server's conversation window, or the client's instance window
  HWND partner = 0;  // the other side's window
  uint32_t partnerPid = 0;
  HSZ service = 0, topic = 0;
};

struct Data {
  uint32_t instance = 0;
  std::vector<uint8_t> bytes;
  uint32_t fmt = 0;
  HSZ item = 0;
};

struct Name {
  std::string text;
  uint32_t count = 0;
};

struct State {
  std::recursive_mutex lock;
  uint32_t nextInstance = 1;
  std::map<uint32_t, Instance> instances;
  std::map<HWND, uint32_t> instanceOfWindow;  // instance and service windows
  HCONV nextConversation = 0x5000;
  std::map<HCONV, Conversation> conversations;
  std::map<HWND, HCONV> conversationOfWindow;  // server conversation windows
  HDDEDATA nextData = 0x70000;
  std::map<HDDEDATA, Data> data;
  HSZ nextName = 0x3000;
  std::map<HSZ, Name> names;
  bool classes = false;
};

State& state() { return plat::processState<State>(); }

void setError(uint32_t instance, uint32_t error) {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (auto it = s.instances.find(instance); it != s.instances.end())
    it->second.lastError = error;
}

// The handle of a name, counted once more; 0 for a name that is empty or too long.
HSZ internName(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameLength)
    return 0;
  State& s = state();
  std::lock_guard guard(s.lock);
  for (auto& [hsz, name] : s.names) {
    if (equalNoCase(name.text, text)) {
      ++name.count;
      return hsz;
    }
  }
  const HSZ hsz = s.nextName++;
  s.names.emplace(hsz, Name{std::string(text), 1});
  return hsz;
}

bool releaseName(HSZ hsz) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.names.find(hsz);
  if (it == s.names.end())
    return false;
  if (--it->second.count == 0)
    s.names.erase(it);
  return true;
}

std::optional<std::string> nameOf(HSZ hsz) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.names.find(hsz);
  if (it == s.names.end())
    return std::nullopt;
  return it->second.text;
}

HDDEDATA newData(uint32_t instance, std::vector<uint8_t> bytes, uint32_t fmt, HSZ item) {
  State& s = state();
  std::lock_guard guard(s.lock);
  const HDDEDATA h = s.nextData++;
  s.data.emplace(h, Data{instance, std::move(bytes), fmt, item});
  return h;
}

std::optional<std::vector<uint8_t>> takeData(HDDEDATA h) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.data.find(h);
  if (it == s.data.end())
    return std::nullopt;
  std::vector<uint8_t> bytes = std::move(it->second.bytes);
  s.data.erase(it);
  return bytes;
}

PFNCALLBACK callbackOf(uint32_t instance) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.instances.find(instance);
  return it == s.instances.end() ? nullptr : it->second.callback;
}

// The process that made the send running now, when it owns `window`; 0 otherwise.
uint32_t senderOwning(HWND window) {
  const uint32_t sender = GetSendingProcessId();
  uint32_t owner = 0;
  if (sender == 0 || GetWindowThreadProcessId(window, &owner) == 0 || owner != sender)
    return 0;
  return sender;
}

std::vector<uint8_t> nameRecord(std::string_view text) {
  std::vector<uint8_t> out;
  ByteWriter(out).le16(static_cast<uint16_t>(text.size())).text(text);
  return out;
}

// A name record: a 16-bit length and the name's bytes, nothing after them.
std::optional<std::string> readName(ByteReader& r) {
  const uint16_t length = r.le16();
  if (!r.ok() || length == 0 || length > kMaxNameLength || r.remaining() < length)
    return std::nullopt;
  auto bytes = r.take(length);
  std::string text(bytes.begin(), bytes.end());
  if (text.find('\0') != std::string::npos)
    return std::nullopt;
  return text;
}

void endServerConversation(HCONV conv, bool tellPartner);

// The service window's procedure: the connects of clients.
LRESULT onInitiate(HWND serviceWindow, WPARAM wParam, LPARAM lParam) {
  const HWND client = static_cast<HWND>(wParam);
  const uint32_t sender = senderOwning(client);
  if (sender == 0)
    return 0;
  auto block = handoff::take(sender, static_cast<uint32_t>(lParam), 2 + kMaxNameLength);
  if (!block)
    return 0;
  ByteReader reader(*block);
  auto topicText = readName(reader);
  if (!topicText || !reader.atEnd())
    return 0;

  uint32_t instance = 0;
  HSZ service = 0;
  {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.instanceOfWindow.find(serviceWindow);
    if (it == s.instanceOfWindow.end())
      return 0;
    instance = it->second;
    auto inst = s.instances.find(instance);
    if (inst == s.instances.end() || (inst->second.afCmd & APPCMD_CLIENTONLY))
      return 0;
    for (const auto& [hsz, window] : inst->second.services)
      if (window == serviceWindow)
        service = hsz;
  }
  PFNCALLBACK callback = callbackOf(instance);
  if (!callback || service == 0)
    return 0;
  const HSZ topic = internName(*topicText);
  const uintptr_t sameProcess = sender == static_cast<uint32_t>(getpid()) ? 1 : 0;
  if (callback(XTYP_CONNECT, 0, 0, topic, service, 0, 0, sameProcess) == 0) {
    releaseName(topic);
    return 0;
  }

  HWND parent = 0;
  {
    State& s = state();
    std::lock_guard guard(s.lock);
    parent = s.instances[instance].window;
  }
  const HWND window = CreateWindowEx(0, kConversationClass, "", kWsChild, 0, 0, 0, 0, parent, 0, nullptr, nullptr);
  if (window == 0) {
    releaseName(topic);
    return 0;
  }
  HCONV conv = 0;
  {
    State& s = state();
    std::lock_guard guard(s.lock);
    conv = s.nextConversation++;
    ++s.names[service].count;
    s.conversations.emplace(conv, Conversation{instance, false, window, client, sender, service, topic});
    s.conversationOfWindow.emplace(window, conv);
  }
  (void)callback(XTYP_CONNECT_CONFIRM, 0, conv, topic, service, 0, 0, sameProcess);
  return static_cast<LRESULT>(window);
}

std::optional<std::pair<HCONV, Conversation>> serverConversationOf(HWND window) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.conversationOfWindow.find(window);
  if (it == s.conversationOfWindow.end())
    return std::nullopt;
  auto conv = s.conversations.find(it->second);
  if (conv == s.conversations.end())
    return std::nullopt;
  return std::make_pair(conv->first, conv->second);
}

// The conversation window's procedure: a client's transactions and its disconnect.
LRESULT conversationProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kDestroyLater) {
    (void)DestroyWindow(window);
    return 0;
  }
  if (msg != kDdeExecute && msg != kDdeRequest && msg != kDdeTerminate)
    return DefWindowProc(window, msg, wParam, lParam);
  auto found = serverConversationOf(window);
  // Only the client the conversation was made with, from its own process.
  if (!found || static_cast<HWND>(wParam) != found->second.partner || GetSendingProcessId() != found->second.partnerPid)
    return 0;
  const auto& [conv, c] = *found;
  PFNCALLBACK callback = callbackOf(c.instance);
  if (msg == kDdeTerminate) {
    if (callback)
      (void)callback(XTYP_DISCONNECT, 0, conv, 0, 0, 0, 0, 0);
    endServerConversation(conv, false);
    return 1;
  }
  const uint32_t token = static_cast<uint32_t>(lParam);
  if (msg == kDdeExecute) {
    auto block = handoff::take(c.partnerPid, token, kMaxTransactionBytes);
    if (!block || !callback)
      return DDE_FNOTPROCESSED;
    const HDDEDATA command = newData(c.instance, std::move(*block), 0, 0);
    const HDDEDATA answer = callback(XTYP_EXECUTE, 0, conv, c.topic, 0, command, 0, 0);
    (void)takeData(command);  // the library owns the command, whatever the callback did
    return static_cast<LRESULT>(answer & 0xFFFF);
  }
  auto block = handoff::take(c.partnerPid, token, 6 + kMaxNameLength);
  if (!block || !callback)
    return 0;
  ByteReader reader(*block);
  const uint32_t fmt = reader.le32();
  auto itemText = readName(reader);
  if (!reader.ok() || !itemText || !reader.atEnd())
    return 0;
  const HSZ item = internName(*itemText);
  const HDDEDATA answer = callback(XTYP_REQUEST, fmt, conv, c.topic, item, 0, 0, 0);
  releaseName(item);
  auto bytes = answer ? takeData(answer) : std::nullopt;  // the library owns an answer once given
  if (!bytes)
    return 0;
  auto reply = handoff::put(*bytes);
  return reply ? static_cast<LRESULT>(*reply) : 0;
}

// The instance window's procedure: a server ending a conversation of this client.
LRESULT instanceProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kDdeInitiate)
    return onInitiate(window, wParam, lParam);
  if (msg != kDdeTerminate)
    return DefWindowProc(window, msg, wParam, lParam);
  std::optional<std::pair<HCONV, uint32_t>> ended;
  {
    State& s = state();
    std::lock_guard guard(s.lock);
    for (auto it = s.conversations.begin(); it != s.conversations.end(); ++it) {
      if (it->second.client && it->second.self == window && it->second.partner == static_cast<HWND>(wParam)) {
        ended = std::make_pair(it->first, it->second.instance);
        releaseName(it->second.service);
        releaseName(it->second.topic);
        s.conversations.erase(it);
        break;
      }
    }
  }
  if (ended) {
    if (PFNCALLBACK callback = callbackOf(ended->second))
      (void)callback(XTYP_DISCONNECT, 0, ended->first, 0, 0, 0, 0, 0);
  }
  return 0;
}

// Takes a conversation out of the records (with its window's entry when `byWindow`) and releases
// its names: what it was, or none when it had already gone.
std::optional<Conversation> takeConversation(HCONV conv, bool byWindow) {
  Conversation c;
  {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.conversations.find(conv);
    if (it == s.conversations.end())
      return std::nullopt;
    c = it->second;
    s.conversations.erase(it);
    if (byWindow)
      s.conversationOfWindow.erase(c.self);
  }
  releaseName(c.service);
  releaseName(c.topic);
  return c;
}

void endServerConversation(HCONV conv, bool tellPartner) {
  const auto taken = takeConversation(conv, true);
  if (!taken)
    return;
  const Conversation& c = *taken;
  if (tellPartner)
    (void)PostMessage(c.partner, kDdeTerminate, c.self, 0);  // a client that went needs no word
  // The window may be the one whose procedure runs now: it goes once that call is over.
  (void)PostMessage(c.self, kDestroyLater, 0, 0);
}

void endClientConversation(HCONV conv) {
  const auto taken = takeConversation(conv, false);
  if (!taken)
    return;
  const Conversation& c = *taken;
  uintptr_t answer = 0;
  (void)SendMessageTimeout(c.partner, kDdeTerminate, c.self, 0, kSmtoNormal, kConnectTimeoutMs, &answer);
}

// Ends a conversation of this process from its own side, telling the partner.
void endConversation(HCONV conv, bool client) {
  if (client)
    endClientConversation(conv);
  else
    endServerConversation(conv, true);
}

// A copy of an instance's record; none for an id that names none.
std::optional<Instance> instanceOf(uint32_t id) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.instances.find(id);
  if (it == s.instances.end())
    return std::nullopt;
  return it->second;
}

bool registerClasses() {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (s.classes)
    return true;
  const WndClass classes[] = {
      {0, instanceProc, kInstanceClass}, {0, instanceProc, kServiceClass}, {0, conversationProc, kConversationClass}};
  for (const WndClass& wc : classes)
    if (RegisterClass(wc) == 0 && lastError() != err::kClassAlreadyExists)
      return false;
  s.classes = true;
  return true;
}

std::optional<Conversation> clientConversation(HCONV conv) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.conversations.find(conv);
  if (it == s.conversations.end() || !it->second.client)
    return std::nullopt;
  return it->second;
}

// Hands `block` to the partner with `message` and waits up to `timeoutMs` for its answer: the
// answer, or none once the instance's error is set (`timedOut` for a wait that ran out).
std::optional<uintptr_t> transact(const Conversation& c, UINT message, const std::vector<uint8_t>& block,
                                  uint32_t timeoutMs, uint32_t timedOut) {
  auto token = handoff::put(block);
  if (!token) {
    setError(c.instance, DMLERR_MEMORY_ERROR);
    return std::nullopt;
  }
  uintptr_t answer = 0;
  if (!SendMessageTimeout(c.partner, message, c.self, static_cast<LPARAM>(*token), kSmtoNormal, timeoutMs, &answer)) {
    // On a timeout the server still takes the block when it comes to the send.
    if (lastError() == err::kTimeout) {
      setError(c.instance, timedOut);
    } else {
      handoff::discard(*token);
      setError(c.instance, DMLERR_SERVER_DIED);
    }
    return std::nullopt;
  }
  return answer;
}

HDDEDATA execute(const Conversation& c, std::vector<uint8_t> command, uint32_t timeoutMs, uint32_t* result) {
  const auto sent = transact(c, kDdeExecute, command, timeoutMs, DMLERR_EXECACKTIMEOUT);
  if (!sent)
    return 0;
  const uintptr_t answer = *sent;
  const uint32_t status = static_cast<uint32_t>(answer & 0xFFFF);
  if (result)
    *result = status;
  if (status & DDE_FACK)
    return 1;
  setError(c.instance, (status & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED);
  return 0;
}

HDDEDATA request(const Conversation& c, HSZ item, uint32_t fmt, uint32_t timeoutMs, uint32_t* result) {
  auto itemText = nameOf(item);
  if (!itemText) {
    setError(c.instance, DMLERR_INVALIDPARAMETER);
    return 0;
  }
  std::vector<uint8_t> record;
  ByteWriter(record).le32(fmt).le16(static_cast<uint16_t>(itemText->size())).text(*itemText);
  const auto sent = transact(c, kDdeRequest, record, timeoutMs, DMLERR_DATAACKTIMEOUT);
  if (!sent)
    return 0;
  const uintptr_t answer = *sent;
  if (answer == 0) {
    setError(c.instance, DMLERR_NOTPROCESSED);
    return 0;
  }
  auto bytes = handoff::take(c.partnerPid, static_cast<uint32_t>(answer), kMaxTransactionBytes);
  if (!bytes) {
    setError(c.instance, DMLERR_NOTPROCESSED);
    return 0;
  }
  if (result)
    *result = DDE_FACK;
  return newData(c.instance, std::move(*bytes), fmt, item);
}

}  // namespace

uint32_t DdeInitialize(uint32_t* idInst, PFNCALLBACK callback, uint32_t afCmd, uint32_t) {
  return guardExport(DMLERR_SYS_ERROR, DMLERR_MEMORY_ERROR, [&]() -> uint32_t {
    if (!idInst || !callback || *idInst != 0)
      return DMLERR_INVALIDPARAMETER;
    if (!registerClasses())
      return DMLERR_SYS_ERROR;
    const HWND window = CreateWindowEx(0, kInstanceClass, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    if (window == 0)
      return DMLERR_SYS_ERROR;
    State& s = state();
    std::lock_guard guard(s.lock);
    const uint32_t id = s.nextInstance++;
    s.instances.emplace(id, Instance{callback, afCmd, window, {}, DMLERR_NO_ERROR});
    s.instanceOfWindow.emplace(window, id);
    *idInst = id;
    return DMLERR_NO_ERROR;
  });
}

int32_t DdeUninitialize(uint32_t idInst) {
  return guardExport(0, [&]() -> int32_t {
    std::vector<std::pair<HCONV, bool>> conversations;
    Instance inst;
    {
      State& s = state();
      std::lock_guard guard(s.lock);
      auto it = s.instances.find(idInst);
      if (it == s.instances.end())
        return 0;
      inst = it->second;
      for (const auto& [conv, c] : s.conversations)
        if (c.instance == idInst)
          conversations.emplace_back(conv, c.client);
    }
    for (const auto& [conv, client] : conversations)
      endConversation(conv, client);
    for (const auto& [service, window] : inst.services) {
      (void)DestroyWindow(window);
      releaseName(service);
    }
    (void)DestroyWindow(inst.window);
    State& s = state();
    std::lock_guard guard(s.lock);
    for (const auto& [service, window] : inst.services)
      s.instanceOfWindow.erase(window);
    s.instanceOfWindow.erase(inst.window);
    std::erase_if(s.data, [&](const auto& entry) { return entry.second.instance == idInst; });
    s.instances.erase(idInst);
    return 1;
  });
}

uint32_t DdeGetLastError(uint32_t idInst) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.instances.find(idInst);
  if (it == s.instances.end())
    return DMLERR_INVALIDPARAMETER;
  return std::exchange(it->second.lastError, DMLERR_NO_ERROR);
}

HSZ DdeCreateStringHandle(uint32_t idInst, const char* text, int codePage) {
  return guardExport(HSZ{0}, [&]() -> HSZ {
    if (!text || (codePage != CP_WINANSI && codePage != 0)) {
      setError(idInst, DMLERR_INVALIDPARAMETER);
      return 0;
    }
    const HSZ hsz = internName(std::string_view(text, strnlen(text, kMaxNameLength + 1)));
    if (hsz == 0)
      setError(idInst, DMLERR_INVALIDPARAMETER);
    return hsz;
  });
}

int32_t DdeFreeStringHandle(uint32_t, HSZ hsz) { return releaseName(hsz) ? 1 : 0; }

uint32_t DdeQueryString(uint32_t idInst, HSZ hsz, char* out, uint32_t max, int codePage) {
  return guardExport(uint32_t{0}, [&]() -> uint32_t {
    auto text = nameOf(hsz);
    if (!text || (codePage != CP_WINANSI && codePage != 0)) {
      setError(idInst, DMLERR_INVALIDPARAMETER);
      return 0;
    }
    if (!out)
      return static_cast<uint32_t>(text->size());
    if (max == 0)
      return 0;
    const uint32_t n = std::min<uint32_t>(max - 1, static_cast<uint32_t>(text->size()));
    std::memcpy(out, text->data(), n);
    out[n] = '\0';
    return n;
  });
}

int DdeCmpStringHandles(HSZ a, HSZ b) { return a == b ? 0 : (a < b ? -1 : 1); }

HDDEDATA DdeNameService(uint32_t idInst, HSZ service, HSZ, uint32_t command) {
  return guardExport(HDDEDATA{0}, [&]() -> HDDEDATA {
    const std::optional<Instance> found = instanceOf(idInst);
    if (!found)
      return 0;
    const Instance& inst = *found;
    if (inst.afCmd & APPCMD_CLIENTONLY) {
      setError(idInst, DMLERR_DLL_USAGE);
      return 0;
    }
    if (command == DNS_UNREGISTER) {
      State& s = state();
      std::vector<std::pair<HSZ, HWND>> gone;
      {
        std::lock_guard guard(s.lock);
        auto& services = s.instances[idInst].services;
        for (auto it = services.begin(); it != services.end();) {
          if (service == 0 || it->first == service) {
            gone.emplace_back(*it);
            s.instanceOfWindow.erase(it->second);
            it = services.erase(it);
          } else {
            ++it;
          }
        }
      }
      if (service != 0 && gone.empty()) {
        setError(idInst, DMLERR_INVALIDPARAMETER);
        return 0;
      }
      for (const auto& [hsz, window] : gone) {
        (void)DestroyWindow(window);
        releaseName(hsz);
      }
      return 1;
    }
    auto name = nameOf(service);
    if (command != DNS_REGISTER || !name) {
      setError(idInst, DMLERR_INVALIDPARAMETER);
      return 0;
    }
    if (inst.services.contains(service))
      return 1;
    const HWND window = CreateWindowEx(0, kServiceClass, *name, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    if (window == 0) {
      setError(idInst, DMLERR_SYS_ERROR);
      return 0;
    }
    State& s = state();
    std::lock_guard guard(s.lock);
    ++s.names[service].count;
    s.instances[idInst].services.emplace(service, window);
    s.instanceOfWindow.emplace(window, idInst);
    return 1;
  });
}

HCONV DdeConnect(uint32_t idInst, HSZ service, HSZ topic, const void*) {
  return guardExport(HCONV{0}, [&]() -> HCONV {
    const std::optional<Instance> inst = instanceOf(idInst);
    if (!inst)
      return 0;
    const HWND self = inst->window;
    auto topicText = nameOf(topic);
    std::optional<std::string> serviceText = service ? nameOf(service) : std::string();
    if (!topicText || !serviceText) {
      setError(idInst, DMLERR_INVALIDPARAMETER);
      return 0;
    }
    const std::vector<uint8_t> record = nameRecord(*topicText);
    const char* wanted = service ? serviceText->c_str() : nullptr;
    for (HWND server = FindWindowEx(0, 0, kServiceClass, wanted); server != 0;
         server = FindWindowEx(0, server, kServiceClass, wanted)) {
      auto token = handoff::put(record);
      if (!token) {
        setError(idInst, DMLERR_MEMORY_ERROR);
        return 0;
      }
      uintptr_t answer = 0;
      if (!SendMessageTimeout(server, kDdeInitiate, self, static_cast<LPARAM>(*token), kSmtoNormal, kConnectTimeoutMs,
                              &answer)) {
        if (lastError() != err::kTimeout)
          handoff::discard(*token);
        continue;
      }
      const HWND conversation = static_cast<HWND>(answer);
      uint32_t serverPid = 0;
      uint32_t conversationPid = 0;
      if (conversation == 0 || GetWindowThreadProcessId(server, &serverPid) == 0 ||
          GetWindowThreadProcessId(conversation, &conversationPid) == 0 || serverPid != conversationPid)
        continue;
      const HSZ serviceName = internName(GetWindowText(server));
      State& s = state();
      std::lock_guard guard(s.lock);
      ++s.names[topic].count;
      const HCONV conv = s.nextConversation++;
      s.conversations.emplace(conv, Conversation{idInst, true, self, conversation, serverPid, serviceName, topic});
      return conv;
    }
    setError(idInst, DMLERR_NO_CONV_ESTABLISHED);
    return 0;
  });
}

int32_t DdeDisconnect(HCONV conv) {
  return guardExport(0, [&]() -> int32_t {
    std::optional<bool> client;
    {
      State& s = state();
      std::lock_guard guard(s.lock);
      if (auto it = s.conversations.find(conv); it != s.conversations.end())
        client = it->second.client;
    }
    if (!client)
      return 0;
    endConversation(conv, *client);
    return 1;
  });
}

HDDEDATA DdeClientTransaction(const uint8_t* data, uint32_t cbData, HCONV conv, HSZ item, uint32_t fmt, uint32_t type,
                              uint32_t timeoutMs, uint32_t* result) {
  return guardExport(HDDEDATA{0}, [&]() -> HDDEDATA {
    auto c = clientConversation(conv);
    if (!c) {
      // The conversation names no instance to hold the error: each instance of the process
      // that has a client conversation would be a guess, so none is told.
      return 0;
    }
    if (timeoutMs == TIMEOUT_ASYNC || (type != XTYP_EXECUTE && type != XTYP_REQUEST)) {
      setError(c->instance, DMLERR_INVALIDPARAMETER);
      return 0;
    }
    if (type == XTYP_REQUEST)
      return request(*c, item, fmt, timeoutMs, result);
    std::vector<uint8_t> command;
    if (cbData == kDataIsHandle) {
      auto held = takeData(reinterpret_cast<HDDEDATA>(data));
      if (!held) {
        setError(c->instance, DMLERR_INVALIDPARAMETER);
        return 0;
      }
      command = std::move(*held);
    } else if (cbData > kMaxTransactionBytes || (cbData > 0 && !data)) {
      setError(c->instance, DMLERR_INVALIDPARAMETER);
      return 0;
    } else {
      command.assign(data, data + cbData);
    }
    return execute(*c, std::move(command), timeoutMs, result);
  });
}

HDDEDATA DdeCreateDataHandle(uint32_t idInst, const uint8_t* src, uint32_t cb, uint32_t off, HSZ item, uint32_t fmt,
                             uint32_t) {
  return guardExport(HDDEDATA{0}, [&]() -> HDDEDATA {
    if (cb > kMaxTransactionBytes) {
      setError(idInst, DMLERR_INVALIDPARAMETER);
      return 0;
    }
    {
      State& s = state();
      std::lock_guard guard(s.lock);
      if (!s.instances.contains(idInst))
        return 0;
    }
    std::vector<uint8_t> bytes(cb);
    if (src && cb > 0)
      std::memcpy(bytes.data(), src + off, cb);
    return newData(idInst, std::move(bytes), fmt, item);
  });
}

uint32_t DdeGetData(HDDEDATA data, uint8_t* dst, uint32_t max, uint32_t off) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.data.find(data);
  if (it == s.data.end())
    return 0;
  const auto& bytes = it->second.bytes;
  if (!dst)
    return static_cast<uint32_t>(bytes.size());
  if (off >= bytes.size())
    return 0;
  const uint32_t n = std::min<uint32_t>(max, static_cast<uint32_t>(bytes.size() - off));
  std::memcpy(dst, bytes.data() + off, n);
  return n;
}

uint8_t* DdeAccessData(HDDEDATA data, uint32_t* size) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.data.find(data);
  if (it == s.data.end())
    return nullptr;
  if (size)
    *size = static_cast<uint32_t>(it->second.bytes.size());
  // A handle of no bytes still gives a pointer, as to a block of size 0.
  if (it->second.bytes.capacity() == 0)
    it->second.bytes.reserve(1);
  return it->second.bytes.data();
}

int32_t DdeUnaccessData(HDDEDATA data) {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.data.contains(data) ? 1 : 0;
}

int32_t DdeFreeDataHandle(HDDEDATA data) { return takeData(data) ? 1 : 0; }

}  // namespace plat::dde
