// The scan set-up before every acquisition: the request and the enhancement client's geometry
// into the scan settings block, the scan window, and for the families and the Q320 the light
// path, the shading step and the tone tables.
#include <cstring>

#include "enhancement_client.h"
#include "plat/clock.h"
#include "scan_request.h"
#include "tone_curves.h"

namespace qxkawud {

namespace {

constexpr uint32_t kOnlineWaitMs = 10000;
constexpr uint32_t kLightPathFilm = 0x40000000;
constexpr uint32_t kBusy = 0x8100F021;
constexpr uint32_t kBusyRetryMs = 1000;
constexpr int kLightPathAttempts = 4;
constexpr uint32_t kShadingRetryMs = 500;
// A shading step that stays busy is given up after a minute instead of being asked for ever.
constexpr int kShadingAttempts = 120;
constexpr uint32_t kQ320Shading = 0x10003;

constexpr uint8_t kGreyBlock[18] = {0x00, 0x2E, 0x00, 0x4B, 0x00, 0x05, 0x00, 0x2E, 0x00,
                                    0x4B, 0x00, 0x05, 0x00, 0x2E, 0x00, 0x4B, 0x00, 0x05};
constexpr uint8_t kColourBlock[18] = {0x00, 0xA0, 0x02, 0x02, 0x02, 0x1D, 0x02, 0x02, 0x00,
                                      0x82, 0x00, 0x00, 0x00, 0x06, 0x02, 0x15, 0x00, 0x8F};

const uint8_t* bytesOf(const std::vector<uint16_t>& table) { return reinterpret_cast<const uint8_t*>(table.data()); }

// The geometry, type, depth and speed the device really scans at.
void fillFromClient(ScanSettings& b, const EnhancementClient& client) {
  b.resolutionX = uint16_t(client.ScanXResolution());
  b.resolutionY = uint16_t(client.ScanYResolution());
  b.offsetX = uint16_t(client.ScanXOffset());
  b.offsetY = uint16_t(client.ScanYOffset());
  b.width = uint16_t(client.ScanPixelsPerLine());
  b.height = uint16_t(client.ScanLines());
  b.dataType = uint8_t(client.ScanDataType());
  b.depth = uint8_t(client.ScanBitsPerPixel());
  b.readDelay = client.ScanSpeed();
}

}  // namespace

void WiaScannerDevice::takeFeederState(ScanSettings& b, ScanRequest& request) {
  if (IsAdfUsable()) {
    const int ready = IsAdfReady();
    b.feederInUse = uint32_t(ready);
    b.feederReady = ready == 1 ? 1 : 0;
  } else {
    b.feederInUse = b.feederReady = 0;
  }
  // The request keeps what the application asked for; only the feeder's state goes back to it.
  request.block.feederInUse = b.feederInUse;
  request.block.feederReady = b.feederReady;
}

uint32_t WiaScannerDevice::SetUpScan(ScanRequest& request, EnhancementClient& client) {
  if (!IsModelReady())
    (void)RunModelCommand();  // the readiness step of the Q310; the window below tells if it helped
  ScanSettings b = request.block;
  fillFromClient(b, client);
  b.highDefinition = client.HiDefinitionRequested();
  takeFeederState(b, request);
  return SetWindow(&b, sizeof b) ? 0 : m_lastError;
}

bool FamilyDevice::waitOnline() {
  plat::Clock& clock = plat::Clock::instance();
  const uint64_t start = clock.nowMs();
  while (!IsOnline()) {
    if (clock.nowMs() - start >= kOnlineWaitMs)
      return false;
    clock.sleep(0);
  }
  return true;
}

uint32_t FamilyDevice::SetUpScan(ScanRequest& request, EnhancementClient& client) {
  const bool q320 = m_model == WiaModel::Q320;
  ScanSettings b = request.block;
  const bool film = b.lightPath != 0;
  if (!waitOnline())
    return m_lastError;
  if (!film && IsFilmUnitPresent() && IsFilmLampReady()) {
    for (int attempt = 0; attempt < kLightPathAttempts; ++attempt) {
      if (SetLightPath(kLightPathFilm) || m_lastError != kBusy)
        break;
      plat::Clock::instance().sleep(kBusyRetryMs);
    }
    if (!waitOnline())
      return m_lastError;
  }
  const std::unique_ptr<tone::ToneTableSet> set =
      tone::ToneTableSet::Create(std::min<uint32_t>(b.brightness + 1u, 255), std::min<uint32_t>(b.contrast + 1u, 255));
  if (!set)
    return 1;
  const uint32_t highDefinition = b.highDefinition;
  fillFromClient(b, client);
  b.highDefinition = highDefinition;
  takeFeederState(b, request);  // the Q320 has no feeder: it answers unusable
  if (!q320)
    (void)SetAdfMode(b.source == kSourceFlatbed ? 3 : 0);  // a flatbed-only device has no mode to set
  if (!waitOnline() || !SetWindow(&b, sizeof b))
    return m_lastError;
  if (!waitOnline())
    return m_lastError;
  (void)IsFilmUnitPresent();  // asked again for the device's sake; the answer is not needed
  if (q320) {
    int attempt = 0;
    while (!CalibrateShading(kQ320Shading)) {
      if (m_lastError != kBusy || ++attempt == kShadingAttempts)
        return m_lastError;
      plat::Clock::instance().sleep(kShadingRetryMs);
    }
  }
  // A failed send stops the set-up with the device's code: a scan with half its tables is not
  // what was asked for.
  for (uint8_t channel = 1; channel <= 3; ++channel)
    if (!SendToneTable2(channel, bytesOf(set->gain[channel - 1]), tone::kTableBytes))
      return m_lastError;
  const std::vector<uint16_t>* tables[3] = {&set->identity, &set->identity, &set->identity};
  const uint32_t bits = client.ScanBitsPerPixel();
  if (bits == 8 || bits == 16) {
    (void)WriteParameterBlock(kGreyBlock, sizeof kGreyBlock);  // the device keeps its own block otherwise
    if (client.TextEnhanceActive()) {
      set->BuildIdentity();
    } else {
      set->BuildGreyCurve();
      tables[0] = tables[1] = tables[2] = &set->grey;
    }
  } else if (bits == 24 || bits == 48) {
    (void)WriteParameterBlock(kColourBlock, sizeof kColourBlock);
    set->BuildColourCurves(client.ColorMatchActive());
    tables[0] = &set->red;
    tables[1] = &set->green;
    tables[2] = &set->blue;
  } else {
    (void)WriteParameterBlock(kGreyBlock, sizeof kGreyBlock);
    set->BuildIdentity();
  }
  if (tables[0] == &set->identity)
    set->BuildIdentity();
  for (uint8_t channel = 1; channel <= 3; ++channel) {
    const std::vector<uint16_t>& send = set->ResampleForSending(*tables[channel - 1]);
    if (!SendToneTable(channel, bytesOf(send), tone::kTableBytes))
      return m_lastError;
  }
  return 0;
}

}  // namespace qxkawud
