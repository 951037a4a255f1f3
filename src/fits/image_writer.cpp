// Writing images with the BCD image's header, and the file housekeeping around it.
//
// writeimage, in outline:
//   1. open the header template and check that it describes a 2-D image that the
//      pixels fit (image kind 0 may change the size, the others may not);
//   2. create a temporary file beside the target (".<name>.tmp-<pid>-<n>");
//   3. copy the template's header cards in order, card 1 to the last before END;
//   4. for image kind 0 set NAXIS1/NAXIS2 to the new size in place ("array size");
//      a cube template loses its third and later axes (the image written is 2-D);
//      a cut-out (write_cutout_file) also gets its reference pixels moved to its own
//      pixels, LTV1/LTV2 and its BUNIT;
//   5. write the pixels, then the COMMENT card naming the repair (after every copied
//      card) and a cut-out's own COMMENT cards, then fresh checksums when the template carried
//      CHECKSUM/DATASUM;
//   6. close the file and rename it over the target.
// Any failure removes the temporary file and throws, so an existing product is
// either replaced whole or left as it was, and no half-written file ever carries a
// product's name. rename() replaces an existing target, so a file in the way never
// blocks the write.
//
// Data type. BITPIX is copied from the template, so the pixels are stored in the
// template's type: CFITSIO converts the floats, applying the template's BSCALE/BZERO
// and rounding to the nearest integer for integer images. A value that does not fit
// the integer type is an error (CFITSIO's overflow status), never a silently clipped
// pixel. Blank pixels reach the writer as non-finite values (NaN, or -Inf when the
// run is asked for it): a floating-point image stores them as they are; an
// integer image stores them as its BLANK value, and one without a BLANK keyword
// cannot hold them, which is an error as well.

#include "fits/image_writer.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/errors.h"
#include "base/file_names.h"
#include "base/provenance.h"
#include "base/temporary_file.h"
#include "base/text_fields.h"
#include "fits/fits_file.h"

