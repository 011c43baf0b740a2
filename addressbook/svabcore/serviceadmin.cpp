// Message-service administration and profile sections.
#include "serviceadmin.h"

#include <cstring>

#include "copy.h"
#include "profilestore.h"
#include "props.h"
#include "provider.h"
#include "servicelist.h"

namespace svab {

// Creates, deletes and configures the message services of one profile and gives each service a
// section object for its settings. Creating and deleting start from a fresh read of the profile,
// write the change, and only then replace the cached m_table, from which serviceTable, serviceRow
// and openSection answer. A section is filled from one row of that table; its SaveChanges sends
// the values back through saveServiceValues, which updates the cached row and writes it to the
// profile. The administrator's lock is recursive because methods that hold it call others that
// take it again.
const uint32_t kServiceColumns[10] = {
    PR_INSTANCE_KEY,       PR_SERVICE_NAME,          PR_PROVIDER_DISPLAY,     PR_DISPLAY_NAME, PR_SERVICE_DLL_NAME,
    PR_SERVICE_ENTRY_NAME, PR_SERVICE_SUPPORT_FILES, PR_SERVICE_DELETE_FILES, PR_SERVICE_UID,  PR_RESOURCE_FLAGS};

// Builds a 16-byte binary property around the caller's UID for the search. The const_cast is
// needed only because the property structure has a non-const pointer.
long findServiceRow(const TableObject& table, const MAPIUID& uid) {
  SPropValue v{};
  v.ulPropTag = PR_SERVICE_UID;
  v.Value.bin = {16, const_cast<uint8_t*>(uid.ab)};
  return table.findRow(v);
}

HRESULT ServiceAdmin::QueryInterface(const IID& iid, void** out) {
  return answerInterface<IUABServiceAdmin>(this, iid, {&IID_IUABServiceAdmin}, out);
}

// The result is assigned only after both steps succeed, so a failed load leaves m_table empty and
// the next request tries again.
HRESULT ServiceAdmin::loadTable(Ref<TableObject>& out) {
  auto table = TableObject::create();
  if (HRESULT h = readProfileServices(m_profile, *table); failed(h))
    return h;
  if (HRESULT h = table->setColumns(kServiceColumns); failed(h))
    return h;
  out = std::move(table);
  return S_OK;
}

HRESULT ServiceAdmin::serviceTable(Ref<TableObject>& out) {
  std::lock_guard lock(m_lock);
  if (!m_table)
    if (HRESULT h = loadTable(m_table); failed(h))
      return h;
  out = m_table;
  return S_OK;
}

HRESULT ServiceAdmin::GetMsgServiceTable(uint32_t flags, IMAPITable** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  std::lock_guard lock(m_lock);
  if (flags & MAPI_UNICODE)
    return E_FAIL;
  // Every load failure is reported as E_FAIL here, whereas serviceTable passes the original code
  // on. The release below hands the cached reference to the caller and leaves m_table empty, so
  // the next use loads a new table and is not affected by columns or a position the caller sets on
  // this one.
  if (!m_table && failed(loadTable(m_table)))
    return E_FAIL;
  *out = m_table.release();
  return S_OK;
}

HRESULT ServiceAdmin::CreateMsgService(const char* serviceName, const char* displayName, const char* source,
                                       uint32_t resourceFlags, UIParam window, uint32_t flags) {
  if (!serviceName || !displayName)
    return E_INVALIDARG;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  ServiceListFile file;
  SRowSet* list = nullptr;
  if (HRESULT h = readServiceList(file, kServicesSection, &list); failed(h))
    return h;
  // Owns the rows from here on, so each return below frees them. The pointers row, values,
  // display, resource and uidValue all point into this set.
  RowSetPtr services(list);
  std::lock_guard lock(m_lock);
  SRow* row = nullptr;
  // The name must match exactly, including case, and the first matching row ends the search.
  for (uint32_t i = 0; i < list->cRows && !row; ++i) {
    const SPropValue* name = findProp(list->aRow[i].lpProps, list->aRow[i].cValues, PR_SERVICE_NAME);
    if (name && std::strcmp(name->Value.lpszA, serviceName) == 0)
      row = &list->aRow[i];
  }
  if (!row)
    return MAPI_E_NOT_FOUND;
  SPropValue* values = row->lpProps;
  SPropValue* display = findProp(values, row->cValues, PR_DISPLAY_NAME);
  // The caller's display name only fills a gap: a name given in the service list wins, and a row
  // without the property stays without it.
  if (display && (!display->Value.lpszA || !*display->Value.lpszA))
    display->Value.lpszA = const_cast<char*>(displayName);
  SPropValue* resource = findProp(values, row->cValues, PR_RESOURCE_FLAGS);
  // Flags are added, not replaced: with resourceFlags 0 the flags from the service list stay as
  // they are.
  resource->Value.l = static_cast<int32_t>(static_cast<uint32_t>(resource->Value.l) | resourceFlags);

  auto table = TableObject::create();
  if (HRESULT h = readProfileServices(m_profile, *table); failed(h))
    return h;
  // The test uses the combined flags, so either the service list or the caller can demand a single
  // copy. Without the flag the same service may be added repeatedly, each time under a new UID.
  if (static_cast<uint32_t>(resource->Value.l) & SERVICE_SINGLE_COPY)
    if (table->findRow(*findProp(values, row->cValues, PR_SERVICE_NAME)) >= 0)
      return MAPI_E_COLLISION;

  GUID guid = createGuid();
  MAPIUID uid;
  std::memcpy(uid.ab, &guid, 16);
  SPropValue* uidValue = findProp(values, row->cValues, PR_SERVICE_UID);
  uidValue->Value.bin = {16, uid.ab};
  // The new row goes in at index 0, which is why the calls below use row(0) and why the dialog
  // looks for a new service in the first row.
  if (HRESULT h = table->addRow(0, row->cValues, values); failed(h))
    return h;
  ProfileUndo undo;
  // The state must be captured before the write, since restore can only bring back what was
  // recorded earlier.
  if (HRESULT h = undo.capture({m_profile}); failed(h))
    return h;
  if (HRESULT h = writeServiceRow(m_profile, table->row(0)); failed(h)) {
    (void)undo.restore();  // a service key written half-way goes again; the write's failure is answered
    return h;
  }
  // The cache has to be replaced before openSection, which finds the row by UID through m_table; a
  // table loaded earlier would not hold the new UID.
  m_table = table;

  Ref<ProfileSection> section;
  HRESULT h = openSection(uid, section);
  if (!failed(h))
    h = callServiceEntry(table->row(0), window, flags, MSG_SERVICE_CREATE, 0, nullptr, section.get());
  // A source is passed on only after the service accepted its creation, as a single property whose
  // string is the source. A null or empty source skips this second call.
  if (!failed(h) && source && *source) {
    SPropValue text{};
    text.Value.lpszA = const_cast<char*>(source);
    h = callServiceEntry(table->row(0), window, flags, MSG_SERVICE_SET_SOURCE, 1, &text, section.get());
  }
  // Lets go of the section before the service it belongs to may be deleted.
  section.reset();
  if (failed(h)) {
    (void)DeleteMsgService(&uid);  // the failure of the service itself is what the caller hears
    return h;
  }
  return S_OK;
}

HRESULT ServiceAdmin::DeleteMsgService(const MAPIUID* uid) {
  if (!uid)
    return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  // Works on a table read anew from the profile, so the cached one stays unchanged if any step
  // fails.
  auto table = TableObject::create();
  if (HRESULT h = readProfileServices(m_profile, *table); failed(h))
    return h;
  const long at = findServiceRow(*table, *uid);
  if (at < 0)
    return MAPI_E_NOT_FOUND;
  table->deleteRow(static_cast<size_t>(at));
  // The profile is written again as a whole: a failure half-way would lose the other services.
  ProfileUndo undo;
  if (HRESULT h = undo.capture({m_profile}); failed(h))
    return h;
  if (HRESULT h = writeProfile(m_profile, *table); failed(h)) {
    (void)undo.restore();  // the write's own failure is what the caller hears
    return h;
  }
  m_table = table;
  return S_OK;
}

HRESULT ServiceAdmin::serviceRow(const MAPIUID& uid, Ref<TableObject>& table, size_t& at) {
  if (HRESULT h = serviceTable(table); failed(h))
    return h;
  const long row = findServiceRow(*table, uid);
  if (row < 0)
    return MAPI_E_NOT_FOUND;
  at = static_cast<size_t>(row);
  return S_OK;
}

// Null and error entries are skipped because they stand for properties without a value. The
// remaining ones are set in the cached row, and then the whole row is written, so properties the
// caller did not pass are written with their present values.
HRESULT ServiceAdmin::saveServiceValues(const MAPIUID& uid, uint32_t count, const SPropValue* values) {
  std::lock_guard lock(m_lock);
  Ref<TableObject> table;
  size_t at = 0;
  if (HRESULT h = serviceRow(uid, table, at); failed(h))
    return h;
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i].ulPropTag == PR_NULL || propType(values[i].ulPropTag) == PT_ERROR)
      continue;
    if (HRESULT h = table->row(at).set(values[i]); failed(h))
      return h;
  }
  return writeServiceRow(m_profile, table->row(at));
}

