// Reading, writing and moving aside the files of the XML stores (see StoreFile.h).
#include "core/store/StoreFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <new>
#include <sstream>

#include "util/fs/AtomicFile.h"
#include "util/fs/UniqueFd.h"
#include "util/fs/WinError.h"
#include "util/log/Logger.h"

namespace TrovCore::StoreFile {

namespace {

// Reads the whole file. 0 on success, else the errno value.
int ReadAll(const std::string& path, std::string& out, bool& notFound) {
    // Cleared first, so a caller never sees a value left from an earlier call.
    notFound = false;
    TrovUtil::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Only ENOENT counts as absent, e.g. a missing file or a missing folder on the way; EACCES
        // and other errors make Load report Unreadable.
        notFound = (errno == ENOENT);
        return errno;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return errno;
    // A folder can be opened for reading, so it is turned away here and Load reports Unreadable.
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    out.clear();
    try {
        // The size is only a hint for the reservation; the loop reads until end of file, so a file
        // that grew, or reports size 0, is still read whole.
        if (st.st_size > 0)
            out.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
            if (n < 0) {
                // A read interrupted by a signal is retried.
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                break;
            out.append(buffer, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        // Allocation failure in reserve or append maps to ENOMEM, which Load reports as
        // OutOfMemory.
        return ENOMEM;
    }
    return 0;
}

// True when the bytes are a well-formed fragment of nothing but a declaration, comments,
// processing instructions and white space: what an empty store looks like.
bool HoldsNoRecords(const std::string& bytes) {
    pugi::xml_document probe;
    // The fragment flag lets input without a root element parse, and the other flags keep
    // declarations, comments and processing instructions as nodes so the loop below can see them.
    const unsigned flags = pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration |
                           pugi::parse_comments | pugi::parse_pi;
    if (!probe.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_auto))
        return false;
    for (pugi::xml_node n = probe.first_child(); n; n = n.next_sibling()) {
        const pugi::xml_node_type t = n.type();
        // Any other node, such as text outside an element, means records or junk: "hello" fails
        // here and Load reports Damaged, while zero bytes or a lone declaration pass.
        if (t != pugi::node_declaration && t != pugi::node_comment && t != pugi::node_pi) {
            return false;
        }
    }
    return true;
}

}  // namespace

LoadResult Load(const std::string& path, pugi::xml_document& doc) {
    doc.reset();
    std::string bytes;
    bool notFound = false;
    const int err = ReadAll(path, bytes, notFound);
    // Absence is checked before the error code, so a missing file is NotFound, never Unreadable.
    if (notFound)
        return LoadResult::NotFound;
    if (err == ENOMEM)
        return LoadResult::OutOfMemory;
    if (err != 0) {
        TROV_LOG_ERROR("store file \"%s\" cannot be read (%s)", path.c_str(),
                       TrovUtil::Fs::ErrnoText(err).c_str());
        return LoadResult::Unreadable;
    }
    // The stores write UTF-8; automatic detection also takes a file another tool saved with
    // a byte-order mark or in UTF-16.
    const pugi::xml_parse_result r =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (r.status == pugi::status_out_of_memory) {
        doc.reset();
        return LoadResult::OutOfMemory;
    }
    // The parser only says no root element was found; the second parse tells a file of only a
    // declaration or comments (Empty) from one with stray text (Damaged).
    if (r.status == pugi::status_no_document_element && HoldsNoRecords(bytes)) {
        doc.reset();
        return LoadResult::Empty;
    }
    if (!r) {
        doc.reset();
        TROV_LOG_ERROR("store file \"%s\" is damaged: %s at offset %lld", path.c_str(),
                       r.description(), static_cast<long long>(r.offset));
        return LoadResult::Damaged;
    }
    return LoadResult::Ok;
}

bool Parse(std::string_view text, pugi::xml_document& doc) {
    doc.reset();
    // Unlike Load, the text is taken as UTF-8 without detecting its encoding.
    const pugi::xml_parse_result r =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r)
        doc.reset();
    return static_cast<bool>(r);
}

std::string Serialize(const pugi::xml_document& doc) {
    std::ostringstream out;
    // Default formatting writes the declaration and puts each element on its own line, indented
    // with the tab given.
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

mode_t ModeOf(const std::string& path, mode_t fallback) {
    struct stat st {};
    // Only a regular file gives its mode; stat follows links, and masking with 07777 keeps the
    // permission and special bits, e.g. 0100600 gives 0600.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return fallback;
}

uint32_t Save(const std::string& path, const pugi::xml_document& doc, mode_t mode) {
    std::string text;
    try {
        text = Serialize(doc);
    } catch (const std::bad_alloc&) {
        TROV_LOG_ERROR("store file \"%s\" not saved: out of memory", path.c_str());
        return 8;  // not enough memory
    }
    if (mode == kKeepMode)
        mode = ModeOf(path, 0644);
    return TrovUtil::Fs::WriteFileAtomic(path, text, mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool MoveAside(const std::string& path, std::string_view suffix, std::string& movedTo) {
    // Tries N = 0, 1, ...: for "a.xml" and suffix "_ReadError" the first name is
    // "a.xml_ReadError_0", then "a.xml_ReadError_1" when that is taken.
    for (unsigned n = 0; n < std::numeric_limits<unsigned>::max(); ++n) {
        std::string candidate = path;
        candidate.append(suffix);
        candidate += "_" + std::to_string(n);
        // The check skips taken names cheaply; the rename below still refuses a name created in
        // between.
        if (Exists(candidate))
            continue;
        // RENAME_NOREPLACE: a name taken in the meantime is never overwritten.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            movedTo = std::move(candidate);
            return true;
        }
        // EEXIST means another entry took the name after the check; the next N is tried.
        if (errno == EEXIST)
            continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // The file system cannot refuse a replacement itself: the check above stands.
            if (rename(path.c_str(), candidate.c_str()) == 0) {
                movedTo = std::move(candidate);
                return true;
            }
        }
        // Any other failure ends the search; the logged errno is that of the last rename tried.
        TROV_LOG_ERROR("\"%s\" cannot be moved aside to \"%s\" (%s)", path.c_str(),
                       candidate.c_str(), TrovUtil::Fs::ErrnoText(errno).c_str());
        return false;
    }
    return false;
}

}  // namespace TrovCore::StoreFile
