// Message-service administration of one profile (IUABServiceAdmin) and the profile section of a
// service, the property object through which its provider keeps its settings.
#pragma once

#include <mutex>
#include <string>

#include "com.h"
#include "propobject.h"
#include "svabcore.h"
#include "table.h"

namespace svab {

// Declares the two objects behind a profile's service settings: one administers the profile's list
// of services, the other exposes the properties of a single service through IMAPIProp. The
// administrator holds the profile name, a window handle and one service table that is filled on
// demand. A section holds a counted reference to its administrator and the UID of its service, the
// same kind of UID by which saveServiceValues picks the row to store into. Property reads and
// edits on a section are forwarded to its PropObject base.
class ProfileSection;

// The ten columns of a service row.
extern const uint32_t kServiceColumns[10];

class ServiceAdmin final : public ComObject<IUABServiceAdmin> {
 public:
  // The constructor is private, so outside code can only get an instance that is on the heap and
  // already held by a Ref.
  static Ref<ServiceAdmin> create(UIParam window, std::string profile) {
    return Ref<ServiceAdmin>(new ServiceAdmin(window, std::move(profile)));
  }

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT GetMsgServiceTable(uint32_t flags, IMAPITable** out) override;
  HRESULT CreateMsgService(const char* serviceName, const char* displayName, const char* source, uint32_t resourceFlags,
                           UIParam window, uint32_t flags) override;
  HRESULT DeleteMsgService(const MAPIUID* uid) override;
  HRESULT ConfigureMsgService(const MAPIUID* uid, UIParam window, uint32_t flags, uint32_t count,
                              SPropValue* values) override;
  HRESULT OpenProfileSection(const MAPIUID* uid, const IID* iid, uint32_t flags, IProfSect** out) override;

  // The service table, loaded when the object holds none.
  HRESULT serviceTable(Ref<TableObject>& out);
  // The service table and the index of the service's row in it (MAPI_E_NOT_FOUND without one).
  HRESULT serviceRow(const MAPIUID& uid, Ref<TableObject>& table, size_t& at);
  HRESULT openSection(const MAPIUID& uid, Ref<ProfileSection>& out);
  // Stores the values into the service's row and writes the row to its service key.
  HRESULT saveServiceValues(const MAPIUID& uid, uint32_t count, const SPropValue* values);
  const std::string& profile() const { return m_profile; }
  UIParam window() const { return m_window; }

 private:
  ServiceAdmin(UIParam window, std::string profile) : m_window(window), m_profile(std::move(profile)) {}
  HRESULT loadTable(Ref<TableObject>& out);

  UIParam m_window;
  std::string m_profile;
  // Null until a load has filled it; go through serviceTable() instead of reading it directly.
  Ref<TableObject> m_table;
  // Recursive, so a method that holds the lock can call another locking method on the same thread
  // without deadlock.
  std::recursive_mutex m_lock;
};

class ProfileSection final : public NoPropsObject<IMAPIProp>, public PropObject {
 public:
  ProfileSection(Ref<ServiceAdmin> admin, const MAPIUID& uid) : m_admin(std::move(admin)), m_uid(uid) {}

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT SaveChanges(uint32_t flags) override;
  HRESULT GetProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) override {
    return getProps(tags, flags, count, values);
  }
  HRESULT GetPropList(uint32_t flags, SPropTagArray** tags) override { return getPropList(flags, tags); }
  HRESULT SetProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) override {
    return setProps(count, values, problems);
  }
  HRESULT DeleteProps(SPropTagArray* tags, SPropProblemArray** problems) override {
    return deleteProps(tags, problems);
  }
  HRESULT CopyTo(uint32_t excludedInterfaces, const IID* excluded, SPropTagArray* excludedTags, UIParam window,
                 IMAPIProgress* progress, const IID* iid, void* destination, uint32_t flags,
                 SPropProblemArray** problems) override;
  HRESULT CopyProps(SPropTagArray* tags, UIParam window, IMAPIProgress* progress, const IID* iid, void* destination,
                    uint32_t flags, SPropProblemArray** problems) override;

 private:
  // A counted reference, which keeps the administrator alive while a client still holds the
  // section. The administrator must not hold a Ref back, or neither would be freed.
  Ref<ServiceAdmin> m_admin;
  // A copy, so the caller's UID need not outlive the section.
  MAPIUID m_uid;
};

// The row of a table whose PR_SERVICE_UID is `uid`, or -1.
long findServiceRow(const TableObject& table, const MAPIUID& uid);

}  // namespace svab
