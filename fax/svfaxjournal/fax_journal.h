// The fax log viewer's dialog resources, its report and the texts of its rows.
#pragma once

#include <string>
#include <vector>

#include "fax_records.h"
#include "plat/ui_model.h"
#include "svlistprint.h"

namespace faxjournal {

inline constexpr char kComponent[] = "svfaxjournal";
inline constexpr int kDialog = 104;
inline constexpr int kList = 1119;
inline constexpr int kDelete = 1104;
inline constexpr int kPrint = 5003;
inline constexpr int kHelp = 5004;

// "%02d'%02d" minutes and seconds; 6000 s and more show 99'59.
std::string durationText(uint32_t seconds);
// The seven cell texts of an entry's row.
std::vector<std::string> rowTexts(const svfax::FaxLogRecord& record);
// A printed line: the cells cut and padded to their columns, 101 characters.
std::string reportLine(const std::vector<std::string>& cells);

// The printed list: the column titles as the heading, a line per row of the dialog's list.
class FaxLogReport : public CMfcPrint {
 public:
  explicit FaxLogReport(const plat::ui::Dialog* dialog) : m_dialog(dialog) {}
  void print() { OnFilePrint(); }

 protected:
  void FormatHeaderLine(char* buffer) override;
  void FormatLine(unsigned int row, char* buffer, int* more) override;

 private:
  const plat::ui::Dialog* m_dialog;
};

}  // namespace faxjournal
