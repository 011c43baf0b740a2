// The viewer's customisable toolbar on the toolbar and rebar controls of the window model.
#include "viewer/custom_toolbar.h"

#include <algorithm>
#include <cstring>

#include "bar_font.h"
#include "plat/bytes.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "viewer/viewer_commands.h"

namespace viewer {

namespace ui = plat::ui;
namespace gdi = plat::gdi;

namespace {

constexpr int32_t kImageSize = 16;
constexpr uint32_t kOnBar = 0x00010000;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    const size_t nl = text.find('\n', at);
    parts.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos)
      return parts;
    at = nl + 1;
  }
}

std::string cut(std::string s) {
  if (s.size() >= ButtonSpec::kTextSize)
    s.resize(ButtonSpec::kTextSize - 1);
  return s;
}

}  // namespace

std::array<uint8_t, ButtonSpec::kSize> ButtonSpec::toBytes() const {
  std::array<uint8_t, kSize> b{};
  plat::storeLe32(b, 0, uint32_t(image));
  plat::storeLe32(b, 4, uint32_t(command));
  plat::store8(b, 8, state);
  plat::store8(b, 9, style);
  plat::storeLe32(b, 12, hidden);
  plat::storeLe32(b, 16, stringIndex);
  std::memcpy(b.data() + 20, label.data(), std::min(label.size(), kTextSize - 1));
  std::memcpy(b.data() + 60, name.data(), std::min(name.size(), kTextSize - 1));
  return b;
}

ui::TbButton ButtonSpec::button() const { return {image, command, state, style, hidden, 0}; }

bool CustomToolBar::Create(plat::HWND parent, int resourceId, uint32_t controlStyle, uint32_t windowStyle, int id) {
  if (!ui::initToolbar())
    return false;
  m_parent = parent;
  m_resourceId = uint32_t(uint16_t(resourceId));
  m_hwnd = plat::CreateWindowEx(
      0, ui::kToolbarClass, "",
      windowStyle | controlStyle | ui::ccs::kAdjustable | ui::ccs::kNoParentAlign | ui::ccs::kNoResize, 0, 0, 0, 0,
      parent, id, nullptr, nullptr);
  return m_hwnd != 0;
}

int32_t CustomToolBar::fontHeight() const {
  const BarFontDc measure;
  gdi::TextMetric tm;
  return measure.dc() && measure.dc()->getTextMetrics(&tm) ? tm.height : 13;
}

int32_t CustomToolBar::textWidth(const std::string& text) const { return barTextWidth(text); }

bool CustomToolBar::LoadFromResource() {
  if (m_resourceId != uint32_t(res::kToolbar))
    return false;  // the program has this one toolbar resource
  const ui::ResourceTable* resources = ui::resourcesOf(kPicdeskResources);
  auto picture = resources ? resources->bitmaps.find(res::kToolbar) : decltype(resources->bitmaps.end()){};
  if (!resources || picture == resources->bitmaps.end() || !picture->second)
    return false;
  while (plat::SendMessage(m_hwnd, ui::tb::kButtonCount, 0, 0) > 0)
    (void)plat::SendMessage(m_hwnd, ui::tb::kDeleteButton, 0, 0);
  (void)plat::SendMessage(m_hwnd, ui::tb::kSetBitmapSize, 0, plat::LPARAM(kImageSize | kImageSize << 16));
  (void)plat::SendMessage(m_hwnd, ui::tb::kSetButtonSize, 0, plat::LPARAM((kImageSize + 7) | (kImageSize + 7) << 16));
  if (!m_bitmapAdded) {
    if (plat::SendMessage(m_hwnd, ui::tb::kAddBitmap, 0, plat::LPARAM(picture->second.get())) < 0)
      return false;
    m_bitmapAdded = true;  // a reset builds the buttons again over the same pictures
  }
  m_table.clear();
  int32_t image = 0;
  for (const ToolbarRow& r : kToolbar143) {
    ButtonSpec spec;
    if (r.command == 0) {
      spec.style = ui::btns::kSep;
      spec.state = 0;
    } else {
      const std::vector<std::string> parts = splitLines(ui::loadString(kPicdeskResources, r.command).value_or(""));
      spec.image = image++;
      spec.command = r.command;
      const std::string letters = parts.size() > 2 ? parts[2] : "";
      for (char c : letters)
        switch (c) {
          case 'H':
            spec.hidden = 1;
            break;
          case 'D':
            spec.style |= ui::btns::kDropDown;
            break;
          case 'R':
            spec.style |= ui::btns::kCheckGroup;
            break;
          case 'C':
            spec.style |= ui::btns::kCheck;
            break;
          case 'G':
            spec.style |= ui::btns::kGroup;
            break;
          default:
            break;
        }
      spec.name = cut(parts.size() > 1 ? parts[1] : "");
      spec.label = cut(parts.size() > 3 && !parts[3].empty() ? parts[3] : spec.name);
    }
    m_table.push_back(spec);
  }
  for (const ButtonSpec& spec : m_table)
    if (!spec.hidden)
      insertRow(int(plat::SendMessage(m_hwnd, ui::tb::kButtonCount, 0, 0)), spec);
  UpdateSizes();
  UpdateBand();
  return true;
}

