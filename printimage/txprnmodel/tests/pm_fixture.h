// Printer records for the printer model data tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plat/bytes.h"
#include "txprnmodel.h"

namespace pmtest {

using plat::loadBe16;
using plat::loadBe32;
using plat::loadLe32;

struct Printer {
  std::vector<uint32_t> values = std::vector<uint32_t>(95, 0);
  std::vector<const char*> strings;
  const char16_t* name = nullptr;
  uint32_t handle = 0;
  ModelPrinterRecord record() const {
    return {handle,
            0,
            uint32_t(strings.size()),
            strings.empty() ? nullptr : strings.data(),
            uint32_t(values.size()),
            values.empty() ? nullptr : values.data(),
            name};
  }
};

using Export = int32_t (*)(uint32_t, const ModelPrinterRecord*, uint32_t, void*, uint32_t*);

// Asks for the size, then reads the item; returns the second result.
inline int32_t query(Export e, uint32_t id, const Printer& p, std::vector<uint8_t>& out) {
  ModelPrinterRecord r = p.record();
  uint32_t size = 0;
  int32_t rc = e(id, &r, 0, nullptr, &size);
  if (rc != TPD_MORE_DATA)
    return rc;
  out.assign(size, 0);
  return e(id, &r, size, out.data(), &size);
}

}  // namespace pmtest
