// svlistprint: CMfcPrint prints a report of text lines: a page header with the title and the
// page number, a column heading between two rules, then a fixed number of lines per page in a
// fixed-pitch font, each page centred on a 102-character ruler. A report class derives from it,
// overrides FormatHeaderLine and FormatLine, sets the title and the number of lines and calls
// OnFilePrint. The members and the order of the virtual functions are what derived classes of
// other deliverables are built against.
#pragma once

#include <cstdint>

#include "plat/mfc.h"

class CMfcPrint {
 public:
  using CDC = plat::mfc::CDC;
  using CPrintInfo = plat::mfc::CPrintInfo;
  using CString = plat::mfc::CString;
  using CFont = plat::mfc::CFont;

  CMfcPrint();
  ~CMfcPrint();
  CMfcPrint(const CMfcPrint&) = delete;
  CMfcPrint& operator=(const CMfcPrint&) = delete;

  // With print information: printing goes on while the page count is known (not 0xFFFF) or
  // the current page is the first.
  virtual void OnPrepareDC(CDC* dc, CPrintInfo* info);
  virtual void SetTitle(const char* title);
  virtual void SetTotalLines(unsigned int lines);

  // Gets a printer (the print dialog, or the default printer for a direct request); 0 when the
  // user cancels. Sets the page description.
  int DoPreparePrinting(CPrintInfo* info);
  const CString& GetTitle() const;
  void PrintPageHeader(CDC* dc, unsigned int page);
  void PrintPage(CDC* dc, unsigned int page);

 protected:
  // The whole print job: printer, printing dialog, pages, and the end of the job.
  virtual void OnFilePrint();
  virtual int OnPreparePrinting(CPrintInfo* info);
  virtual void OnBeginPrinting(CDC* dc, CPrintInfo* info);
  virtual void OnPrint(CDC* dc, CPrintInfo* info);
  virtual void OnEndPrinting(CDC* dc, CPrintInfo* info);
  // The column heading, zero-terminated, into a 256-byte buffer.
  virtual void FormatHeaderLine(char* buffer);
  // The text of report line row (from 0) into a 256-byte buffer; *more non-zero when the line
  // continues in a further line.
  virtual void FormatLine(unsigned int row, char* buffer, int* more);

  CString m_title;
  CFont m_font;
  int32_t m_lineHeight = 0;
  int32_t m_leftMargin = 0;
  int32_t m_rulerWidth = 0;
  uint32_t m_totalLines = 0;
  uint32_t m_linesPerPage = 0;
};
