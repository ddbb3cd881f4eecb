// admin: administration shared by the windows and ravenpostctl.
//
//   useradmin.h   storing, changing and deleting users with their checks
//   hostadmin.h   storing, changing and deleting hosts with their checks
//   mailboxes.h   what the In box and Out box list
#pragma once

#include "admin/hostadmin.h"
#include "admin/mailboxes.h"
#include "admin/useradmin.h"
