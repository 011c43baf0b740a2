// The fax DEVMODE: defaults, versions, the merge of an application's record, paper and pixels,
// and the spooler's forms.
#include "faxdm.h"

#include <algorithm>
#include <cstring>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/text.h"

namespace faxdrv {

namespace {

namespace dmf = plat::devmode;  // the dmFields bits

struct Paper {
  uint16_t size;
  const char16_t* name;
  uint32_t width, length;  // hundredths of mm
};
constexpr Paper kLetter{kPaperLetter, u"Letter", 21590, 27940};
constexpr Paper kLegal{kPaperLegal, u"Legal", 21590, 35560};
constexpr Paper kA4{kPaperA4, u"A4", 21000, 29700};

// Any size other than Letter and Legal counts as A4, including the 0 that GetCurrentFormInfo
// passes for a short record.
const Paper& paperOf(uint16_t size) { return size == kPaperLetter ? kLetter : size == kPaperLegal ? kLegal : kA4; }

uint16_t u16(std::span<const uint8_t> r, size_t at) { return plat::loadLe16(r, at); }
void put16(std::span<uint8_t> r, size_t at, uint16_t v) { plat::storeLe16(r, at, v); }
uint32_t u32(std::span<const uint8_t> r, size_t at) { return plat::loadLe32(r, at); }
void put32(std::span<uint8_t> r, size_t at, uint32_t v) { plat::storeLe32(r, at, v); }

// A UTF-16 name field of 32 characters: at most 31 and a terminator, the rest zero.
void putName(std::span<uint8_t> r, size_t at, std::u16string_view name) {
  // Cutting to 31 leaves room for the terminator. The loop then writes all 32 slots, so no tail of
  // a longer earlier name survives.
  name = name.substr(0, dm::kNameChars - 1);
  for (size_t i = 0; i < dm::kNameChars; ++i)
    put16(r, at + 2 * i, i < name.size() ? static_cast<uint16_t>(name[i]) : 0);
}
std::u16string nameAt(std::span<const uint8_t> r, size_t at) {
  std::u16string name;
  // Stops after 31 characters even when the field holds no terminator, so a malformed name cannot
  // run into the fields behind it.
  for (size_t i = 0; i < dm::kNameChars - 1; ++i) {
    const uint16_t c = u16(r, at + 2 * i);
    if (c == 0)
      break;
    name.push_back(static_cast<char16_t>(c));
  }
  return name;
}

bool sameNameIgnoringCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  // Only ASCII can match: a character above 0x7F fails the comparison even if the other side holds
  // the same byte value, because the narrow string's encoding is not known here.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] > 0x7F || plat::asciiLower(static_cast<char>(a[i])) != plat::asciiLower(b[i]))
      return false;
  return true;
}

// The record's sizes when they hold within its bytes: the public part and the private part.
bool sizesOf(std::span<const uint8_t> r, size_t* publicSize, size_t* extra) {
  // Both size words must be readable first; the later one ends at byte 72.
  if (r.size() < dm::kDriverExtra + 2)
    return false;
  *publicSize = u16(r, dm::kSize);
  *extra = u16(r, dm::kDriverExtra);
  // The public part must reach past dmFields (76 bytes), so callers may read that field once this
  // succeeds. For a full record, 220 + 240 = 460 must fit in the span.
  return *publicSize >= dm::kFields + 4 && *publicSize + *extra <= r.size();
}

// The private part when the record carries one of its full size with the signature.
std::span<uint8_t> privatePart(std::span<uint8_t> r) {
  size_t publicSize = 0, extra = 0;
  if (!sizesOf(r, &publicSize, &extra) || extra < kPrivateSize)
    return {};
  // The private part starts at the record's own dmSize, not at a fixed 220, so records with a
  // shorter public part work too. Private bytes beyond the first 240 are left out of the view.
  std::span<uint8_t> p = r.subspan(publicSize, kPrivateSize);
  return u32(p, priv::kSignature) == priv::kSignatureValue ? p : std::span<uint8_t>{};
}

// Writes size and name together so that the two describe the same paper; the matching dmFields
// bits are left to the caller.
void setPaper(std::span<uint8_t> r, const Paper& paper) {
  put16(r, dm::kPaperSize, paper.size);
  putName(r, dm::kFormName, paper.name);
}

}  // namespace

