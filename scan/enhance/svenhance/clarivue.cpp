// CS_Clarivue: text enhancement through the binariser CLVULIB32, loaded by name, with the job's
// parameter record from the device's registry value, the built-in table of devices, or Default.
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "clarivue_params.h"
#include "clvulib32.h"
#include "enhance_internal.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "regvalues.h"

namespace enhance {

namespace {

constexpr char kLibrary[] = "CLVULIB32.DLL";
constexpr char kValueName[] = "Clarivue";
constexpr uint32_t kValueSize = 80;
constexpr size_t kNameSize = 16;
constexpr uint32_t kOk = 0, kFailed = 1;

using StartJob = uint32_t (*)();
using EndJob = int32_t (*)(uint32_t);
using SetParameter = int32_t (*)(uint32_t, const void*);
using Binarize = int32_t (*)(uint32_t, const ClvuBlock*);

S_CClarivueParam32 row(uint32_t w5, float w8, float w9, uint32_t w10, uint32_t w11, uint32_t w12) {
  return {8, 1, 1, 1, w5, 0, 0.1f, w8, w9, w10, w11, w12, 64};
}

struct TableRow {
  const char* name;
  S_CClarivueParam32 record;
};

const std::array<TableRow, 19>& table() {
  static const std::array<TableRow, 19> rows = {{
      {"Default", row(1, 3.0f, 18.0f, 120, 32, 64)},     {"QJ-57245C", row(1, 2.0f, 14.0f, 125, 28, 112)},
      {"QJ-52175B", row(1, 2.0f, 15.0f, 125, 35, 64)},   {"QJ-7140", row(1, 3.0f, 18.0f, 120, 32, 64)},
      {"QJ-7245", row(1, 2.8f, 23.0f, 115, 25, 112)},    {"QJ-7255", row(1, 2.0f, 13.0f, 116, 25, 64)},
      {"Sorvana-KE1", row(2, 1.4f, 15.0f, 245, 35, 64)}, {"Sorvana-KE3", row(2, 1.7f, 29.0f, 250, 34, 64)},
      {"Sorvana-KE4", row(2, 1.3f, 36.0f, 250, 34, 64)}, {"Sorvana-KF", row(2, 3.1f, 52.0f, 245, 10, 64)},
      {"QJ-52285C", row(2, 1.4f, 11.0f, 230, 24, 64)},   {"QJ-57255C", row(2, 2.0f, 31.0f, 225, 23, 64)},
      {"QJ-52395E", row(2, 1.4f, 11.0f, 230, 24, 64)},   {"QJ-57395E", row(2, 2.0f, 25.0f, 225, 23, 64)},
      {"QJ-57265E", row(2, 2.0f, 31.0f, 255, 23, 64)},   {"QJ-52415E", row(2, 1.4f, 11.0f, 230, 24, 64)},
      {"QJ-57415E", row(2, 2.1f, 25.0f, 230, 21, 64)},   {"QJ-58245E", row(2, 1.4f, 22.0f, 250, 22, 64)},
      {"QJ-58255G", row(2, 1.6f, 32.0f, 250, 27, 64)},
  }};
  return rows;
}

// A row's name, blank-padded to 16 characters.
std::string paddedName(const char* name) {
  std::string n(name);
  n.resize(kNameSize, ' ');
  return n;
}

// The process-wide state: the parameters of the last job and the value list of the device key.
struct State {
  S_CClarivueParam32 parameters = table()[0].record;
  regvalues::RegistryValueList values;
};
State& state() {
  static State s;
  return s;
}

std::string textOf(regvalues::RegistryValue* v) {
  if (!v || !v->GetData())
    return regvalues::kEmpty;
  const auto* d = reinterpret_cast<const char*>(v->GetData());
  return std::string(d, strnlen(d, v->GetLength()));
}

void storeRow(regvalues::RegistryValueList& values, const S_CClarivueParam32& record, const char* deviceKey) {
  std::array<uint8_t, kValueSize> bytes{};
  encodeParameters(record, std::span<uint8_t>(bytes).first(kParameterRecordSize));
  (void)values.SetData(kValueName, bytes.data(), int32_t(bytes.size()), regvalues::kTypeBinary);
  // A value that cannot be saved is made again at the next start.
  (void)values.SaveDevice(deviceKey, plat::HKEY_LOCAL_MACHINE);
}

class Clarivue final : public CSClarivue {
 public:
  ~Clarivue() override { (void)EndClarivue(); }

  uint32_t StartClarivue(const char* deviceId, const char* deviceKey) override {
    return plat::guardExport(kFailed, [&] { return start(deviceId, deviceKey); });
  }

  uint32_t EndClarivue() override {
    if (m_job && m_end)
      (void)m_end(m_job);  // its result is not used
    m_job = 0;
    if (m_module)
      (void)plat::FreeLibrary(m_module);  // our own handle: it cannot be unknown
    m_module = nullptr;
    m_start = nullptr;
    m_end = nullptr;
    m_set = nullptr;
    m_binarize = nullptr;
    return kOk;
  }

  uint32_t Process(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t lines) override {
    if (!m_binarize || !m_job)
      return kFailed;
    const ClvuBlock block{input, output, width, lines};
    return plat::guardExport(kFailed, [&] { return m_binarize(m_job, &block) ? kOk : kFailed; });
  }

