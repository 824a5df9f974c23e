#include "foundation/durable_files.h"

#include <charconv>

#include "foundation/file_utils.h"
#include "foundation/text.h"
#include "platform/platform.h"

namespace kelvad {
namespace {

constexpr std::string_view temp_prefix = "~kelvad-";
constexpr std::string_view temp_suffix = ".tmp";
// After the original name: a suffix whose own extension does not begin with the result
// files' one, so that no short-name match of "*.csv" takes the file for a result.
constexpr std::string_view free_test_suffix = ".kelvad-free";
constexpr std::int64_t stranded_after_ns = 30'000'000'000;
// Another computer's process cannot be asked whether it runs; no write of one takes an hour.
constexpr std::int64_t foreign_stranded_after_ns = 3600'000'000'000;
// What temp_name_host never gives: the host of a computer whose system names none, whose files
// this computer never takes for its own.
constexpr std::string_view nameless_host = "_";

std::string folder_of(const std::string& path) {
    const auto cut = path.find_last_of(platform::path_separator);
    if (cut == std::string::npos) return ".";
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

std::string file_name_part(const std::string& path) {
    const auto cut = path.find_last_of(platform::path_separator);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The rename to the final name.
placement rename_into_place(placement result, const std::string& target, bool replace) {
    const auto fail = [&](placement_step step, std::string reason) {
        platform::delete_file(result.temporary);
        result.failed_step = step;
        result.reason = std::move(reason);
        return result;
    };
    // Its full size was checked through its handle when it was written.
    const bool renamed = replace ? platform::replace_file(result.temporary, target)
                                 : platform::rename_no_replace(result.temporary, target);
    if (!renamed) {
        const platform::os_error error = platform::last_error();
        // Only an existing file of the final name counts as taken; anything else is a fault.
        result.name_taken = !replace && error.name_taken;
        return fail(placement_step::rename, error.text);
    }
    result.placed = true;
    return result;
}

}  // namespace

placement put_in_place(const std::string& target, std::string_view bytes, bool replace) {
    placement result;
    result.temporary = own_temp_name(folder_of(target));
    if (!platform::write_new_file_durable(result.temporary, bytes)) {
        result.failed_step = placement_step::temporary_file;
        result.reason = platform::last_error().text;
        platform::delete_file(result.temporary);
        return result;
    }
    result = rename_into_place(std::move(result), target, replace);
    if (result.placed && !platform::flush_folder(folder_of(target))) {
        // The file is complete under its final name; only its lasting through a power loss
        // is in doubt. Said, but the data is where it belongs.
        result.failed_step = placement_step::folder_flush;
        result.reason = platform::last_error().text;
    }
    return result;
}

staged_output stage_output(const std::string& target, std::string_view bytes, bool replace) {
    staged_output output;
    output.target = target;
    output.temporary = own_temp_name(folder_of(target));
    output.size = bytes.size();
    output.replace = replace;
    output.written = platform::write_new_file(output.temporary, bytes);
    if (!output.written) {
        output.failed_step = placement_step::temporary_file;
        output.reason = platform::last_error().text;
    }
    return output;
}

void flush_staged(const std::vector<staged_output*>& outputs) {
    std::vector<std::string> temporaries;
    for (const staged_output* output : outputs)
        if (output->written) temporaries.push_back(output->temporary);
    if (temporaries.empty() || platform::flush_files(temporaries)) return;
    // One file system that failed must not fail the outputs on the others: each is flushed by
    // itself before any is judged.
    for (staged_output* output : outputs) {
        if (!output->written || platform::flush_files({output->temporary})) continue;
        const std::string reason = platform::last_error().text;
        discard_staged(*output);
        output->failed_step = placement_step::flush;
        output->reason = reason;
    }
}

bool check_staged(staged_output& output) {
    // Its full size was checked through its handle when it was written; a flush that failed
    // has cleared `written`.
    return output.written;
}

placement rename_staged(staged_output& output) {
    placement result;
    result.temporary = output.temporary;
    if (!output.written) {
        result.failed_step = output.failed_step;
        result.reason = output.reason;
        return result;
    }
    const bool renamed = output.replace
                             ? platform::replace_file(output.temporary, output.target)
                             : platform::rename_no_replace(output.temporary, output.target);
    if (!renamed) {
        const platform::os_error error = platform::last_error();
        result.name_taken = !output.replace && error.name_taken;
        result.failed_step = placement_step::rename;
        result.reason = error.text;
        return result;
    }
    output.written = false;
    result.placed = true;
    return result;
}

bool take_back_staged(staged_output& output) {
    if (output.replace || output.written) return false;
    if (!platform::rename_no_replace(output.target, output.temporary)) return false;
    output.written = true;
    return true;
}

void discard_staged(staged_output& output) {
    if (!output.written) return;
    platform::delete_file(output.temporary);
    output.written = false;
}

std::string folder_of_path(const std::string& path) {
    return folder_of(path);
}

bool move_durably(const std::string& from, const std::string& to, std::string* reason) {
    if (!platform::rename_no_replace(from, to)) {
        if (reason) *reason = platform::last_error().text;
        return false;
    }
    platform::flush_folder(folder_of(to));
    platform::flush_folder(folder_of(from));
    return true;
}

bool delete_durably(const std::string& path, std::string* reason) {
    if (!platform::delete_file(path)) {
        if (reason) *reason = platform::last_error().text;
        return false;
    }
    platform::flush_folder(folder_of(path));
    return true;
}

std::string temp_name_host(std::string_view host_name) {
    host_name = host_name.substr(0, host_name.find('.'));
    constexpr char hex[] = "0123456789abcdef";
    std::string part;
    for (const char c : host_name) {
        const auto byte = static_cast<unsigned char>(c);
        const char lower = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
            part += lower;
        } else if (lower == '-') {
            part += '.';
        } else {
            part += '_';
            part += hex[byte >> 4];
            part += hex[byte & 0xF];
        }
    }
    if (part.empty()) return std::string(nameless_host);
    constexpr std::size_t longest = 63;
    if (part.size() > longest) {
        // FNV-1a of the whole part keeps long names apart that share their beginning.
        std::uint32_t hash = 2166136261u;
        for (const char c : part) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 16777619u;
        }
        part.resize(54);
        part += '_';
        for (int shift = 28; shift >= 0; shift -= 4) part += hex[(hash >> shift) & 0xF];
    }
    return part;
}

namespace {
// This computer's part of the temporary names; its name does not change while the program
// runs.
const std::string& own_host() {
    static const std::string host = temp_name_host(platform::host_name());
    return host;
}

// The clock of a folder's file system now: the last-write time of a new empty file there, set
// by the file server (or the local system) as it creates it. Nothing when no file can be made.
std::optional<std::int64_t> folder_clock_now(const std::string& folder) {
    const std::string probe = own_temp_name(folder);
    if (!platform::write_new_file(probe, {})) return std::nullopt;
    const std::optional<platform::file_stamp> stamp = platform::stamp_of(probe);
    platform::delete_file(probe);
    if (!stamp) return std::nullopt;
    return stamp->modified_ns;
}
}  // namespace

std::string own_temp_name(std::string_view folder) {
    const std::string random = random_temp_name("");  // "<sep>n_n_n.tmp"
    return with_trailing_separator(folder) + std::string(temp_prefix) + own_host() + "-" +
           std::to_string(platform::process_id()) + "-" + random.substr(1);
}

std::optional<temp_owner> owner_of_temp_name(std::string_view name) {
    if (name.size() <= temp_prefix.size() + temp_suffix.size() ||
        name.substr(0, temp_prefix.size()) != temp_prefix ||
        name.substr(name.size() - temp_suffix.size()) != temp_suffix)
        return std::nullopt;
    name.remove_prefix(temp_prefix.size());
    name.remove_suffix(temp_suffix.size());
    // "<host>-<pid>-<random>" or, from earlier versions, "<pid>-<random>"; no part holds a '-'.
    temp_owner owner;
    const std::size_t first = name.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = name.find('-', first + 1);
    std::string_view pid = name.substr(0, first);
    std::string_view random = name.substr(first + 1);
    if (second != std::string_view::npos) {
        owner.host = std::string(name.substr(0, first));
        pid = name.substr(first + 1, second - first - 1);
        random = name.substr(second + 1);
        if (owner.host.empty()) return std::nullopt;
    }
    if (random.empty() || random.find('-') != std::string_view::npos) return std::nullopt;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), owner.pid);
    if (error != std::errc() || pid.empty() || end != pid.data() + pid.size()) return std::nullopt;
    return owner;
}

