#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "io/fs.h"

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace qeb {

static_assert(FS_HERE == AT_FDCWD);

namespace {

FileKind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::REGULAR;
    if (S_ISDIR(mode))
        return FileKind::FOLDER;
    if (S_ISLNK(mode))
        return FileKind::LINK;
    if (S_ISFIFO(mode))
        return FileKind::FIFO;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::DEVICE;
    return FileKind::OTHER;
}

// Set when naming an unnamed file failed: this system will not do it.
std::atomic<bool> unnamed_off{false};

FileIdentity identity_of(const struct stat& st)
{
    FileIdentity id;
    id.known = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return id;
}

}  // namespace

FileInfo fs_info_at(int dir, const std::string& name, bool follow, bool* dangling)
{
    FileInfo info;
    struct stat st;
    if (dangling != nullptr)
        *dangling = false;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return info;
    if (follow && S_ISLNK(st.st_mode) && fstatat(dir, name.c_str(), &st, 0) != 0) {
        if (dangling != nullptr)
            *dangling = true;
        return info;
    }
    info.kind = kind_of(st.st_mode);
    info.identity = identity_of(st);
    info.mode = static_cast<uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<uint32_t>(st.st_uid);
    info.group = static_cast<uint32_t>(st.st_gid);
    info.writable = faccessat(dir, name.c_str(), W_OK, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    return info;
}

FileIdentity fs_identity_of_fd(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? identity_of(st) : FileIdentity{};
}

int fs_open_folder(const std::string& path, bool create, bool* made)
{
    bool new_folder = false;
    if (create) {
        std::error_code ec;
        new_folder = std::filesystem::create_directories(path, ec);
    }
    if (made != nullptr)
        *made = new_folder;
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderStatus fs_open_subfolder(int dir, const std::string& name, bool create, int* fd, bool* made)
{
    bool new_folder = create && mkdirat(dir, name.c_str(), 0777) == 0;
    if (made != nullptr)
        *made = new_folder;
    if (create && !new_folder && errno != EEXIST)
        return FolderStatus::CANNOT_CREATE;
    *fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*fd >= 0)
        return FolderStatus::OPENED;
    return errno == ENOTDIR || errno == ELOOP ? FolderStatus::NOT_A_FOLDER
                                              : FolderStatus::CANNOT_CREATE;
}

bool fs_remove_empty_folder(int dir, const std::string& name)
{
    return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

std::string fs_real_path(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string r = resolved;
    std::free(resolved);
    return r;
}

int fs_create_new(int dir, const char* name, uint32_t mode, bool* taken)
{
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    *taken = fd < 0 && errno == EEXIST;
    return fd;
}

int fs_create_unnamed(int dir, uint32_t mode)
{
#if defined(__linux__) && defined(O_TMPFILE)
    // Naming goes through /proc/self/fd: without it, or once naming has
    // failed, named temporaries serve.
    static const bool proc_fd = access("/proc/self/fd", X_OK) == 0;
    if (!proc_fd || unnamed_off.load(std::memory_order_relaxed))
        return -1;
    return openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
#else
    (void)dir;
    (void)mode;
    return -1;
#endif
}

RenameStatus fs_name_unnamed(int fd, int dir, const std::string& name)
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // A new name, never a replaced one: "only while free" is the link's own rule.
    if (linkat(AT_FDCWD, path, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return RenameStatus::DONE;
    if (errno == EEXIST)
        return RenameStatus::TAKEN;
    unnamed_off.store(true, std::memory_order_relaxed);
    return RenameStatus::FAILED;
}

bool fs_copy_contents(int from, int to)
{
    uint8_t buf[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!fs_write_all(to, buf, static_cast<size_t>(n)))
            return false;
        at += n;
    }
}

int fs_open_existing_for_write(int dir, const std::string& name)
{
    return openat(dir, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
}

int fs_open_read_nofollow(int dir, const std::string& name)
{
    // A FIFO put there meanwhile must not hold the open up.
    return openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void fs_copy_owner_and_mode(int fd, const FileInfo& from, bool owner)
{
    // Owner first: a change of owner clears the set-id bits. Either may fail
    // where the file system keeps no owners or modes; the data still counts.
    if (owner && geteuid() == 0 && fchown(fd, from.owner, from.group) != 0) {
    }
    if (fchmod(fd, static_cast<mode_t>(from.mode)) != 0) {
    }
}

bool fs_write_all(int fd, const uint8_t* data, size_t len)
{
    while (len != 0) {
        size_t piece = len < (size_t{1} << 30) ? len : (size_t{1} << 30);
        ssize_t n = ::write(fd, data, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool fs_sync(int fd)
{
    // A file system that cannot sync (some FUSE mounts) still has the data.
    return fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

bool fs_close(int fd)
{
    return ::close(fd) == 0;
}

RenameStatus fs_rename(int dir, const char* from, const std::string& to, bool replace)
{
    if (replace)
        return renameat(dir, from, dir, to.c_str()) == 0 ? RenameStatus::DONE
                                                         : RenameStatus::FAILED;
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned NOREPLACE = 1;
    if (syscall(SYS_renameat2, dir, from, dir, to.c_str(), NOREPLACE) == 0)
        return RenameStatus::DONE;
    if (errno == EEXIST)
        return RenameStatus::TAKEN;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return RenameStatus::FAILED;
#endif
    // Without it: a second name made only while free, then the temporary one
    // dropped. A file system without links gets a check and a plain rename.
    if (linkat(dir, from, dir, to.c_str(), 0) == 0) {
        unlinkat(dir, from, 0);
        return RenameStatus::DONE;
    }
    if (errno == EEXIST)
        return RenameStatus::TAKEN;
    struct stat st;
    if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return RenameStatus::TAKEN;
    return renameat(dir, from, dir, to.c_str()) == 0 ? RenameStatus::DONE : RenameStatus::FAILED;
}

void fs_remove(int dir, const char* name)
{
    unlinkat(dir, name, 0);
}

long fs_process_id()
{
    return static_cast<long>(getpid());
}

uint64_t fs_free_bytes(int dir)
{
    struct statvfs st;
    if (fstatvfs(dir, &st) != 0)
        return UINT64_MAX;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

uint64_t fs_total_bytes(int dir)
{
    struct statvfs st;
    if (fstatvfs(dir, &st) != 0)
        return UINT64_MAX;
    return static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
}

void fs_raise_open_file_limit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void fs_install_end_handler(void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(sig, &action, nullptr);
}

void fs_die_of(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

static_assert(sizeof(sigset_t) <= sizeof(SignalsHeld::saved));

SignalsHeld::SignalsHeld()
{
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved));
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved), nullptr);
}

void fs_pause_briefly()
{
    struct timespec t = {0, 1000000};
    nanosleep(&t, nullptr);
}

}  // namespace qeb
