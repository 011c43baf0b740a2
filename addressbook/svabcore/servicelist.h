// The service list file SVUABSVC.inf: every installed address-book service with its provider
// library and entry function, read section by section.
//
//   [Services]            name=description     every installed service
//   [Default Services]    name=description     what a new profile receives
//   [<name>]              PR_DISPLAY_NAME, PR_SERVICE_DLL_NAME, PR_SERVICE_ENTRY_NAME,
//                         PR_SERVICE_SUPPORT_FILES, PR_SERVICE_DELETE_FILES (comma lists),
//                         PR_RESOURCE_FLAGS ("|" list of SERVICE_SINGLE_COPY)
#pragma once

#include <string>

#include "memory.h"

namespace svab {

inline constexpr char kServiceListFile[] = "SVUABSVC.inf";
inline constexpr char kServicesSection[] = "Services";
inline constexpr char kDefaultServicesSection[] = "Default Services";
inline constexpr uint32_t kServiceRowValues = 10;

// Where the sections come from: the text of one section as zero-separated lines ended by an
// empty line. E_FAIL when the file is missing, E_INVALIDARG when the section is missing or empty.
class SectionSource {
 public:
  virtual ~SectionSource() = default;
  virtual HRESULT readSection(const char* section, std::string& text) = 0;
};

// The service list file of the system folder, or the given file.
class ServiceListFile final : public SectionSource {
 public:
  explicit ServiceListFile(std::string path = {});
  HRESULT readSection(const char* section, std::string& text) override;

 private:
  std::string m_path;
};

// One ten-value service row per line of the section, each completed from its own section.
HRESULT readServiceList(SectionSource& source, const char* section, SRowSet** out);
// The number of lines of the section (null: "Services").
HRESULT countServices(SectionSource& source, const char* section, uint32_t* count);

}  // namespace svab
