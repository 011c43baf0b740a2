/* svforward: the settings of the automatic forwarding of received faxes. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Shows the modal "Auto Forward" dialog and writes what the user confirms; always 0. */
uint32_t SvForwardSetup(void);

#ifdef __cplusplus
}
#endif