void CustomToolBar::insertRow(int at, const ButtonSpec& spec) {
  ui::TbButton b = spec.button();
  b.data = 0;
  (void)plat::SendMessage(m_hwnd, ui::tb::kInsertButton, plat::WPARAM(at), plat::LPARAM(&b));
  if (spec.command && m_labelMode != kNoLabels && !spec.label.empty()) {
    ui::TbButtonInfo info;
    info.mask = ui::tbif::kText;
    std::string text = spec.label;
    info.text = text.data();
    (void)plat::SendMessage(m_hwnd, ui::tb::kSetButtonInfo, plat::WPARAM(spec.command), plat::LPARAM(&info));
  }
}

void CustomToolBar::SetLabelMode(int mode) {
  m_labelMode = std::clamp(mode, kNoLabels, kLabelsBelow);
  const uint32_t style = ui::windowStyle(m_hwnd);
  (void)ui::setWindowStyle(m_hwnd, m_labelMode == kLabelsRight ? style | ui::tbs::kList : style & ~ui::tbs::kList);
  UpdateSizes();
  UpdateBand();
}

void CustomToolBar::UpdateSizes() {
  const int32_t base = kImageSize + 6, font = fontHeight();
  const int32_t height = m_labelMode == kLabelsRight   ? std::max(base, font)
                         : m_labelMode == kLabelsBelow ? base + font
                                                       : base;
  (void)plat::SendMessage(m_hwnd, ui::tb::kSetButtonSize, 0, plat::LPARAM((kImageSize + 7) | height << 16));
  for (size_t i = 0; i < m_table.size(); ++i) {
    const ButtonSpec& spec = m_table[i];
    if (!spec.command)
      continue;
    ui::TbButtonInfo info;
    info.mask = ui::tbif::kSize | ui::tbif::kText;
    info.cx = uint16_t(ButtonWidth(i));
    std::string text = m_labelMode == kNoLabels ? "" : spec.label;
    info.text = text.data();
    (void)plat::SendMessage(m_hwnd, ui::tb::kSetButtonInfo, plat::WPARAM(spec.command), plat::LPARAM(&info));
  }
}

int32_t CustomToolBar::ButtonWidth(size_t r) const {
  const int32_t b = int32_t(plat::SendMessage(m_hwnd, ui::tb::kGetButtonSize, 0, 0) & 0xFFFF);
  const ButtonSpec& spec = m_table[r];
  const int32_t t = textWidth(spec.label) + 10;
  int32_t w = m_labelMode == kLabelsRight ? b + t : m_labelMode == kLabelsBelow ? std::max(b, t) : b;
  if (spec.style & ui::btns::kDropDown)
    w += 16;
  return w;
}

gdi::Size CustomToolBar::CalcFixedLayout() const {
  int32_t width = 0;
  for (int index = 0, n = int(plat::SendMessage(m_hwnd, ui::tb::kButtonCount, 0, 0)); index < n; ++index) {
    ui::TbButton b;
    (void)plat::SendMessage(m_hwnd, ui::tb::kGetButton, plat::WPARAM(index), plat::LPARAM(&b));
    if (b.command == 0) {
      width += 8;
      continue;
    }
    for (size_t r = 0; r < m_table.size(); ++r)
      if (m_table[r].command == b.command)
        width += ButtonWidth(r);
  }
  const int32_t height = int32_t(plat::SendMessage(m_hwnd, ui::tb::kGetButtonSize, 0, 0) >> 16);
  return {width, height};
}

