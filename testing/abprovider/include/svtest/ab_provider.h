// The core's side of an address-book provider as a test plays it: the core's allocator (loaded
// from the core library), a profile section and a support object.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "plat/module.h"
#include "svabcore.h"
#include "svtest/ab_unsupported.h"

namespace svtest::ab {

using namespace plat::mapi;

// The core's allocator, from the core library as the providers' callers load it.
struct CoreAllocator {
  AllocateBufferFn allocate = nullptr;
  AllocateMoreFn more = nullptr;
  FreeBufferFn free = nullptr;
  void (*freeRows)(SRowSet*) = nullptr;
  bool load(plat::HMODULE core) {
    allocate = plat::procAddress<AllocateBufferFn>(core, "UABAllocateBuffer");
    more = plat::procAddress<AllocateMoreFn>(core, "UABAllocateMore");
    free = plat::procAddress<FreeBufferFn>(core, "UABFreeBuffer");
    freeRows = plat::procAddress<void (*)(SRowSet*)>(core, "UABFreeProws");
    return allocate && more && free && freeRows;
  }
};
inline CoreAllocator g_core;
inline HRESULT allocateBuffer(uint32_t size, void** out) { return g_core.allocate(size, out); }
inline HRESULT allocateMore(uint32_t size, void* root, void** out) { return g_core.more(size, root, out); }
inline HRESULT freeBuffer(void* block) { return g_core.free(block); }
inline void freeRows(SRowSet* rows) { g_core.freeRows(rows); }

// A profile section: the values it was given, SetProps and SaveChanges kept.
class Section final : public UnsupportedProp<IMAPIProp> {
 public:
  std::string name, source;
  bool hasName = true, hasSource = true, hasUid = true;
  MAPIUID uid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  int saves = 0;

  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT SaveChanges(uint32_t) override {
    ++saves;
    return S_OK;
  }
  HRESULT GetProps(SPropTagArray* tags, uint32_t, uint32_t* count, SPropValue** values) override {
    void* block = nullptr;
    EXPECT_EQ(allocateBuffer(static_cast<uint32_t>(sizeof(SPropValue) * tags->cValues), &block), S_OK);
    auto* v = static_cast<SPropValue*>(block);
    for (uint32_t i = 0; i < tags->cValues; ++i) {
      const uint32_t tag = tags->aulPropTag[i];
      const auto text = [&](const std::string& s) {
        void* p = nullptr;
        (void)allocateMore(static_cast<uint32_t>(s.size() + 1), block, &p);
        std::memcpy(p, s.c_str(), s.size() + 1);
        v[i].ulPropTag = tag;
        v[i].Value.lpszA = static_cast<char*>(p);
      };
      v[i].ulPropTag = changeType(tag, PT_ERROR);
      v[i].Value.err = MAPI_E_NOT_FOUND;
      if (tag == PR_DISPLAY_NAME && hasName)
        text(name);
      else if (tag == PR_UAB_SOURCE && hasSource)
        text(source);
      else if (tag == PR_SERVICE_UID && hasUid) {
        void* p = nullptr;
        (void)allocateMore(16, block, &p);
        std::memcpy(p, uid.ab, 16);
        v[i].ulPropTag = tag;
        v[i].Value.bin = {16, static_cast<uint8_t*>(p)};
      }
    }
    *count = tags->cValues;
    *values = v;
    return S_OK;
  }
  HRESULT SetProps(uint32_t count, SPropValue* values, SPropProblemArray**) override {
    for (uint32_t i = 0; i < count; ++i) {
      if (values[i].ulPropTag == PR_DISPLAY_NAME) {
        name = values[i].Value.lpszA;
        hasName = true;
      } else if (values[i].ulPropTag == PR_UAB_SOURCE) {
        source = values[i].Value.lpszA;
        hasSource = true;
      }
    }
    return S_OK;
  }
};

// The core's side as the provider sees it: the core allocator, the UIDs registered, the copies
// handed to it.
class Support final : public svab::IUABSupport {
 public:
  std::vector<std::vector<uint8_t>> uids;
  int copies = 0;
  std::atomic<int> refs{1};

  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT GetMemAllocRoutines(AllocateBufferFn* a, AllocateMoreFn* m, FreeBufferFn* f) override {
    *a = allocateBuffer;
    *m = allocateMore;
    *f = freeBuffer;
    return S_OK;
  }
  HRESULT SetProviderUID(const MAPIUID* uid, uint32_t) override {
    uids.emplace_back(uid->ab, uid->ab + 16);
    return S_OK;
  }
  HRESULT Reserved6(void*, void*, void*, void*, void*, void*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DoCopyTo(const IID*, void*, uint32_t, const IID*, SPropTagArray*, UIParam, IMAPIProgress*, const IID*, void*,
                   uint32_t, SPropProblemArray**) override {
    ++copies;
    return S_OK;
  }
  HRESULT DoCopyProps(const IID*, void*, SPropTagArray*, UIParam, IMAPIProgress*, const IID*, void*, uint32_t,
                      SPropProblemArray**) override {
    ++copies;
    return S_OK;
  }
  HRESULT Reserved9(void*, void*, void*) override { return MAPI_E_NO_SUPPORT; }
};

}  // namespace svtest::ab
