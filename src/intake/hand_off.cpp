#include "intake/hand_off.h"

#include <algorithm>
#include <utility>

#include "foundation/file_utils.h"

namespace kelvad {
namespace {

std::string without_trailing_separator(std::string folder) {
    while (folder.size() > 1 && folder.back() == platform::path_separator) folder.pop_back();
    return folder;
}

}  // namespace

hand_off::~hand_off() {
    rollback();
}

void hand_off::say(const std::string& line) {
    if (completing_) {
        completing_->lines.push_back(line);
    } else if (current_) {
        current_->lines.push_back(line);
    } else {
        if (files_.empty() || !files_.back().name.empty()) files_.emplace_back();
        files_.back().lines.push_back(line);
    }
}

void hand_off::begin_file(const std::string& name, const std::string& input_path) {
    end_file();
    current_.emplace();
    current_->name = name;
    current_->input = input_path;
}

std::size_t hand_off::stage(const std::string& target, std::string_view bytes, bool replace) {
    current_->outputs.push_back(stage_output(target, bytes, replace));
    return current_->outputs.size() - 1;
}

void hand_off::complete_with(completion rest) {
    current_->rest = std::move(rest);
}

void hand_off::succeed(std::vector<std::string> lines_after_delete) {
    current_->success = std::move(lines_after_delete);
}

void hand_off::abandon() {
    for (staged_output& output : current_->outputs) discard_staged(output);
    current_->outputs.clear();
    current_->rest = nullptr;
    current_->success.reset();
}

void hand_off::end_file() {
    if (!current_) return;
    files_.push_back(std::move(*current_));
    current_.reset();
}

void hand_off::forget_file() {
    if (!current_) return;
    abandon();
    std::vector<std::string> lines = std::move(current_->lines);
    current_.reset();
    for (const std::string& line : lines) say(line);
}

placement hand_off::place(std::size_t output) {
    staged_output& staged = completing_->outputs[output];
    const placement placed = place_staged(staged);
    if (placed) placed_folders_.push_back(folder_of_path(staged.target));
    return placed;
}

const std::string& hand_off::target_of(std::size_t output) const {
    return completing_->outputs[output].target;
}

std::vector<std::string> hand_off::commit(const std::string& input_folder,
                                          const not_deleted& kept) {
    std::vector<std::string> lines;
    if (files_.empty()) return lines;
    std::vector<file> files = std::move(files_);
    files_.clear();

    // The data of every output first, in one flush; then the names.
    std::vector<staged_output*> outputs;
    for (file& f : files)
        for (staged_output& output : f.outputs) outputs.push_back(&output);
    flush_staged(outputs);
    placed_folders_.clear();
    for (file& f : files) complete_one(f);
    std::sort(placed_folders_.begin(), placed_folders_.end());
    placed_folders_.erase(std::unique(placed_folders_.begin(), placed_folders_.end()),
                          placed_folders_.end());
    for (const std::string& folder : placed_folders_) platform::flush_folder(folder);

    // Only now that all that was made of them is on the disk do the inputs go.
    bool deleted_any = false;
    for (file& f : files) {
        if (!f.success) continue;
        delete_input_of(f, kept);
        deleted_any = deleted_any || f.deleted;
    }
    if (deleted_any) platform::flush_folder(without_trailing_separator(input_folder));

    for (file& f : files) {
        for (std::string& line : f.lines) lines.push_back(std::move(line));
        if (f.deleted)
            for (std::string& line : *f.success) lines.push_back(std::move(line));
        // The separator that ends the messages of one file.
        if (!f.name.empty()) {
            lines.push_back("_________________");
            lines.push_back("");
        }
    }
    return lines;
}

void hand_off::complete_one(file& f) {
    if (f.rest) {
        completing_ = &f;
        try {
            f.success = f.rest();
        } catch (...) {
            for (staged_output& output : f.outputs) discard_staged(output);
            completing_ = nullptr;
            throw;
        }
        completing_ = nullptr;
    }
    for (staged_output& output : f.outputs) discard_staged(output);
}

void hand_off::delete_input_of(file& f, const not_deleted& kept) {
    const bool removed = platform::delete_file(f.input);
    const std::string why = removed ? std::string() : platform::last_error().text;
    const std::optional<platform::file_stamp> stamp =
        removed ? std::nullopt : platform::stamp_of(f.input);
    if (!stamp) {
        f.deleted = true;
        return;
    }
    // Converted but still there: it must not be converted a second time, only deleted.
    completing_ = &f;
    kept(f.name, why, *stamp, std::move(*f.success));
    completing_ = nullptr;
}

std::vector<std::string> hand_off::take_current_lines() {
    if (!current_) return {};
    return std::exchange(current_->lines, {});
}

void hand_off::rollback() {
    for (file& f : files_)
        for (staged_output& output : f.outputs) discard_staged(output);
    if (current_)
        for (staged_output& output : current_->outputs) discard_staged(output);
}

std::optional<std::string> move_into_failed(const std::string& source,
                                            const std::string& failed_folder,
                                            const std::string& name, std::string& why) {
    if (!ensure_folder(failed_folder)) {
        why = platform::last_error().text;
        if (why.empty()) why = failed_folder + " is no folder";
        return std::nullopt;
    }
    // Never replace an earlier file of the same name: a random prefix makes the name unique.
    std::string target = join_path(failed_folder, name);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (move_durably(source, target, &why)) return target;
        if (!platform::last_error().name_taken && !platform::stamp_of(target)) return std::nullopt;
        const std::string prefix = random_temp_name("");
        target = join_path(failed_folder, prefix.substr(1, prefix.find('_') - 1) + "_" + name);
    }
    return std::nullopt;
}

void remove_leftover_temporaries(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) remove_stranded_temp_files(folder);
}

}  // namespace kelvad
