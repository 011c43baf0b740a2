// Fonts of the drawing layer: a description resolved through fontconfig to a font file, the file
// opened with FreeType, its metrics taken as the platform takes them from the font's tables
// (ascent and descent from the OS/2 Windows metrics, external leading from the horizontal header's
// line gap) and glyphs rendered by FreeType as one-bit images, kept per font and character.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "gdi_internal.h"
#include "plat/process_state.h"
#include "plat/text.h"

namespace plat::gdi {

// One font file, opened once per process and kept.
struct FontFace {
  FT_Face ft = nullptr;
  std::pair<std::string, int> file;  // the font file and the face's index in it
  std::string family;
  int32_t unitsPerEm = 2048, winAscent = 0, winDescent = 0, lineGap = 0, hheaAscent = 0, hheaDescent = 0;
  int32_t avgCharWidth = 0, maxAdvance = 0, weight = 400;
  bool fixedPitch = false, italic = false;
  std::mutex lock;  // FreeType faces are not for two threads at once
};

namespace {

// Maximum character height in pixels; larger requests are drawn at this size.
constexpr double kMaxEm = 4000;

struct FontLibrary {
  // Guards the FreeType library handle and both maps. realizeFont holds it across matchFile and
  // openFace, which take no lock themselves.
  std::mutex lock;
  FT_Library ft = nullptr;
  bool fcReady = false;
  // Keyed by file and face index, so different families or styles that resolve to one file share
  // one face.
  std::map<std::pair<std::string, int>, std::shared_ptr<FontFace>> faces;
  std::map<std::tuple<std::string, int32_t, bool, bool>, std::pair<std::string, int>> matches;
};

FontLibrary& library() { return plat::processState<FontLibrary>(); }

// The file of the font fontconfig chooses for a family, weight and slant.
std::pair<std::string, int> matchFile(FontLibrary& lib, const std::string& family, int32_t weight, bool italic,
                                      bool fixed) {
  // Only two weights are told apart, split at 600 as in the pattern below: 500 shares the entry of
  // 400, and 650 that of 700.
  auto key = std::make_tuple(family, weight >= 600 ? 700 : 400, italic, fixed);
  if (auto it = lib.matches.find(key); it != lib.matches.end())
    return it->second;
  if (!lib.fcReady) {
    lib.fcReady = FcInit() != 0;
    // Its configuration is released at the end, or it counts as lost memory to leak checks.
    if (lib.fcReady)
      std::atexit([] { FcFini(); });
  }
  std::pair<std::string, int> found;
  FcPattern* pattern = FcPatternCreate();
  std::string name = family;
  if (name.empty())
    name = fixed ? "Liberation Mono" : "Liberation Sans";
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // FcFontMatch expects both substitutions first: the configuration's rules, such as family
  // aliases, and then defaults for whatever the pattern leaves open.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      // The file string belongs to the match, so it is copied here, before FcPatternDestroy frees
      // it.
      found = {reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  // An empty result is kept too, so a description that found no file is not looked up again.
  lib.matches[key] = found;
  return found;
}

// Returns the kept face or opens it; null when FreeType cannot start or cannot open the file.
// Failures are not kept, so the next request tries again. The metrics stored here are in font
// units and are scaled per font in realizeFont.
std::shared_ptr<FontFace> openFace(FontLibrary& lib, const std::pair<std::string, int>& file) {
  if (auto it = lib.faces.find(file); it != lib.faces.end())
    return it->second;
  if (!lib.ft && FT_Init_FreeType(&lib.ft) != 0)
    return nullptr;
  auto face = std::make_shared<FontFace>();
  if (FT_New_Face(lib.ft, file.first.c_str(), file.second, &face->ft) != 0)
    return nullptr;
  FT_Face f = face->ft;
  face->file = file;
  face->family = f->family_name ? f->family_name : "";
  // Fonts without scalable outlines report 0 here, and the value is a divisor in advance and
  // realizeFont.
  face->unitsPerEm = f->units_per_EM ? f->units_per_EM : 2048;
  face->maxAdvance = f->max_advance_width;
  face->fixedPitch = FT_IS_FIXED_WIDTH(f);
  face->italic = (f->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(f, FT_SFNT_HHEA));
  if (hhea) {
    face->hheaAscent = hhea->Ascender;
    // The table counts the descender upwards from the baseline, so it is normally negative; it is
    // stored as a positive distance below, like winDescent.
    face->hheaDescent = -hhea->Descender;
    face->lineGap = hhea->Line_Gap;
  } else {
    face->hheaAscent = f->ascender;
    face->hheaDescent = -f->descender;
  }
  // FreeType marks an absent OS/2 table with version 0xFFFF. Without usable Windows metrics the
  // horizontal header's values stand in, half the largest advance serves as the average width, and
  // weight keeps its default of 400.
  if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
    face->winAscent = os2->usWinAscent;
    face->winDescent = os2->usWinDescent;
    face->avgCharWidth = os2->xAvgCharWidth;
    face->weight = os2->usWeightClass;
  } else {
    face->winAscent = face->hheaAscent;
    face->winDescent = face->hheaDescent;
    face->avgCharWidth = face->maxAdvance / 2;
  }
  lib.faces[file] = face;
  return face;
}

}  // namespace

RealFont::~RealFont() = default;

std::pair<std::string, int> RealFont::file() const { return face ? face->file : std::pair<std::string, int>{}; }

// Renders a character on first use and keeps the result, even an empty image after a failed load.
// The pointer stays valid as more characters are added, because an unordered_map does not move its
// elements when it grows.
const GlyphImage* RealFont::image(char16_t c) {
  if (auto it = m_images.find(c); it != m_images.end())
    return &it->second;
  GlyphImage g;
  {
    std::lock_guard guard(face->lock);
    FT_Face ft = face->ft;
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: em 16 gives 1024. The size is set
    // for each rendering because the face is shared, and a font of another size may have used it
    // last.
    const auto width = static_cast<FT_F26Dot6>(std::lround(em * xScale * 64));
    const auto height = static_cast<FT_F26Dot6>(std::lround(em * 64));
    if (FT_Set_Char_Size(ft, width, height, 72, 72) == 0 &&
        FT_Load_Char(ft, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0 &&
        ft->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      const FT_Bitmap& b = ft->glyph->bitmap;
      g.left = ft->glyph->bitmap_left;
      g.top = ft->glyph->bitmap_top;
      g.width = static_cast<int32_t>(b.width);
      g.rows = static_cast<int32_t>(b.rows);
      // Rows are packed to whole bytes without FreeType's padding: a width of 10 takes 2 bytes.
      g.pitch = (g.width + 7) / 8;
      g.bits.resize(size_t(g.pitch) * size_t(g.rows));
      for (int32_t y = 0; y < g.rows; ++y) {
        // A negative pitch means the buffer starts with the bottom row. Of three rows, y = 0 then
        // reads row 2, so the copy is top row first either way.
        const unsigned char* from = b.buffer + (b.pitch >= 0 ? y : g.rows - 1 - y) * std::abs(b.pitch);
        std::copy_n(from, g.pitch, g.bits.data() + size_t(y) * g.pitch);
      }
    }
  }
  return &m_images.emplace(c, std::move(g)).first->second;
}

int32_t RealFont::advance(char16_t c) {
  if (c < m_advances.size() && m_advances[c] >= 0)
    return m_advances[c];
  int32_t units = 0;
  {
    std::lock_guard guard(face->lock);
    const FT_UInt g = FT_Get_Char_Index(face->ft, c);
    // Unscaled, unhinted units do not depend on the size last set on the shared face. A character
    // the font lacks has index 0 and gets the advance of the missing-glyph shape.
    if (FT_Load_Glyph(face->ft, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
      units = static_cast<int32_t>(face->ft->glyph->metrics.horiAdvance);
  }
  // With 2048 units per em, 1139 units at em 16 make 8.9, so 9 pixels.
  const int32_t px = static_cast<int32_t>(std::lround(units * em / face->unitsPerEm * xScale));
  // Characters from 0x3000 up are measured on each call, which keeps the table from growing to
  // 65536 entries. The first entry made allocates at least 256.
  if (c < 0x3000) {
    if (m_advances.size() <= c)
      m_advances.resize(std::max<size_t>(c + 1, 256), -1);
    m_advances[c] = px;
  }
  return px;
}

std::shared_ptr<RealFont> realizeFont(const LogFont& lf, double xScale, double yScale, int32_t dpiY) {
  FontLibrary& lib = library();
  std::shared_ptr<FontFace> face;
  {
    std::lock_guard guard(lib.lock);
    // A name may fill all 32 bytes with no terminator, so the length is bounded.
    const std::string family(lf.faceName, strnlen(lf.faceName, sizeof lf.faceName));
    const bool fixed = (lf.pitchAndFamily & 3) == kFixedPitch;
    // An empty family in the second try makes matchFile ask for its default sans or mono face. The
    // library lock is released before the face's own lock is taken further down, so the two are
    // never nested.
    auto file = matchFile(lib, family, lf.weight, lf.italic != 0, fixed);
    if (file.first.empty())
      file = matchFile(lib, "", lf.weight, lf.italic != 0, fixed);
    if (file.first.empty())
      return nullptr;
    face = openFace(lib, file);
  }
  if (!face)
    return nullptr;
  auto font = std::make_shared<RealFont>();
  font->face = face;
  font->family = face->family;
  const double cellUnits = face->winAscent + face->winDescent;
  // Height -11 at scale 1 gives em 11. Height 20 with a cell of 2288 units and 2048 per em gives
  // 17.9, so that ascent plus descent fill 20 pixels. Height 0 at 96 dpi gives 16.
  double em;
  if (lf.height < 0)
    em = -double(lf.height) * std::fabs(yScale);
  else if (lf.height > 0)
    em = double(lf.height) * std::fabs(yScale) * face->unitsPerEm / cellUnits;
  else
    em = 12.0 * dpiY / 72.0;
  if (std::isnan(em))
    em = 12.0 * dpiY / 72.0;
  // The clamp also catches an infinite em, which a positive height yields when the face's cell is
  // 0 units.
  em = std::clamp(em, 1.0, kMaxEm);
  font->em = em;
  const double perUnit = em / face->unitsPerEm;
  if (lf.width != 0 && face->avgCharWidth > 0) {
    const double natural = face->avgCharWidth * perUnit;
    // The stretch is the requested average width over the natural one: 12 pixels where the face
    // has 8 gives 1.5.
    font->xScale = std::fabs(double(lf.width) * xScale) / natural;
  }
  // Glyphs neither thinner than a pixel nor wider than the largest size.
  if (std::isnan(font->xScale))
    font->xScale = 1;
  font->xScale = std::clamp(font->xScale, 1.0 / em, kMaxEm / em);
  TextMetric& tm = font->tm;
  tm.ascent = static_cast<int32_t>(std::lround(face->winAscent * perUnit));
  tm.descent = static_cast<int32_t>(std::lround(face->winDescent * perUnit));
  // Summed from the rounded parts, so height equals ascent plus descent exactly.
  tm.height = tm.ascent + tm.descent;
  tm.internalLeading = std::max<int32_t>(0, tm.height - static_cast<int32_t>(std::lround(em)));
  // The line gap counts only as far as the Windows cell has not already used it up: a gap of 67
  // with a cell 40 units taller than the header's leaves 27, and a cell 100 units taller leaves
  // none.
  const int32_t gap = face->lineGap - ((face->winAscent + face->winDescent) - (face->hheaAscent + face->hheaDescent));
  tm.externalLeading = std::max<int32_t>(0, static_cast<int32_t>(std::lround(gap * perUnit)));
  tm.aveCharWidth = static_cast<int32_t>(std::lround(face->avgCharWidth * perUnit * font->xScale));
  tm.maxCharWidth = static_cast<int32_t>(std::lround(face->maxAdvance * perUnit * font->xScale));
  tm.weight = lf.weight ? lf.weight : kFwNormal;
  tm.italic = lf.italic;
  tm.underlined = lf.underline;
  tm.struckOut = lf.strikeOut;
  tm.pitchAndFamily = face->fixedPitch ? 0 : kFixedPitch;  // the platform's bit means "variable"
  tm.charSet = lf.charSet;
  {
    std::lock_guard guard(face->lock);
    // FreeType gives the position as negative below the baseline; here it is positive downwards.
    font->underlinePosition = static_cast<int32_t>(std::lround(-face->ft->underline_position * perUnit));
    font->underlineThickness =
        std::max<int32_t>(1, static_cast<int32_t>(std::lround(face->ft->underline_thickness * perUnit)));
  }
  return font;
}

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  if (text.empty())
    return out;
  // One unit per byte is enough room; multi-byte characters need fewer, and the final resize cuts
  // the rest.
  out.resize(text.size());
  const int n = plat::MultiByteToWideChar(plat::kCpAcp, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                          static_cast<int>(out.size()));
  if (n <= 0) {
    for (size_t i = 0; i < text.size(); ++i)
      out[i] = static_cast<unsigned char>(text[i]);
    return out;
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace plat::gdi
