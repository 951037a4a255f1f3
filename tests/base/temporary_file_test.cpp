// The temporary names products are written under before they are renamed into place.

#include "base/temporary_file.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace pixelsalvager
