// What the database's integration tests share: object records as the client library sends them,
// and the server's window.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/window.h"
#include "svdb_fields.h"

namespace dbtest {

inline constexpr uint32_t kRoot = 0xFF000000u;

// An object record of `type` named `name`, with the file it stands for (empty: none).
inline std::vector<uint8_t> objectRecord(uint16_t type, const std::string& name, const std::string& file = {}) {
  std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
  plat::writeField(r, svdb::object_record::kType, type);
  plat::writeFieldText(r, svdb::object_record::kName, name);
  plat::writeFieldText(r, svdb::object_record::kDocumentPath, file);
  return r;
}

inline plat::HWND serverWindow() { return plat::FindWindow(svdb::kWindowClass, svdb::kWindowTitle); }

}  // namespace dbtest
