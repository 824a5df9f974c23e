#pragma once
// State the files of every service and system share: why the last call failed on this thread,
// and the counters of the fault seam. Internal to src/platform.

#include <string>

#include "platform/errors.h"

namespace kelvad::platform::detail {

// What a system's error code says beyond its text: the flags of os_error.
struct error_kind {
    bool name_taken = false;
    bool in_use = false;
    bool not_found = false;
    bool not_reachable = false;
};

// Records a failure for last_error(); `text` is the system's message, trimmed here of the line
// end and full stop that the systems append. Always false, so that a failing path can end
// with `return failed(...)`.
bool failed(int code, std::string text, error_kind kind);

// True when the fault seam chose this performance of the step to fail; counts it down.
bool fault_due(fault::step s);

}  // namespace kelvad::platform::detail
