// Whether two names are one file, and what a product's name holds: the checks that keep
// a product from replacing an input, another product, or a device node.

#include "base/file_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Names relative to a folder holding "a.fits" (a hard link "hard.fits" to it), "b.fits",
// a link "link.fits" to "a.fits", and a folder "sub".
TEST(SameFile, NamesAreComparedAsTheFilesTheyStandFor) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"a.fits", "a.fits", true},
        {"a.fits", "./a.fits", true},
        {"a.fits", "sub/../a.fits", true},
        {"a.fits", "link.fits", true},  // a link is followed
        {"a.fits", "hard.fits", true},  // one inode under two names
        {"a.fits", "b.fits", false},
        {"new.ecsv", "./sub/../new.ecsv", true},  // neither exists: the names resolve alike
        {"new.ecsv", "other.ecsv", false},
        {"new.ecsv", "a.fits", false},  // one exists, the other not
        {"", "", false},
    };
    TempDir dir;
    testing::write_text(dir.file("a.fits"), "a");
    testing::write_text(dir.file("b.fits"), "b");
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink("a.fits", dir.path() / "link.fits");
    fs::create_hard_link(dir.path() / "a.fits", dir.path() / "hard.fits");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    for (const Case& c : cases)
        EXPECT_EQ(same_file(c.a, c.b), c.same) << "'" << c.a << "' and '" << c.b << "'";
    // Absolute and relative names of one file.
    EXPECT_TRUE(same_file(dir.file("a.fits"), "a.fits"));
    EXPECT_TRUE(same_file(dir.file("new.ecsv"), "new.ecsv"));
    fs::current_path(before);
}

TEST(NonRegularKind, NamesWhatARenameMustNeverReplace) {
    TempDir dir;
    testing::write_text(dir.file("plain"), "x");
    fs::create_directory(dir.path() / "folder");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", dir.path() / "link-to-null");
    struct Case {
        std::string path;
        std::string kind;
    };
    const Case cases[] = {
        {dir.file("plain"), ""},
        {dir.file("absent"), ""},
        {dir.file("link-to-null"), ""},  // the rename replaces the link, not the device
        {dir.file("folder"), "a directory"},
        {dir.file("fifo"), "a FIFO"},
        {"/dev/null", "a character device"},
    };
    for (const Case& c : cases) EXPECT_EQ(non_regular_kind(c.path), c.kind) << c.path;
}

TEST(ProductPathsProblem, RefusesAProductOnAnInputOnAnotherProductOrOnADevice) {
    TempDir dir;
    testing::write_text(dir.file("r_bcd.fits"), "image");
    testing::write_text(dir.file("r_bcd.modpix.tbl"), "earlier");
    ASSERT_EQ(::mkfifo(dir.file("pipe.ecsv").c_str(), 0644), 0);
    const std::vector<NamedFile> inputs = {{dir.file("r_bcd.fits"), "the BCD image of line 1"}};
    const NamedFile modpix = {dir.file("r_bcd.modpix.tbl"), "the modified-pixel table"};
    struct Case {
        const char* name;
        std::vector<NamedFile> products;
        std::string expected;  ///< the whole message, "" for none
    };
    const Case cases[] = {
        {"distinct products", {modpix, {dir.file("rec.ecsv"), "the record"}}, ""},
        {"record on the BCD image",
         {modpix, {dir.path() / "." / "r_bcd.fits", "the record"}},
         (dir.path() / "." / "r_bcd.fits").string() +
             ": the product would replace the BCD image of line 1 (" + dir.file("r_bcd.fits") +
             "); nothing was written"},
        {"record on an existing product",
         {modpix, {dir.file("r_bcd.modpix.tbl"), "the record"}},
         dir.file("r_bcd.modpix.tbl") + ": the record and the modified-pixel table (" +
             dir.file("r_bcd.modpix.tbl") + ") would be one file; nothing was written"},
        {"record and report of one new name",
         {{dir.file("x.html"), "the record"}, {dir.file("sub/../x.html"), "the report"}},
         dir.file("sub/../x.html") + ": the report and the record (" + dir.file("x.html") +
             ") would be one file; nothing was written"},
        {"record on a FIFO",
         {{dir.file("pipe.ecsv"), "the record"}},
         dir.file("pipe.ecsv") +
             ": is a FIFO, not a regular file: the record is written only as a regular file; "
             "nothing was written"},
        {"record on /dev/null",
         {{"/dev/null", "the record"}},
         "/dev/null: is a character device, not a regular file: the record is written only as "
         "a regular file; nothing was written"},
    };
    fs::create_directory(dir.path() / "sub");
    for (const Case& c : cases)
        EXPECT_EQ(product_paths_problem(inputs, c.products), c.expected) << c.name;
}

}  // namespace
}  // namespace pixelsalvager
