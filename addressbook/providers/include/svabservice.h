// What the two providers' exports share around the wrappers: the service's settings in its
// profile section, read and, for an unconfigured service, asked for in the provider's settings
// dialog; and the service entry's common steps and contexts.
#pragma once

#include <memory>
#include <new>
#include <optional>

#include "plat/mapi.h"
#include "svabcore.h"
#include "svabprov.h"

namespace svabprov {
using namespace plat::mapi;

inline constexpr HRESULT MAPI_E_UNCONFIGURED = hr(0x8004011C);
inline constexpr uint32_t kNoDialog = 0x00080000;  // ABProviderOpen: the caller forbids dialogs

// A provider's settings dialog over the service's profile section: S_OK after OK (the settings
// saved), MAPI_E_USER_CANCEL or a failure otherwise.
using SettingsDialogFn = HRESULT (*)(UIParam window, IProfSect* section, FreeBufferFn free);

// The service's display name, source and UID as the profile section holds them, freed with the
// given FreeBuffer.
class ServiceSettings {
 public:
  explicit ServiceSettings(FreeBufferFn free) : m_free(free) {}
  ~ServiceSettings() { release(); }
  ServiceSettings(const ServiceSettings&) = delete;
  ServiceSettings& operator=(const ServiceSettings&) = delete;

  HRESULT read(IProfSect* section);
  const char* name() const { return text(0, PR_DISPLAY_NAME); }
  const char* source() const { return text(1, PR_UAB_SOURCE); }
  // A 16-byte PR_SERVICE_UID.
  std::optional<MAPIUID> uid() const;

 private:
  void release();
  const char* text(uint32_t i, uint32_t tag) const {
    return m_values && m_count > i && m_values[i].ulPropTag == tag ? m_values[i].Value.lpszA : nullptr;
  }
  FreeBufferFn m_free;
  SPropValue* m_values = nullptr;
  uint32_t m_count = 0;
};

// ABProviderOpen's arguments: a support object, a profile section, an out pointer (cleared) and
// the three allocation routines (E_INVALIDARG), and no Unicode flag (MAPI_E_BAD_CHARWIDTH).
HRESULT checkOpen(svab::IUABSupport* support, IProfSect* section, uint32_t flags, AllocateBufferFn allocate,
                  AllocateMoreFn more, FreeBufferFn free, IAddrBook** out);

// ABProviderOpen's next steps: the settings read
// (its failure), a service UID (else MAPI_E_BAD_VALUE), a source where `needsSource` (else
// MAPI_E_NOT_FOUND); a service without a display name gets the settings dialog, unless `flags`
// forbid dialogs (MAPI_E_UNCONFIGURED), and is read again; it must then have its name, UID and
// (where needed) source, else MAPI_E_UNCONFIGURED.
HRESULT openSettings(ServiceSettings& settings, IProfSect* section, UIParam window, uint32_t flags,
                     SettingsDialogFn dialog, FreeBufferFn free, bool needsSource);

// ABProviderOpen whole: the arguments checked, the settings opened (`dialog`, `needsSource`), a book
// over a `P` made from the service UID with the caller's allocator and `backend`, logged on by
// `logon(book, policy, settings, uid)`; a failed logon releases the book and is the result.
template <class P, class Logon>
HRESULT openProvider(svab::IUABSupport* support, IProfSect* section, UIParam window, uint32_t flags,
                     AllocateBufferFn allocate, AllocateMoreFn more, FreeBufferFn free, IAddrBook** out,
                     SettingsDialogFn dialog, bool needsSource, const Allocator& backend, Logon&& logon) {
  if (HRESULT h = checkOpen(support, section, flags, allocate, more, free, out); failed(h))
    return h;
  ServiceSettings settings(free);
  if (HRESULT h = openSettings(settings, section, window, flags, dialog, free, needsSource); failed(h))
    return h;
  const MAPIUID uid = *settings.uid();
  auto policy = std::make_unique<P>(uid);
  P& rules = *policy;
  auto* book = new (std::nothrow) ProviderAddressBook(std::move(policy), Allocator{allocate, more, free}, backend);
  if (!book)
    return E_OUTOFMEMORY;
  if (HRESULT h = logon(*book, rules, settings, uid); failed(h)) {
    book->AddRef();
    book->Release();
    return h;
  }
  *out = book;
  return S_OK;
}

// The service entry: no support object E_INVALIDARG, the Unicode flag, for create and configure
// the profile section required and the given values written, the support object's allocator;
// then install, delete and uninstall answer 0, create shows the dialog when the flags allow
// (0x2 or 0x10), configure shows it, set source stores the first value's text as PR_UAB_SOURCE
// and saves; any other context MAPI_E_NO_SUPPORT.
HRESULT serviceEntry(UIParam window, uint32_t flags, uint32_t context, uint32_t count, SPropValue* values,
                     IProfSect* section, svab::IUABSupport* support, SettingsDialogFn dialog);

}  // namespace svabprov
