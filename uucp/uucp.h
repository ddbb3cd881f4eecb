// The UUCP transport library: the byte line a session runs on and the
// g-protocol packet layer (framing, window, retransmission, the INIT
// opening and the command and file-data primitives of a session), the
// session on top of it and the file transfer both ways.
// Include this one header to use the folder.
//
// A transport run calls, once the line is connected and the login script
// has run:
//   SessionResult r = UucpTransfer(line, host);    // uucpsession.h
//   // Ok done, Refused do not call again, CallAgain, SocketClosed,
//   // CarrierLost, other: short end of the protocol.
// with SessionOptions::FromSettings() and SessionSinks (ShowMessage for
// the window's message line, Statistics for its rate display) as the
// optional third and fourth arguments. Cancel by setting
// line.CancelRequested. Logs go straight to uucp.log, mail.log, com.log,
// uucpcmd.log and uucpadv.log.
#pragma once

#include "uucp/gdebuglog.h"
#include "uucp/gprotocol.h"
#include "line/byteline.h"
#include "uucp/uucpsession.h"
#include "uucp/uucptransfer.h"
