// The plate import: one spectrum of one plate becomes a small file of wavelength and value
// pairs in the folder of the measurement that carries the measuring device's alias.

#include <optional>
#include <vector>

#include "foundation/durable_files.h"
#include "foundation/file_utils.h"
#include "main_window/kelvad_Unit.h"
#include "platform/platform.h"

namespace kelvad {
namespace {

constexpr char sep = platform::path_separator;

}  // namespace

void Tkelvad_main::import_o3p_result() {
    if (!load_input()) return;
    const std::string deleted = "Deleted: " + current_file_name;
    const plate_conversion converted = convert_plate(current_file_name, *line_list, *device_map);
    report(converted.lines);
    // A file without a usable device or plate is only deleted.
    if (!converted.writes_xy && !converted.fault) return hand_off_.succeed({deleted});

    const std::string& plate_name = converted.plate_name;
    const std::string folder = output_path(converted.device_alias);
    if (converted.fault || !platform::name_fits(folder, plate_name + "___T.xy"))
        return move_to_failed(current_file_name,
                              "Error: plate name \"" + plate_name + "\" is no plain file name");
    if (!platform::folder_exists(folder)) {
        // A measurement that is not there yet (or a folder that cannot be reached, or no
        // product marker that can be read) passes: the input waits for it.
        hand_off_.wait();
        waits_.file_waits(current_file_name, folder);
        return output_folder_missing(folder);
    }
    const std::string target = folder + sep + plate_name + "___T.xy";
    hand_off_.stage(target, converted.xy_bytes, false);
    if (const staged_output* unwritten = hand_off_.unwritten()) {
        const std::string why = unwritten->reason;
        hand_off_.wait();
        waits_.file_waits(current_file_name, folder);
        return output_fault(folder, why);
    }
    complete_with(
        [this, target, deleted, name = current_file_name](
            const std::vector<placement>& placed) -> std::optional<std::vector<std::string>> {
            // Never replaces: an earlier xy file of the plate that ORVEL has not taken yet stays,
            // and this input is deleted.
            if (placed[0]) {
                report(target);
            } else {
                report("Error generating file " + target +
                       "       Delete temporary file: " + placed[0].temporary);
            }
            ++health.plate;
            return std::vector<std::string>{"Processed O3P result: " + name, deleted};
        });
}

}  // namespace kelvad