namespace pixelsalvager {

namespace {

namespace fs = std::filesystem;

/// The COMMENT card every written image carries: value and remark.
constexpr const char* kRepairComment = "IRAC saturation-rectified BCD";
constexpr const char* kRepairRemark = "created by Quillomar (Ombrelab)";

/// The comment of NAXIS1/NAXIS2 when a cut-out's size replaces the template's.
constexpr const char* kArraySizeComment = "array size";

std::string size_text(long nx, long ny) { return std::to_string(nx) + " x " + std::to_string(ny); }

/// True when the header holds `keyword`; a missing keyword leaves no status behind.
bool has_keyword(fitsfile* fptr, const char* keyword) {
    int status = 0;
    char card[FLEN_CARD] = {0};
    fits_read_card(fptr, keyword, card, &status);
    if (status != 0) {
        fits_clear_errmsg();
        return false;
    }
    return true;
}

/// True for the COMMENT card this writer adds. A template that is itself one of our
/// products already carries it; it is not copied, so the file keeps exactly one.
bool is_repair_comment(const std::string& card) {
    return card.rfind("COMMENT", 0) == 0 && card.find(kRepairComment) != std::string::npos;
}

/// What the writer must know of the template before copying its header.
struct TemplateLayout {
    int bitpix = 0;
    int naxis = 0;
    long naxis1 = 0;
    long naxis2 = 0;
    bool has_blank = false;      ///< BLANK present: integer images can mark undefined pixels
    bool has_checksums = false;  ///< CHECKSUM or DATASUM present: recomputed for the new data
};

TemplateLayout read_layout(const FitsFile& header_template) {
    fitsfile* fptr = header_template.get();
    TemplateLayout layout;
    int status = 0;
    long naxes[2] = {0, 0};
    fits_get_img_param(fptr, 2, &layout.bitpix, &layout.naxis, naxes, &status);
    header_template.check(status, "cannot read the image size of the header template");
    if (layout.naxis < 2)
        throw InputError(header_template.name() +
                         ": the header template is not a 2-D image (NAXIS = " +
                         std::to_string(layout.naxis) + ")");
    layout.naxis1 = naxes[0];
    layout.naxis2 = naxes[1];
    layout.has_blank = has_keyword(fptr, "BLANK");
    layout.has_checksums = has_keyword(fptr, "CHECKSUM") || has_keyword(fptr, "DATASUM");
    return layout;
}

/// Copies the template's header cards, card 1 to the last before END, in order.
void copy_header(const FitsFile& from, const FitsFile& to) {
    int status = 0;
    int nkeys = 0;
    int morekeys = 0;
    fits_get_hdrspace(from.get(), &nkeys, &morekeys, &status);
    from.check(status, "cannot read the header template");
    char card[FLEN_CARD] = {0};
    for (int k = 1; k <= nkeys; ++k) {
        fits_read_record(from.get(), k, card, &status);
        from.check(status, "cannot read header card " + std::to_string(k) + " of the template");
        if (is_repair_comment(card)) continue;
        fits_write_record(to.get(), card, &status);
        to.check(status, "cannot copy header card " + std::to_string(k));
    }
}

/// Makes the copied header describe the image about to be written: 2 axes, and for a
/// cut-out (image kind 0) its own size. The cards are changed where they stand, so
/// the mandatory keywords keep the order FITS requires.
void set_image_size(const FitsFile& out, const TemplateLayout& layout, int nx, int ny,
                    int image_kind) {
    fitsfile* fptr = out.get();
    int status = 0;
    if (layout.naxis > 2) {
        fits_update_key_lng(fptr, "NAXIS", 2, "&", &status);  // "&": keep the comment
        for (int axis = 3; axis <= layout.naxis; ++axis) {
            const std::string keyword = "NAXIS" + std::to_string(axis);
            fits_delete_key(fptr, keyword.c_str(), &status);
        }
    }
    if (image_kind == 0) {
        fits_update_key_lng(fptr, "NAXIS1", nx, kArraySizeComment, &status);
        fits_update_key_lng(fptr, "NAXIS2", ny, kArraySizeComment, &status);
    }
    // Let CFITSIO take the data layout from the header now complete.
    fits_set_hdustruc(fptr, &status);
    out.check(status, "cannot set the image size to " + size_text(nx, ny));
}

/// Writes the packed pixels as the image data, starting at the first pixel.
void write_pixels(const FitsFile& out, const TemplateLayout& layout,
                  const std::string& template_file, const float* pixels, std::size_t npixels) {
    fitsfile* fptr = out.get();
    int status = 0;
    // CFITSIO's writers take a non-const array but only read it.
    float* data = const_cast<float*>(pixels);
    const bool integer_image = layout.bitpix > 0;
    std::size_t nonfinite = 0;
    if (integer_image) {
        for (std::size_t k = 0; k < npixels; ++k)
            if (!std::isfinite(pixels[k])) ++nonfinite;
    }

    if (nonfinite == 0) {
        fits_write_img_flt(fptr, 1, 1, static_cast<LONGLONG>(npixels), data, &status);
    } else {
        if (!layout.has_blank)
            throw OutputError(out.name() + ": " + std::to_string(nonfinite) +
                              " blank (non-finite) pixel values cannot be stored: the header "
                              "template " +
                              template_file + " is an integer image (BITPIX = " +
                              std::to_string(layout.bitpix) + ") without a BLANK keyword");
        // Every non-finite value becomes -Inf, the null value CFITSIO turns into BLANK.
        const float null_value = -std::numeric_limits<float>::infinity();
        std::vector<float> with_nulls(pixels, pixels + npixels);
        for (float& v : with_nulls)
            if (!std::isfinite(v)) v = null_value;
        fits_write_imgnull_flt(fptr, 1, 1, static_cast<LONGLONG>(npixels), with_nulls.data(),
                               null_value, &status);
    }
    // CFITSIO clips an overflowing value and reports NUM_OVERFLOW at the end of the
    // call; the clipped file is never kept.
    const std::string what =
        status == NUM_OVERFLOW
            ? "pixel values do not fit the integer type of the header template (BITPIX = " +
                  std::to_string(layout.bitpix) + ", after BSCALE/BZERO)"
            : std::string("cannot write the pixels");
    out.check(status, what);
}

/// A cut-out's pixel (i, j) is the frame's pixel (i + dx, j + dy): a reference pixel
/// given in the frame's pixels lies at CRPIX - d in the cut-out's. The SIP polynomials
/// are functions of the offsets from CRPIX, which stay the same.
void place_cutout(const FitsFile& out, const CutoutHeader& header) {
    fitsfile* fptr = out.get();
    const double offset[2] = {static_cast<double>(header.first_col) - 1.0,
                              static_cast<double>(header.first_row) - 1.0};
    // Enough digits for any reference pixel of a 4096-pixel frame to the last bit a
    // header value carries.
    constexpr int kDigits = -17;
    const std::string letters = std::string(" ") + "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int status = 0;
    for (int axis = 1; axis <= 2; ++axis) {
        for (const char letter : letters) {
            std::string keyword = "CRPIX" + std::to_string(axis);
            if (letter != ' ') keyword += letter;
            if (!has_keyword(fptr, keyword.c_str())) continue;
            double crpix = 0;
            fits_read_key_dbl(fptr, keyword.c_str(), &crpix, nullptr, &status);
            fits_update_key_dbl(fptr, keyword.c_str(), crpix - offset[axis - 1], kDigits, "&",
                                &status);
            out.check(status, "cannot move " + keyword + " to the cut-out's pixels");
        }
        // IRAF's logical = LTM physical + LTV: the cut-out's physical pixels stay the
        // frame's, so ds9 shows a pixel's place on the frame.
        const std::string ltv = "LTV" + std::to_string(axis);
        double frame_ltv = 0;
        if (has_keyword(fptr, ltv.c_str()))
            fits_read_key_dbl(fptr, ltv.c_str(), &frame_ltv, nullptr, &status);
        fits_update_key_dbl(fptr, ltv.c_str(), frame_ltv - offset[axis - 1], kDigits,
                            "cut-out pixel = frame pixel + LTV (LTM 1)", &status);
        out.check(status, "cannot write " + ltv);
    }
    fits_update_key_str(fptr, "BUNIT", header.bunit.c_str(), header.bunit_comment.c_str(), &status);
    out.check(status, "cannot write BUNIT");
}

/// The writer behind write_image_file and write_cutout_file.
TemporaryFile write_image(int nx, int ny, const std::vector<float>& pixels,
                          const std::string& template_file, const std::string& file_name,
                          int image_kind, const CutoutHeader* cutout) {
    // Both names may come from blank-padded fields.
    const std::string template_path = trimmed(template_file);
    const std::string target = trimmed(file_name);
    const fs::path target_path(target);
    if (target.empty() || target_path.filename().empty())
        throw OutputError("'" + target + "': no file name to write the image to");
    if (nx < 1 || ny < 1)
        throw OutputError(target + ": cannot write an image of " + size_text(nx, ny) + " pixels");
    const std::size_t npixels = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    if (pixels.size() < npixels)
        throw OutputError(target + ": " + size_text(nx, ny) + " pixels asked for, only " +
                          std::to_string(pixels.size()) + " values given");

    int status = 0;
    const FitsFile header_template = FitsFile::try_open_readonly(template_path, status);
    header_template.check(status, "cannot open the header template");
    const TemplateLayout layout = read_layout(header_template);
    if (image_kind != 0 && (layout.naxis1 != nx || layout.naxis2 != ny))
        throw OutputError(target + ": cannot write " + size_text(nx, ny) +
                          " pixels under the header of " + template_path + ", which describes " +
                          size_text(layout.naxis1, layout.naxis2) +
                          " (only a cut-out image may change the size)");

    // The temporary file is declared before the handle so that it is removed only
    // after the handle has closed it.
    TemporaryFile temporary(target_path);
    FitsFile out = FitsFile::create(temporary.path().string(), target);

    copy_header(header_template, out);
    set_image_size(out, layout, nx, ny, image_kind);
    if (cutout) place_cutout(out, *cutout);
    write_pixels(out, layout, template_path, pixels.data(), npixels);

    fits_write_key_str(out.get(), "COMMENT", kRepairComment, kRepairRemark, &status);
    out.check(status, "cannot write the COMMENT card");
    if (cutout)
        for (const std::string& comment : cutout->comments)
            fits_write_comment(out.get(), comment.c_str(), &status);
    out.check(status, "cannot write the cut-out's COMMENT cards");
    // Checksums copied from the template describe its data, not these: recompute them.
    if (layout.has_checksums) fits_write_chksum(out.get(), &status);
    out.check(status, "cannot write the checksums");

    out.close();
    return temporary;
}

}  // namespace

void writeimage(int nx, int ny, const std::vector<float>& pixels, const std::string& template_file,
                const std::string& file_name, int image_kind) {
    write_image_file(nx, ny, pixels, template_file, file_name, image_kind).commit();
}

TemporaryFile write_image_file(int nx, int ny, const std::vector<float>& pixels,
                               const std::string& template_file, const std::string& file_name,
                               int image_kind) {
    return write_image(nx, ny, pixels, template_file, file_name, image_kind, nullptr);
}

TemporaryFile write_cutout_file(int nx, int ny, const std::vector<float>& pixels,
                                const std::string& template_file, const std::string& file_name,
                                const CutoutHeader& header) {
    return write_image(nx, ny, pixels, template_file, file_name, 0, &header);
}

void add_history_cards(const std::string& path, const std::string& name,
                       const std::vector<std::string>& cards) {
    FitsFile file = FitsFile::open_for_update(path, name);
    int status = 0;
    for (const std::string& card : cards) {
        // fits_write_history would cut a longer text over cards itself, unmarked.
        if (card.size() > kHistoryCardText)
            throw OutputError(name + ": HISTORY text longer than one card: " + card);
        fits_write_history(file.get(), card.c_str(), &status);
    }
    file.check(status, "cannot write the HISTORY cards");
    if (has_keyword(file.get(), "CHECKSUM") || has_keyword(file.get(), "DATASUM"))
        fits_write_chksum(file.get(), &status);
    file.check(status, "cannot write the checksums");
    file.close();
}

void deletefile(const std::string& file_name, int& status) {
    if (status > 0) return;
    // unlink removes a file (or a link) but never a directory; a missing file or a
    // failed removal is not reported. A name holding a NUL names no file: read up to
    // the NUL it would name another one.
    const std::string name = trimmed(file_name);
    if (name.find('\0') == std::string::npos) ::unlink(name.c_str());
    status = 0;
}

bool faccess(const std::string& file_name, bool remove_flag) {
    const std::string name = trimmed(file_name);
    const bool exists = file_exists(name);
    if (exists && remove_flag) {
        int status = 0;
        deletefile(name, status);
    }
    return exists;
}

}  // namespace pixelsalvager
