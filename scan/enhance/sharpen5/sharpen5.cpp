// sharpen5's exports: adv_usm runs a band through the smoothing and the sharpening stage,
// adv_usm_param reads or writes a parameter set, adv_usm_cancel abandons an image.
#include "sharpen5.h"

#include <cstring>
#include <memory>

#include "adv_internal.h"
#include "plat/export_guard.h"

namespace adv {
namespace {

// The library's process-wide state: its parameters and the two stages. `imageOpen` says that a
// first band succeeded and its image has not ended, so that later bands may follow it.
struct LibraryState {
  // Replaced on a first band once its set has been read and checked; middle and last bands filter
  // with the copy kept here, so they need no name or database.
  AdvParameters parameters{};
  AdvStageState smoothing, sharpening;
  bool imageOpen = false;
  uint32_t width = 0, stride = 0;
  uint8_t channels = 0, bits = 0;
};

// One instance per process, constructed on the first call; every export that filters or cancels
// works on it.
LibraryState& state() {
  static LibraryState s;
  return s;
}

// The largest image an unsized database can be: every offset it names stays below this.
constexpr uint64_t kUnsizedDatabase = uint64_t(1) << 40;

// The first failing check decides the code, so the order is part of the behaviour. Nothing in the
// shared state is touched here, and a refused descriptor leaves an open image able to continue.
int32_t checkBand(const void* data, const AdvBandDescriptor& b, const AdvSelection& s) {
  const uint64_t bpp = uint64_t(b.bitsPerSample / 8) * b.channels;
  if (b.width == 0)
    return ADV_BAD_WIDTH;
  // bpp is 0 for fewer than 8 bits or for 0 channels; counting it as 1 keeps the width test
  // meaningful until the later checks name the real fault. The 64-bit product cannot wrap.
  if (b.stride < uint64_t(b.width) * (bpp ? bpp : 1) || b.stride % 4 != 0)
    return ADV_BAD_STRIDE;
  if (b.lines == 0)
    return ADV_BAD_LINES;
  if (b.xResolution == 0)
    return ADV_BAD_X_RESOLUTION;
  if (b.yResolution == 0)
    return ADV_BAD_Y_RESOLUTION;
  if (b.xResolution != b.yResolution)
    return ADV_RESOLUTIONS_DIFFER;
  if (b.channels != 1 && b.channels != 3)
    return ADV_BAD_CHANNELS;
  if (b.bitsPerSample != 8 && b.bitsPerSample != 16)
    return ADV_BAD_BITS;
  if (b.bandFlags > 3 && !(b.bandFlags == ADV_SIZE_QUERY_ALL && !data))
    return ADV_BAD_BAND;
  if (s.kind > 1)
    return ADV_BAD_KIND;
  if (s.subA > 2)
    return ADV_BAD_SUB_A;
  if (s.subB > 1)
    return ADV_BAD_SUB_B;
  if (s.flag > 1)
    return ADV_BAD_FLAG;
  const unsigned top = s.code >> 12;
  if (top > 3 && top != 15)
    return ADV_BAD_CODE;
  return ADV_OK;
}

int32_t filterBand(void* data, uint32_t* size, const AdvBandDescriptor& in, AdvBandDescriptor& bandOut,
                   const AdvSelection& selection, const void* name, const void* database, uint32_t databaseType) {
  if (int32_t code = checkBand(data, in, selection))
    return code;
  LibraryState& st = state();
  const bool first = in.bandFlags & ADV_FIRST_BAND;
  // A size query with flags 7 has bit 0 set too, so it also loads the set.
  if (first) {
    if (!name)
      return ADV_NO_DATABASE;
    // The set is read aside, so that one that fails its checks is never used.
    auto loaded = std::make_unique<AdvParameters>();
    const int32_t code = readParameters(
        *loaded, in.xResolution, selection, static_cast<const uint8_t*>(name),
        DatabaseImage{static_cast<uint8_t*>(const_cast<void*>(database)), database ? kUnsizedDatabase : 0},
        databaseType);
    // A first band whose set cannot be read also ends the image that was open before it.
    if (code) {
      st.imageOpen = false;
      return code;
    }
    st.parameters = *loaded;
  } else if (!st.imageOpen || in.width != st.width || in.stride != st.stride || in.channels != st.channels ||
             in.bitsPerSample != st.bits) {
    // The stages' masks and carried lines belong to the first band's format.
    return ADV_BAD_BAND;
  }

  uint8_t* bytes = static_cast<uint8_t*>(data);
  // On a size query *size is output only, so its incoming value is not read.
  const uint64_t capacity = data ? *size : 0;
  uint64_t smoothNeed = 0, sharpenNeed = 0;
  AdvBandDescriptor smoothed{}, sharpened{};
  // The image counts as closed until both stages have succeeded, so an error or an exception on
  // the way leaves no half-filtered image to continue. A size query leaves the recorded format
  // alone.
  if (data && first) {
    st.imageOpen = false;
    st.width = in.width, st.stride = in.stride, st.channels = in.channels, st.bits = in.bitsPerSample;
  }
  // Smoothing describes the lines it finished in `smoothed`, which is the input description of the
  // sharpening stage; both work in the same buffer, one after the other.
  if (int32_t code =
          runStage(st.smoothing, StageKind::Smoothing, st.parameters, bytes, capacity, in, smoothed, smoothNeed)) {
    st.imageOpen = false;
    return code;
  }
  if (int32_t code = runStage(st.sharpening, StageKind::Sharpening, st.parameters, bytes, capacity, smoothed, sharpened,
                              sharpenNeed)) {
    st.imageOpen = false;
    return code;
  }
  // The stages share the buffer in turn, so the larger need is enough, not the sum.
  if (!data) {
    *size = uint32_t(std::min<uint64_t>(std::max(smoothNeed, sharpenNeed), UINT32_MAX));
  } else {
    st.imageOpen = !(in.bandFlags & ADV_LAST_BAND);
  }
  // The whole description is replaced, so the caller's reserved byte is saved and put back.
  const uint8_t reserved = bandOut.reserved;
  bandOut = sharpened;
  bandOut.reserved = reserved;
  return ADV_OK;
}

// Frees the carried lines and resets the line counters. Parameters and format stay, but with
// imageOpen false no later band can use them.
void cancel() {
  LibraryState& st = state();
  for (AdvStageState* s : {&st.smoothing, &st.sharpening}) {
    s->carry.clear();
    s->carry.shrink_to_fit();
    s->carried = 0;
    s->nextInputLine = s->nextOutputLine = 0;
  }
  st.imageOpen = false;
}

}  // namespace
}  // namespace adv

