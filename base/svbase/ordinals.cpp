// The ordinal table: importers bind the exports by these numbers, so the numbers are the interface.
#include "build.h"
#include "plat/module.h"

#define SV_ORD(ordinal, name) SV_ORDINAL(ordinal, SV_API(name))

#if defined(SVBASE_BUILD_CORE) && SVBASE_BUILD_CORE
#define SV_ORD_130 SV_ORDINAL(130, SvCoreDebugSetModuleName)
#define SV_ORD_720 SV_ORDINAL(720, SvCoreValidChar)
#define SV_ORD_730
#else
#define SV_ORD_130 SV_ORDINAL(130, SvBaseDebugInitialize)
#define SV_ORD_720 SV_ORDINAL(720, SvBaseStartService)
#define SV_ORD_730 , SV_ORDINAL(730, SvBaseStopService)
#endif

SV_EXPORT_ORDINALS(SV_ORD(110, MemAlloc), SV_ORD(120, MemFree), SV_ORD_130, SV_ORD(140, DebugTrace),
                   SV_ORD(150, ThreadCreate), SV_ORD(160, ThreadCreateEx), SV_ORD(170, ThreadDestroy),
                   SV_ORD(180, ThreadRelinquish), SV_ORD(190, QueueCreate), SV_ORD(200, QueueDestroy),
                   SV_ORD(210, QueuePut), SV_ORD(220, QueueGet), SV_ORD(230, SemCreate), SV_ORD(240, SemDestroy),
                   SV_ORD(250, SemSignal), SV_ORD(260, SemTake), SV_ORD(270, MutexCreate), SV_ORD(280, MutexDestroy),
                   SV_ORD(290, MutexTake), SV_ORD(300, MutexRelease), SV_ORD(310, ZCCreate), SV_ORD(320, ZCDestroy),
                   SV_ORD(330, ZCReset), SV_ORD(340, ZCGet), SV_ORD(350, ZCGetExtent), SV_ORD(360, ZCGetCommit),
                   SV_ORD(370, ZCPut), SV_ORD(380, ZCPutExtent), SV_ORD(390, ZCPutCommit), SV_ORD(400, ZCAbort),
                   SV_ORD(410, ZCSize), SV_ORD(420, ZCCount), SV_ORD(430, GetTime), SV_ORD(440, ReadProfileStr),
                   SV_ORD(450, WrtProfileString), SV_ORD(460, ReadProfileInt), SV_ORD(470, WrtProfileInt),
                   SV_ORD(480, DeleteProfileKey), SV_ORD(490, ProfileKeyExist), SV_ORD(500, GetRegBasePath),
                   SV_ORD(510, ReadLocalProfileString), SV_ORD(520, ReadLocalProfileInt), SV_ORD(550, IsNT),
                   SV_ORD(560, SvFixAllRegKeys), SV_ORD(570, LinkToList), SV_ORD(580, UnlinkFromList),
                   SV_ORD(590, IsEntryInList), SV_ORD(600, InitializeHandleFuncs), SV_ORD(610, ShutdownHandleFuncs),
                   SV_ORD(620, NewHandle), SV_ORD(630, CheckHandle), SV_ORD(640, DeleteHandle),
                   SV_ORD(650, GetHandleByParam), SV_ORD(660, Int2Str), SV_ORD(670, Int2StrPad), SV_ORD(680, Int2Hex),
                   SV_ORD(690, StripStr), SV_ORD(700, RmBlanks), SV_ORD(710, NormPhone), SV_ORD_720 SV_ORD_730);
