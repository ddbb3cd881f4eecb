// smtpd: Dropgate, the SMTP receiving server.
//
//   dropgate.h     the process: start, session table, timers, link side
//   smtpsession.h  one SMTP session: line assembly, command table, replies
//   smtpmail.h     a message's job files: created at DATA, committed only
//                  when completely written and synced, removed otherwise
//   commitworker.h the commit threads: batches of jobs synced and renamed
//                  beside the event loop, handed back to it for the replies
#pragma once

#include "smtpd/commitworker.h"
#include "smtpd/dropgate.h"
#include "smtpd/smtpmail.h"
#include "smtpd/smtpsession.h"
