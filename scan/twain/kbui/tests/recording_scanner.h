// The scanner the panels' tests hand the panels: it answers its product id and keeps every
// capability value set on it; each test's scanner adds its own refusals and answers.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "kbui.h"

namespace kbuitest {

struct RecordingScanner : kbui::ScannerInterface {
  RecordingScanner(std::string product, std::map<uint32_t, uint32_t> initial = {})
      : name(std::move(product)), caps(std::move(initial)) {}

  int32_t GetDeviceName(char* out, uint32_t* size) override {
    std::strncpy(out, name.c_str(), *size);
    return 0;
  }
  int32_t SetCapability(uint32_t id, uint32_t value) override {
    caps[id] = value;
    return 0;
  }
  bool GetCapabilityCurrent(uint32_t id, uint32_t* value) override {
    auto it = caps.find(id);
    if (it == caps.end())
      return false;
    *value = it->second;
    return true;
  }

  std::string name;
  std::map<uint32_t, uint32_t> caps;
};

}  // namespace kbuitest
