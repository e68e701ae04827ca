// File output on Windows. Windows has no descriptors for folders: an open
// folder is a number standing for the folder's full path, and a name in it
// is that path joined with the name. The system's narrow ("A") functions take
// the names, as the C library's do: in the process code page.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <csignal>
#include <map>
#include <mutex>

#include "io/fs.h"

namespace qeb {

namespace {

// Folder numbers stay clear of the C library's descriptors.
constexpr int FIRST_FOLDER = 1 << 24;

std::mutex folders_lock;
std::map<int, std::string> folders;
int next_folder = FIRST_FOLDER;

int hold_folder(const std::string& path)
{
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::lock_guard<std::mutex> hold(folders_lock);
    folders[next_folder] = n != 0 && n < sizeof full ? std::string(full, n) : path;
    return next_folder++;
}

std::string in_folder(int dir, const std::string& name)
{
    if (dir == FS_HERE)
        return name;
    std::lock_guard<std::mutex> hold(folders_lock);
    auto it = folders.find(dir);
    if (it == folders.end())
        return name;
    const std::string& base = it->second;
    bool ends_in_separator = !base.empty() && (base.back() == '\\' || base.back() == '/');
    return base + (ends_in_separator ? "" : "\\") + name;
}

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

FileIdentity identity_of_handle(HANDLE h)
{
    FileIdentity id;
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return id;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_folder(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
           !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

void (*end_handler)(int) = nullptr;

BOOL WINAPI on_console_event(DWORD)
{
    end_handler(SIGINT);
    return TRUE;
}

}  // namespace

FileInfo fs_info_at(int dir, const std::string& name, bool follow, bool* dangling)
{
    FileInfo info;
    if (dangling != nullptr)
        *dangling = false;
    const std::string path = in_folder(dir, name);
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                           flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD a = GetFileAttributesA(path.c_str());
        if (dangling != nullptr && a != INVALID_FILE_ATTRIBUTES)
            *dangling = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        return info;
    }
    BY_HANDLE_FILE_INFORMATION by;
    if (GetFileType(h) == FILE_TYPE_CHAR) {
        info.kind = FileKind::DEVICE;
        info.writable = true;
    } else if (GetFileInformationByHandle(h, &by)) {
        DWORD a = by.dwFileAttributes;
        info.kind = !follow && (a & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::LINK
                    : (a & FILE_ATTRIBUTE_DIRECTORY)              ? FileKind::FOLDER
                                                                  : FileKind::REGULAR;
        info.identity = identity_of_handle(h);
        info.mode = (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
        info.writable = !(a & FILE_ATTRIBUTE_READONLY);
    }
    CloseHandle(h);
    return info;
}

FileIdentity fs_identity_of_fd(int fd)
{
    return identity_of_handle(handle_of(fd));
}

int fs_open_folder(const std::string& path, bool create, bool* made)
{
    const std::string folder = path.empty() ? "." : path;
    bool new_folder = false;
    if (create)
        for (size_t i = 1; i <= folder.size(); ++i)
            if (i == folder.size() || folder[i] == '\\' || folder[i] == '/')
                if (folder[i - 1] != ':')  // a drive is there already
                    new_folder = CreateDirectoryA(folder.substr(0, i).c_str(), nullptr) != 0 &&
                                 i == folder.size();
    if (made != nullptr)
        *made = new_folder;
    DWORD a = GetFileAttributesA(folder.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    return hold_folder(folder);
}

FolderStatus fs_open_subfolder(int dir, const std::string& name, bool create, int* fd, bool* made)
{
    const std::string path = in_folder(dir, name);
    bool new_folder = create && CreateDirectoryA(path.c_str(), nullptr);
    if (made != nullptr)
        *made = new_folder;
    if (create && !new_folder && GetLastError() != ERROR_ALREADY_EXISTS)
        return FolderStatus::CANNOT_CREATE;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return FolderStatus::CANNOT_CREATE;
    if (!is_folder(path))
        return FolderStatus::NOT_A_FOLDER;
    *fd = hold_folder(path);
    return FolderStatus::OPENED;
}

bool fs_remove_empty_folder(int dir, const std::string& name)
{
    return RemoveDirectoryA(in_folder(dir, name).c_str()) != 0;
}

std::string fs_real_path(const std::string& path)
{
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n != 0 && n < sizeof full ? std::string(full, n) : std::string();
}

int fs_create_new(int dir, const char* name, uint32_t, bool* taken)
{
    // Others may remove it while it is open: the end-of-run handler does.
    const std::string path = in_folder(dir, name);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    *taken = h == INVALID_HANDLE_VALUE &&
             (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileA(path.c_str());
    }
    return fd;
}

// No unnamed files here: named temporaries serve.
int fs_create_unnamed(int, uint32_t)
{
    return -1;
}

RenameStatus fs_name_unnamed(int, int, const std::string&)
{
    return RenameStatus::FAILED;
}

bool fs_copy_contents(int, int)
{
    return false;
}

int fs_open_existing_for_write(int dir, const std::string& name)
{
    return _open(in_folder(dir, name).c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
}

int fs_open_read_nofollow(int dir, const std::string& name)
{
    return _open(in_folder(dir, name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// No POSIX owners and modes; a read-only old file is never replaced.
void fs_copy_owner_and_mode(int, const FileInfo&, bool) {}

bool fs_write_all(int fd, const uint8_t* data, size_t len)
{
    HANDLE h = handle_of(fd);
    for (DWORD done = 0; len != 0; data += done, len -= done)
        if (!WriteFile(h, data, len < (size_t{1} << 30) ? static_cast<DWORD>(len) : DWORD{1} << 30,
                       &done, nullptr) ||
            done == 0)
            return false;
    return true;
}

bool fs_sync(int fd)
{
    // A folder's names are kept by the moves' write-through.
    if (fd >= FIRST_FOLDER)
        return true;
    HANDLE h = handle_of(fd);
    if (FlushFileBuffers(h))
        return true;
    // A handle for reading cannot flush; one for writing to the same file can.
    HANDLE w = ReOpenFile(h, GENERIC_WRITE, SHARE_ALL, 0);
    if (w == INVALID_HANDLE_VALUE)
        return false;
    bool ok = FlushFileBuffers(w) != 0;
    CloseHandle(w);
    return ok;
}

bool fs_close(int fd)
{
    if (fd >= FIRST_FOLDER) {
        std::lock_guard<std::mutex> hold(folders_lock);
        return folders.erase(fd) == 1;
    }
    return _close(fd) == 0;
}

RenameStatus fs_rename(int dir, const char* from, const std::string& to, bool replace)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails while `to` is taken.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    const std::string source = in_folder(dir, from), target = in_folder(dir, to);
    // A file being replaced by another thread, or open elsewhere for a
    // moment, refuses the move: tried again for a while, as it passes.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(source.c_str(), target.c_str(), flags))
            return RenameStatus::DONE;
        DWORD error = GetLastError();
        if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
            return RenameStatus::TAKEN;
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 200)
            return RenameStatus::FAILED;
        Sleep(static_cast<DWORD>(1 + attempt / 20));  // about a second in all
    }
}

void fs_remove(int dir, const char* name)
{
    // Opened with FILE_SHARE_DELETE: removed once the last handle closes.
    DeleteFileA(in_folder(dir, name).c_str());
}

long fs_process_id()
{
    return static_cast<long>(_getpid());
}

uint64_t fs_free_bytes(int dir)
{
    ULARGE_INTEGER available;
    const std::string folder = dir == FS_HERE ? "." : in_folder(dir, ".");
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr))
        return UINT64_MAX;
    return available.QuadPart;
}

uint64_t fs_total_bytes(int dir)
{
    ULARGE_INTEGER total;
    const std::string folder = dir == FS_HERE ? "." : in_folder(dir, ".");
    if (!GetDiskFreeSpaceExA(folder.c_str(), nullptr, &total, nullptr))
        return UINT64_MAX;
    return total.QuadPart;
}

// The C library's table of descriptors has no soft limit to raise.
void fs_raise_open_file_limit() {}

// Ctrl+C, Ctrl+Break and the console's close, logoff and shutdown events
// come on a thread of their own; the records of pending files are made to be
// read while other threads work, so nothing needs holding.
void fs_install_end_handler(void (*handler)(int))
{
    end_handler = handler;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void fs_die_of(int)
{
    // At once with Ctrl+C's status, as the default handler would end it, and
    // with nothing of the C runtime's exit run on another thread's state.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
}

SignalsHeld::SignalsHeld() : saved{} {}

SignalsHeld::~SignalsHeld() {}

void fs_pause_briefly()
{
    Sleep(1);
}

}  // namespace qeb
