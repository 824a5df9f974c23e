#pragma once
// Outputs that wait for their environment. When a result file's outputs cannot be put in place
// for a reason that passes by itself (a full disk, a folder that is read-only, missing or
// unreachable for a while, a failed flush), its input stays in the transfer folder and the
// output waits: files that need it are not taken for the rest of the tick, and it is tried
// again by itself, at the next tick first, then at intervals that double up to half a minute.
// That it waits is said once, and once more when the first file goes through again. Files that
// need other outputs go on meanwhile. Nothing here touches a file: the lines to say are handed
// back to the caller.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kelvad {

class output_waits {
  public:
    using clock = std::chrono::steady_clock;

    // The longest interval between two tries of a waiting output.
    static constexpr std::chrono::seconds longest_interval{30};

    // A tick begins: an output that failed in the last tick may be tried again when its time
    // has come.
    void begin_tick();
    // May files that need the output `key` be taken now?
    bool may_try(const std::string& key, clock::time_point now = clock::now()) const;
    // The output `key` failed for a reason of the environment. `waiting` is said if the output
    // did not wait yet; `resumed` is kept to be said when it works again.
    void failed(const std::string& key, const std::string& waiting, const std::string& resumed,
                std::vector<std::string>& say, clock::time_point now = clock::now());
    // A file went through the output `key`: a wait on it ends.
    void worked(const std::string& key, std::vector<std::string>& say);
    bool waiting(const std::string& key) const { return waits_.count(key) != 0; }

    // The result file `name` waits for the output `key` (known only once it was read): it is
    // passed over without being read again while that output may not be tried.
    void file_waits(const std::string& name, const std::string& key);
    // The output the file `name` waits for, or empty.
    std::string output_of(const std::string& name) const;
    // The file is taken again: what it needs is found anew.
    void forget_file(const std::string& name) { files_.erase(name); }

  private:
    struct wait {
        std::string resumed;
        int failures = 0;
        clock::time_point next_try;
        bool failed_this_tick = false;
    };
    std::map<std::string, wait, std::less<>> waits_;         // by output
    std::map<std::string, std::string, std::less<>> files_;  // result file -> output
};

}  // namespace kelvad
