// The service list parser on arbitrary section texts: the input is a small INI text ("[name]"
// lines open sections, other lines are its lines); every read ends with a status, and a list
// that is read has rows of ten values whose texts are terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "memory.h"
#include "servicelist.h"
#include "svtest/fuzz_seeds.h"

namespace {

using namespace svab;

// Feeds arbitrary text to the service list parser through an in-memory section source. The
// constructor splits the input into named sections, readSection serves them to readServiceList and
// countServices, and check walks the rows that come back. Input that is refused is a normal
// outcome; a malformed row, or rows handed out by a failed read, aborts the run.
class MemorySections final : public SectionSource {
 public:
  explicit MemorySections(std::string_view text) {
    std::string* current = nullptr;
    size_t at = 0;
    // The bound includes the end of the text, so input ending in a newline gets one last empty
    // line, which is dropped; at then becomes size + 1 and the loop stops.
    while (at <= text.size()) {
      // The length is given explicitly because the set contains a NUL, which would otherwise end
      // it.
      size_t end = text.find_first_of(std::string_view("\n\0", 2), at);
      if (end == std::string_view::npos)
        end = text.size();
      std::string_view line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      // A repeated header goes on filling the same section, and lines before the first header are
      // dropped. The pointer stays good because map nodes do not move.
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
        current = &m_sections[std::string(line.substr(1, line.size() - 2))];
      else if (current && !line.empty())
        (*current).append(line).push_back('\0');
      at = end + 1;
    }
  }
  HRESULT readSection(const char* section, std::string& text) override {
    auto it = m_sections.find(section);
    if (it == m_sections.end() || it->second.empty())
      return E_INVALIDARG;
    // Each line already ends in a NUL and one more closes the section: A=1 and B=2 become
    // A=1\0B=2\0\0.
    text = it->second + '\0';
    return S_OK;
  }

 private:
  std::map<std::string, std::string> m_sections;
};

void check(SRowSet* rows) {
  for (uint32_t i = 0; i < rows->cRows; ++i) {
    const SRow& row = rows->aRow[i];
    // The count comes first, since the fixed indexes below rely on it.
    if (row.cValues != kServiceRowValues)
      std::abort();
    // strlen is called for its reads alone: an unterminated text makes it run past the buffer,
    // where a memory checker can notice.
    for (int k : {1, 2, 3, 4, 5})
      if (row.lpProps[k].Value.lpszA)
        (void)std::strlen(row.lpProps[k].Value.lpszA);
    for (int k : {6, 7})
      for (uint32_t e = 0; e < row.lpProps[k].Value.MVszA.cValues; ++e)
        (void)std::strlen(row.lpProps[k].Value.MVszA.lp[e]);
  }
}

svtest::fuzz::Seeds seeds() {
  using svtest::fuzz::seedOf;
  return {
      {"two-services", seedOf("[Services]\nMemOne=Memory one\nMemTwo = Memory two\n[Default Services]\nMemOne=x\n"
                              "[MemOne]\nPR_DISPLAY_NAME=Memory One\nPR_SERVICE_DLL_NAME=svabmemone.dll\n"
                              "PR_SERVICE_ENTRY_NAME=MemServiceEntry\nPR_RESOURCE_FLAGS = SERVICE_SINGLE_COPY | X\n"
                              "[MemTwo]\nPR_SERVICE_SUPPORT_FILES=a.dll, b.dll\nPR_SERVICE_DELETE_FILES=\n")},
      {"bad-line", seedOf("[Services]\nMem Two=spaces\n[Mem]\nPR_DISPLAY_NAME=x\n")},
      {"duplicate", seedOf("[Services]\nA=1\nA=2\n[A]\nPR_DISPLAY_NAME=x\n")},
      {"orphan", seedOf("[Services]\nA=1\n")},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemorySections source(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* section : {kServicesSection, kDefaultServicesSection}) {
    SRowSet* rows = nullptr;
    if (!failed(readServiceList(source, section, &rows))) {
      check(rows);
      freeProws(rows);
    } else if (rows) {
      std::abort();  // a failed read hands nothing out
    }
    uint32_t count = 0;
    (void)countServices(source, section, &count);
  }
  return 0;
}
