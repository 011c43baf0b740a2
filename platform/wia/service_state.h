// The service's items, their properties and driver items, shared by the wias* calls and the
// client side.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/wia.h"

namespace plat::wia {

struct Property {
  std::string name;
  PropValue value = int32_t(0);
  PropAttributes attributes;
};

// A driver item: created by wiasCreateDrvItem, linked into its folder, counted by references.
class DrvItem final : public IWiaDrvItem {
 public:
  DrvItem(int32_t flags, std::string name, std::string fullName, size_t contextSize)
      : m_flags(flags), m_name(std::move(name)), m_fullName(std::move(fullName)), m_context(contextSize, 0) {}

  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override;
  HRESULT GetItemFlags(int32_t* flags) override;
  HRESULT GetDeviceSpecContext(uint8_t** context) override;
  HRESULT GetFullItemName(std::string* name) override;
  HRESULT GetItemName(std::string* name) override;
  HRESULT AddItemToFolder(IWiaDrvItem* folder) override;
  HRESULT UnlinkItemTree(int32_t reason) override;
  HRESULT RemoveItemFromFolder(int32_t reason) override;
  HRESULT FindItemByName(int32_t flags, const std::string& fullName, IWiaDrvItem** item) override;
  HRESULT FindChildItemByName(const std::string& name, IWiaDrvItem** item) override;
  HRESULT GetParentItem(IWiaDrvItem** parent) override;
  HRESULT GetFirstChildItem(IWiaDrvItem** child) override;
  HRESULT GetNextSiblingItem(IWiaDrvItem** sibling) override;
  HRESULT DumpItemData(std::string* text) override;

  int32_t flags() const { return m_flags; }
  const std::string& name() const { return m_name; }
  const std::string& fullName() const { return m_fullName; }
  const std::vector<DrvItem*>& children() const { return m_children; }

 private:
  std::atomic<uint32_t> m_refs{1};
  int32_t m_flags;
  std::string m_name, m_fullName;
  std::vector<uint8_t> m_context;
  DrvItem* m_parent = nullptr;  // the folder holds a reference on each child
  std::vector<DrvItem*> m_children;
};

}  // namespace plat::wia

// The service's item behind a driver item, with its properties.
struct plat::wia::WiasContext {
  Device::Impl* device = nullptr;
  DrvItem* drvItem = nullptr;
  WiasContext* root = nullptr;
  std::map<uint32_t, Property> properties;
};
