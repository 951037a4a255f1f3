// The temporary names products are written under before they are renamed into place.

#include "base/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(TemporaryFile, NameIsHiddenBesideTheTargetAndUnused) {
    TempDir dir;
    const fs::path target = dir.path() / "r1_bcd.modpix.tbl";
    const fs::path first = unused_temporary_path(target);
    EXPECT_EQ(first.parent_path(), dir.path());
    EXPECT_EQ(first.filename().string().rfind(".r1_bcd.modpix.tbl.tmp-", 0), 0u) << first;
    testing::write_text(first.string(), "taken");
    EXPECT_NE(unused_temporary_path(target), first);
}

TEST(TemporaryFile, TargetWithANulCharacterIsRefused) {
    // The file system reads a name only up to a NUL, so every candidate name would
    // stand for ".r1_bcd.fits": once that exists no unused name could ever be found.
    TempDir dir;
    testing::write_text(dir.file(".r1_bcd.fits"), "taken");
    const fs::path target = dir.path() / std::string("r1_bcd.fits\0x.modpix.tbl", 24);
    EXPECT_THROW(unused_temporary_path(target), OutputError);
}

TEST(TemporaryFile, UncommittedFileIsRemovedAndACommittedOneReplacesTheTarget) {
    TempDir dir;
    const fs::path target = dir.path() / "r1_bcd.modpix.tbl";
    testing::write_text(target.string(), "earlier run");
    fs::path written;
    {
        TemporaryFile temporary(target);
        ::close(temporary.create_exclusive());
        written = temporary.path();
        EXPECT_TRUE(fs::exists(written));
    }
    EXPECT_FALSE(fs::exists(written));
    EXPECT_EQ(testing::read_text(target.string()), "earlier run");

    TemporaryFile temporary(target);
    const int fd = temporary.create_exclusive();
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    temporary.commit();
    EXPECT_EQ(testing::read_text(target.string()), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TemporaryFile, NameTakenMeanwhileIsLeftAloneForAFreshOne) {
    TempDir dir;
    const fs::path target = dir.path() / "r1_bcd.phot.tbl";
    TemporaryFile temporary(target);
    // Another writer takes the reserved name between the reservation and creation.
    const fs::path reserved = temporary.path();
    testing::write_text(reserved.string(), "someone else's");
    ::close(temporary.create_exclusive());
    EXPECT_NE(temporary.path(), reserved);
    temporary.discard();
    EXPECT_EQ(testing::read_text(reserved.string()), "someone else's");
}

TEST(TemporaryFile, CreationInAMissingDirectoryIsAnOutputErrorNamingTheTarget) {
    TempDir dir;
    const fs::path target = dir.path() / "absent" / "r1_bcd.phot.tbl";
    TemporaryFile temporary(target);
    try {
        temporary.create_exclusive();
        ADD_FAILURE() << "no error";
    } catch (const OutputError& error) {
        EXPECT_EQ(std::string(error.what()),
                  target.string() + ": cannot create the file (No such file or directory)");
    }
}

// A rename replaces whatever holds the name: a FIFO (or, for a run as root, a device
// node such as /dev/null) would become a plain file. The commit refuses, names the
// kind, and leaves the node and no temporary file behind.
TEST(TemporaryFile, CommitNeverReplacesAFifoOrADirectory) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("rec.ecsv").c_str(), 0644), 0);
    fs::create_directory(dir.path() / "rep.html");
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {{"rec.ecsv", "a FIFO"}, {"rep.html", "a directory"}};
    for (const auto& c : cases) {
        const fs::path target = dir.path() / c.name;
        TemporaryFile temporary(target);
        ::close(temporary.create_exclusive());
        try {
            temporary.commit();
            ADD_FAILURE() << c.name << ": committed";
        } catch (const OutputError& error) {
            EXPECT_EQ(std::string(error.what()),
                      target.string() + ": is " + c.kind +
                          ", not replaced by the product (products are written only as "
                          "regular files)");
        }
    }
    EXPECT_TRUE(fs::is_fifo(dir.path() / "rec.ecsv"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "rep.html"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// The interrupt handler's clean-up removes every temporary file the process holds,
// however many (a run holds two per repaired star until its products go in place),
// and nothing committed or given up: slots freed and taken again, names longer than
// a slot's first buffer, all included.
TEST(TemporaryFile, InterruptCleanupRemovesThousandsOfHeldFilesAndNothingElse) {
    TempDir dir;
    std::vector<TemporaryFile> held;
    const auto hold = [&](const std::string& name) {
        held.emplace_back(dir.path() / name);
        ::close(held.back().create_exclusive());
    };
    for (int k = 0; k < 1000; ++k) hold("star" + std::to_string(k) + ".tbl");
    std::set<std::string> committed;
    for (int k = 0; k < 1000; k += 10) {
        held[static_cast<std::size_t>(k)].commit();
        committed.insert("star" + std::to_string(k) + ".tbl");
    }
    for (int k = 5; k < 1000; k += 10) held[static_cast<std::size_t>(k)].discard();
    for (int k = 0; k < 300; ++k) hold(std::string(150, 'n') + std::to_string(k));
    testing::write_text(dir.file("user.txt"), "a file of the user's");
    committed.insert("user.txt");

    remove_registered_temporaries();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, committed);
}

}  // namespace
}  // namespace pixelsalvager
