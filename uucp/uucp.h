// The UUCP transport library: the byte line a session runs on and the
// g-protocol packet layer (framing, window, retransmission, the INIT
// opening and the command and file-data primitives of a session).
// Include this one header to use the folder.
#pragma once

#include "uucp/gdebuglog.h"
#include "uucp/gprotocol.h"
#include "uucp/uucpline.h"
