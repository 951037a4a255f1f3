// The temporary names products are written under before they are renamed into place.

#include "base/temporary_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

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

}  // namespace
}  // namespace pixelsalvager
