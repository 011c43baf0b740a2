// Drop targets and drags between windows of any process of the machine. A registration makes a
// hidden relay window on the registering thread, top-level and titled with the target window's
// handle, so that a drag in any process finds it; the drag sends the relay its steps, and the
// relay calls the target on its own thread. The dragged formats travel once per entry into a
// window, as a handoff block of the dragging process.
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "formats.h"
#include "plat/export_guard.h"
#include "plat/handoff.h"
#include "plat/process_state.h"
#include "plat/win32.h"

namespace plat::ole {
namespace {

constexpr char kRelayClass[] = "SvOleDropTarget";

// The relay's messages. wParam: bits 0-15 the keys held, bits 16-23 the effects the source
// allows, bits 32-63 (enter only) the token of the block holding the formats. lParam: the
// point, x in bits 0-31 and y in bits 32-63. The answer: the target's effect, -1 for a refusal.
constexpr UINT kRelayEnter = wm::kUser + 0x100;
constexpr UINT kRelayOver = wm::kUser + 0x101;
constexpr UINT kRelayLeave = wm::kUser + 0x102;
constexpr UINT kRelayDrop = wm::kUser + 0x103;
constexpr UINT kRelayTimeoutMs = 5000;

struct Registration {
  HWND window = 0;
  IDropTarget* target = nullptr;
  HWND relay = 0;
  // The drag that is over the window now: its process and the data object made for it.
  uint32_t dragPid = 0;
  IDataObject* dragData = nullptr;
};

struct State {
  std::mutex lock;
  std::map<HWND, Registration> byRelay;
  std::vector<DragStep> steps;
  bool relayClass = false;
};

State& state() { return processState<State>(); }

WPARAM packKeys(uint32_t keys, uint32_t effects, uint32_t token = 0) {
  return static_cast<WPARAM>((keys & 0xFFFF) | ((effects & 0xFF) << 16)) | (static_cast<WPARAM>(token) << 32);
}
LPARAM packPoint(POINTL p) {
  return static_cast<LPARAM>(static_cast<uint64_t>(static_cast<uint32_t>(p.x)) |
                             (static_cast<uint64_t>(static_cast<uint32_t>(p.y)) << 32));
}
POINTL unpackPoint(LPARAM l) {
  const auto v = static_cast<uint64_t>(l);
  return POINTL{static_cast<int32_t>(static_cast<uint32_t>(v)), static_cast<int32_t>(static_cast<uint32_t>(v >> 32))};
}

// The target of a relay and the drag over it, with the target held for the call.
std::optional<Registration> registrationOf(HWND relay) {
  State& s = state();
  std::lock_guard guard(s.lock);
  auto it = s.byRelay.find(relay);
  if (it == s.byRelay.end())
    return std::nullopt;
  it->second.target->AddRef();
  return it->second;
}

// Ends the drag over a relay's window: its data object is released.
void endDrag(HWND relay) {
  IDataObject* data = nullptr;
  {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.byRelay.find(relay);
    if (it == s.byRelay.end())
      return;
    data = std::exchange(it->second.dragData, nullptr);
    it->second.dragPid = 0;
  }
  if (data)
    data->Release();
}

LRESULT relayProc(HWND relay, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg < kRelayEnter || msg > kRelayDrop)
    return DefWindowProc(relay, msg, wParam, lParam);
  auto reg = registrationOf(relay);
  if (!reg)
    return -1;
  IDropTarget* target = reg->target;
  const uint32_t sender = GetSendingProcessId();
  const uint32_t keys = static_cast<uint32_t>(wParam & 0xFFFF);
  uint32_t effect = static_cast<uint32_t>((wParam >> 16) & 0xFF);
  const POINTL point = unpackPoint(lParam);
  LRESULT answer = -1;

