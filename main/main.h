// main: the main program Ravenpost.
//
//   startup.h      switches, first-installation folders, banner, instance
//                  lock, pid file and signals for ravenpostctl
//   schedule.h     SCHEDULE.DB2 and the schedule window's checks
//   maintask.h     ScheduleTimer and MainTaskTimer (injectable clock)
//   mainprogram.h  Main, the timers, the signalling link, ShutDown
#pragma once

#include "main/maintask.h"
#include "main/mainprogram.h"
#include "main/schedule.h"
#include "main/startup.h"
