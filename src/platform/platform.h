#pragma once
// The operating-system services that the scanner needs, behind one set of free functions. This
// header gathers them all; each service has a header of its own and one implementation file
// per system, which CMake picks:
//   files.h       files and folders: search and listing, names, stamps, durable writes
//                 (files_win32.cpp, files_posix.cpp)
//   locks.h       the transfer folder's lock and the test for a writer holding a file
//                 (locks_win32.cpp, locks_posix.cpp)
//   process.h     the running process's figures, the program's and the user's places, clocks
//                 (process_win32.cpp, process_posix.cpp)
//   text_codes.h  the system's 8-bit code page (text_codes_win32.cpp, text_codes_posix.cpp)
//   errors.h      why the last call failed, and the test seam for faults (layer_state.cpp)
//   monitoring.h  the event log, the journal and the service manager's notify socket
//                 (monitoring_win32.cpp, monitoring_posix.cpp)
// Nothing outside src/platform, src/ui and src/app includes an OS header.
//
// All texts are UTF-8. Paths use `path_separator` throughout.

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/locks.h"
#include "platform/monitoring.h"
#include "platform/process.h"
#include "platform/text_codes.h"
