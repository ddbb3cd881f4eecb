// main: the main program Ravenpost.
//
//   startup.h      switches and the start banner (folders, pid file and
//                  signals for ravenpostctl: common/setup.h)
//   maintask.h     ScheduleTimer and MainTaskTimer (injectable clock)
//   mainprogram.h  Main, the timers, the signalling link, ShutDown
#pragma once

#include "main/maintask.h"
#include "main/mainprogram.h"
#include "main/startup.h"
