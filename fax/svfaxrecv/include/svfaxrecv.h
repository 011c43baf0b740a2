/* svfaxrecv: the fax reception service. For every fax-capable device it watches the device's
 * fax events on a thread and hidden window of its own, uploads each received fax into the
 * document database's received faxes and copies the device's fax log into its fax-log folder.
 * The fax redirector starts it once its scheduler runs and ends it when it ends. */
#pragma once

#include <stdint.h>

#include "plat/module.h"
#include "plat/window.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The hidden control window of the library; one per process. */
typedef struct CFaxEventControl CFaxEventControl;

/* Records the two client modules (the last ones given) and returns the control window, made as a
 * hidden child of `parent` on the first call: 0, or 87 for a NULL parent or out. */
uint32_t SvFaxRecvInitialize(plat::HWND parent, CFaxEventControl** out, plat::HMODULE databaseModule,
                             plat::HMODULE clientModule);
/* Starts one event thread per fax-capable device on the first call (later calls do nothing):
 * 0, 87 for NULL, 6 when `control` is not the library's control window. */
uint32_t SvFaxRecvStart(CFaxEventControl* control);
/* Stops every event thread and destroys the control window: 0, 87 for NULL, 6 when `control` is
 * not the library's control window. */
uint32_t SvFaxRecvShutdown(CFaxEventControl* control);

#ifdef __cplusplus
}
#endif