void SetDefaultDevMode(std::span<uint8_t, kDevModeSize> record, const char16_t* deviceName, bool metric) {
  std::fill(record.begin(), record.end(), uint8_t{0});
  std::span<uint8_t> r(record);
  // An empty name is treated like null, and both fall back to the driver's own name.
  std::u16string name = deviceName && *deviceName ? std::u16string(deviceName) : std::u16string();
  if (name.empty())
    for (const char* c = kDefaultDeviceName; *c; ++c)
      name.push_back(static_cast<char16_t>(*c));
  putName(r, dm::kDeviceName, name);
  put16(r, dm::kSpecVersion, 0x0401);
  put16(r, dm::kDriverVersion, 0x5000);
  put16(r, dm::kSize, kPublicSize);
  put16(r, dm::kDriverExtra, kPrivateSize);
  put32(r, dm::kFields, 0x00012C03);
  put16(r, dm::kOrientation, 1);
  setPaper(r, metric ? kA4 : kLetter);
  put16(r, dm::kScale, 100);
  put16(r, dm::kCopies, 1);
  put16(r, dm::kDefaultSource, 15);
  put16(r, dm::kPrintQuality, 200);
  put16(r, dm::kColor, kMonochrome);
  put16(r, dm::kDuplex, 1);
  put16(r, dm::kYResolution, 200);
  put16(r, dm::kTTOption, 3);

  std::span<uint8_t> p = r.subspan(kPublicSize);
  put32(p, priv::kSignature, priv::kSignatureValue);
  // ValidateSetDevMode reads this flag back to choose between A4 and Letter when an application
  // names no paper.
  put32(p, priv::kMetric, metric ? 1 : 0);
  put16(p, priv::kOne28, 1);
  // The colour adjustment: size 24, gammas and reference white 10000, the rest 0.
  const uint16_t adjustment[12] = {24, 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
  for (size_t i = 0; i < 12; ++i)
    put16(p, priv::kColorAdjustment + 2 * i, adjustment[i]);
  put32(p, priv::kOne220, 1);
  put16(p, priv::kOne224, 1);
  put16(p, priv::kLineWidth, 1728);
}

uint16_t CheckDevmodeVersion(std::span<const uint8_t> record) {
  if (record.size() < dm::kSize + 2)
    return 0;
  // A known dmSize outranks dmSpecVersion: a 212-byte public part counts as 0x0400 whatever
  // version it claims. Only other sizes fall back to the record's own word, where 0 makes it
  // unusable.
  switch (u16(record, dm::kSize)) {
    case 188:
      return 0x0320;
    case 212:
      return 0x0400;
    case 220:
      return 0x0401;
    default:
      return u16(record, dm::kSpecVersion);
  }
}

int ConvertDevmode(std::span<const uint8_t> source, std::span<uint8_t> target) {
  size_t sourcePublic = 0, sourceExtra = 0, targetPublic = 0, targetExtra = 0;
  if (CheckDevmodeVersion(source) == 0 || CheckDevmodeVersion(target) == 0 ||
      !sizesOf(source, &sourcePublic, &sourceExtra) || !sizesOf(target, &targetPublic, &targetExtra))
    return -1;
  // Read before the copy below, which overwrites the target's header, including the dmSize that
  // its version is derived from.
  const uint16_t version = CheckDevmodeVersion(target), driverVersion = u16(target, dm::kDriverVersion);
  // With a 188-byte source and a 220-byte target, bytes 188 to 219 of the target keep their
  // earlier contents.
  const size_t publicCopy = std::min(sourcePublic, targetPublic);
  std::memcpy(target.data(), source.data(), publicCopy);
  // The copy brought in the source's version and sizes; they are put back so that the header again
  // describes the target's own layout.
  put16(target, dm::kSpecVersion, version);
  put16(target, dm::kDriverVersion, driverVersion);
  put16(target, dm::kSize, static_cast<uint16_t>(targetPublic));
  put16(target, dm::kDriverExtra, static_cast<uint16_t>(targetExtra));
  const size_t privateCopy = std::min(sourceExtra, targetExtra);
  // Each side's private part sits behind its own public part, so the two offsets differ when the
  // dmSize values do.
  if (privateCopy)
    std::memcpy(target.data() + targetPublic, source.data() + sourcePublic, privateCopy);
  return static_cast<int>(publicCopy + privateCopy);
}

void ValidateResolutions(std::span<uint8_t> record) {
  if (record.size() < dm::kYResolution + 2)
    return;
  const std::span<uint8_t> p = privatePart(record);
  // Does nothing when the record has no signed private part, so a plain public record can still
  // have its resolutions corrected.
  auto lineWidth = [&](uint16_t width) {
    if (!p.empty())
      put16(p, priv::kLineWidth, width);
  };
  int16_t quality = static_cast<int16_t>(u16(record, dm::kPrintQuality));
  if (quality != 200 && quality != 400) {
    // Read as signed, so negative quality codes also land on 200. For example 300 becomes 200 and
    // 600 becomes 400.
    quality = quality <= 400 ? 200 : 400;
    put16(record, dm::kPrintQuality, static_cast<uint16_t>(quality));
    lineWidth(quality == 200 ? 1728 : 3456);
  }
  if (quality == 200) {
    const int16_t y = static_cast<int16_t>(u16(record, dm::kYResolution));
    // Other values are snapped: 50 becomes 100, 150 and 300 become 200, 600 becomes 400.
    if (y != 100 && y != 200 && y != 400)
      put16(record, dm::kYResolution, y < 100 ? 100 : y <= 400 ? 200 : 400);
  } else {
    // A print quality of 400 allows no other y-resolution, so whatever the record held is
    // replaced.
    put16(record, dm::kYResolution, 400);
    lineWidth(3456);
  }
}

bool ValidateSetDevMode(std::span<uint8_t, kDevModeSize> target, std::span<const uint8_t> incoming) {
  if (incoming.empty())
    return true;
  // The conversion runs on a copy of the target. A failure therefore leaves the target untouched,
  // and fields the incoming record is too short to hold keep the target's values in the copy.
  SvFaxDm scratch;
  std::memcpy(scratch.data(), target.data(), kDevModeSize);
  if (ConvertDevmode(incoming, scratch) < 0)
    return false;
  const std::span<uint8_t> t(target);
  const std::span<const uint8_t> s(scratch);
  // The conversion has already proved these sizes, so this second reading cannot fail; it is
  // needed only for the incoming public size.
  size_t incomingPublic = 0, incomingExtra = 0;
  (void)sizesOf(incoming, &incomingPublic, &incomingExtra);
  // What the application named; a field beyond its record's public part is not there.
  const uint32_t named = u32(incoming, dm::kFields);
  // A set bit is not enough. The form name ends at byte 166, so a record with a dmSize of 100
  // cannot supply it even if its bit is set.
  auto has = [&](uint32_t bit, size_t end) { return (named & bit) && end <= incomingPublic; };
  uint32_t fields = u32(t, dm::kFields);
  if (has(dmf::kDmOrientation, dm::kOrientation + 2)) {
    const uint16_t o = u16(s, dm::kOrientation);
    put16(t, dm::kOrientation, o == 1 || o == 2 ? o : 1);
    fields |= dmf::kDmOrientation;
  }
  if (has(dmf::kDmPaperSize, dm::kPaperSize + 2)) {
    put16(t, dm::kPaperSize, u16(s, dm::kPaperSize));
    // Paper size wins over a form name. The other paper bits are cleared because
    // ValidateDevModeForm looks at length and width first, then size, then name, and must reach
    // the one chosen here.
    fields = (fields | dmf::kDmPaperSize) & ~(dmf::kDmPaperLength | dmf::kDmPaperWidth | dmf::kDmFormName);
  } else if (has(dmf::kDmFormName, dm::kFormName + 2 * dm::kNameChars)) {
    putName(t, dm::kFormName, nameAt(s, dm::kFormName));
    fields = (fields | dmf::kDmFormName) & ~(dmf::kDmPaperSize | dmf::kDmPaperLength | dmf::kDmPaperWidth);
  } else {
    // No size or name was given, so the metric flag decides. Taken from the copy, it is the
    // incoming one when that private part reaches it, else the target's.
    setPaper(t, u32(s, kPublicSize + priv::kMetric) ? kA4 : kLetter);
    fields = (fields | dmf::kDmPaperSize | dmf::kDmFormName) & ~(dmf::kDmPaperLength | dmf::kDmPaperWidth);
  }
  // The y-resolution and the colour are carried over as the application gave them: the surface,
  // the page header and the landscape line modes handle 100, 200 and 400 lines and colour pages.
  if (has(dmf::kDmYResolution, dm::kYResolution + 2)) {
    put16(t, dm::kYResolution, u16(s, dm::kYResolution));
    fields |= dmf::kDmYResolution;
  }
  if (has(dmf::kDmPrintQuality, dm::kPrintQuality + 2)) {
    fields |= dmf::kDmPrintQuality;
    // Zero and negative values, such as the device-independent quality codes, leave the target's
    // resolution in place although the field's bit is set.
    if (static_cast<int16_t>(u16(s, dm::kPrintQuality)) > 0)
      put16(t, dm::kPrintQuality, u16(s, dm::kPrintQuality));
  }
  if (has(dmf::kDmColor, dm::kColor + 2)) {
    const uint16_t colour = u16(s, dm::kColor);
    // Anything but the colour value becomes monochrome.
    put16(t, dm::kColor, colour == kColour ? kColour : kMonochrome);
  }
  fields |= dmf::kDmColor;
  put32(t, dm::kFields, fields);
  // A private part with another signature is not taken, and the target keeps its own. With no
  // incoming private part, the copy still holds the target's bytes, so this changes nothing.
  if (u32(s, kPublicSize + priv::kSignature) == priv::kSignatureValue)
    std::memcpy(target.data() + kPublicSize, scratch.data() + kPublicSize, kPrivateSize);
  return true;
}

FormInfo GetCurrentFormInfo(std::span<const uint8_t> record) {
  const Paper& paper = paperOf(record.size() >= dm::kPaperSize + 2 ? u16(record, dm::kPaperSize) : 0);
  return FormInfo{paper.name, paper.width, paper.length, static_cast<uint16_t>(paper.width / 10),
                  static_cast<uint16_t>(paper.length / 10)};
}

int32_t MmToPixel(int32_t tenthsOfMm, int32_t dpi) {
  // The 64-bit product keeps large inputs from overflowing before the division. A4 width at 200
  // dpi: 2100 x 200 x 10 / 254 = 16535, which the caller divides by 10 to get 1653 pixels.
  return static_cast<int32_t>((int64_t{tenthsOfMm} * dpi * 10) / 254);
}

PixelSize ConvertFormInfo2Pixels(std::span<uint8_t> record) {
  const FormInfo form = GetCurrentFormInfo(record);
  int32_t x = static_cast<int16_t>(u16(record, dm::kPrintQuality));
  int32_t y = static_cast<int16_t>(u16(record, dm::kYResolution));
  // Only the resolutions are swapped, not the paper's sides. Landscape Letter at 200 by 100 gives
  // 850 by 2200 pixels.
  if (u16(record, dm::kOrientation) == 2)
    std::swap(x, y);
  const PixelSize size{MmToPixel(form.paperWidth, x) / 10, MmToPixel(form.paperLength, y) / 10};
  if (record.size() >= dm::kPelsHeight + 4) {
    put32(record, dm::kPelsWidth, static_cast<uint32_t>(size.width));
    put32(record, dm::kPelsHeight, static_cast<uint32_t>(size.height));
  }
  return size;
}

std::vector<plat::FormInfo1> GetDatabaseForms(plat::HPRINTER printer) {
  std::vector<plat::FormInfo1> forms;
  // A failed call drops anything it may have stored, so callers see failure and no forms alike.
  if (!plat::EnumForms(printer, &forms))
    forms.clear();
  return forms;
}

bool ValidateDevModeForm(plat::HPRINTER printer, std::span<uint8_t> record, plat::FormInfo1* form) {
  return ValidateDevModeForm(GetDatabaseForms(printer), record, form);
}

bool ValidateDevModeForm(const std::vector<plat::FormInfo1>& forms, std::span<uint8_t> record, plat::FormInfo1* form) {
  if (forms.empty() || record.size() < dm::kFormName + 2 * dm::kNameChars)
    return false;
  const uint32_t fields = u32(record, dm::kFields);
  // Read as signed, so values of 0x8000 and up turn negative and fail the test for a custom size
  // below.
  const int32_t length = static_cast<int16_t>(u16(record, dm::kPaperLength));
  const int32_t width = static_cast<int16_t>(u16(record, dm::kPaperWidth));
  const plat::FormInfo1* match = nullptr;
  if ((fields & dmf::kDmPaperLength) && (fields & dmf::kDmPaperWidth) && length > 0 && width > 0) {
    // Sizes in thousandths of a millimetre; within 1 mm both ways.
    const int64_t w = int64_t{width} * 100, l = int64_t{length} * 100;
    // The first form within tolerance wins, so list order matters. A width of 2105 becomes 210500
    // and still matches a form 210000 wide.
    for (const plat::FormInfo1& f : forms)
      if (std::abs(int64_t{f.size.cx} - w) <= 1000 && std::abs(int64_t{f.size.cy} - l) <= 1000) {
        match = &f;
        break;
      }
    if (!match) {
      if (form) {
        *form = plat::FormInfo1{};
        // The custom form is described with its whole area imageable.
        form->size = {static_cast<int32_t>(w), static_cast<int32_t>(l)};
        form->imageableArea = {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(l)};
      }
      return true;  // a custom size: the record stays as it is
    }
  } else if (fields & dmf::kDmPaperSize) {
    // dmPaperSize is taken as a one-based position in the spooler's list, so 9 means forms[8].
    // Zero, negative or too large values match nothing, and the form name is not tried instead.
    const int32_t index = static_cast<int16_t>(u16(record, dm::kPaperSize)) - 1;
    if (index >= 0 && static_cast<size_t>(index) < forms.size())
      match = &forms[static_cast<size_t>(index)];
  } else if (fields & dmf::kDmFormName) {
    // At most 31 characters come back, so a form with a longer name cannot match this way.
    const std::u16string name = nameAt(record, dm::kFormName);
    for (const plat::FormInfo1& f : forms)
      if (sameNameIgnoringCase(name, f.name)) {
        match = &f;
        break;
      }
  }
  if (!match)
    return false;
  // Valid because match points into forms itself, not at a copy.
  const size_t index = static_cast<size_t>(match - forms.data());
  // Form sizes are in thousandths of a millimetre and the record's in tenths: 215900 becomes 2159.
  put16(record, dm::kPaperWidth, static_cast<uint16_t>(match->size.cx / 100));
  put16(record, dm::kPaperLength, static_cast<uint16_t>(match->size.cy / 100));
  // Stored one-based, so a later lookup by size in the same list finds this form again.
  put16(record, dm::kPaperSize, static_cast<uint16_t>(index + 1));
  std::u16string name;
  // Going through uint8_t keeps bytes above 0x7F from being sign-extended into unrelated UTF-16
  // values.
  for (char c : match->name)
    name.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  putName(record, dm::kFormName, name);
  put32(record, dm::kFields, fields | dmf::kDmFormName);
  if (form)
    *form = *match;
  return true;
}

bool IsMetricCountry() {
  char value[4];
  // The locale's measure setting is "0" for metric. The result is tested first because the buffer
  // is uninitialised until the call succeeds; a failure counts as not metric.
  return plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleIMeasure, value, sizeof value) > 0 &&
         std::strcmp(value, "0") == 0;
}

}  // namespace faxdrv
