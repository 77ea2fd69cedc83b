// TrovUtil::CShmObject: one named POSIX shared-memory object (shm_open) mapped into this
// process, the ground under the named events and the shared-memory block.
//
// Names: a platform-style name ("Global\Name", "Local\Name" or plain "Name") becomes
// <prefix>u<euid>-<Name>, so that the objects of one user never meet another user's (there
// are no objects shared between users); characters a shm name cannot carry ('/',
// control characters) and '%' itself are written as %XX. The prefix is "/quillora-" and may
// be changed (tests give every process its own).
//
// Creation is atomic: a new object is made under a temporary name, given its owner group,
// mode and size and filled, and only then linked under its real name, so no opener ever sees
// a half-made object. Every holder keeps a shared flock on its descriptor; an object that
// nobody holds is unused (what is left over from a process that ended). An existing object
// that fails the caller's check (stale or foreign, owned by another user, root included, or
// world-writable) is refused by an opener and replaced by a creator, but only while nobody
// holds it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace TrovUtil {

// Who may use an object this process creates. Never world-writable.
struct ShmAccess {
    mode_t mode = 0600;               // permission bits set after creation (umask plays no part)
    gid_t group = static_cast<gid_t>(-1);  // owner group; -1 keeps the creator's
};

class CShmObject {
public:
    enum class Result { Opened, Created, Missing, Refused, Failed };

    // Judges an existing object: its mapped bytes (size given to Acquire) are readable.
    using CheckFn = std::function<bool(const void* data)>;
    // Fills a new object's mapped bytes (all zero on entry).
    using FillFn = std::function<void(void* data)>;

    CShmObject() = default;
    ~CShmObject() { Close(); }
    CShmObject(const CShmObject&) = delete;
    CShmObject& operator=(const CShmObject&) = delete;

    // The shm name of a platform-style object name; empty when the result would be too long
    // for the file system or the name is empty.
    static std::string ObjectName(std::string_view name);
    // The prefix of every shm name: starts with '/', has no other '/'. Returns 0 if refused.
    static int SetNamePrefix(const std::string& prefix);
    static std::string NamePrefix();
    // Whether a caller's access setting is acceptable (no o+w, only permission bits).
    static bool AccessAllowed(const ShmAccess& access);

    // Opens shmName and maps its first `size` bytes. An existing object must be at least
    // `size` bytes (exactly, with exactSize), owned by this user, not world-writable
    // and pass `check`; otherwise it is Refused, or with `create` replaced when unused.
    // With `create` a missing object is made (`size` bytes, `access`, `fill`); with
    // `refillUnused` an existing good object that nobody else holds is filled again, as a
    // fresh one would be. Failures are logged, except Missing.
    Result Acquire(const std::string& shmName, size_t size, bool exactSize, bool create,
                   const ShmAccess& access, const CheckFn& check, const FillFn& fill,
                   bool refillUnused);

    void* Data() const { return m_pData; }
    size_t Size() const { return m_uSize; }
    bool IsOpen() const { return m_pData != nullptr; }
    // Unmaps and closes (the object itself stays for its other holders).
    void Close();

private:
    enum class Judgement { Good, Bad, Failed };
    Judgement Judge(int fd, const std::string& shmName, size_t size, bool exactSize,
                    const CheckFn& check, void*& mapped);
    Result Publish(const std::string& shmName, size_t size, const ShmAccess& access,
                   const FillFn& fill, bool replace);

    int m_fd = -1;
    void* m_pData = nullptr;
    size_t m_uSize = 0;
};

}  // namespace TrovUtil
