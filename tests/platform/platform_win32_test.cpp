// Platform services as Windows provides them.

#include "platform/platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/file_holder_win32.h"
#include "support/scratch_folder.h"

namespace kelvad::platform {

using test::holder_process;
using test::scoped_handle;
using test::scratch_folder;
namespace {

// Goes through to_fs_path, so the raw Win32 calls in these tests get the same wide form as the
// library calls, including the long form needed for the deep folders removed at the end of the
// MAX_PATH test.
std::wstring wide(const std::string& path) {
    return to_fs_path(path).wstring();
}

// The way a writer on the measurement system holds its result file: others may read and write,
// but not delete or rename it.
HANDLE open_as_writer(const std::string& path) {
    // OPEN_EXISTING makes this fail on a missing file, and the handle's valid() check catches
    // that. Leaving out FILE_SHARE_DELETE is what makes a rename through any other handle fail
    // with a sharing violation while this one is open.
    return CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Each of the three files gets its own attribute case: hidden only, read-only only, or neither.
TEST(Win32FindEntries, HiddenAndReadOnlyAttributesAreReported) {
    scratch_folder folder;
    for (const char* name : {"h.csv", "r.csv", "n.csv"}) {
        ASSERT_TRUE(write_file_bytes(folder / name, "x"));
    }
    // SetFileAttributesW replaces the whole attribute set, so h.csv carries hidden alone and r.csv
    // read-only alone.
    ASSERT_TRUE(SetFileAttributesW(wide(folder / "h.csv").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(wide(folder / "r.csv").c_str(), FILE_ATTRIBUTE_READONLY));

    // Only these bits are compared, so bits the system sets on its own (such as archive) cannot
    // fail the check.
    constexpr std::uint32_t checked =
        attribute::hidden | attribute::read_only | attribute::directory;
    for (const directory_entry& entry : find_entries(folder / "*.csv")) {
        SCOPED_TRACE(entry.name);
        // Worked mapping: h.csv expects hidden, r.csv expects read_only, n.csv expects 0, and
        // directory must be clear on all three.
        const std::uint32_t expected = entry.name == "h.csv"   ? attribute::hidden
                                       : entry.name == "r.csv" ? attribute::read_only
                                                               : 0;
        EXPECT_EQ(entry.attributes & checked, expected);
    }
    // A count of 3 shows that the hidden file is listed and not filtered out.
    EXPECT_EQ(find_entries(folder / "*.csv").size(), 3u) << "hidden files take part";
    // A read-only file cannot be deleted by DeleteFileW, so the attribute is reset before the
    // scratch folder goes out of scope.
    SetFileAttributesW(wide(folder / "r.csv").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Files, FileOpenInAnotherHandleIsNotRenamed) {
    scratch_folder folder;
    const std::string path = folder / "ONGQR_1.csv";
    const std::string away = folder / "away.tmp";
    ASSERT_TRUE(write_file_bytes(path, "partial result"));
    {
        // The scope ends the handle's life, so the rename after the block runs with no writer
        // left.
        const scoped_handle writer(open_as_writer(path));
        ASSERT_TRUE(writer.valid());
        EXPECT_FALSE(rename_no_replace(path, away));
        // Checks that the refused rename left nothing under the new name.
        EXPECT_FALSE(file_exists(away));
        EXPECT_EQ(read_file_bytes(path), "partial result") << "readable while it is written";
    }
    EXPECT_TRUE(rename_no_replace(path, away)) << "free once the writer closed it";
}

TEST(Win32Files, FileOpenInAnotherProcessIsNotRenamed) {
    scratch_folder folder;
    const std::string path = folder / "ONGQR_2.csv";
    const std::string away = folder / "away.tmp";
    ASSERT_TRUE(write_file_bytes(path, "partial result"));
    // Gives a baseline, so the later result of writer is known to come from the holder process
    // alone.
    EXPECT_EQ(writer_state(path), writer_check::none) << "nobody has it open";

    holder_process holder(path);
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(writer_state(path), writer_check::writer);
    EXPECT_FALSE(rename_no_replace(path, away));
    EXPECT_EQ(read_file_bytes(path), "partial result");
    // ASSERT, because the checks that follow only mean something once the holder's handle is gone.
    ASSERT_TRUE(holder.end());
    EXPECT_EQ(writer_state(path), writer_check::none);
    EXPECT_TRUE(rename_no_replace(path, away)) << "free once the holder ended";
}

// A writer that shares deletion lets the renames through; only the sharing check sees it.
TEST(Win32Files, WriterSharingEverythingIsStillAWriter) {
    scratch_folder folder;
    const std::string path = folder / "ONGQR_3.csv";
    const std::string away = folder / "away.tmp";
    ASSERT_TRUE(write_file_bytes(path, "partial result"));

    holder_process holder(path, L"full");
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(writer_state(path), writer_check::writer);
    // The rename succeeds here because this holder's sharing includes deletion.
    EXPECT_TRUE(rename_no_replace(path, away)) << "the rename alone would take it as free";
    // The open handle follows the file to its new name, so the writer is still seen there.
    EXPECT_EQ(writer_state(away), writer_check::writer) << "the writer's handle moved along";
    EXPECT_EQ(read_file_bytes(away), "partial result");
    ASSERT_TRUE(holder.end());
    EXPECT_EQ(writer_state(away), writer_check::none);
}

TEST(Win32Lock, SecondProcessHoldingTheLockFileKeepsItsLock) {
    scratch_folder folder;
    const std::string path = folder / "kelvad.lock";
    {
        // While this holder keeps the lock file open, try_take below must report held_elsewhere
        // with a sharing violation as the system error.
        holder_process other_scanner(path, L"exclusive");
        ASSERT_TRUE(other_scanner.ready());
        const folder_lock lock = folder_lock::try_take(path);
        EXPECT_EQ(lock.status(), folder_lock::state::held_elsewhere);
        EXPECT_EQ(last_error().code, ERROR_SHARING_VIOLATION) << last_error().text;
        ASSERT_TRUE(other_scanner.end());
    }
    // Taken again after the holder's scope has ended, so it must succeed.
    folder_lock lock = folder_lock::try_take(path);
    EXPECT_TRUE(lock.held());
    holder_process late_scanner(path, L"exclusive");
    // The lock held by this process now keeps a new holder from opening the file.
    EXPECT_FALSE(late_scanner.ready()) << "the lock keeps a second process out as well";
}

TEST(Win32System, EndedProcessIsNotRunning) {
    scratch_folder folder;
    ASSERT_TRUE(write_file_bytes(folder / "f.csv", "x"));
    holder_process holder(folder / "f.csv");
    ASSERT_TRUE(holder.ready());
    // The pid stays readable after end(), so the same id is checked before and after the process
    // ends.
    EXPECT_TRUE(process_running(holder.pid()));
    ASSERT_TRUE(holder.end());
    EXPECT_FALSE(process_running(holder.pid()));
}

TEST(Win32Durable, InjectedFaultIsADiskFull) {
    scratch_folder folder;
    // The fault is armed at the write step of the durable write.
    fault::inject(fault::step::write);
    EXPECT_FALSE(write_new_file_durable(folder / "new.csv", "x"));
    // Cleared before the checks, so only the failed call above sees the fault; last_error still
    // holds what that call left.
    fault::clear();
    EXPECT_EQ(last_error().code, static_cast<int>(ERROR_DISK_FULL));
    EXPECT_FALSE(last_error().text.empty());
    // A failed durable write leaves no partial file behind.
    EXPECT_FALSE(file_exists(folder / "new.csv"));
}

// Worked limit: 255 one-unit characters make 255 UTF-16 units and fit, 256 do not, and 128
// two-unit characters also reach 256. The byte counts (765 and 512) would not decide this.
TEST(Win32Files, NameLimitCountsUtf16Units) {
    scratch_folder folder;
    std::string euros, faces;
    for (int i = 0; i < 255; ++i) euros += "\xE2\x82\xAC";      // one unit each
    for (int i = 0; i < 128; ++i) faces += "\xF0\x9F\x98\x80";  // two units each
    EXPECT_TRUE(name_fits(folder.folder(), euros));
    EXPECT_FALSE(name_fits(folder.folder(), euros + "\xE2\x82\xAC"));
    EXPECT_FALSE(name_fits(folder.folder(), faces)) << "256 units";
    // The forward slash is refused like the backslash.
    EXPECT_FALSE(name_fits(folder.folder(), "a/b")) << "either separator";
}

// Paths from MAX_PATH characters on reach the system in their long form.
TEST(Win32Files, LongPathsGetTheirLongForm) {
    const std::string long_part(300, 'x');
    const std::wstring wide_part(300, L'x');
    // GetCurrentDirectoryW returns 0 on failure, which the ASSERT turns into a stop.
    wchar_t current[MAX_PATH + 1] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, current), 0u);
    std::wstring current_folder = current;
    if (current_folder.back() != L'\\') current_folder += L'\\';
    struct path_case {
        std::string path;
        std::wstring expected;
    };
    const path_case cases[] = {
        {"C:\\short\\f.csv", L"C:\\short\\f.csv"},
        {"C:\\" + long_part + "\\f.csv", L"\\\\?\\C:\\" + wide_part + L"\\f.csv"},
        {"C:/" + long_part + "/f.csv", L"\\\\?\\C:\\" + wide_part + L"\\f.csv"},
        {"\\\\server\\share\\" + long_part, L"\\\\?\\UNC\\server\\share\\" + wide_part},
        {"C:\\a\\..\\" + long_part + "\\.\\f.csv", L"\\\\?\\C:\\" + wide_part + L"\\f.csv"},
        {"C:\\" + long_part + "\\..\\f.csv", L"C:\\f.csv"},
        {long_part + "\\f.csv", L"\\\\?\\" + current_folder + wide_part + L"\\f.csv"},
        {"\\\\?\\C:\\" + long_part, L"\\\\?\\C:\\" + wide_part},
    };
    for (const path_case& c : cases) {
        // Only the first 20 characters are traced, to keep the failure output readable.
        SCOPED_TRACE(c.path.substr(0, 20));
        EXPECT_EQ(to_fs_path(c.path).wstring(), c.expected);
    }
}

// A result folder deep in the archive tree: every call works beyond MAX_PATH.
TEST(Win32Files, FolderBeyondMaxPathWorksThroughEveryCall) {
    scratch_folder folder;
    std::vector<std::string> levels;
    std::string deep = folder.folder();
    // Each level adds a separator and 60 characters (61 in all). For example, a 40-character
    // scratch folder gives 101, 162, 223, 284, so the last level lies beyond MAX_PATH.
    while (deep.size() < 270) {
        deep += path_separator + std::string(60, 'L');
        levels.push_back(deep);
        ASSERT_TRUE(create_folder(deep)) << deep.size() << ": " << last_error().text;
    }
    ASSERT_TRUE(folder_exists(deep));
    const std::string file = deep + path_separator + "ONGQR_1.csv";
    const std::string moved = deep + path_separator + "ONGQR_1.tmp";
    ASSERT_TRUE(write_new_file_durable(file, "result")) << last_error().text;
    EXPECT_TRUE(file_exists(file));
    EXPECT_EQ(list_plain_files(deep + path_separator + "*.csv"),
              std::vector<std::string>{"ONGQR_1.csv"});
    // The pattern * would also count folders, but the deepest level holds only the one file.
    EXPECT_EQ(count_plain_files(deep + path_separator + "*").count, 1u);
    EXPECT_TRUE(rename_no_replace(file, moved)) << last_error().text;
    EXPECT_EQ(read_file_bytes(moved), "result");
    {
        // Shows that the path from to_fs_path also opens through the standard library stream.
        std::ifstream stream(to_fs_path(moved), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "result");
    }
    const std::optional<file_stamp> stamp = stamp_of(moved);
    ASSERT_TRUE(stamp.has_value());
    // 6 is the length of "result".
    EXPECT_EQ(stamp->size, 6u);
    EXPECT_EQ(writer_state(moved), writer_check::none);
    // Recreated under the old name, so deleting both the moved and the new file is exercised at
    // depth.
    EXPECT_TRUE(write_new_file_durable(file, "result")) << last_error().text;
    EXPECT_TRUE(delete_file(moved)) << last_error().text;
    EXPECT_TRUE(delete_file(file)) << last_error().text;
    EXPECT_FALSE(file_exists(moved));
    // Deepest level first, because RemoveDirectoryW removes only empty folders.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        EXPECT_TRUE(RemoveDirectoryW(wide(*level).c_str())) << level->size();
    }
}

// A result name that is a symbolic link is refused as one; what it points to stays closed.
TEST(Win32Files, LinkIsNoResultFile) {
    scratch_folder folder;
    const std::string target = folder / "secret.txt";
    const std::string link = folder / "ONGQR_x.csv";
    ASSERT_TRUE(write_file_bytes(target, "private"));
    // Without the right to make links, or where the call says yes and makes nothing (Wine).
    if (!CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), 0) ||
        !(GetFileAttributesW(wide(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
        GetFileAttributesW(wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "no symbolic link can be made here";
    }
    // Held without any sharing: an open of the target through the link would fail with a
    // sharing violation instead of the refusal.
    const scoped_handle held(CreateFileW(wide(target).c_str(), GENERIC_READ, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    // The 1 MiB limit is far above the target's size, so the refusal can only come from the name
    // being a link.
    EXPECT_FALSE(read_result_file(link, 1 << 20).has_value());
    EXPECT_EQ(last_error().text, "is a link");
    // The open variant of the stamp must give the same refusal.
    EXPECT_FALSE(stamp_of_open(link).has_value());
    EXPECT_EQ(last_error().text, "is a link");
}

// A share whose server cannot be reached is on the network and not reachable, never missing.
TEST(Win32Folders, UnreachableShareIsNotReachable) {
    // A name under .invalid never resolves, so the server is always unreachable.
    const std::string share = "\\\\kelvad-nowhere.invalid\\transfer\\in";
    // The network kind is judged from the UNC form alone, without reaching the server.
    EXPECT_EQ(file_system_of(share).kind, file_system_kind::network);
    const folder_status status = folder_state(share);
    EXPECT_EQ(status.state, folder_presence::not_reachable) << status.reason;
    // The error flags must say not reachable and not not found, so callers do not take the folder
    // as deleted.
    EXPECT_TRUE(last_error().not_reachable) << last_error().code << " " << last_error().text;
    EXPECT_FALSE(last_error().not_found);
}

TEST(Win32Text, AnsiCodePageRoundTrip) {
    const UINT code_page = GetACP();
    // Stored as a property in gtest's XML report and printed, so the code page behind a failure
    // can be seen.
    RecordProperty("ansi_code_page", static_cast<int>(code_page));
    std::printf("ANSI code page: %u\n", code_page);
    // Both bytes lie above ASCII; the round trip is checked on every code page, the exact UTF-8
    // only under 1252.
    const std::string bytes = "\xE9\x80";
    EXPECT_EQ(utf8_to_ansi(ansi_to_utf8(bytes)), bytes);
    if (code_page == 1252) {
        EXPECT_EQ(ansi_to_utf8(bytes), "\xC3\xA9\xE2\x82\xAC");  // é€
        // Behind a long run of ASCII, past the first eight-byte words.
        EXPECT_EQ(ansi_to_utf8("Stamp;TRV_00001;Operator \xE9"),
                  "Stamp;TRV_00001;Operator \xC3\xA9");
    }
    // The literal is split because "\xFFb" would be read as a single hex escape; the malformed
    // byte must come back as '?'.
    EXPECT_EQ(utf8_to_ansi("a\xFF"
                           "b"),
              "a?b")
        << "malformed UTF-8";
}

TEST(Win32System, ProgramBaseNameDropsTheExtension) {
    // The extension is dropped regardless of its case, while the name keeps its own case.
    EXPECT_EQ(program_base_name_of("scanner.exe"), "scanner");
    EXPECT_EQ(program_base_name_of("Kelvad.EXE"), "Kelvad");
}

TEST(Win32System, RoamingDataFolderExists) {
    const std::string folder = roaming_app_data_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder_exists(folder)) << folder;
}

}  // namespace
}  // namespace kelvad::platform
