// The lay-out step of the help files: the compiled help files the suite's programs open, so that
// their Help buttons and commands bring up the help viewer on a new machine.
#pragma once

#include <vector>

#include "machine_setup.h"

namespace svmachine {

// help files (260): in the program folder "SvFax.chm" (fax redirector, fax log, forwarding),
// "Svfolder.chm" (the desktop manager's folders), "svstatus.chm" (status monitor), "picdesk.chm"
// (image viewer), "svscan.chm" (scanner diagnostics) and "KB2.CHM" (device setup, beside its
// library); in the system folder "SvFax.chm" (the Windows 9x fax driver's help). The files hold
// a title only (the viewer shows no pages); a file already there stays.
std::vector<LayoutStep> helpSteps();

}  // namespace svmachine
