// The FITS file handle: a failure is an input error for a file being read and an
// output error for a file being written, and the message names the file.

#include "fits/fits_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace pixelsalvager {
namespace {

using testing::TempDir;

template <typename Error>
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    } catch (const std::exception& other) {
        return std::string("wrong kind of error: ") + other.what();
    }
    return "no error";
}

TEST(FitsFile, FailureOfAFileBeingReadIsAnInputError) {
    TempDir dir;
    const std::string path = dir.file("absent.fits");
    int status = 0;
    const FitsFile file = FitsFile::try_open_readonly(path, status);
    EXPECT_FALSE(file);
    EXPECT_NE(status, 0);
    const std::string message =
        message_of<InputError>([&] { file.check(status, "cannot open the image"); });
    EXPECT_EQ(message.rfind(path + ": cannot open the image (", 0), 0u) << message;
}

TEST(FitsFile, FailureOfAFileBeingWrittenIsAnOutputErrorNamingTheProduct) {
    TempDir dir;
    // Created under a temporary name, reported under the product's name.
    FitsFile file = FitsFile::create(dir.file(".fixed.fits.tmp"), dir.file("fixed.fits"));
    ASSERT_TRUE(file);
    const std::string message =
        message_of<OutputError>([&] { file.check(KEY_NO_EXIST, "cannot write the card"); });
    EXPECT_EQ(message.rfind(dir.file("fixed.fits") + ": cannot write the card (", 0), 0u)
        << message;
}

TEST(FitsFile, CreatingInAMissingDirectoryIsAnOutputErrorSayingSo) {
    TempDir dir;
    const std::string path = dir.file("no-such-dir/fixed.fits");
    const std::string message = message_of<OutputError>([&] { FitsFile::create(path, path); });
    EXPECT_EQ(message, path + ": cannot create the file (the directory " + dir.file("no-such-dir") +
                           " does not exist)");
}

}  // namespace
}  // namespace pixelsalvager
