// smtpd: Dropgate, the SMTP receiving server.
//
//   dropgate.h     the process: start, session table, timers, link side
//   smtpsession.h  one SMTP session: line assembly, command table, replies
//   smtpmail.h     a message's job files: created at DATA, committed only
//                  when completely written and synced, removed otherwise
#pragma once

#include "smtpd/dropgate.h"
#include "smtpd/smtpmail.h"
#include "smtpd/smtpsession.h"