void CustomToolBar::UpdateBand() {
  if (!m_parent || plat::GetClassName(m_parent) != ui::kRebarClass)
    return;
  gdi::Size size = CalcFixedLayout();
  if (size.cx == 0 && size.cy == 0) {
    const auto b = plat::SendMessage(m_hwnd, ui::tb::kGetButtonSize, 0, 0);
    size = {int32_t(b & 0xFFFF), int32_t(b >> 16)};
  }
  const int count = int(plat::SendMessage(m_parent, ui::rb::kGetBandCount, 0, 0));
  for (int i = 0; i < count; ++i) {
    ui::RebarBandInfo band;
    band.mask = ui::rbbim::kChild;
    (void)plat::SendMessage(m_parent, ui::rb::kGetBandInfo, plat::WPARAM(i), plat::LPARAM(&band));
    if (band.child != m_hwnd)
      continue;
    ui::RebarBandInfo set;
    set.mask = ui::rbbim::kChildSize | ui::rbbim::kIdealSize;
    set.cxMinChild = 0;
    set.cyMinChild = size.cy;
    set.cxIdeal = size.cx;
    (void)plat::SendMessage(m_parent, ui::rb::kSetBandInfo, plat::WPARAM(i), plat::LPARAM(&set));
    return;
  }
}

std::vector<int> CustomToolBar::BarCommands() const {
  std::vector<int> out;
  for (int index = 0, n = int(plat::SendMessage(m_hwnd, ui::tb::kButtonCount, 0, 0)); index < n; ++index) {
    ui::TbButton b;
    (void)plat::SendMessage(m_hwnd, ui::tb::kGetButton, plat::WPARAM(index), plat::LPARAM(&b));
    out.push_back(b.command);
  }
  return out;
}

const ButtonSpec* CustomToolBar::row(int command) const {
  for (const ButtonSpec& spec : m_table)
    if (spec.command == command && command)
      return &spec;
  return nullptr;
}

std::vector<uint32_t> CustomToolBar::ArrangementWords() const {
  std::vector<uint32_t> words;
  const std::vector<int> bar = BarCommands();
  for (int c : bar)
    words.push_back(kOnBar + uint32_t(c));
  for (const ButtonSpec& spec : m_table)
    if (spec.command && std::find(bar.begin(), bar.end(), spec.command) == bar.end())
      words.push_back(uint32_t(spec.command));
  return words;
}

void CustomToolBar::ApplyArrangement(std::span<const uint32_t> words) {
  // Buttons on the bar that the arrangement does not know are new: they go to the end.
  std::vector<int> fresh;
  const std::vector<int> bar = BarCommands();
  for (size_t i = bar.size(); i-- > 0;) {
    const int c = bar[i];
    if (c && std::none_of(words.begin(), words.end(), [&](uint32_t w) { return int(w & 0xFFFF) == c; }))
      fresh.push_back(c);
    (void)plat::SendMessage(m_hwnd, ui::tb::kDeleteButton, plat::WPARAM(i), 0);
  }
  int at = 0;
  for (uint32_t w : words) {
    if (w < kOnBar)
      continue;
    const int c = int(w & 0xFFFF);
    if (c == 0) {
      ui::TbButton sepButton{0, 0, 0, ui::btns::kSep, 0, 0};
      (void)plat::SendMessage(m_hwnd, ui::tb::kInsertButton, plat::WPARAM(at++), plat::LPARAM(&sepButton));
    } else if (const ButtonSpec* spec = row(c)) {
      insertRow(at++, *spec);
    }
  }
  for (int c : fresh)
    if (const ButtonSpec* spec = row(c))
      insertRow(at++, *spec);
  UpdateSizes();
  UpdateBand();
}

bool CustomToolBar::SaveState(const char* subkey, const char* valueName) const {
  const std::vector<uint32_t> words = ArrangementWords();
  std::vector<uint8_t> bytes(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i)
    plat::storeLe32(bytes, i * 4, words[i]);
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, subkey) != 0)
    return false;
  return key.writeBinary(valueName, bytes) == 0;
}

