// A database in the test's machine, served by the operations in this process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "operations.h"
#include "plat/bytes.h"
#include "plat/registry.h"
#include "svdb_fields.h"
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
    plat::writeField(r, svdb::header::kCode, code);
    plat::writeField(r, svdb::header::kProcess, 1234);
    return r;
  }
  uint32_t run(std::vector<uint8_t>& r) { return ops.dispatch(r); }
  // A request on an attribute of an open object, index 0.
  std::vector<uint8_t> attrRecord(uint32_t code, uint32_t handle, uint32_t attribute) {
    auto r = record(code);
    plat::writeField(r, svdb::typed_attribute::kHandle, handle);
    plat::writeField(r, svdb::typed_attribute::kAttribute, attribute);
    return r;
  }

  // An object record of a type with a name (and, for documents, a file path).
  static std::vector<uint8_t> objectRecord(uint16_t type, const std::string& name, const std::string& file = {}) {
    std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
    plat::writeFieldText(r, svdb::object_record::kDeviceKey, "KEY");
    plat::writeField(r, svdb::object_record::kType, type);
    plat::writeFieldText(r, svdb::object_record::kName, name);
    if (!file.empty())
      plat::writeFieldText(r, svdb::object_record::kDocumentPath, file);
    return r;
  }
  uint32_t create(uint16_t type, uint32_t parent, const std::string& name, uint32_t* id = nullptr,
                  const std::string& file = {}) {
    auto r = record(svdb::kCreateObject);
    plat::writeField(r, svdb::create_object::kType, type);
    plat::writeField(r, svdb::create_object::kParent, parent);
    auto obj = objectRecord(type, name, file);
    std::ranges::copy(obj, plat::fieldSpan(r, svdb::create_object::kRecord).begin());
    uint32_t rc = run(r);
    if (id)
      *id = plat::readField(r, svdb::create_object::kNewId);
    return rc;
  }
  // A command of one argument, or of two dwords (the second at 12 when the record holds it),
  // with a dword out-field.
  uint32_t simple(uint32_t code, uint32_t a, uint32_t b = 0, uint32_t* out = nullptr,
                  plat::Field outField = svdb::argument_and_answer::kAnswer) {
    auto r = record(code);
    plat::writeField(r, svdb::argument_and_answer::kArgument, a);
    if (svdb::argument_and_answer::kAnswer.inside(r.size()))
      plat::writeField(r, svdb::argument_and_answer::kAnswer, b);
    uint32_t rc = run(r);
    if (out)
      *out = plat::readField(r, outField);
    return rc;
  }
  uint32_t open(uint32_t id, uint8_t access, uint8_t deny, uint32_t* handle) {
    auto r = record(svdb::kOpenObject);
    plat::writeField(r, svdb::open_object::kId, id);
    plat::writeField(r, svdb::open_object::kAccess, access);
    plat::writeField(r, svdb::open_object::kDeny, deny);
    uint32_t rc = run(r);
    *handle = plat::readField(r, svdb::open_object::kHandle);
    return rc;
  }
  std::string name(uint32_t id) { return textOf(svdb::kGetObjectName, id); }
  std::string path(uint32_t id) { return textOf(svdb::kGetPathName, id); }
  // The text a query command answers for an object, or "<error>" when it fails.
  std::string textOf(uint32_t code, uint32_t id) {
    auto r = record(code);
    plat::writeField(r, svdb::object_text::kId, id);
    plat::writeField(r, svdb::object_text::kSize, 260);
    if (run(r) != 0)
      return "<error>";
    return std::string(plat::readFieldText(r, svdb::object_text::kName));
  }
  std::vector<uint32_t> children(uint32_t parent, uint8_t objectClass) {
    auto r = record(svdb::kEstablishEnum);
    plat::writeField(r, svdb::establish_enum::kClass, objectClass);
    plat::writeField(r, svdb::establish_enum::kParent, parent);
    if (run(r) != 0)
      return {0xDEAD};
    const uint32_t list = plat::readField(r, svdb::establish_enum::kList);
    const uint32_t count = plat::readField(r, svdb::establish_enum::kCount);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) {
      auto m = record(svdb::kGetEnumMember);
      plat::writeField(m, svdb::list_member::kList, list);
      plat::writeField(m, svdb::list_member::kIndex, i);
      EXPECT_EQ(run(m), 0u);
      out.push_back(plat::readField(m, svdb::list_member::kFirstWord));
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