extern "C" {

int32_t adv_usm(void* data, uint32_t* size, const AdvBandDescriptor* bandIn, AdvBandDescriptor* bandOut,
                const AdvSelection* selection, const void* name, const void* database, uint32_t databaseType) {
  if (!size || !bandIn || !bandOut || !selection)
    return ADV_BAD_BAND;
  // Allocations inside may throw, and an exception must not cross the C interface; ADV_NO_MEMORY
  // is the code handed to the guard for that.
  return plat::guardExport<int32_t>(ADV_NO_MEMORY, [&] {
    return adv::filterBand(data, size, *bandIn, *bandOut, *selection, name, database, databaseType);
  });
}

int32_t adv_usm_param(AdvParameters* parameters, const AdvBandDescriptor* bandIn, const AdvSelection* selection,
                      const void* name, void* database, uint32_t databaseType, uint32_t direction) {
  if (!parameters || !bandIn || !selection || !name || direction > 1)
    return ADV_NO_DATABASE;
  // A null database becomes an image of size 0, which the lookup reports as ADV_NO_DATABASE.
  const adv::DatabaseImage db{static_cast<uint8_t*>(database), database ? adv::kUnsizedDatabase : 0};
  const auto* key = static_cast<const uint8_t*>(name);
  return plat::guardExport<int32_t>(ADV_NO_MEMORY, [&] {
    // Works directly on the caller's structure and not on the library state, so an image in
    // progress keeps its own parameters.
    return direction == 1 ? adv::readParameters(*parameters, bandIn->xResolution, *selection, key, db, databaseType)
                          : adv::writeParameters(*parameters, bandIn->xResolution, *selection, key, db, databaseType);
  });
}

int32_t adv_usm_cancel(void) {
  plat::guardExportVoid(adv::cancel);
  return 0;
}

}  // extern "C"
