#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zel {

// The one way files are replaced: what a path names is looked at first, and only a regular file,
// or nothing, is ever replaced by the rename of a complete temporary file written beside it.
// A symbolic link is followed (the file it leads to is written, the link stays); a folder is
// refused; a device, a named pipe or a socket is refused, or, where the caller allows it, written
// to in place as a stream (so that "/dev/null" takes output as with any tool). Paths are native.
//
// From the temporary's making on, the target's folder is held open and every step works relative
// to it, and the temporary is reached through a descriptor of its own wherever no name is needed
// (its mode is set so), so that another program that can write the folder and swaps names in it
// between two steps never has a file written or its mode changed through a link. Nothing is
// renamed over: the temporary is exchanged atomically with a regular file at the target, or renamed
// where nothing stands with the rename refused should something stand there by then; what the
// rename moved is then looked at: the target holds a regular file or nothing, never a node another
// program put at the temporary's name, and a pipe, device or folder put at the target between the
// look and the exchange goes back to it (a link does not: a later write would follow it; it stays
// at the temporary's name, as every node the write moves stays whole). Two steps stay by name: the
// removal of the replaced file from the temporary's name (a name can be looked at and removed, not
// removed only if it still is what was looked at), and, on a file system that can neither exchange
// nor refuse (some network and user-space ones), a plain rename after the look.
class CSafeWrite {
public:
    enum class Kind {
        replace, // a regular file or nothing: write temporary, then replace()
        stream,  // a device or a pipe, to be opened and written in place
        refused, // error says why
    };

    // The refusal of a node that is no regular file, where no stream is allowed.
    static constexpr int kNotRegular = -1;

    // What a write holds while it runs: a plan owns its folder and temporary, and one that goes
    // without having put its temporary in place removes it (discard), so that a refused or
    // abandoned write leaves nothing behind.
    struct Plan {
        Kind kind = Kind::refused;
        // The path as given (a stream is opened through it, as the system follows it).
        std::string given;
        // What the path leads to after its symbolic links.
        std::string target;
        // For replace, once createTemporary() made it: the hidden temporary beside target.
        std::string temporary;
        // For replace: the permission bits the new file takes (the replaced file's, or those a
        // new file of this process gets).
        mode_t mode = 0644;
        // The temporary this plan made, so that only that very file is ever put in place.
        dev_t temporaryDevice = 0;
        ino_t temporaryInode = 0;
        bool existed = false;
        // An errno value or kNotRegular; 0 unless refused.
        int error = 0;
        // From createTemporary() until the temporary is put in place or removed: the target's
        // folder and a descriptor of the temporary of the plan's own.
        int folder = -1;
        int temporaryFile = -1;

        Plan() = default;
        Plan(Plan&& other) noexcept;
        Plan& operator=(Plan&& other) noexcept;
        Plan(const Plan&) = delete;
        Plan& operator=(const Plan&) = delete;
        ~Plan();
    };

    static Plan plan(const std::string& path, bool allowStream);

    // Makes the plan's temporary beside its target: a new file that this call alone created
    // (O_CREAT|O_EXCL|O_NOFOLLOW), never a link, pipe or file someone put at that name before,
    // private (0600) until replace() gives it its mode. A name that is taken, by anything, is
    // passed over for the next. The descriptor, open for writing, or -1 with errno set; the
    // caller writes, syncs and closes it, then calls replace(), or discard().
    static int createTemporary(Plan& plan);
    // The same with the numbers that make the names given (0 to 10^18 - 1 each), for tests.
    static int createTemporary(Plan& plan, const std::function<uint64_t()>& nextNumber);

    // Removes the plan's temporary, if what stands at its name is still the file it made. Where
    // another program moved it away meanwhile, it is removed by a later write of this process once
    // it is back at its name.
    static void discard(Plan& plan);

    // Puts the written, flushed and closed temporary in place of the target: gives it the plan's
    // mode through its descriptor, makes sure that its name still holds it and that what stands at
    // the target is a regular file or nothing, renames it there without ever replacing what was
    // put in the target's place meanwhile, and syncs the folder. 0 or the error (errno,
    // kNotRegular); on an error the temporary is removed and the target as it was. With
    // folderSyncRequired a folder that could not be synced gives its error as well, the new file
    // then in place.
    static int replace(Plan& plan, bool folderSyncRequired = false);

    // Opens a stream target for writing without creating or truncating anything; a descriptor,
    // or -1 with errno set (kNotRegular does not apply: a node that turned into a regular file or
    // folder meanwhile gives EEXIST or EISDIR).
    static int openStream(const Plan& plan);

    // All of size bytes to the descriptor; 0 or the errno of the write that failed.
    static int writeAll(int fd, const void* data, size_t size);

    // The words a user reads for an error of this class: "it is a folder", "it is not a regular
    // file", else the system's text.
    static std::string reasonOf(int error);

    // A temporary name for a write of the file at path: ".<name>.<pid>-<number>.tmp" beside it
    // (the name shortened where the whole would be longer than a file name may be).
    static std::string temporaryBeside(const std::string& path, uint64_t number);

    // Whether name is one of these temporary names; pid receives the writer's process id.
    static bool isTemporaryName(const std::string& name, pid_t& pid);

    // Removes from folder the temporaries of writers that are gone: names of the temporary
    // pattern only, regular files only (never through a link), whose process no longer runs and
    // that were last changed at least minimumAgeSeconds before nowSeconds (wall-clock seconds, as
    // file times are), so that a process of a reused number or of another pid namespace is not
    // taken for the writer while it still writes. A file of this user goes after half a minute
    // already when no writer holds its lock (createTemporary takes it; a live write, or a
    // temporary its process keeps to remove later, holds it): what a refused save left does not
    // wait for the long age. Returns how many were removed.
    static int removeStaleTemporaries(const std::string& folder, int64_t nowSeconds, int64_t minimumAgeSeconds);
};

} // namespace zel
