#include "io/output_file.h"

#include <atomic>
#include <cctype>
#include <cstdio>

#include "io/pending.h"

namespace qeb {

size_t last_component(const std::string& name)
{
#ifdef _WIN32
    size_t slash = name.find_last_of("/\\");
    if (slash == std::string::npos && name.size() >= 2 && name[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(name[0])))
        return 2;
#else
    size_t slash = name.rfind('/');
#endif
    return slash == std::string::npos ? 0 : slash + 1;
}

namespace {

// Counts every attempt of every thread: no two temporary names of a process
// are ever the same.
std::atomic<uint64_t> temp_serial{0};

// Splits a path into its folder ("" for the current one) and its last name.
void split_path(const std::string& path, std::string* folder, std::string* name)
{
    size_t base = last_component(path);
    if (base == 0) {
        folder->clear();
        *name = path;
    } else {
        // The separator goes, unless the folder is a root ("/", "C:\\") or a
        // drive's current folder ("C:").
        size_t end = base - 1;
        if (end == 0 || path[end] == ':' || path[end - 1] == ':')
            end = base;
        *folder = path.substr(0, end);
        *name = path.substr(base);
    }
}

bool is_protected(const FileIdentity& id, const OutputRules& rules)
{
    for (size_t i = 0; i < rules.protect_count; ++i)
        if (same_identity(id, rules.protect[i]))
            return true;
    return false;
}

void close_dir(OutputFile* out)
{
    if (out->own_dir && out->dir >= 0)
        fs_close(out->dir);
    out->dir = -1;
    out->own_dir = false;
}

// A regular file gets its bytes in writes of about this size: fewer calls
// than one per window slide, for little memory.
constexpr size_t WRITE_CHUNK = 256 * 1024;
// What a regular file's pieces gather in: a chunk and a window's flush.
// Kept when a file ends, for the next one a caller's buffer serves.
constexpr size_t GATHER_LEN = FileTarget::GATHER_LEN;
static_assert(GATHER_LEN == WRITE_CHUNK + 0x10000);

// The folder and name that a path's data goes to; false when there is none.
bool resolve_target(const std::string& path, const OutputRules& rules, int* dir, std::string* name)
{
    std::string target = path;
    if (rules.links == LinkRule::WRITE_THROUGH &&
        fs_info_at(FS_HERE, path, false).kind == FileKind::LINK) {
        // A dangling link or a loop: a plain create would make a file
        // wherever the link points.
        bool dangling = false;
        fs_info_at(FS_HERE, path, true, &dangling);
        target = dangling ? std::string() : fs_real_path(path);
        if (target.empty())
            return false;
    }
    std::string folder;
    split_path(target, &folder, name);
    if (name->empty())
        return false;
    *dir = folder.empty() ? FS_HERE : fs_open_folder(folder, false);
    return *dir != -1;
}

// Whether NAME in `dir` may be written by these rules (WRITTEN when it may),
// with what stands there now and whether it is written in place.
WriteStatus judge_existing(int dir, const std::string& name, const OutputRules& rules,
                           FileInfo* existing, bool* in_place)
{
    *in_place = false;
    if (rules.new_folder) {
        *existing = FileInfo{};
        return WriteStatus::WRITTEN;
    }
    *existing = fs_info_at(dir, name, false);
    if (existing->kind == FileKind::LINK && rules.links != LinkRule::NEVER_FOLLOW) {
        FileInfo through = fs_info_at(dir, name, true);
        if (through.kind == FileKind::FIFO || through.kind == FileKind::DEVICE ||
            rules.links == LinkRule::WRITE_THROUGH)
            *existing = through;
    }
    if (existing->kind != FileKind::NONE && !rules.replace)
        return WriteStatus::EXISTS;
    if (is_protected(existing->identity, rules))
        return WriteStatus::IS_AN_INPUT;
    switch (existing->kind) {
        case FileKind::FOLDER:
        case FileKind::OTHER:
            return WriteStatus::CANNOT_CREATE;
        case FileKind::FIFO:
        case FileKind::DEVICE:
            if (rules.links == LinkRule::NEVER_FOLLOW)
                return WriteStatus::WRITTEN;  // replaced like a file: an extraction writes nothing
                                              // in place
            *in_place = true;
            return existing->writable ? WriteStatus::WRITTEN : WriteStatus::CANNOT_CREATE;
        case FileKind::REGULAR:
            // A file that a plain create could not truncate is not replaced either.
            return existing->writable ? WriteStatus::WRITTEN : WriteStatus::CANNOT_CREATE;
        default:
            return WriteStatus::WRITTEN;
    }
}

// A named temporary beside the output, recorded for the signal handler.
bool create_named_temp(OutputFile* out, uint32_t create_mode)
{
    SignalsHeld held;
    // Names never repeat; a few attempts only step over stray files.
    for (int attempt = 0; attempt < 16 && out->fd < 0; ++attempt) {
        std::snprintf(out->temp, sizeof out->temp, ".qeb%ld-%llu.tmp", fs_process_id(),
                      static_cast<unsigned long long>(temp_serial.fetch_add(1)));
        bool taken = false;
        out->fd = create_pending(out->dir, out->temp, create_mode, &taken, &out->record);
        if (out->fd < 0 && !taken)
            break;
    }
    if (out->fd < 0) {
        out->temp[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace

FileIdentity identity_of_fd(int fd)
{
    return fs_identity_of_fd(fd);
}

OutputFile::~OutputFile()
{
    discard_output(this);
}

WriteStatus open_output(const std::string& path, const OutputRules& rules, OutputFile* out)
{
    int dir = -1;
    std::string name;
    if (!resolve_target(path, rules, &dir, &name))
        return WriteStatus::CANNOT_CREATE;
    WriteStatus status = open_output_at(dir, name, rules, out);
    out->own_dir = dir != FS_HERE;
    if (status != WriteStatus::WRITTEN)
        close_dir(out);
    return status;
}

WriteStatus output_refusal(const std::string& path, const OutputRules& rules)
{
    int dir = -1;
    std::string name;
    if (!resolve_target(path, rules, &dir, &name))
        return WriteStatus::CANNOT_CREATE;
    WriteStatus status = output_refusal_at(dir, name, rules);
    if (dir != FS_HERE)
        fs_close(dir);
    return status;
}

WriteStatus output_refusal_at(int dir, const std::string& name, const OutputRules& rules)
{
    FileInfo existing;
    bool in_place = false;
    return judge_existing(dir, name, rules, &existing, &in_place);
}

WriteStatus open_output_at(int dir, const std::string& name, const OutputRules& rules,
                           OutputFile* out)
{
    discard_output(out);
    out->dir = dir;
    out->name = name;
    out->replace = rules.replace && !rules.new_folder;
    out->failed = out->replacing = out->unnamed = false;
    FileInfo existing;
    WriteStatus status = judge_existing(dir, name, rules, &existing, &out->in_place);
    if (status != WriteStatus::WRITTEN || out->in_place)
        return status;
    out->replacing = existing.kind == FileKind::REGULAR;
    // Never more open than the final file: a new file gets what a plain create
    // gives (the umask applies), a replacement at most the old file's mode.
    const uint32_t create_mode = out->replacing ? (existing.mode & 0777) : 0666;
    if (rules.new_folder) {
        // Nothing to record for the signal handler: it vanishes by itself.
        out->fd = fs_create_unnamed(dir, create_mode);
        out->unnamed = out->fd >= 0;
        if (out->unnamed)
            return WriteStatus::WRITTEN;
    }
    if (!create_named_temp(out, create_mode))
        return WriteStatus::CANNOT_CREATE;
    if (out->replacing)
        fs_copy_owner_and_mode(out->fd, existing, rules.keep_owner);
    return WriteStatus::WRITTEN;
}

void write_output(OutputFile* out, const uint8_t* data, size_t len)
{
    if (out->failed || len == 0)
        return;
    // A piece worth a write of its own goes out without a copy.
    if (!out->in_place && out->held.empty() && len >= WRITE_CHUNK) {
        if (!fs_write_all(out->fd, data, len))
            out->failed = true;
        return;
    }
    if (out->held.empty() && !out->in_place)
        out->held.reserve(GATHER_LEN);
    out->held.insert(out->held.end(), data, data + len);
    if (out->in_place || out->held.size() < WRITE_CHUNK)
        return;
    if (!fs_write_all(out->fd, out->held.data(), out->held.size()))
        out->failed = true;
    out->held.clear();
}

void discard_output(OutputFile* out)
{
    out->unnamed = false;
    {
        SignalsHeld held;
        if (out->fd >= 0) {
            fs_close(out->fd);
            out->fd = -1;
        }
        if (out->temp[0] != '\0') {
            fs_remove(out->dir, out->temp);
            out->temp[0] = '\0';
        }
        drop_pending(out->record);
        out->record = nullptr;
    }
    out->held.clear();
    if (out->held.capacity() > GATHER_LEN)
        out->held.shrink_to_fit();
    close_dir(out);
}

WriteStatus commit_output(OutputFile* out)
{
    if (out->in_place) {
        int fd = out->failed ? -1 : fs_open_existing_for_write(out->dir, out->name);
        if (fd < 0) {
            discard_output(out);
            return WriteStatus::CANNOT_CREATE;
        }
        bool ok = fs_write_all(fd, out->held.data(), out->held.size());
        ok = fs_close(fd) && ok;
        discard_output(out);
        return ok ? WriteStatus::WRITTEN : WriteStatus::CANNOT_WRITE;
    }
    if (out->fd < 0) {
        discard_output(out);
        return WriteStatus::CANNOT_CREATE;
    }
    bool ok = !out->failed && fs_write_all(out->fd, out->held.data(), out->held.size());
    out->held.clear();
    if (ok && out->unnamed) {
        RenameStatus named = fs_name_unnamed(out->fd, out->dir, out->name);
        if (named != RenameStatus::FAILED) {
            bool closed = fs_close(out->fd);
            out->fd = -1;
            if (named == RenameStatus::DONE && !closed)
                fs_remove(out->dir, out->name.c_str());
            discard_output(out);
            if (named == RenameStatus::TAKEN)
                return WriteStatus::EXISTS;
            return closed ? WriteStatus::WRITTEN : WriteStatus::CANNOT_WRITE;
        }
        // The system would not name it: the bytes move to a named temporary.
        int unnamed = out->fd;
        out->fd = -1;
        out->unnamed = false;
        ok = create_named_temp(out, 0666) && fs_copy_contents(unnamed, out->fd);
        fs_close(unnamed);
        if (!ok) {
            discard_output(out);
            return WriteStatus::CANNOT_WRITE;
        }
    }
    // Only a replaced file needs the data on disk before the rename: a crash
    // could otherwise lose the old file. A new name loses nothing.
    if (ok && out->replacing)
        ok = fs_sync(out->fd);
    ok = fs_close(out->fd) && ok;
    out->fd = -1;
    if (!ok) {
        discard_output(out);
        return WriteStatus::CANNOT_WRITE;
    }
    RenameStatus renamed;
    {
        SignalsHeld held;
        renamed = fs_rename(out->dir, out->temp, out->name, out->replace);
        if (renamed == RenameStatus::DONE) {
            out->temp[0] = '\0';
            drop_pending(out->record);
            out->record = nullptr;
        }
    }
    discard_output(out);
    if (renamed == RenameStatus::TAKEN)
        return WriteStatus::EXISTS;
    return renamed == RenameStatus::DONE ? WriteStatus::WRITTEN : WriteStatus::CANNOT_CREATE;
}

OutputSink file_target_sink(FileTarget* t)
{
    OutputSink sink;
    sink.opaque = t;
    sink.start = [](void* opaque, const ArchiveHeader*) {
        auto* t = static_cast<FileTarget*>(opaque);
        try {
            t->status = t->in_dir ? open_output_at(t->dir, t->name, t->rules, &t->file)
                                  : open_output(t->name, t->rules, &t->file);
            if (t->spare != nullptr && !t->spare_lent) {
                t->file.held.swap(*t->spare);
                t->spare_lent = true;
            }
        } catch (...) {
            t->no_memory = true;
        }
    };
    sink.write = [](void* opaque, const uint8_t* data, size_t len) {
        auto* t = static_cast<FileTarget*>(opaque);
        if (t->no_memory || t->refused || t->status != WriteStatus::WRITTEN)
            return;
        if (t->admit != nullptr && !t->admit(t->admit_opaque, len)) {
            t->refused = true;
            discard_output(&t->file);
            return;
        }
        try {
            write_output(&t->file, data, len);
        } catch (...) {
            t->no_memory = true;
        }
    };
    sink.background = true;
    return sink;
}

WriteStatus finish_file_target(FileTarget* t, bool keep)
{
    WriteStatus status;
    if (keep && t->status == WriteStatus::WRITTEN && !t->refused && !t->no_memory) {
        status = t->status = commit_output(&t->file);
    } else {
        discard_output(&t->file);
        status = t->status == WriteStatus::WRITTEN ? WriteStatus::CANNOT_WRITE : t->status;
    }
    if (t->spare_lent) {
        t->file.held.swap(*t->spare);
        t->spare_lent = false;
    }
    return status;
}

WriteStatus write_whole_file(const std::string& path, const uint8_t* data, size_t len,
                             const OutputRules& rules)
{
    OutputFile out;
    WriteStatus status = open_output(path, rules, &out);
    if (status != WriteStatus::WRITTEN)
        return status;
    write_output(&out, data, len);
    return commit_output(&out);
}

}  // namespace qeb
