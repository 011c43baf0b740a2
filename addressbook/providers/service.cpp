// The service's settings and the service entry both providers share.
#include <cstring>

#include "svabservice.h"

namespace svabprov {

void ServiceSettings::release() {
  if (m_values)
    m_free(m_values);
  m_values = nullptr;
  m_count = 0;
}

HRESULT ServiceSettings::read(IProfSect* section) {
  release();
  uint32_t tags[4] = {3, PR_DISPLAY_NAME, PR_UAB_SOURCE, PR_SERVICE_UID};
  return section->GetProps(reinterpret_cast<SPropTagArray*>(tags), 0, &m_count, &m_values);
}

std::optional<MAPIUID> ServiceSettings::uid() const {
  if (!m_values || m_count < 3 || m_values[2].ulPropTag != PR_SERVICE_UID ||
      m_values[2].Value.bin.cb != sizeof(MAPIUID) || !m_values[2].Value.bin.lpb)
    return std::nullopt;
  MAPIUID uid;
  std::memcpy(uid.ab, m_values[2].Value.bin.lpb, sizeof uid);
  return uid;
}

HRESULT checkOpen(svab::IUABSupport* support, IProfSect* section, uint32_t flags, AllocateBufferFn allocate,
                  AllocateMoreFn more, FreeBufferFn free, IAddrBook** out) {
  if (!support || !section || !out)
    return E_INVALIDARG;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  *out = nullptr;
  return allocate && more && free ? S_OK : E_INVALIDARG;
}

HRESULT openSettings(ServiceSettings& settings, IProfSect* section, UIParam window, uint32_t flags,
                     SettingsDialogFn dialog, FreeBufferFn free, bool needsSource) {
  if (HRESULT h = settings.read(section); failed(h))
    return h;
  if (!settings.uid())
    return MAPI_E_BAD_VALUE;
  if (needsSource && !settings.source())
    return MAPI_E_NOT_FOUND;
  if (settings.name())
    return S_OK;
  if (flags & kNoDialog)
    return MAPI_E_UNCONFIGURED;
  if (HRESULT h = dialog(window, section, free); failed(h))
    return h;
  if (HRESULT h = settings.read(section); failed(h))
    return h;
  if (!settings.name() || !settings.uid() || (needsSource && !settings.source()))
    return MAPI_E_UNCONFIGURED;
  return S_OK;
}

HRESULT serviceEntry(UIParam window, uint32_t flags, uint32_t context, uint32_t count, SPropValue* values,
                     IProfSect* section, svab::IUABSupport* support, SettingsDialogFn dialog) {
  if (!support)
    return E_INVALIDARG;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (context == svab::MSG_SERVICE_CREATE || context == svab::MSG_SERVICE_CONFIGURE) {
    if (!section)
      return E_INVALIDARG;
    if (count && values)
      if (HRESULT h = section->SetProps(count, values, nullptr); failed(h))
        return h;
  }
  Allocator routines;
  if (HRESULT h = routines.askFrom(support); failed(h))
    return h;
  switch (context) {
    case svab::MSG_SERVICE_INSTALL:
    case 4:  // delete
    case svab::MSG_SERVICE_UNINSTALL:
      return S_OK;
    case svab::MSG_SERVICE_CREATE:
      if (!(flags & (0x2 | 0x10)))
        return S_OK;
      return dialog(window, section, routines.free);
    case svab::MSG_SERVICE_CONFIGURE:
      return dialog(window, section, routines.free);
    case svab::MSG_SERVICE_SET_SOURCE: {
      if (!section || !count || !values)
        return E_INVALIDARG;
      SPropValue source{};
      source.ulPropTag = PR_UAB_SOURCE;
      source.Value.lpszA = values[0].Value.lpszA;
      if (HRESULT h = section->SetProps(1, &source, nullptr); failed(h))
        return h;
      return section->SaveChanges(KEEP_OPEN_READWRITE);
    }
    default:
      return MAPI_E_NO_SUPPORT;
  }
}

}  // namespace svabprov