void CustomToolBar::RestoreState(const char* subkey, const char* valueName) {
  plat::RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, subkey) != 0)
    return;
  const auto bytes = key.readBinary(valueName);
  if (!bytes)
    return;
  std::vector<uint32_t> words(bytes->size() / 4);  // a partial last word is no word
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = plat::loadLe32(std::span<const uint8_t>(*bytes), i * 4);
  ApplyArrangement(words);
}

int CustomToolBar::ShowChevronMenu(const ui::NmRebarChevron& chevron, plat::HWND frame) {
  if (!m_parent)
    return 0;
  const int count = int(plat::SendMessage(m_parent, ui::rb::kGetBandCount, 0, 0));
  int band = -1;
  for (int i = 0; i < count && band < 0; ++i) {
    ui::RebarBandInfo info;
    info.mask = ui::rbbim::kChild;
    (void)plat::SendMessage(m_parent, ui::rb::kGetBandInfo, plat::WPARAM(i), plat::LPARAM(&info));
    if (info.child == m_hwnd)
      band = i;
  }
  if (band < 0)
    return 0;
  gdi::Rect bandRect;
  (void)plat::SendMessage(m_parent, ui::rb::kGetRect, plat::WPARAM(band), plat::LPARAM(&bandRect));
  bandRect = {0, 0, bandRect.width(), bandRect.height()};
  ui::Menu menu;
  bool hiddenPart = false;
  for (int index = 0, n = int(plat::SendMessage(m_hwnd, ui::tb::kButtonCount, 0, 0)); index < n; ++index) {
    gdi::Rect item;
    (void)plat::SendMessage(m_hwnd, ui::tb::kGetItemRect, plat::WPARAM(index), plat::LPARAM(&item));
    if (!hiddenPart && item.right <= bandRect.right && item.bottom <= bandRect.bottom)
      continue;
    hiddenPart = true;
    ui::TbButton b;
    (void)plat::SendMessage(m_hwnd, ui::tb::kGetButton, plat::WPARAM(index), plat::LPARAM(&b));
    if (b.command == 0) {
      if (!menu.items().empty())
        menu.append(ui::MenuItem{});
      continue;
    }
    const uint8_t state = uint8_t(plat::SendMessage(m_hwnd, ui::tb::kGetState, plat::WPARAM(b.command), 0));
    const ButtonSpec* spec = row(b.command);
    ui::MenuItem entry{b.command, spec ? spec->name : "", 0, {}, nullptr};
    if (state & ui::tbstate::kChecked)
      entry.state |= ui::mf::kChecked;
    if (!(state & ui::tbstate::kEnabled))
      entry.state |= ui::mf::kGrayed;
    menu.append(entry);
  }
  const gdi::Point at =
      ui::clientToScreen(m_parent, {chevron.chevron.left, chevron.chevron.bottom}).value_or(gdi::Point{});
  return ui::trackPopupMenu(menu, 0, at.x, at.y, frame);
}

plat::LRESULT CustomToolBar::OnNotify(const ui::NmHdr& header, plat::LPARAM lParam, bool* handled) {
  *handled = true;
  switch (header.code) {
    case ui::tbn::kInitCustomize:
      return ui::tbn::kHideHelp;
    case ui::tbn::kGetButtonInfo: {
      auto* n = reinterpret_cast<ui::NmToolbar*>(lParam);
      if (n->item < 0 || size_t(n->item) >= m_table.size())
        return 0;
      const ButtonSpec& spec = m_table[size_t(n->item)];
      n->button = spec.button();
      if (n->text && n->textMax > 0) {
        const size_t len = std::min(spec.name.size(), size_t(n->textMax - 1));
        std::memcpy(n->text, spec.name.data(), len);
        n->text[len] = 0;
      }
      return 1;
    }
    case ui::tbn::kQueryInsert:
    case ui::tbn::kQueryDelete:
      return 1;  // the bar is always docked in its band
    case ui::tbn::kToolbarChange:
      UpdateSizes();
      UpdateBand();
      return 0;
    case ui::tbn::kReset:
      (void)LoadFromResource();
      UpdateBand();
      return 0;
    default:
      *handled = false;
      return 0;
  }
}

}  // namespace viewer
