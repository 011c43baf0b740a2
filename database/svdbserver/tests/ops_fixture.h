// A database in the test's machine, served by the operations in this process.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "operations.h"
#include "plat/bytes.h"
#include "plat/registry.h"
#include "svdb_record.h"
#include "svstore.h"
#include "svtest/machine_fixture.h"

namespace svdbtest {

inline constexpr uint32_t kRoot = 0xFF000000u;

class OpsTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, svdb::kCommonKey), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
    plat::RegKey data;
    ASSERT_EQ(data.create(plat::HKEY_LOCAL_MACHINE, std::string(svdb::kCommonKey) + "\\My Sorvana"), 0u);
    ASSERT_EQ(data.writeString("Path", dataDir().string()), 0u);
    uint32_t store = 0;
    ASSERT_EQ(StMgrInitialize(&store), 0u);
    ops.setStore(store);
    ASSERT_EQ(ops.firstSetup(), 0u);
  }
  void TearDown() override {
    StMgrShutdown();
    MachineFixture::TearDown();
  }
  std::filesystem::path dataDir() { return machine().dataDir() / "My Sorvana"; }

  std::vector<uint8_t> record(uint32_t code) {
    std::vector<uint8_t> r(svdb::recordSize(code), 0);
    plat::storeLe32(r, 0, code);
    plat::storeLe32(r, 4, 1234);
    return r;
  }
  uint32_t run(std::vector<uint8_t>& r) { return ops.dispatch(r); }
  // A request on an attribute of an open object: +8 the handle, +12 the attribute, +16 index 0.
  std::vector<uint8_t> attrRecord(uint32_t code, uint32_t handle, uint32_t attribute) {
    auto r = record(code);
    plat::storeLe32(r, 8, handle);
    plat::storeLe32(r, 12, attribute);
    return r;
  }

  // An object record of a type with a name (and, for documents, a file path).
  static std::vector<uint8_t> objectRecord(uint16_t type, const std::string& name, const std::string& file = {}) {
    std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
    std::memcpy(r.data(), "KEY", 3);
    plat::storeLe16(r, 24, type);
    std::memcpy(r.data() + 26, name.data(), std::min<size_t>(name.size(), 127));
    if (!file.empty())
      std::memcpy(r.data() + 154, file.data(), file.size());
    return r;
  }
  uint32_t create(uint16_t type, uint32_t parent, const std::string& name, uint32_t* id = nullptr,
                  const std::string& file = {}) {
    auto r = record(svdb::kCreateObject);
    plat::storeLe16(r, 8, type);
    plat::storeLe32(r, 10, parent);
    auto obj = objectRecord(type, name, file);
    std::memcpy(r.data() + 18, obj.data(), obj.size());
    uint32_t rc = run(r);
    if (id)
      *id = plat::loadLe32(r, 14);
    return rc;
  }
  uint32_t simple(uint32_t code, uint32_t a, uint32_t b = 0, uint32_t* out = nullptr, size_t outAt = 12) {
    auto r = record(code);
    plat::storeLe32(r, 8, a);
    if (r.size() >= 16)
      plat::storeLe32(r, 12, b);
    uint32_t rc = run(r);
    if (out)
      *out = plat::loadLe32(r, outAt);
    return rc;
  }
  uint32_t open(uint32_t id, uint8_t access, uint8_t deny, uint32_t* handle) {
    auto r = record(svdb::kOpenObject);
    plat::storeLe32(r, 8, id);
    r[16] = access;
    r[17] = deny;
    uint32_t rc = run(r);
    *handle = plat::loadLe32(r, 12);
    return rc;
  }
  std::string name(uint32_t id) { return textOf(svdb::kGetObjectName, id); }
  std::string path(uint32_t id) { return textOf(svdb::kGetPathName, id); }
  // The text a query command answers for an object, or "<error>" when it fails.
  std::string textOf(uint32_t code, uint32_t id) {
    auto r = record(code);
    plat::storeLe32(r, 8, id);
    plat::storeLe16(r, 12, 260);
    if (run(r) != 0)
      return "<error>";
    return reinterpret_cast<const char*>(r.data() + 14);
  }
  std::vector<uint32_t> children(uint32_t parent, uint8_t objectClass) {
    auto r = record(svdb::kEstablishEnum);
    r[8] = objectClass;
    plat::storeLe32(r, 9, parent);
    if (run(r) != 0)
      return {0xDEAD};
    const uint32_t list = plat::loadLe32(r, 15);
    const uint16_t count = plat::loadLe16(r, 19);
    std::vector<uint32_t> out;
    for (uint16_t i = 0; i < count; ++i) {
      auto m = record(svdb::kGetEnumMember);
      plat::storeLe32(m, 8, list);
      plat::storeLe16(m, 12, i);
      EXPECT_EQ(run(m), 0u);
      out.push_back(plat::loadLe32(m, 14));
    }
    simple(svdb::kReleaseEnum, list);
    return out;
  }
  std::filesystem::path writeFile(const std::string& name, const std::string& content) {
    auto p = machine().root() / name;
    std::ofstream(p) << content;
    return p;
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  svdbserver::Operations ops;
};

}  // namespace svdbtest
