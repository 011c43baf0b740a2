// The flatbed library of the simulated Q310: the driver and scanner start-up, the ability record,
// the scan parameters, tone tables, the scan itself from the simulated page through the tables it
// was sent, the scan button and the calls the driver makes for calibration and lamp data.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "sim/svplanolib.h"
#include "sim/svplanolib_entries.h"

namespace {

using namespace svplano;

constexpr uint16_t kBaseResolution = 600;
constexpr uint16_t kMaxWidth = 2550, kMaxHeight = 3508;  // 1/300 inch

using Table = std::array<uint8_t, 256>;

std::array<Table, 4> identityTables() {
  std::array<Table, 4> t{};
  for (Table& c : t)
    for (int i = 0; i < 256; ++i)
      c[i] = uint8_t(i);
  return t;
}

struct State {
  std::mutex mutex;
  bool driver = false, scanner = false, scanning = false, parameters = false;
  uint32_t status = status::kOk;
  uint32_t failInitialize = 0, failStatus = 0;
  uint32_t cancelFromRead = 0;  // 0: reads are not cancelled
  std::array<uint8_t, parameter::kSize> block{};
  std::array<Table, 4> gamma = identityTables();  // channels 1-3, identity until one is sent
  std::array<bool, 4> gammaSet{};
  std::vector<uint8_t> page;
  size_t delivered = 0;
  uint32_t perLine = 0;
  uint32_t reads = 0;  // reads of the running scan
  bool buttonArmed = false;
  uint8_t pressed = 0;  // the button pressed and not yet reset, 0 none
};

// The halftone screen: a 4 x 4 ordered dither over the page, its levels spread over 8..248.
constexpr uint8_t kScreen[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint8_t screenLevel(uint32_t x, uint32_t y) { return uint8_t(16 * kScreen[y % 4][x % 4] + 8); }

// The page the scanner senses, through its tables: each colour channel through its own table,
// grey through the table the gamma selector names (the first when it is 0); line art and
// halftone sense grey through that table and set a pixel whose value reaches the threshold or
// the screen's level at that pixel.
std::vector<uint8_t> scannedPage(const State& s, const PageGeometry& g) {
  if (g.mode == parameter::kColour) {
    std::vector<uint8_t> page = makePage(g);
    for (size_t i = 0; i < page.size(); ++i)
      page[i] = s.gamma[1 + i % 3][page[i]];
    return page;
  }
  const uint8_t selector = s.block[parameter::kGammaSelector];
  const Table& table = s.gamma[selector >= 1 && selector <= 3 ? selector : 1];
  PageGeometry grey = g;
  grey.mode = parameter::kGrey;
  std::vector<uint8_t> sensed = makePage(grey);
  for (uint8_t& v : sensed)
    v = table[v];
  if (g.mode == parameter::kGrey)
    return sensed;
  const uint32_t perLine = bytesPerLine(g.mode, g.pixels);
  const uint8_t threshold = s.block[parameter::kThreshold];
  std::vector<uint8_t> page(size_t(perLine) * g.lines, 0);
  for (uint32_t l = 0; l < g.lines; ++l)
    for (uint32_t x = 0; x < g.pixels; ++x) {
      const uint8_t level = g.mode == parameter::kHalftone ? screenLevel(g.left + x, g.top + l) : threshold;
      if (sensed[size_t(l) * g.pixels + x] >= level)
        page[size_t(l) * perLine + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  return page;
}

State& state() {
  static State s;
  return s;
}

int fail(State& s, uint32_t code) {
  s.status = code;
  return 0;
}

int ok(State& s) {
  s.status = status::kOk;
  return 1;
}

template <class F>
int guarded(F&& body) {
  return plat::guardExport(0, 0, [&] {
    State& s = state();
    std::lock_guard g(s.mutex);
    return body(s);
  });
}

}  // namespace

extern "C" {

int TerminateDriver() {
  return guarded([](State& s) {
    s.driver = s.scanner = s.scanning = s.parameters = false;
    s.page.clear();
    s.buttonArmed = false;
    s.gamma = identityTables();
    s.gammaSet = {};
    return ok(s);
  });
}

int InitializeDriver() {
  return guarded([](State& s) {
    s.driver = true;
    return ok(s);
  });
}

int InitializeScanner() {
  return guarded([](State& s) {
    if (!s.driver)
      return fail(s, status::kNotInitialised);
    if (s.failInitialize > 0) {
      --s.failInitialize;
      return fail(s, s.failStatus);
    }
    s.scanner = true;  // a scan under way goes on
    return ok(s);
  });
}

int GetScannerStatusEx(uint32_t* code) {
  return guarded([&](State& s) {
    if (!code)
      return 0;
    *code = s.status;
    return 1;
  });
}

int GetScannerStatus(uint32_t* code) { return GetScannerStatusEx(code); }

int GetScannerAbilityEx(uint8_t* record, uint32_t size) {
  return guarded([&](State& s) {
    if (!record || size < ability::kSize)
      return fail(s, status::kBadParameter);
    if (!s.driver)
      return fail(s, status::kNotInitialised);
    std::memset(record, 0, ability::kSize);
    const auto text = [&](size_t at, const char* t, size_t n) {
      std::memset(record + at, ' ', n);
      std::memcpy(record + at, t, std::min(n, std::strlen(t)));
    };
    text(ability::kVendor, "TARVEX", 8);
    text(ability::kProduct, "Q310", 16);
    text(ability::kRevision, "1.00", 4);
    plat::storeLe16(record + ability::kBaseResolution, kBaseResolution);
    plat::storeLe16(record + ability::kMaxWidth, kMaxWidth);
    plat::storeLe16(record + ability::kMaxHeight, kMaxHeight);
    record[ability::kAlignLineArt] = 8;
    record[ability::kAlignGrey] = 4;
    record[ability::kAlignColour] = 4;
    record[ability::kAlignHalftone] = 8;
    plat::storeLe16(record + ability::kFlags, ability::kSecondWindowLength);
    record[ability::kRanges] = 0x32;
    record[ability::kRanges + 1] = 0x58;
    record[ability::kRanges + 2] = 0x02;
    record[ability::kRanges + 3] = 0x04;
    record[ability::kOptions] = 0x01;
    return ok(s);
  });
}

int GetScannerAbility(uint8_t* record, uint32_t size) { return GetScannerAbilityEx(record, size); }

int InitialButton() {
  return guarded([](State& s) {
    if (!s.scanner)
      return fail(s, status::kOutOfOrder);
    s.buttonArmed = true;
    return ok(s);
  });
}

int CheckPushButton(uint32_t* value) {
  return guarded([&](State& s) {
    if (!value)
      return 0;
    *value = s.buttonArmed && s.pressed ? 1u : 0u;
    return 1;
  });
}

int ReadPushButton(uint8_t* record, uint32_t size) {
  return guarded([&](State& s) {
    if (!record || size < kButtonRecordSize)
      return fail(s, status::kBadParameter);
    std::memset(record, 0, kButtonRecordSize);
    if (s.pressed) {
      record[0] = 0x80;
      record[1] = s.pressed;
    }
    return ok(s);
  });
}

int ResetPushButton() {
  return guarded([](State& s) {
    s.pressed = 0;
    return ok(s);
  });
}

int SetScanParameter(const uint8_t* block, uint32_t size) {
  return guarded([&](State& s) {
    if (!s.scanner || s.scanning)
      return fail(s, status::kOutOfOrder);
    if (!block || size < parameter::kSize)
      return fail(s, status::kBadParameter);
    const uint8_t mode = block[parameter::kMode];
    if (mode != parameter::kLineArt && mode != parameter::kHalftone && mode != parameter::kGrey &&
        mode != parameter::kColour)
      return fail(s, status::kBadParameter);
    if (plat::loadLe16(block + parameter::kResolutionX) == 0 || plat::loadLe16(block + parameter::kResolutionY) == 0)
      return fail(s, status::kBadParameter);
    std::copy(block, block + parameter::kSize, s.block.begin());
    s.parameters = true;
    return ok(s);
  });
}

int SetGammaTable(uint32_t channel, const uint8_t* table, uint32_t entries) {
  return guarded([&](State& s) {
    if (!s.scanner)
      return fail(s, status::kOutOfOrder);
    if (!table || entries != 256 || channel == 0 || channel > 3)
      return fail(s, status::kBadParameter);
    std::copy(table, table + 256, s.gamma[channel].begin());
    s.gammaSet[channel] = true;
    return ok(s);
  });
}

int StartScan() {
  return guarded([](State& s) {
    if (!s.scanner || !s.parameters || s.scanning)
      return fail(s, status::kOutOfOrder);
    const uint8_t* b = s.block.data();
    PageGeometry g;
    g.mode = b[parameter::kMode];
    g.resolutionX = plat::loadLe16(b + parameter::kResolutionX);
    g.resolutionY = plat::loadLe16(b + parameter::kResolutionY);
    g.left = uint32_t(plat::loadLe16(b + parameter::kX)) * g.resolutionX / 2400;
    g.top = uint32_t(plat::loadLe16(b + parameter::kY)) * g.resolutionY / 2400;
    g.pixels = plat::loadLe16(b + parameter::kPixels);
    g.lines = plat::loadLe16(b + parameter::kLines);
    s.page = scannedPage(s, g);
    s.perLine = bytesPerLine(g.mode, g.pixels);
    s.delivered = 0;
    s.reads = 0;
    s.scanning = true;
    return ok(s);
  });
}

int ReadScan(uint8_t* buffer, uint32_t lines) {
  return guarded([&](State& s) {
    if (!s.scanning)
      return fail(s, status::kOutOfOrder);
    ++s.reads;
    if (s.cancelFromRead != 0 && s.reads >= s.cancelFromRead)
      return fail(s, status::kScanCancelled);
    const size_t n = size_t(lines) * s.perLine;
    if (!buffer || n > s.page.size() - s.delivered)
      return fail(s, status::kBadParameter);
    std::memcpy(buffer, s.page.data() + s.delivered, n);
    s.delivered += n;
    return ok(s);
  });
}

int StopScan() {
  return guarded([](State& s) {
    s.scanning = false;
    s.page.clear();
    return ok(s);
  });
}

int DoCalibration(uint32_t, uint32_t, uint32_t) {
  return guarded([](State& s) { return s.scanner && !s.scanning ? ok(s) : fail(s, status::kOutOfOrder); });
}

int LampOnEx() {
  return guarded([](State& s) { return s.scanner ? ok(s) : fail(s, status::kOutOfOrder); });
}

int LampOffEx() {
  return guarded([](State& s) { return s.scanner ? ok(s) : fail(s, status::kOutOfOrder); });
}

int GetCalibrationStatus(uint8_t* result, uint32_t size) {
  return guarded([&](State& s) {
    if (!result || size < 1)
      return fail(s, status::kBadParameter);
    result[0] = 0;  // calibrated
    return ok(s);
  });
}

int WriteGammaShadingTable(const uint8_t* data, uint32_t) {
  return guarded([&](State& s) { return data ? ok(s) : fail(s, status::kBadParameter); });
}

int ReadGammaShadingTable(uint8_t* data, uint32_t size) {
  return guarded([&](State& s) {
    if (!data)
      return fail(s, status::kBadParameter);
    std::memset(data, 0, size);
    return ok(s);
  });
}

int WriteLampOnOffData(const uint8_t* data, uint32_t size) { return WriteGammaShadingTable(data, size); }
int ReadLampOnOffData(uint8_t* data, uint32_t size) { return ReadGammaShadingTable(data, size); }

int FindScannerEx(const char* portName) {
  return guarded([&](State& s) { return portName ? ok(s) : fail(s, status::kNoScanner); });
}

void PlanoSimPressButton(uint8_t button) {
  (void)guarded([&](State& s) {
    s.pressed = button;
    return 1;
  });
}

void PlanoSimFailInitialize(uint32_t times, uint32_t code) {
  (void)guarded([&](State& s) {
    s.failInitialize = times;
    s.failStatus = code;
    return 1;
  });
}

void PlanoSimCancelFromRead(uint32_t read) {
  (void)guarded([&](State& s) {
    s.cancelFromRead = read;
    return 1;
  });
}

int PlanoSimGammaTable(uint32_t channel, uint8_t* out) {
  return guarded([&](State& s) {
    if (!out || channel == 0 || channel > 3 || !s.gammaSet[channel])
      return 0;
    std::copy(s.gamma[channel].begin(), s.gamma[channel].end(), out);
    return 1;
  });
}

}  // extern "C"