HRESULT ServiceAdmin::ConfigureMsgService(const MAPIUID* uid, UIParam window, uint32_t flags, uint32_t count,
                                          SPropValue* values) {
  if (!uid)
    return E_INVALIDARG;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  {
    std::lock_guard lock(m_lock);
    // Drops the cached table so that the steps below start from what the profile holds now.
    m_table.reset();
  }
  // Without a user-interface flag the values are stored directly and the service's entry function
  // is not called, so an empty set is an error. With one of the flags the values may be absent, as
  // when the dialog passes 0 and null.
  if (!(flags & (SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED))) {
    if (!count || !values)
      return E_INVALIDARG;
    return saveServiceValues(*uid, count, values);
  }
  Ref<ProfileSection> section;
  if (HRESULT h = openSection(*uid, section); failed(h))
    return h;
  Ref<TableObject> table;
  size_t at = 0;
  if (HRESULT h = serviceRow(*uid, table, at); failed(h))
    return h;
  return callServiceEntry(table->row(at), window, flags, MSG_SERVICE_CONFIGURE, count, values, section.get());
}

HRESULT ServiceAdmin::openSection(const MAPIUID& uid, Ref<ProfileSection>& out) {
  Ref<TableObject> table;
  size_t at = 0;
  if (HRESULT h = serviceRow(uid, table, at); failed(h))
    return h;
  // The Ref built from this below takes over a reference without adding one, so it is added first.
  // The section thereby keeps the administrator alive for as long as it exists.
  AddRef();
  Ref<ProfileSection> section(new ProfileSection(Ref<ServiceAdmin>(this), uid));
  const PropertyStore& row = table->row(at);
  for (size_t i = 0; i < row.size(); ++i) {
    const SPropValue& v = *row.at(i).value;
    if (v.ulPropTag == PR_NULL || propType(v.ulPropTag) == PT_ERROR)
      continue;
    if (HRESULT h = section->store().set(v); failed(h))
      return h;
  }
  // Setting the values above counts as changing them; clearing the mark makes the new section
  // start out unchanged.
  section->store().markAll(kRecordChanged, false);
  out = std::move(section);
  return S_OK;
}

