// pop3d: Pickgate, the POP3 server.
//
//   pop3server.h   the process: listener, ten session slots, timers, link
//   pop3session.h  one POP3 session: states, command table, mailbox snapshot
//   popline.h      bounded line assembly
//   popmail.h      message transfer in blocks with doubled leading dots
#pragma once

#include "pop3d/pop3server.h"
#include "pop3d/pop3session.h"
#include "pop3d/popline.h"
#include "pop3d/popmail.h"
