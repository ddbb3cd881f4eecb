// common: the ground the three programs stand on.
//
// Generic helpers, which know nothing of this system:
//   text.h      paths, trimming, case, lines, wildcards
//   fileio.h    files, folders, case-insensitive names, error numbers
//   commit.h    the commit of new files with its journal and test seam
//   syncsidebyside.h  syncs and removals side by side
// What only this system knows:
//   config.h    the shared configuration store (ReadSetting/WriteSetting)
//   instance.h  whether another copy of a program runs on the installation
//   settings.h  the settings of the process, LoadSettings/SaveSettings
//   logs.h      log writers, message rule, the error epilogue
//   scramble.h  ScramblePassword
//   loginguard.h  wrong passwords of every route, LOGINS.DBS, the budget
//   records.h   fixed-length record file access
//   userdb.h    USER.DB2 / USERIDX.DB2
//   hostdb.h    HOSTS.DB2 / HOSTSIDX.DB2, DomainTable, host spool folders
//   reserved.h  reserved names, aliases, distribution lists, name checks
//   spool.h     job counter, job files, DateStamp, mailbox folders
//   tables.h    fixed tables (result texts, access levels, line ends)
//   schedule.h  SCHEDULE.DB2 and the schedule window's checks
//   setup.h     the installation's folders, the main program's pid file
//   fieldcheck.h  what a field may hold as typed (ranges, characters, widths)
//   foldernames.h the names of spool folders kept current with inotify
//   sparefiles.h  small spool files kept for reuse
//   version.h   every spelling of the version (made by CMake)
#pragma once

#include "common/commit.h"
#include "common/config.h"
#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/instance.h"
#include "common/loginguard.h"
#include "common/logs.h"
#include "common/records.h"
#include "common/reserved.h"
#include "common/schedule.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "common/setup.h"
#include "common/text.h"
#include "common/spool.h"
#include "common/tables.h"
#include "common/userdb.h"
