#pragma once
// A real SMB share on this computer for tests (Linux, as root): a Samba server of its own on
// 127.0.0.1 (its own configuration, folders, user and port), and the share mounted through the
// FUSE SMB client smbnetfs, as a transfer folder or ORVEL's tree on a file server is mounted.
// A second client (libsmbclient from Python) writes into the share as another computer would.
// Everything is ended and removed again: the mount, every process (each started in a process
// group of its own and ended by its id), the folders. Where the server or the mount cannot be
// had (no root, no FUSE, the packages missing), available() is false and reason() says why.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvad::test {

class smb_share {
  public:
    smb_share();
    ~smb_share();
    smb_share(const smb_share&) = delete;
    smb_share& operator=(const smb_share&) = delete;

    bool available() const { return available_; }
    const std::string& reason() const { return reason_; }

    // The shared folder as the server's disk holds it.
    std::string server_folder() const { return base_ + "/share"; }
    // The same folder through the FUSE SMB mount.
    std::string client_folder() const { return client_folder_; }
    // A folder beside the share on the server's disk, not shared.
    std::string outside_folder() const { return base_ + "/outside"; }

    // Ends the server (the mount stays, as a client's does when the file server goes down);
    // true when it ended.
    bool stop_server();
    // Starts the server again on the same port; true once it accepts connections.
    bool start_server();

    // Waits until the mount answers a listing of the share again (after start_server); true
    // when it did within `seconds`.
    bool wait_for_client(int seconds) const;

    // Mounts the same share a second time through a client of its own, as a second computer
    // does: its client keeps its own caches and its own locks. The share's folder through that
    // mount, or empty (reason() says why).
    std::string mount_second_client();

  private:
    friend class other_client_writer;
    bool start_server_process();
    // Mounts the share at <base>/<mount_point> with the client's settings in <base>/<home>;
    // the share's folder through it, or empty.
    std::string mount_client(const std::string& mount_point, const std::string& home,
                             pid_t& client);
    bool mount_client();
    void tear_down();
    std::string smb_url(const std::string& name) const;

    bool available_ = false;
    std::string reason_;
    std::string base_;
    std::string client_folder_;
    int port_ = 0;
    pid_t server_ = -1;  // leader of the server's process group
    pid_t client_ = -1;  // leader of smbnetfs's process group
    bool mounted_ = false;
    std::string second_client_folder_;
    pid_t second_client_ = -1;
    bool second_mounted_ = false;
};

// A file that another computer writes into the share through its own SMB client and holds
// open until close(): created, `bytes` written, and kept open. Or written slowly, as a
// measuring system that writes its result in parts: the first piece at once, each further piece
// after its pause, the file held open throughout.
class other_client_writer {
  public:
    other_client_writer(const smb_share& share, const std::string& name, const std::string& bytes);
    // pauses[i] (seconds) comes before pieces[i + 1].
    other_client_writer(const smb_share& share, const std::string& name,
                        const std::vector<std::string>& pieces, const std::vector<double>& pauses);
    ~other_client_writer();
    other_client_writer(const other_client_writer&) = delete;
    other_client_writer& operator=(const other_client_writer&) = delete;

    // True once the file is created and its first piece written (and still held open).
    bool ready() const { return ready_; }
    // Waits up to `seconds` until every piece is written; true when they are (still held open).
    bool wait_written(double seconds);
    // Lets the client close the file and end; true when it ended with success.
    bool close();

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    int progress_ = -1;  // the client's standard output: 'y' after the first piece, 'd' at the end
    bool ready_ = false;
    bool written_ = false;
};

}  // namespace kelvad::test
