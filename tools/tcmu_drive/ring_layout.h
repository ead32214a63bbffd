// The TCMU ring's layout as linux/target_core_user.h defines it: offsets
// and sizes of the mailbox, the command and task management entries, and
// the constants. The header's inline functions are C (they return an enum
// from an integer), so it is read by a C file (ring_layout.c) and C++
// reads its layout from here.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TcmuLayout {
  size_t mailboxSize, version, cmdrOff, cmdrSize, cmdHead, cmdTail;
  size_t headerSize, lenOp, cmdId, uflags;
  size_t entrySize, iovCnt, cdbOff, iovs, iovSize, iovBase, iovLen;
  size_t status, readLen, sense, senseSize;
  size_t tmrType, tmrCount, tmrIds, tmrSize;
  unsigned mailboxVersion, opMask, opPad, opCmd, opTmr, flagUnknownOp, flagReadLen, align;
};

extern const struct TcmuLayout kTcmuLayout;

#ifdef __cplusplus
}
#endif
