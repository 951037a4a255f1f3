#include "base/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "base/file_identity.h"

namespace pixelsalvager {
namespace {

/// At most this many characters of the target's name go into the temporary name, so
/// that ".<name>.tmp-<pid>-<n>" stays within the 255-byte limit of a file name.
constexpr std::size_t kTemporaryStemLength = 200;

/// How many reserved names create_exclusive tries before it gives up: another
/// process would have to take each of them between the check and the creation.
constexpr int kCreateAttempts = 100;

// The registry of temporary files the interrupt handler removes. A handler may only
// call async-signal-safe functions: it reads the slots and calls unlink(), nothing
// that allocates. A run may hold thousands of temporary files at once (two per
// repaired star until the products are put in place), so the slots come in blocks
// allocated as they are needed; a block, once published, is never freed or moved, and
// the handler walks the published blocks at any moment. A slot is claimed (state 1)
// while its name is copied in, and only a slot in state 2 holds a complete name the
// handler may use. A slot's name buffer belongs to the slot and is replaced by a
// larger one only while the slot is claimed, when the handler does not read it.
constexpr int kSlotsPerBlock = 256;
constexpr int kRegistryBlocks = 1024;  ///< 262144 slots: far above 2 per star of 9999
constexpr int kRegistrySlots = kSlotsPerBlock * kRegistryBlocks;
/// Name buffers start at this size, enough for most paths, to spare reallocations.
constexpr std::size_t kSlotBufferSize = 128;
struct RegistrySlot {
    std::atomic<int> state{0};  ///< 0 free, 1 being filled, 2 holds a name
    char* path = nullptr;
    std::size_t capacity = 0;
};
struct RegistryBlock {
    RegistrySlot slots[kSlotsPerBlock];
};
std::atomic<RegistryBlock*> g_registry[kRegistryBlocks];
/// Where the search for a free slot starts. Each claim moves it past the slot taken
/// and each release back to the slot freed, so that no slot below it is free and a run
/// holding thousands of files finds each new slot at once; a race between threads can
/// only leave a free slot below it unused, never hand out a slot twice.
std::atomic<int> g_search_from{0};

/// The block `b`, allocated and published when it is not yet; null when no memory is left.
RegistryBlock* registry_block(int b) noexcept {
    RegistryBlock* block = g_registry[b].load(std::memory_order_acquire);
    if (block != nullptr) return block;
    auto* fresh = new (std::nothrow) RegistryBlock;
    if (fresh == nullptr) return nullptr;
    if (g_registry[b].compare_exchange_strong(block, fresh, std::memory_order_acq_rel))
        return fresh;
    delete fresh;  // another thread published the block first
    return block;
}

RegistrySlot& registry_slot(int k) noexcept {
    return g_registry[k / kSlotsPerBlock]
        .load(std::memory_order_acquire)
        ->slots[k % kSlotsPerBlock];
}

extern "C" void interrupt_handler(int signal_number) {
    remove_registered_temporaries();
    ::_exit(128 + signal_number);
}

/// The parts of a temporary name ".<stem>.tmp-<pid>-<n>": `stem` and the process id,
/// or -1 when `name` is not one.
long temporary_pid(const std::string& name, std::string& stem) {
    constexpr std::string_view kMark = ".tmp-";
    if (name.size() < 2 || name[0] != '.') return -1;
    const std::size_t mark = name.rfind(kMark);
    if (mark == std::string::npos || mark < 2) return -1;
    std::size_t k = mark + kMark.size();
    long pid = 0;
    std::size_t digits = 0;
    for (; k < name.size() && name[k] >= '0' && name[k] <= '9' && digits < 10; ++k, ++digits)
        pid = pid * 10 + (name[k] - '0');
    if (digits == 0 || k >= name.size() || name[k] != '-') return -1;
    ++k;
    if (k >= name.size()) return -1;
    for (; k < name.size(); ++k)
        if (name[k] < '0' || name[k] > '9') return -1;
    stem = name.substr(1, mark - 1);
    return pid;
}

}  // namespace

void remove_registered_temporaries() noexcept {
    for (const std::atomic<RegistryBlock*>& published : g_registry) {
        RegistryBlock* block = published.load(std::memory_order_acquire);
        if (block == nullptr) continue;
        for (RegistrySlot& slot : block->slots)
            if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
    }
}

void install_interrupt_cleanup() {
    struct sigaction action {};
    action.sa_handler = interrupt_handler;
    sigemptyset(&action.sa_mask);
    // Both signals are blocked while the handler runs: a second one cannot cut the
    // removal short.
    // SIGHUP (the terminal closed) and SIGPIPE (the console's reader went away) end a
    // run just as surely, and are cleaned up the same way.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    for (const int signal_number : signals) sigaddset(&action.sa_mask, signal_number);
    for (const int signal_number : signals) {
        // A signal the caller chose to ignore (nohup, a batch system) stays ignored.
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

int remove_stale_temporaries(const std::filesystem::path& target) {
    const std::string stem = target.filename().string().substr(0, kTemporaryStemLength);
    if (stem.empty()) return 0;
    const std::filesystem::path dir =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    return remove_stale_temporaries_of(dir, [&](std::string_view name) { return name == stem; });
}

int remove_stale_temporaries_of(const std::filesystem::path& dir,
                                const std::function<bool(std::string_view)>& is_target) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return 0;
    int removed = 0;
    std::string stem;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        const long pid = temporary_pid(name, stem);
        if (pid <= 0 || pid == static_cast<long>(::getpid()) || !is_target(stem)) continue;
        // kill(pid, 0) tests for the process without signalling it; EPERM means it
        // exists under another user.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

void TemporaryFile::register_path() noexcept {
    slot_ = -1;
    const std::string& name = path_.native();
    if (name.empty()) return;
    for (int k = g_search_from.load(std::memory_order_relaxed); k < kRegistrySlots; ++k) {
        RegistryBlock* block = registry_block(k / kSlotsPerBlock);
        if (block == nullptr) return;
        RegistrySlot& slot = block->slots[k % kSlotsPerBlock];
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        if (slot.capacity < name.size() + 1) {
            const std::size_t capacity = std::max(name.size() + 1, kSlotBufferSize);
            char* buffer = new (std::nothrow) char[capacity];
            if (buffer == nullptr) {
                slot.state.store(0, std::memory_order_release);
                return;
            }
            delete[] slot.path;
            slot.path = buffer;
            slot.capacity = capacity;
        }
        std::memcpy(slot.path, name.c_str(), name.size() + 1);
        slot.state.store(2, std::memory_order_release);
        slot_ = k;
        int from = g_search_from.load(std::memory_order_relaxed);
        while (from <= k && !g_search_from.compare_exchange_weak(from, k + 1)) {
        }
        return;
    }
    // No slot left, or no memory for one: the file is still removed by discard(), and
    // a later run removes it as a stale temporary if this one is interrupted.
}

void TemporaryFile::unregister_path() noexcept {
    if (slot_ >= 0) {
        registry_slot(slot_).state.store(0, std::memory_order_release);
        int from = g_search_from.load(std::memory_order_relaxed);
        while (slot_ < from && !g_search_from.compare_exchange_weak(from, slot_)) {
        }
    }
    slot_ = -1;
}

std::filesystem::path unused_temporary_path(const std::filesystem::path& target) {
    // The file system reads a name only up to a NUL: every candidate below would stand
    // for the same truncated name, and once that existed the search would never end.
    if (target.native().find('\0') != std::string::npos)
        throw OutputError(target.native().substr(0, target.native().find('\0')) +
                          "...: a file name cannot hold a NUL character");
    static std::atomic<unsigned> counter{0};
    const std::string stem = target.filename().string().substr(0, kTemporaryStemLength);
    for (;;) {
        const std::filesystem::path candidate =
            target.parent_path() /
            ("." + stem + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::error_code error;
        // symlink_status: a dangling link counts as taken as well.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
            return candidate;
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      slot_(std::exchange(other.slot_, -1)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        path_ = std::exchange(other.path_, {});
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() noexcept {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    unregister_path();
}

int TemporaryFile::create_exclusive() {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        if (attempt > 0) {
            unregister_path();
            path_ = unused_temporary_path(target_);
            register_path();
        }
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            const int error = errno;
            path_.clear();  // nothing was created: nothing to remove
            unregister_path();
            throw OutputError(target_.string() + ": cannot create the file (" +
                              std::strerror(error) + ")");
        }
    }
    path_.clear();
    unregister_path();
    throw OutputError(target_.string() + ": cannot create a temporary file beside it");
}

void TemporaryFile::commit() {
    // A rename replaces whatever holds the name: a device node or a FIFO (a record
    // asked for as /dev/null by a run as root) would become a plain file.
    if (const std::string kind = non_regular_kind(target_.string()); !kind.empty()) {
        discard();
        throw OutputError(target_.string() + ": is " + kind +
                          ", not replaced by the product (products are written only as "
                          "regular files)");
    }
    std::error_code error;
    std::filesystem::rename(path_, target_, error);
    if (error) {
        discard();
        throw OutputError(target_.string() + ": cannot move the written file into place (" +
                          error.message() + ")");
    }
    // Renamed first, then forgotten: an interrupt in between unlinks a name that no
    // longer exists, which is harmless.
    path_.clear();
    unregister_path();
}

}  // namespace pixelsalvager
