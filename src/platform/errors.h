#pragma once
// Why the last failing call of the platform layer failed, and the test seam that makes its
// steps fail on demand. layer_state.cpp implements both, the same on every system.

#include <string>

namespace kelvad::platform {

// Why the last failing call of this layer failed (on this thread).
struct os_error {
    int code = 0;             // errno or GetLastError()
    std::string text;         // the system's text for it
    bool name_taken = false;  // the target name exists (EEXIST, ERROR_ALREADY_EXISTS, ...)
    bool in_use = false;      // another process holds the file (ERROR_SHARING_VIOLATION,
                              // ERROR_LOCK_VIOLATION, EBUSY, ETXTBSY)
    // The name is not there: the file or a folder on its way does not exist (ENOENT, ENOTDIR,
    // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND). Only this means that a file is gone.
    bool not_found = false;
    // The place could not be reached: a share whose server does not answer or whose session
    // broke, a device that fails (EIO, ENOTCONN, ESTALE, EHOSTDOWN, ETIMEDOUT, ECONNREFUSED,
    // ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED, ERROR_UNEXP_NET_ERR, ERROR_SEM_TIMEOUT, ...).
    // Nothing is known about the file then: it may well still be there.
    bool not_reachable = false;
};
os_error last_error();

// Test seam for faults that no real file system shows on demand: the n-th next call (1 = the
// next) of the step fails as if the disk were full, and with `times` the calls after it too
// (that many in all), as a fault that lasts. `write` covers write_new_file(_durable) and
// overwrite_file_durable, `flush` the flush inside those, flush_files and flush_folder, `rename`
// rename_no_replace and replace_file.
namespace fault {
enum class step { write, flush, rename };
void inject(step s, int nth = 1, int times = 1);
void clear();
}  // namespace fault

}  // namespace kelvad::platform