int remove_stranded_temp_files(const std::string& folder) {
    if (folder.empty() || !platform::folder_exists(folder)) return 0;
    int removed = 0;
    const std::string pattern =
        with_trailing_separator(folder) + std::string(temp_prefix) + "*" + std::string(temp_suffix);
    bool clock_read = false;
    std::optional<std::int64_t> folder_now;
    for (const std::string& name : platform::list_plain_files(pattern)) {
        const std::optional<temp_owner> owner = owner_of_temp_name(name);
        if (!owner) continue;
        const bool this_computer = owner->host == own_host() && owner->host != nameless_host;
        if (this_computer && owner->pid != platform::process_id() &&
            platform::process_running(owner->pid))
            continue;
        const std::string path = with_trailing_separator(folder) + name;
        const std::optional<platform::file_stamp> stamp = platform::stamp_of(path);
        if (!stamp) continue;
        // One probe per folder, and only when there is something to judge.
        if (!clock_read) {
            folder_now = folder_clock_now(folder);
            clock_read = true;
        }
        std::int64_t age = 0;
        if (folder_now) {
            age = *folder_now - stamp->modified_ns;
        } else if (this_computer) {
            age = platform::utc_now_ns() - stamp->modified_ns;
        } else {
            continue;
        }
        if (age < (this_computer ? stranded_after_ns : foreign_stranded_after_ns)) continue;
        if (platform::delete_file(path)) ++removed;
    }
    return removed;
}

std::string free_test_name(const std::string& path) {
    const std::string name = file_name_part(path);
    const std::string folder = path.substr(0, path.size() - name.size());
    if (platform::name_fits(folder.empty() ? "." : folder, name + std::string(free_test_suffix)))
        return path + std::string(free_test_suffix);
    // A name too long for the suffix takes a random one; a crash then strands it unnamed.
    return folder.empty() ? random_temp_name("").substr(1) : random_temp_name(folder);
}

std::optional<std::string> original_of_free_test_name(std::string_view name) {
    if (name.size() <= free_test_suffix.size() ||
        name.substr(name.size() - free_test_suffix.size()) != free_test_suffix)
        return std::nullopt;
    return std::string(name.substr(0, name.size() - free_test_suffix.size()));
}

}  // namespace kelvad