  if (msg == kRelayEnter) {
    if (reg->dragData) {  // a drag that never left: its target hears it leave first
      (void)target->DragLeave();
      endDrag(relay);
    }
    auto block = handoff::take(sender, static_cast<uint32_t>(wParam >> 32), detail::kMaxEncodedFormats);
    auto formats = block ? detail::decodeFormats(*block) : std::nullopt;
    if (sender != 0 && formats) {
      IDataObject* data = createDataObject(std::move(*formats));
      if (com::succeeded(target->DragEnter(data, keys, point, &effect))) {
        answer = effect;
        State& s = state();
        std::lock_guard guard(s.lock);
        s.byRelay[relay].dragPid = sender;
        s.byRelay[relay].dragData = data;
        data = nullptr;
      }
      if (data)
        data->Release();
    }
  } else if (reg->dragData && sender == reg->dragPid) {
    // The rest of a drag only from the process that entered.
    if (msg == kRelayOver) {
      answer = com::succeeded(target->DragOver(keys, point, &effect)) ? static_cast<LRESULT>(effect) : -1;
    } else if (msg == kRelayLeave) {
      (void)target->DragLeave();
      endDrag(relay);
      answer = 0;
    } else {
      reg->dragData->AddRef();
      IDataObject* data = reg->dragData;
      endDrag(relay);
      answer = com::succeeded(target->Drop(data, keys, point, &effect)) ? static_cast<LRESULT>(effect) : -1;
      data->Release();
    }
  }
  target->Release();
  return answer;
}

// The relay of a window of any process; 0 when it has no drop target.
HWND relayOf(HWND window) {
  if (window == 0)
    return 0;
  return FindWindow(kRelayClass, std::to_string(window).c_str());
}

// Sends a step to a relay: the target's effect within `allowed`, or nullopt when it refused or
// is gone.
std::optional<uint32_t> sendStep(HWND relay, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t allowed) {
  uintptr_t answer = 0;
  if (!SendMessageTimeout(relay, msg, wParam, lParam, kSmtoNormal, kRelayTimeoutMs, &answer))
    return std::nullopt;
  const auto value = static_cast<LRESULT>(answer);
  if (value < 0)
    return std::nullopt;
  return static_cast<uint32_t>(value) & allowed;
}

// The source of a drop from outside: it drops when the button comes up.
class OutsideSource final : public com::Unowned<IDropSource, IID_IDropSource> {
 public:
  HRESULT QueryContinueDrag(BOOL escape, uint32_t keys) override {
    if (escape)
      return DRAGDROP_S_CANCEL;
    return (keys & mk::kLButton) ? com::S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(uint32_t) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

}  // namespace

HRESULT RegisterDragDrop(HWND window, IDropTarget* target) {
  return guardExport(com::E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!target)
      return com::E_INVALIDARG;
    uint32_t pid = 0;
    if (GetWindowThreadProcessId(window, &pid) == 0 || pid != static_cast<uint32_t>(getpid()))
      return DRAGDROP_E_INVALIDHWND;
    State& s = state();
    {
      std::lock_guard guard(s.lock);
      for (const auto& [relay, reg] : s.byRelay)
        if (reg.window == window)
          return DRAGDROP_E_ALREADYREGISTERED;
      if (!s.relayClass) {
        if (RegisterClass(WndClass{0, relayProc, kRelayClass}) == 0 && lastError() != err::kClassAlreadyExists)
          return com::E_FAIL;
        s.relayClass = true;
      }
    }
    const HWND relay = CreateWindowEx(0, kRelayClass, std::to_string(window), 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    if (relay == 0)
      return com::E_OUTOFMEMORY;
    target->AddRef();
    std::lock_guard guard(s.lock);
    s.byRelay.emplace(relay, Registration{window, target, relay, 0, nullptr});
    return com::S_OK;
  });
}

HRESULT RevokeDragDrop(HWND window) {
  return guardExport(com::E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    Registration reg;
    {
      State& s = state();
      std::lock_guard guard(s.lock);
      auto it =
          std::find_if(s.byRelay.begin(), s.byRelay.end(), [&](const auto& e) { return e.second.window == window; });
      if (it == s.byRelay.end())
        return DRAGDROP_E_NOTREGISTERED;
      reg = it->second;
      s.byRelay.erase(it);
    }
    (void)DestroyWindow(reg.relay);
    if (reg.dragData)
      reg.dragData->Release();
    reg.target->Release();
    return com::S_OK;
  });
}

