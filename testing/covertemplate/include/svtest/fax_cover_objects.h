// A template object named by its class and rectangle, as the cover-sheet tests and fuzzer begin
// each object they write.
#pragma once

#include <string>
#include <utility>

#include "svtest/cover_template.h"

namespace svtest::cover {

// An object of the class over the rectangle, every other field at its default.
inline Object drawObject(std::string cls, Rect rect = {}) {
  Object o;
  o.cls = std::move(cls);
  o.rect = rect;
  return o;
}

}  // namespace svtest::cover
