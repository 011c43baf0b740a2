/* svfaxjournal: the fax log viewer of the default fax device. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Shows the viewer modally and returns when it is closed: 0, also when a viewer of the same
 * title was open already and was brought to the front. */
uint32_t SvFaxJournal(void);

#ifdef __cplusplus
}
#endif