void queueDragSteps(std::vector<DragStep> steps) {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.steps = std::move(steps);
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, uint32_t okEffects, uint32_t* effect) {
  return guardExport(com::E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!data || !source || !effect || (okEffects & 0xFF) == 0)
      return com::E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    std::vector<DragStep> steps;
    {
      State& s = state();
      std::lock_guard guard(s.lock);
      steps = std::exchange(s.steps, {});
    }
    if (steps.empty())
      return DRAGDROP_S_CANCEL;
    auto formats = detail::renderFormats(data);
    if (!formats)
      return formats.error() == err::kInvalidData ? com::E_OUTOFMEMORY : com::E_UNEXPECTED;
    const std::vector<uint8_t> block = detail::encodeFormats(*formats);

    HWND current = 0;  // the relay the pointer is over
    uint32_t shown = DROPEFFECT_NONE;
    const auto leave = [&] {
      if (current)
        (void)sendStep(current, kRelayLeave, 0, 0, 0);
      current = 0;
    };
    DragStep last = steps.back();
    last.keyState &= ~static_cast<uint32_t>(mk::kLButton);  // the button comes up after the path
    last.escape = false;
    steps.push_back(last);
    for (size_t i = 0; i < steps.size(); ++i) {
      const DragStep& step = steps[i];
      const HRESULT decision = source->QueryContinueDrag(step.escape ? 1 : 0, step.keyState);
      if (decision == DRAGDROP_S_CANCEL || (decision == DRAGDROP_S_DROP && shown == DROPEFFECT_NONE)) {
        leave();
        return DRAGDROP_S_CANCEL;
      }
      const WPARAM keys = packKeys(step.keyState, okEffects);
      if (decision == DRAGDROP_S_DROP) {
        auto dropped = sendStep(current, kRelayDrop, keys, packPoint(step.point), okEffects);
        current = 0;
        if (!dropped || *dropped == DROPEFFECT_NONE)
          return DRAGDROP_S_CANCEL;
        *effect = *dropped;
        return DRAGDROP_S_DROP;
      }
      if (i + 1 == steps.size())
        break;  // a source that goes on without the button: the drag ends as given up
      const HWND relay = relayOf(step.window);
      std::optional<uint32_t> answer;
      if (relay != current) {
        leave();
        if (relay) {
          auto token = handoff::put(block);
          if (token) {
            answer = sendStep(relay, kRelayEnter, packKeys(step.keyState, okEffects, *token), packPoint(step.point),
                              okEffects);
            if (answer)
              current = relay;
          }
        }
      } else if (relay) {
        answer = sendStep(relay, kRelayOver, keys, packPoint(step.point), okEffects);
        if (!answer)
          current = 0;  // a target that went or refused hears no more of this drag
      }
      shown = answer.value_or(DROPEFFECT_NONE);
      (void)source->GiveFeedback(shown);
    }
    leave();
    return DRAGDROP_S_CANCEL;
  });
}

HRESULT dropOnWindow(HWND window, std::vector<FormatData> formats, POINTL point, uint32_t keyState, uint32_t okEffects,
                     uint32_t* effect) {
  return guardExport(com::E_FAIL, com::E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!effect)
      return com::E_INVALIDARG;
    IDataObject* data = createDataObject(std::move(formats));
    OutsideSource source;
    queueDragSteps({{.window = window,
                     .point = point,
                     .keyState = keyState | static_cast<uint32_t>(mk::kLButton),
                     .escape = false}});
    const HRESULT hr = DoDragDrop(data, &source, okEffects, effect);
    data->Release();
    return hr;
  });
}

}  // namespace plat::ole
