/*
 * Starts a throwaway Samba server on a loopback port and mounts it through smbnetfs (FUSE), so
 * tests can reach a real SMB share through a local folder; a Python client using the smbc module
 * can also write a file there as another computer would. The smb_share constructor checks for
 * root, the programs and /dev/fuse, builds its folders under a fresh /tmp folder, picks a free
 * random port, writes smb.conf, adds the share user, starts smbd and mounts the client. Any step
 * that fails leaves reason_ set and available_ false. Every child runs in its own session, so
 * end_group can kill it along with all its children, and tear_down unmounts before it ends the
 * processes and removes the folder. other_client_writer follows its child through two pipes: the
 * child answers "y" after the first piece and "d" after the last, and closing the child's standard
 * input lets it close the file and exit.
 */
#include "support/smb_share_posix.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace kelvad::test {
namespace {

// Absolute paths, because execv does no PATH search; executable() checks these before anything is
// started.
constexpr const char* smbd_program = "/usr/sbin/smbd";
constexpr const char* smbpasswd_program = "/usr/bin/smbpasswd";
constexpr const char* smbnetfs_program = "/usr/bin/smbnetfs";
// Debian's own Python, which has the smbc module (another Python on the PATH may not).
constexpr const char* python_program = "/usr/bin/python3";
// This user and password go to smbpasswd, to smbnetfs.conf and to the Python child's environment,
// so all three must agree.
constexpr const char* share_user = "root";
constexpr const char* share_password = "kelvad-share";

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

// The chmod runs after the write, so the mode holds whatever the umask was and also applies to a
// file that already existed; smbnetfs.conf gets 0600 this way.
void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// Starts `argv` in a process group of its own, its output appended to `log`, with `env`
// ("NAME=value") added to the environment, its standard input from `input` (or /dev/null).
pid_t spawn(const std::vector<std::string>& argv, const std::string& log,
            const std::vector<std::string>& env = {}, int input = -1) {
    // The parent gets the child's pid, or -1 when fork fails; only the child goes past this line.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setsid();
    // A given input descriptor is used as it is, so run() can hand in a pipe's read end.
    const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // 126 marks that the standard streams could not be set up, and 127 that execv failed.
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    // Nothing else of the test program stays open in the child (a pipe's other end would).
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    for (const std::string& variable : env) ::putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> args;
    // argv[0] doubles as the program path for execv.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Waits up to `seconds` for the process to end; its exit code, or -1 when it did not end
// normally or in time.
int wait_for_exit(pid_t pid, double seconds) {
    // Polls every 20 ms with WNOHANG instead of blocking, so a process that hangs cannot stall the
    // test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A process killed by a signal counts as -1, like a timeout.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // An error, for example a pid already reaped, also gives -1.
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends a process group by its leader's id: politely first, then for good.
void end_group(pid_t& leader) {
    // Guard: kill with -0 would signal the test's own group and with -(-1) pid 1, so ids of 0 or
    // less mean there is nothing to end.
    if (leader <= 0) return;
    ::kill(-leader, SIGTERM);
    if (wait_for_exit(leader, 5) == -1) {
        ::kill(-leader, SIGKILL);
        wait_for_exit(leader, 5);
    }
    // Members that outlived the leader.
    ::kill(-leader, SIGKILL);
    // Reset so that later calls on the same variable (tear_down, destructors) do nothing.
    leader = -1;
}

// Runs a program to its end with `input` on its standard input; its exit code, or -1.
int run(const std::vector<std::string>& argv, const std::string& input, const std::string& log) {
    // The child reads the pipe; once the parent closes the write end after writing, the child sees
    // end of input.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    // The parent's copy of the read end is closed at once, so only the child holds it.
    const pid_t pid = spawn(argv, log, {}, pipe_fds[0]);
    ::close(pipe_fds[0]);
    if (pid < 0) {
        ::close(pipe_fds[1]);
        return -1;
    }
    const ssize_t written = ::write(pipe_fds[1], input.data(), input.size());
    ::close(pipe_fds[1]);
    const int code = wait_for_exit(pid, 20);
    if (code == -1) {
        // A copy, because end_group resets its argument to -1.
        pid_t group = pid;
        end_group(group);
    }
    // A short write turns even a zero exit code into -1.
    return written == static_cast<ssize_t>(input.size()) ? code : -1;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// connect succeeds only while something listens on the loopback port.
bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// True when nothing listens on the port now (another program's server would answer the
// client in place of ours).
bool port_free(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// readdir returns null both at the end of a folder and on error, so errno set to 0 beforehand
// tells them apart; an empty folder counts as listable.
bool listable(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    errno = 0;
    const bool read = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    return read;
}

// Checks the condition before the deadline, so a condition that already holds returns true at
// once; it then polls every 50 ms.
template <typename Condition>
bool wait_until(double seconds, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Keeps the last five lines, each led by " | ", for reason_ messages; a missing log gives an empty
// string.
std::string last_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string text;
    for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
        text += " | " + lines[i];
    return text;
}

}  // namespace

smb_share::smb_share() {
    if (::geteuid() != 0) {
        reason_ = "a share of its own needs root (a server port, a user, a FUSE mount)";
        return;
    }
    for (const char* program : {smbd_program, smbpasswd_program, smbnetfs_program}) {
        if (!executable(program)) {
            reason_ = std::string(program) + " is missing (scripts/setup installs it)";
            return;
        }
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        reason_ = "/dev/fuse cannot be used: " + std::string(std::strerror(errno));
        return;
    }
    // mkdtemp replaces the XXXXXX in the array itself, which is why base_ is copied from it
    // afterwards.
    char base[] = "/tmp/kelvad-share-XXXXXX";
    if (::mkdtemp(base) == nullptr) {
        reason_ = "no folder for the share: " + std::string(std::strerror(errno));
        return;
    }
    base_ = base;
    for (const char* folder :
         {"share", "outside", "private", "lock", "state", "cache", "pid", "ncalrpc", "binddns",
          "mnt", "client", "client/.smb", "other", "other/.smb"}) {
        ::mkdir((base_ + "/" + folder).c_str(), 0755);
    }
    ::chmod((base_ + "/share").c_str(), 0777);

    // A port of its own for each fixture, so that fixtures of tests run side by side (and a
    // server of the system on 445) never meet.
    std::random_device random;
    // At most eight ports are tried; each attempt draws from 20000 to 59999, and a busy port uses
    // up an attempt as well.
    for (int attempt = 0; attempt < 8 && !available_; ++attempt) {
        port_ = 20000 + static_cast<int>(random() % 40000);
        if (!port_free(port_)) continue;
        // smb.conf is rewritten on every attempt because the port is part of it.
        write_text(base_ + "/smb.conf",
                   "[global]\n"
                   "interfaces = 127.0.0.1\n"
                   "bind interfaces only = yes\n"
                   "smb ports = " +
                       std::to_string(port_) +
                       "\n"
                       "disable netbios = yes\n"
                       "server min protocol = SMB2_10\n"
                       "server role = standalone server\n"
                       "private dir = " +
                       base_ +
                       "/private\n"
                       "lock directory = " +
                       base_ +
                       "/lock\n"
                       "state directory = " +
                       base_ +
                       "/state\n"
                       "cache directory = " +
                       base_ +
                       "/cache\n"
                       "pid directory = " +
                       base_ +
                       "/pid\n"
                       "ncalrpc dir = " +
                       base_ +
                       "/ncalrpc\n"
                       "binddns dir = " +
                       base_ +
                       "/binddns\n"
                       "passdb backend = tdbsam:" +
                       base_ +
                       "/private/passdb.tdb\n"
                       "map to guest = never\n"
                       "load printers = no\n"
                       "disable spoolss = yes\n"
                       "rpc start on demand helpers = no\n"
                       "log file = " +
                       base_ +
                       "/smbd.log\n"
                       "log level = 1\n"
                       "[share]\n"
                       "path = " +
                       server_folder() +
                       "\n"
                       "read only = no\n"
                       // A link that leads out of the share stays closed to the clients.
                       "wide links = no\n");
        // The user is added only on the first attempt; the passdb lives in base_/private and does
        // not depend on the port.
        if (attempt == 0 &&
            run({smbpasswd_program, "-c", base_ + "/smb.conf", "-s", "-a", share_user},
                std::string(share_password) + "\n" + share_password + "\n",
                base_ + "/smbpasswd.log") != 0) {
            reason_ = "smbpasswd could not add the user:" + last_lines(base_ + "/smbpasswd.log");
            return;
        }
        // A failed start leaves available_ false, so the loop tries another port.
        available_ = start_server_process();
    }
    if (!available_) {
        // A reason already set by an earlier step is kept.
        if (reason_.empty()) reason_ = "smbd did not start:" + last_lines(base_ + "/smbd.out");
        return;
    }
    // The share counts as available only when the client mount also answers.
    available_ = mount_client();
}

smb_share::~smb_share() {
    tear_down();
}

// -F keeps smbd in the foreground and --no-process-group keeps it in the session spawn made, so
// the spawned pid is the group leader that end_group needs.
bool smb_share::start_server_process() {
    server_ = spawn({smbd_program, "-F", "--no-process-group", "-s", base_ + "/smb.conf"},
                    base_ + "/smbd.out");
    if (server_ < 0) return false;
    // A server that cannot bind its port ends at once.
    bool ended = false;
    // Waits up to 15 s for whichever comes first: the port answering, or the process having ended.
    const bool up = wait_until(15, [&] {
        if (accepts_connections(port_)) return true;
        int status = 0;
        // The waitpid call that sees the exit also reaps the child, so end_group, which waits on
        // it again, is not used for this case.
        ended = ::waitpid(server_, &status, WNOHANG) == server_;
        return ended;
    });
    if (ended) {
        // Its group's other members, if any, go too.
        ::kill(-server_, SIGKILL);
        server_ = -1;
        return false;
    }
    // A server still running but silent after 15 s is ended; end_group also sets server_ to -1.
    if (!up) end_group(server_);
    return up;
}

// Returns whether the port stopped answering within 5 s; false when no server was running.
bool smb_share::stop_server() {
    if (server_ <= 0) return false;
    end_group(server_);
    return wait_until(5, [&] { return !accepts_connections(port_); });
}

// Does nothing while a server runs; otherwise restarts on the same port and smb.conf.
bool smb_share::start_server() {
    if (server_ > 0) return true;
    return start_server_process();
}

// Both paths are relative to base_; home becomes the client's HOME, and the returned folder is
// empty on failure.
std::string smb_share::mount_client(const std::string& mount_point, const std::string& home,
                                    pid_t& client) {
    // libsmbclient reads the client's settings from $HOME/.smb/smb.conf.
    ::mkdir((base_ + "/" + home).c_str(), 0755);
    ::mkdir((base_ + "/" + home + "/.smb").c_str(), 0755);
    ::mkdir((base_ + "/" + mount_point).c_str(), 0755);
    write_text(base_ + "/" + home + "/.smb/smb.conf",
               "[global]\n"
               "client min protocol = SMB2_10\n"
               "disable netbios = yes\n"
               "name resolve order = host\n");
    // Shared by both clients and rewritten on each mount; mode 0600 because it holds the password.
    write_text(base_ + "/smbnetfs.conf",
               "auth \"127.0.0.1\" \"" + std::string(share_user) + "\" \"" + share_password +
                   "\"\n"
                   "smb_query_browsers \"false\"\n"
                   "show_hidden_hosts \"false\"\n"
                   "use_libsecret \"false\"\n",
               0600);
    // -f keeps smbnetfs in the foreground, so the pid held in client is the FUSE process itself.
    client = spawn({smbnetfs_program, base_ + "/" + mount_point, "-f", "-o",
                    "config=" + base_ + "/smbnetfs.conf"},
                   base_ + "/smbnetfs-" + mount_point + ".out", {"HOME=" + base_ + "/" + home});
    if (client < 0) {
        reason_ = "smbnetfs could not be started";
        return {};
    }
    // The server's port goes with its address as a folder name: smbnetfs passes it on.
    return base_ + "/" + mount_point + "/127.0.0.1:" + std::to_string(port_) + "/share";
}

// Writes the client settings for the Python child, whose HOME is base_/other.
bool smb_share::mount_client() {
    write_text(base_ + "/other/.smb/smb.conf",
               "[global]\n"
               "client min protocol = SMB2_10\n"
               "disable netbios = yes\n"
               "name resolve order = host\n");
    client_folder_ = mount_client("mnt", "client", client_);
    if (client_folder_.empty()) return false;
    // Set before waiting, so tear_down unmounts even when the mount never answers.
    mounted_ = true;
    if (!wait_for_client(20)) {
        reason_ = "the FUSE SMB mount did not answer:" + last_lines(base_ + "/smbnetfs-mnt.out");
        return false;
    }
    return true;
}

// Later calls return the folder already mounted; an empty string means no second client.
std::string smb_share::mount_second_client() {
    if (!available_) return {};
    if (second_mounted_) return second_client_folder_;
    second_client_folder_ = mount_client("mnt2", "client2", second_client_);
    if (second_client_folder_.empty()) return {};
    second_mounted_ = true;
    // The same check as wait_for_client, made on mnt2 and its folder.
    const bool answers = wait_until(20, [&] {
        struct stat mount_point {
        }, base{};
        return ::stat((base_ + "/mnt2").c_str(), &mount_point) == 0 &&
               ::stat(base_.c_str(), &base) == 0 && mount_point.st_dev != base.st_dev &&
               listable(second_client_folder_);
    });
    if (!answers) {
        reason_ =
            "the second FUSE SMB mount did not answer:" + last_lines(base_ + "/smbnetfs-mnt2.out");
        return {};
    }
    return second_client_folder_;
}

// A different st_dev on mnt than on base_ shows that the FUSE mount sits there.
bool smb_share::wait_for_client(int seconds) const {
    // Only a listing reaches the server: smbnetfs makes up the folders of hosts and shares.
    return wait_until(seconds, [&] {
        struct stat mount_point {
        }, base{};
        return ::stat((base_ + "/mnt").c_str(), &mount_point) == 0 &&
               ::stat(base_.c_str(), &base) == 0 && mount_point.st_dev != base.st_dev &&
               listable(client_folder_);
    });
}

// Order: unmount, then end the clients and the server, then remove the files.
void smb_share::tear_down() {
    // Detached at once: a client whose server is gone may not answer an orderly unmount.
    if (mounted_) {
        ::umount2((base_ + "/mnt").c_str(), MNT_DETACH);
        mounted_ = false;
    }
    if (second_mounted_) {
        ::umount2((base_ + "/mnt2").c_str(), MNT_DETACH);
        second_mounted_ = false;
    }
    end_group(client_);
    end_group(second_client_);
    end_group(server_);
    // base_ is empty when the constructor stopped before mkdtemp, so there is nothing to remove.
    if (base_.empty()) return;
    // Only once nothing is mounted inside: removing through a live mount would reach the share.
    struct stat base {};
    if (::stat(base_.c_str(), &base) != 0) return;
    // A mount point whose st_dev differs from base_ is still mounted, so removal is skipped.
    for (const char* mount : {"/mnt", "/mnt2"}) {
        struct stat mount_point {};
        if (::stat((base_ + mount).c_str(), &mount_point) == 0 && mount_point.st_dev != base.st_dev)
            return;
    }
    // The error_code overload does not throw, so a failed removal cannot escape the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
}

std::string smb_share::smb_url(const std::string& name) const {
    return "smb://127.0.0.1:" + std::to_string(port_) + "/share/" + name;
}

namespace {
// The other computer's client: creates the file, writes the first piece, says "y", writes each
// further piece after its pause, says "d" and keeps the file open until its standard input
// ends. The pieces come in files (argv is too small for a result file).
constexpr const char* other_client_script = R"(import os, sys, time, smbc
user, password = os.environ["SHARE_USER"], os.environ["SHARE_PASSWORD"]
context = smbc.Context(auth_fn=lambda server, share, group, u, p: ("WORKGROUP", user, password))
pauses = [float(p) for p in sys.argv[2].split(",") if p]
held = context.open(sys.argv[1], os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o644)
for i, piece in enumerate(sys.argv[3:]):
    if i > 0:
        time.sleep(pauses[i - 1])
    with open(piece, "rb") as f:
        held.write(f.read())
    if i == 0:
        sys.stdout.write("y")
        sys.stdout.flush()
sys.stdout.write("d")
sys.stdout.flush()
sys.stdin.read()
held.close()
)";
}  // namespace

// One piece and no pauses, so the child says "y" and then "d" right after.
other_client_writer::other_client_writer(const smb_share& share, const std::string& name,
                                         const std::string& bytes)
    : other_client_writer(share, name, std::vector<std::string>{bytes}, {}) {}

other_client_writer::other_client_writer(const smb_share& share, const std::string& name,
                                         const std::vector<std::string>& pieces,
                                         const std::vector<double>& pauses) {
    // Returns without starting anything; wait_written and close then report failure.
    if (!share.available() || !executable(python_program) || pieces.empty()) return;
    // Numbers the writers within the test program, so their piece files never overwrite each
    // other.
    static int writers = 0;
    const std::string prefix = share.base_ + "/piece_" + std::to_string(++writers) + "_";
    // The script reads the URL as argv[1], the pauses as argv[2] and the piece files from argv[3]
    // on.
    std::vector<std::string> args = {python_program, "-c", other_client_script,
                                     share.smb_url(name)};
    std::string pause_list;
    // Each pause ends in a comma, for example {0.5, 1} gives "0.500000,1.000000,"; the script
    // drops the empty last entry.
    for (const double pause : pauses) pause_list += std::to_string(pause) + ",";
    args.push_back(pause_list);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        args.push_back(prefix + std::to_string(i));
        std::ofstream(args.back(), std::ios::binary | std::ios::trunc) << pieces[i];
    }
    // to_child carries the release signal (end of input); from_child carries the "y" and "d"
    // bytes.
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0) return;
    if (::pipe(from_child) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return;
    }
    const std::string log = share.base_ + "/other_client.out";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(to_child[0], STDIN_FILENO);
        ::dup2(from_child[1], STDOUT_FILENO);
        if (out >= 0) ::dup2(out, STDERR_FILENO);
        // Closes the parent's other descriptors, including the unused pipe ends, so that end of
        // input arrives when the parent closes release_.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::setenv("HOME", (share.base_ + "/other").c_str(), 1);
        ::setenv("SHARE_USER", share_user, 1);
        ::setenv("SHARE_PASSWORD", share_password, 1);
        // Points into this child's own copy of args, which stays intact until execv.
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(python_program, argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Closing release_ ends the child's stdin read, so it closes the file and exits.
    release_ = to_child[1];
    progress_ = from_child[0];
    char state = 0;
    // Blocks until the first byte arrives; a child that dies first gives end of file, read returns
    // 0 and ready_ stays false.
    ready_ = pid_ > 0 && ::read(progress_, &state, 1) == 1 && state == 'y';
}

// A true result is kept; a false one is not, so a later call can still see a "d" that came after
// the first timeout.
bool other_client_writer::wait_written(double seconds) {
    if (written_) return true;
    if (!ready_ || progress_ < 0) return false;
    pollfd watched{progress_, POLLIN, 0};
    char state = 0;
    // POLLIN is also set at end of file, and read then returns 0, so a child that died counts as
    // not written.
    written_ = ::poll(&watched, 1, static_cast<int>(seconds * 1000)) == 1 &&
               ::read(progress_, &state, 1) == 1 && state == 'd';
    return written_;
}

other_client_writer::~other_client_writer() {
    // close() already ends the group on a timeout; this covers a pid still set after close()
    // returns false.
    if (!close() && pid_ > 0) end_group(pid_);
}

// Closes both pipe ends first, so the child is released before the wait; only exit code 0 counts
// as success.
bool other_client_writer::close() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (progress_ >= 0) ::close(progress_);
    progress_ = -1;
    if (pid_ <= 0) return false;
    const int code = wait_for_exit(pid_, 20);
    if (code == -1) {
        end_group(pid_);
        return false;
    }
    pid_ = -1;
    return code == 0;
}

}  // namespace kelvad::test