  uint32_t IsClarivueEnabled() override {
    return plat::guardExport(uint32_t(0), [&]() -> uint32_t {
      regvalues::RegistryValueList own;
      if (own.LoadDevice(m_deviceKey.c_str(), plat::HKEY_LOCAL_MACHINE) != 0)
        return 0;
      uint32_t on = 0;
      if (regvalues::RegistryValue* v = own.Find("TextEnhance"))
        on = v->dword(0);
      regvalues::RegistryValueList user;
      if (user.LoadDevice(m_deviceKey.c_str(), plat::HKEY_CURRENT_USER) == 0)
        if (regvalues::RegistryValue* v = user.Find("TextEnhance"))
          on = v->dword(0);
      return on == 1 ? 1 : 0;
    });
  }

 private:
  uint32_t start(const char* deviceId, const char* deviceKey) {
    m_deviceKey = deviceKey ? std::string(deviceKey, strnlen(deviceKey, 255)) : std::string();
    if (LoadClarivue(m_deviceKey.c_str()) != 0)
      return kFailed;
    m_job = m_start();
    if (m_job == 0) {
      (void)EndClarivue();
      return kFailed;
    }
    GetClarivueParameters(deviceId, m_deviceKey.c_str());
    const S_CClarivueParam32 p = state().parameters;
    std::array<uint8_t, kParameterRecordSize> record{};
    encodeParameters(p, record);
    // The job stays open until EndClarivue when the binariser refuses its parameters.
    return m_set(m_job, record.data()) ? kOk : kFailed;
  }

  uint32_t LoadClarivue(const char* deviceKey) {
    if (m_module)
      return kOk;
    m_module = plat::LoadLibrary(kLibrary);
    if (!m_module)
      return kFailed;
    m_start = plat::procAddress<StartJob>(m_module, "StartCLVUJOB32");
    if (m_start)
      m_end = plat::procAddress<EndJob>(m_module, "EndCLVUJOB32");
    if (m_end)
      m_set = plat::procAddress<SetParameter>(m_module, "SetCLVUParameter32");
    if (m_set)
      m_binarize = plat::procAddress<Binarize>(m_module, "CLVUBinarize32");
    regvalues::RegistryValueList& values = state().values;
    if (values.LoadDevice(deviceKey, plat::HKEY_LOCAL_MACHINE) != 0)
      return kFailed;
    if (!values.Find(kValueName)) {
      const std::string productId = textOf(values.Get("ProductId"));
      for (const TableRow& r : table())
        if (paddedName(r.name) == productId) {
          storeRow(values, r.record, deviceKey);
          break;
        }
      // A missing "ProductId" is saved with the list as the text "empty".
      (void)values.SaveDevice(deviceKey, plat::HKEY_LOCAL_MACHINE);
    }
    return m_binarize ? kOk : kFailed;
  }

  void GetClarivueParameters(const char* deviceId, const char* deviceKey) {
    State& s = state();
    if (!deviceId) {
      s.parameters = table()[0].record;
      return;
    }
    if (regvalues::RegistryValue* v = s.values.Find(kValueName);
        v && v->GetData() && v->GetLength() >= kParameterRecordSize) {
      s.parameters = decodeParameters(std::span<const uint8_t>(v->GetData(), kParameterRecordSize));
      return;
    }
    const std::string id(deviceId);
    for (const TableRow& r : table())
      if (paddedName(r.name).compare(0, id.size(), id) == 0 && id.size() <= kNameSize) {
        storeRow(s.values, r.record, deviceKey);
        s.parameters = r.record;
        return;
      }
    s.parameters = table()[0].record;
  }

  plat::HMODULE m_module = nullptr;
  StartJob m_start = nullptr;
  EndJob m_end = nullptr;
  SetParameter m_set = nullptr;
  Binarize m_binarize = nullptr;
  uint32_t m_job = 0;
  std::string m_deviceKey;
};

}  // namespace

S_CClarivueParam32 clarivueParameters() { return state().parameters; }

S_CClarivueParam32 clarivueTableRow(size_t index) { return table().at(index).record; }

void encodeParameters(const S_CClarivueParam32& p, std::span<uint8_t> out) {
  const uint32_t words[] = {p.word1, p.word2, p.word3, p.word4, p.word5, p.word6};
  for (size_t i = 0; i < 6; ++i)
    plat::storeLe32(out, 4 * i, words[i]);
  const float floats[] = {p.word7, p.word8, p.word9};
  for (size_t i = 0; i < 3; ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, &floats[i], 4);
    plat::storeLe32(out, 24 + 4 * i, bits);
  }
  const uint32_t tail[] = {p.word10, p.word11, p.word12, p.word13};
  for (size_t i = 0; i < 4; ++i)
    plat::storeLe32(out, 36 + 4 * i, tail[i]);
}

S_CClarivueParam32 decodeParameters(std::span<const uint8_t> in) {
  S_CClarivueParam32 p{};
  auto word = [&](size_t i) { return plat::loadLe32(in, 4 * i); };
  auto real = [&](size_t i) {
    const uint32_t bits = word(i);
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  p = {word(0), word(1), word(2), word(3),  word(4),  word(5), real(6),
       real(7), real(8), word(9), word(10), word(11), word(12)};
  return p;
}

}  // namespace enhance

extern "C" {

int CreateClarvoObj(CSClarivue** out) { return enhance::createExport<enhance::Clarivue>(out); }

int DeleteClarvoObj(CSClarivue* object) { return enhance::deleteExport(object); }

}  // extern "C"