HRESULT ServiceAdmin::OpenProfileSection(const MAPIUID* uid, const IID*, uint32_t, IProfSect** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  if (!uid)
    return E_INVALIDARG;
  Ref<ProfileSection> section;
  if (HRESULT h = openSection(*uid, section); failed(h))
    return h;
  *out = section.release();
  return S_OK;
}

HRESULT ProfileSection::QueryInterface(const IID& iid, void** out) {
  return answerInterface<IMAPIProp>(this, iid, {&IID_IMAPIProp, &IID_IProfSect}, out);
}

HRESULT ProfileSection::SaveChanges(uint32_t) {
  if (!m_admin)
    return E_ACCESSDENIED;
  uint32_t count = 0;
  SPropValue* values = nullptr;
  {
    std::lock_guard lock(m_lock);
    m_modified = false;
    // Copies the values under the section's lock and leaves that lock before calling the
    // administrator. CreateMsgService holds the administrator's lock while it hands a section to
    // the service, so holding both here would take them in the opposite order and could deadlock.
    if (HRESULT h = m_store.copyAll(&count, &values); failed(h))
      return h;
  }
  Buffer<SPropValue> owned(values);
  return m_admin->saveServiceValues(m_uid, count, values);
}

HRESULT ProfileSection::CopyTo(uint32_t, const IID*, SPropTagArray* excludedTags, UIParam window,
                               IMAPIProgress* progress, const IID* iid, void* destination, uint32_t flags,
                               SPropProblemArray** problems) {
  if (!destination || !iid)
    return E_INVALIDARG;
  SPropTagArray* all = nullptr;
  if (HRESULT h = getPropList(flags & MAPI_UNICODE, &all); failed(h))
    return h;
  Buffer<SPropTagArray> owned(all);
  // Turns "all but these" into an explicit tag list, which lets CopyProps do the actual copying.
  excludeTags(all, excludedTags);
  return CopyProps(all, window, progress, iid, destination, flags, problems);
}

HRESULT ProfileSection::CopyProps(SPropTagArray* tags, UIParam, IMAPIProgress*, const IID* iid, void* destination,
                                  uint32_t flags, SPropProblemArray** problems) {
  if (!tags || !iid || !destination)
    return E_INVALIDARG;
  // The untyped destination is cast to IMAPIProp below, which is valid only for these two
  // interfaces; any other identifier is refused before the cast.
  if (!(*iid == IID_IMAPIProp) && !(*iid == IID_IProfSect))
    return E_NOINTERFACE;
  // Only the low eight flag bits are passed on, so MAPI_UNICODE, the top bit, does not reach the
  // copy.
  return propertyCopy(tags, this, static_cast<IMAPIProp*>(destination), flags & 0xFF, problems);
}

}  // namespace svab
