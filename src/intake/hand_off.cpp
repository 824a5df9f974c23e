#include "intake/hand_off.h"

#include <algorithm>
#include <utility>

#include "foundation/file_utils.h"
#include "intake/hand_off_journal.h"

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

void hand_off::begin_file(const std::string& name, const std::string& input_path,
                          const platform::file_stamp& stamp) {
    end_file();
    current_.emplace();
    current_->name = name;
    current_->input = input_path;
    current_->stamp = stamp;
}

std::size_t hand_off::stage(const std::string& target, std::string_view bytes, bool replace) {
    current_->outputs.push_back(stage_output(target, bytes, replace));
    return current_->outputs.size() - 1;
}

const staged_output* hand_off::unwritten() const {
    if (!current_) return nullptr;
    for (const staged_output& output : current_->outputs)
        if (!output.written) return &output;
    return nullptr;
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

void hand_off::wait() {
    abandon();
    current_->lines.clear();
    current_->stays = true;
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

std::vector<std::string> hand_off::commit(const std::string& input_folder, const reports& told) {
    const waits& on_wait = told.wait;
    std::vector<std::string> lines;
    if (files_.empty()) return lines;
    std::vector<file> files = std::move(files_);
    files_.clear();

    // The data of every output first, in one flush; then each file's outputs are checked whole
    // before any of them is renamed.
    std::vector<staged_output*> outputs;
    for (file& f : files)
        for (staged_output& output : f.outputs) outputs.push_back(&output);
    flush_staged(outputs);
    std::vector<journal_entry> plan;
    for (file& f : files) {
        if (!f.rest) continue;
        for (staged_output& output : f.outputs) {
            if (check_staged(output)) continue;
            fail_file(f, {output.target, output.reason}, on_wait);
            break;
        }
        if (!f.rest || f.outputs.empty()) continue;
        journal_entry entry{f.name, f.stamp, {}};
        for (const staged_output& output : f.outputs)
            entry.outputs.push_back({output.temporary, output.target, output.replace});
        plan.push_back(std::move(entry));
    }

    // The plan reaches the disk before the first rename, so that a crash among the renames is
    // completed at the next start instead of converting a file a second time.
    journal_left_ = false;
    if (!plan.empty()) {
        std::string why;
        if (write_journal(input_folder, plan, why)) {
            if (told.placed) {
                // Said with the first file of the plan: the transfer folder works.
                completing_ = &*std::find_if(files.begin(), files.end(),
                                             [](const file& f) { return f.rest != nullptr; });
                told.placed(journal_path(input_folder));
                completing_ = nullptr;
            }
        } else {
            for (file& f : files)
                if (f.rest && !f.outputs.empty())
                    fail_file(f, {journal_path(input_folder), why}, on_wait);
            plan.clear();
        }
    }

    std::vector<std::string> placed_folders;
    for (file& f : files) {
        if (!f.rest) continue;
        std::vector<placement> placed;
        if (!place_all(f, placed, on_wait)) continue;
        completing_ = &f;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (!placed[i]) continue;
            placed_folders.push_back(folder_of_path(f.outputs[i].target));
            if (told.placed) told.placed(f.outputs[i].target);
        }
        try {
            f.success = f.rest(placed);
        } catch (...) {
            completing_ = nullptr;
            throw;
        }
        completing_ = nullptr;
    }
    std::sort(placed_folders.begin(), placed_folders.end());
    placed_folders.erase(std::unique(placed_folders.begin(), placed_folders.end()),
                         placed_folders.end());
    for (const std::string& folder : placed_folders) platform::flush_folder(folder);

    // Only now that all that was made of them is on the disk do the inputs go.
    bool deleted_any = false;
    for (file& f : files) {
        if (!f.success) continue;
        delete_input_of(f, told.kept);
        deleted_any = deleted_any || f.deleted;
    }
    if (deleted_any) platform::flush_folder(without_trailing_separator(input_folder));

    // What a file that waits left under temporary names goes only with the journal: while the
    // journal is there, they are part of its plan.
    std::string ignored;
    if (plan.empty() || remove_journal(input_folder, ignored))
        rollback_files(files);
    else
        journal_left_ = true;

    for (file& f : files) {
        for (std::string& line : f.lines) lines.push_back(std::move(line));
        if (f.deleted)
            for (std::string& line : *f.success) lines.push_back(std::move(line));
        // The separator that ends the messages of one file.
        if (!f.name.empty() && !f.stays) {
            lines.push_back("_________________");
            lines.push_back("");
        }
    }
    return lines;
}

void hand_off::fail_file(file& f, const output_fault& fault, const waits& on_wait) {
    for (staged_output& output : f.outputs) discard_staged(output);
    f.rest = nullptr;
    f.lines.clear();
    f.stays = true;
    completing_ = &f;
    if (on_wait) on_wait(f.name, fault);
    completing_ = nullptr;
}

bool hand_off::place_all(file& f, std::vector<placement>& placed, const waits& on_wait) {
    for (staged_output& output : f.outputs) {
        placement result = rename_staged(output);
        if (result || result.name_taken) {
            // A final name taken by another file leaves that file in place: the outcome of the
            // file says what becomes of it.
            if (result.name_taken) discard_staged(output);
            placed.push_back(std::move(result));
            continue;
        }
        // Together or not at all: what of this file is in place already is taken back. Its
        // temporary files stay until the journal is gone.
        for (std::size_t i = 0; i < placed.size(); ++i)
            if (placed[i]) take_back_staged(f.outputs[i]);
        f.rest = nullptr;
        f.lines.clear();
        f.stays = true;
        completing_ = &f;
        if (on_wait) on_wait(f.name, {output.target, result.reason});
        completing_ = nullptr;
        return false;
    }
    return true;
}

void hand_off::delete_input_of(file& f, const not_deleted& kept) {
    if (platform::delete_file(f.input)) {
        f.deleted = true;
        return;
    }
    const platform::os_error error = platform::last_error();
    // Only a file that is not there is gone; one that cannot be looked at is not.
    const std::optional<platform::file_stamp> stamp =
        error.not_found ? std::nullopt : platform::stamp_of(f.input);
    if (!stamp && (error.not_found || platform::last_error().not_found)) {
        f.deleted = true;
        return;
    }
    // Converted but still there: it must not be converted a second time, only deleted.
    completing_ = &f;
    if (kept) kept(f.name, error.text, stamp ? *stamp : f.stamp, std::move(*f.success));
    completing_ = nullptr;
}

std::vector<std::string> hand_off::take_current_lines() {
    if (!current_) return {};
    return std::exchange(current_->lines, {});
}

void hand_off::rollback() {
    rollback_files(files_);
    if (current_)
        for (staged_output& output : current_->outputs) discard_staged(output);
}

void hand_off::rollback_files(std::vector<file>& files) {
    for (file& f : files)
        for (staged_output& output : f.outputs) discard_staged(output);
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
