// The still-image service's launch registration and launch information, through STI.DLL loaded
// for each operation.
#include "push_button.h"

#include <vector>

#include "plat/module.h"
#include "plat/sti.h"
#include "plat/text.h"

namespace scanbar {

namespace {

using plat::com::HRESULT;
using CreateInstance = HRESULT (*)(void*, uint32_t, plat::sti::IStillImage**, plat::com::IUnknown*);

// The size counts UTF-16 units, and widen keeps the last one back for the terminator, so at most
// 519 units of text get through.
constexpr size_t kWideName = 520;

std::u16string widen(const std::string& text) {
  std::vector<char16_t> out(kWideName, 0);
  (void)plat::MultiByteToWideChar(plat::kCpAcp, 0, text.c_str(), -1, out.data(), int(out.size() - 1));
  return out.data();
}

// The service for one operation: the library loaded, the interface made; both let go at the end.
class StillImageService {
 public:
  // anySuccess: any success code of the creation counts (the launch question), else only S_OK.
  explicit StillImageService(bool anySuccess) {
    m_library = plat::LoadLibrary("STI.DLL");
    if (!m_library)
      return;
    auto create = plat::procAddress<CreateInstance>(m_library, "StiCreateInstance");
    if (!create)
      return;
    const HRESULT h = create(nullptr, 2, &m_sti, nullptr);
    // A creation code such as S_FALSE passes for the launch question but not for registering;
    // there the interface is released at once, so get() returns null and the caller gives up.
    if (!(anySuccess ? plat::com::succeeded(h) : h == plat::com::S_OK) && m_sti) {
      m_sti->Release();
      m_sti = nullptr;
    }
  }
  // The interface goes before the library, because its Release code lives inside STI.DLL.
  ~StillImageService() {
    if (m_sti)
      m_sti->Release();
    if (m_library)
      (void)plat::FreeLibrary(m_library);  // the operation is over either way
  }
  StillImageService(const StillImageService&) = delete;
  StillImageService& operator=(const StillImageService&) = delete;

  plat::sti::IStillImage* get() const { return m_sti; }

 private:
  plat::HMODULE m_library = nullptr;
  plat::sti::IStillImage* m_sti = nullptr;
};

}  // namespace

bool RegisterPushButton(const std::string& programPath) {
  StillImageService service(false);
  if (!service.get())
    return false;
  return plat::com::succeeded(
      service.get()->RegisterLaunchApplication(widen(kLaunchName).c_str(), widen(programPath).c_str()));
}

bool UnregisterPushButton() {
  StillImageService service(false);
  if (!service.get())
    return false;
  return plat::com::succeeded(service.get()->UnregisterLaunchApplication(widen(kLaunchName).c_str()));
}

// The result only says that the service could be asked; wasLaunched holds the answer. When the
// launch information fails, isOurs and source keep what the caller put there.
bool ReadLaunchSource(SourceForm form, LaunchSource* out) {
  StillImageService service(true);
  if (!service.get() || !out)
    return false;
  char16_t device[plat::sti::STI_MAX_INTERNAL_NAME_LENGTH + 1] = {};
  char16_t event[65] = {};
  uint32_t code = 0;
  out->wasLaunched = false;
  if (plat::com::failed(service.get()->GetSTILaunchInformation(device, &code, event)))
    return true;
  out->isOurs = false;
  uint8_t value[kMaxText] = {};
  uint32_t type = 0, size = sizeof value - 2;
  (void)service.get()->GetDeviceValue(device, u"TwainDS", &type, value, &size);  // a missing value: empty
  out->wasLaunched = true;
  std::u16string wide;
  // The value comes as little-endian byte pairs, so 41 00 gives "A". Both bounds are checked, a
  // NUL ends the text early, and an odd last byte is dropped: with size 7 the pairs at 0, 2 and 4
  // are read.
  for (uint32_t i = 0; i + 1 < size && i + 1 < sizeof value; i += 2) {
    const char16_t c = char16_t(value[i] | value[i + 1] << 8);
    if (!c)
      break;
    wide += c;
  }
  std::string text(kMaxText, '\0');
  // The length is passed explicitly, so n counts no NUL and is the exact text length; 0 means an
  // empty text or a failed conversion.
  const int n = plat::WideCharToMultiByte(plat::kCpAcp, 0, wide.c_str(), int(wide.size()), text.data(),
                                          int(text.size() - 1), nullptr, nullptr);
  text.resize(n > 0 ? size_t(n) : 0);
  // The list is asked for in WIA form, so this test has to come before the name is rewritten to
  // TWAIN form below.
  out->isOurs = !text.empty() && sourceInList(text, sourceList(SourceForm::kWia).names);
  if (form == SourceForm::kTwain)
    text = addTwainSuffix(removeWiaPrefix(std::move(text)));
  if (text.size() >= kMaxText)
    text.resize(kMaxText - 1);
  out->source = text;
  return true;
}

}  // namespace scanbar
