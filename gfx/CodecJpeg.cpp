// JPEG through libjpeg-turbo: DCT-scaled decoding, warnings about missing data treated as errors.
#include "gfx/CodecInternal.h"
#include "gfx/Parallel.h"
#include "gfx/Pixel.h"
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <vector>
#include <jpeglib.h>
#include <jerror.h>

namespace gfx::detail {
namespace {

// Reads and writes JPEG pictures held in memory with libjpeg-turbo. A fatal library error goes
// through OnError, which jumps back to the setjmp of the function that owns the Decomp or Comp. A
// peek stops after ReadHeader, while a decode goes on to check the size, collect the ICC profile,
// pick a scale, read the rows and hand the raster to Finish. Warnings about lost data are only
// counted on the way and judged once the rows are read. Encoding feeds straight-colour rows to the
// compressor in blocks.
struct Err {
    // Must stay the first member: the callbacks get a pointer to pub and cast it back to Err.
    jpeg_error_mgr pub;
    jmp_buf jump;
    int badWarnings = 0;
    char msg[JMSG_LENGTH_MAX] = {};
};

// Replaces libjpeg's default handler, which would end the process. The text is formatted before
// the jump because the code at the setjmp reads it from msg.
void OnError(j_common_ptr c) {
    Err* e = reinterpret_cast<Err*>(c->err);
    (*c->err->format_message)(c, e->msg);
    longjmp(e->jump, 1);
}

void OnMessage(j_common_ptr c, int level) {
    // Negative levels are warnings; levels from 0 up are trace messages.
    if (level >= 0) return;
    Err* e = reinterpret_cast<Err*>(c->err);
    const int code = c->err->msg_code;
    // Missing or damaged entropy data: the picture would come out partly grey.
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) {
        // Later warnings are counted but keep the first text. libjpeg carries on after a warning,
        // so the decoder has to test the count itself.
        if (e->badWarnings++ == 0) (*c->err->format_message)(c, e->msg);
    }
}

struct Decomp {
    // Zeroed so that the destructor finds no memory manager, and does nothing, if creation never
    // got that far.
    jpeg_decompress_struct cinfo{};
    Err err;
    Decomp() {
        // The error manager has to be in place before jpeg_create_decompress, which can already
        // report errors.
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = OnError;
        err.pub.emit_message = OnMessage;
    }
    ~Decomp() { jpeg_destroy_decompress(&cinfo); }
};

// APP1 segments also carry other data such as XMP, hence the prefix test. The first EXIF segment
// decides, and without one the picture counts as upright (1).
int OrientationOf(jpeg_decompress_struct& c) {
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return ExifOrientation(m->data, m->data_length);
    return 1;
}

// Header reading shared by the peek and the decode; false after a libjpeg error (message in err).
bool ReadHeader(Decomp& d, const QByteArray& data, ImageInfo& info) {
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long)data.size());
    // Markers are kept only when asked for before jpeg_read_header: APP1 for the EXIF orientation,
    // APP2 for the ICC profile.
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    info.format = ImageFormat::Jpeg;
    info.orientation = OrientationOf(d.cinfo);
    const int w = int(d.cinfo.image_width), h = int(d.cinfo.image_height);
    // Orientations 5 to 8 swap the sides: a stored 4000 x 3000 picture with orientation 6 is shown
    // as 3000 x 4000.
    info.size = info.orientation >= 5 ? QSize(h, w) : QSize(w, h);
    // Reached only on success. A libjpeg error leaves by longjmp, so the caller must have run
    // setjmp before calling.
    return true;
}

}  // namespace

ImageInfo PeekJpeg(const QByteArray& data) {
    ImageInfo info;
    Decomp d;
    if (setjmp(d.err.jump)) {
        info.error = QStringLiteral("Cannot read the JPEG header: %1").arg(QString::fromLatin1(d.err.msg));
        return info;
    }
    ReadHeader(d, data, info);
    return info;
}

DecodeResult DecodeJpeg(const QByteArray& data, const DecodeOptions& opt) {
    DecodeResult r;
    Decomp d;
    QImage img;
    QByteArray icc;
    std::vector<uint8_t> cmykRow;
    if (setjmp(d.err.jump)) {
        r.error = QStringLiteral("Cannot decode the JPEG picture: %1").arg(QString::fromLatin1(d.err.msg));
        return r;
    }
    ReadHeader(d, data, r.info);
    auto& c = d.cinfo;
    // Tests the full stored size, even when a reduced scale is chosen below.
    r.error = CheckSize(c.image_width, c.image_height, opt.maxPixels);
    if (!r.error.isEmpty()) return r;
    {
        JOCTET* p = nullptr;
        unsigned int n = 0;
        // Joins the profile's APP2 pieces into one malloc'ed buffer, which the caller has to free
        // after copying it.
        if (jpeg_read_icc_profile(&c, &p, &n) && p) {
            icc = QByteArray(reinterpret_cast<const char*>(p), int(n));
            free(p);
        }
    }
    if (opt.targetSize.isValid() && !opt.targetSize.isEmpty()) {
        // The target is given as displayed but libjpeg scales the stored picture, so the target is
        // turned back first.
        const QSize t = r.info.orientation >= 5 ? opt.targetSize.transposed() : opt.targetSize;
        // Tries scales of 1/8 to 8/8, rounding sides up as libjpeg does. For 4000 x 3000 and a
        // target of 1000 x 700, 1/8 gives 500 x 375, too small, and 2/8 gives 1000 x 750, which is
        // taken. If even 8/8 is too small, the default full scale stays.
        for (unsigned num = 1; num <= 8; ++num) {
            const unsigned long ow = (c.image_width * num + 7) / 8, oh = (c.image_height * num + 7) / 8;
            if (ow >= unsigned(t.width()) && oh >= unsigned(t.height())) {
                c.scale_num = num;
                c.scale_denom = 8;
                break;
            }
        }
    }
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so both take the manual route below.
    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    c.dct_method = JDCT_ISLOW;
    // Fixes output_width and output_height, so scale and colour space must be set before it and
    // the raster made after it.
    jpeg_start_decompress(&c);
    img = NewRaster(int(c.output_width), int(c.output_height));
    img.reinterpretAsFormat(QImage::Format_RGB32);
    if (img.isNull()) {
        r.error = QStringLiteral("Not enough memory to decode the picture.");
        return r;
    }
    if (cmyk) cmykRow.resize(size_t(c.output_width) * 4);
    uint8_t* const base = img.bits();
    const size_t rb = size_t(img.bytesPerLine());
    // The library advances output_scanline by the rows it delivered, so a call that returns fewer
    // than asked is simply continued.
    while (c.output_scanline < c.output_height) {
        const int y = int(c.output_scanline);
        if (!cmyk) {  // whole groups of rows save the library an internal copy
            JSAMPROW rows[16];
            const int n = std::min<int>(16, int(c.output_height) - y);
            for (int i = 0; i < n; ++i) rows[i] = base + size_t(y + i) * rb;
            jpeg_read_scanlines(&c, rows, JDIMENSION(n));
            continue;
        }
        JSAMPROW row = cmykRow.data();
        jpeg_read_scanlines(&c, &row, 1);
        {  // Adobe stores inverted CMYK
            uint8_t* o = base + size_t(y) * rb;
            const bool inverted = c.saw_Adobe_marker;
            for (unsigned x = 0; x < c.output_width; ++x) {
                unsigned C = cmykRow[x * 4], M = cmykRow[x * 4 + 1], Y = cmykRow[x * 4 + 2], K = cmykRow[x * 4 + 3];
                // Brings both kinds to the inverted form, where 255 means no ink.
                if (!inverted) { C = 255 - C; M = 255 - M; Y = 255 - Y; K = 255 - K; }
                // Inverted C = 255 and K = 128 give red 255 * 128 / 255 = 128.
                o[x * 4 + 0] = uint8_t(Y * K / 255);
                o[x * 4 + 1] = uint8_t(M * K / 255);
                o[x * 4 + 2] = uint8_t(C * K / 255);
                o[x * 4 + 3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&c);
    if (d.err.badWarnings > 0) {
        r.error = QStringLiteral("The JPEG file is truncated or damaged: %1").arg(QString::fromLatin1(d.err.msg));
        return r;
    }
    if (cmyk) icc.clear();  // a CMYK profile does not describe the converted colours
    return Finish(std::move(img), r.info, icc, opt, true);
}

namespace {
struct Comp {
    jpeg_compress_struct cinfo{};
    Err err;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    Comp() {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = OnError;
        err.pub.emit_message = OnMessage;
    }
    ~Comp() { jpeg_destroy_compress(&cinfo); free(mem); }
};

// A minimal EXIF block holding only the resolution (XResolution, YResolution, ResolutionUnit inch).
QByteArray ExifResolution(int dpi) {
    QByteArray b("Exif\0\0", 6);
    auto u16 = [&](unsigned v) { b.append(char(v & 255)); b.append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 255)); };
    b.append("II", 2); u16(42); u32(8);
    u16(3);
    // Offsets count from the "II", not from the Exif prefix: header 8, entry count 2, three
    // entries of 12 and the next-directory link 4 make 50. XResolution sits at 50 and YResolution
    // at 58.
    const quint32 valueOff = 8 + 2 + 3 * 12 + 4;
    u16(0x011A); u16(5); u32(1); u32(valueOff);
    u16(0x011B); u16(5); u32(1); u32(valueOff + 8);
    // A 16-bit value fills the low half of the four-byte field, so in little-endian order writing
    // it as 32 bits adds the padding.
    u16(0x0128); u16(3); u32(1); u32(2);
    u32(0);
    u32(quint32(dpi)); u32(1); u32(quint32(dpi)); u32(1);
    return b;
}
}  // namespace

EncodeResult EncodeJpeg(const Image& img, const EncodeOptions& opt) {
    EncodeResult r;
    Comp e;
    std::vector<uint8_t> rows;
    if (setjmp(e.err.jump)) {
        r.error = QStringLiteral("Cannot encode JPEG: %1").arg(QString::fromLatin1(e.err.msg));
        r.data.clear();
        return r;
    }
    auto& c = e.cinfo;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &e.mem, &e.size);
    c.image_width = JDIMENSION(img.width());
    c.image_height = JDIMENSION(img.height());
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    // Needs in_color_space set already, and resets quality, DCT method and density, so those are
    // set after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, std::clamp(opt.quality, 1, 100), TRUE);
    c.dct_method = JDCT_ISLOW;
    if (opt.dpi > 0) {
        c.density_unit = 1;
        // The JFIF density fields have 16 bits; the EXIF block keeps the unclamped value.
        c.X_density = c.Y_density = UINT16(std::min(opt.dpi, 65535));
    }
    jpeg_start_compress(&c, TRUE);
    if (opt.dpi > 0) {
        const QByteArray exif = ExifResolution(opt.dpi);
        // Extra markers must come after jpeg_start_compress and before the first row.
        jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()), unsigned(exif.size()));
    }
    // Opaque rows go to the encoder as they are (premultiplied equals straight at alpha 255 and the
    // fourth byte is skipped); a block holding any other row is un-premultiplied first, in parallel.
    const int w = img.width(), h = img.height();
    constexpr int block = 64;
    JSAMPROW ptrs[block];
    // A picture of 100 rows goes out as blocks of 64 and 36, each judged for opacity on its own.
    for (int y0 = 0; y0 < h; y0 += block) {
        const int n = std::min(block, h - y0);
        bool opaque = true;
        for (int i = 0; i < n && opaque; ++i) opaque = RowOpaque(img.row(y0 + i), w);
        if (opaque) {
            for (int i = 0; i < n; ++i) ptrs[i] = const_cast<uint8_t*>(img.row(y0 + i));
        } else {
            // Sized for a full block even when fewer rows remain, so the buffer is allocated at
            // most once.
            rows.resize(size_t(w) * 4 * block);
            ParallelRows(0, n, w, 8, [&](int lo, int hi) {
                for (int i = lo; i < hi; ++i) {
                    const uint8_t* s = img.row(y0 + i);
                    uint8_t* d = rows.data() + size_t(i) * w * 4;
                    for (int x = 0; x < w; ++x, s += 4, d += 4) {
                        const uint8_t a = s[3];
                        if (a == 255) { std::memcpy(d, s, 4); continue; }
                        d[0] = Unpremul(s[0], a); d[1] = Unpremul(s[1], a); d[2] = Unpremul(s[2], a); d[3] = 255;
                    }
                }
            });
            for (int i = 0; i < n; ++i) ptrs[i] = rows.data() + size_t(i) * w * 4;
        }
        jpeg_write_scanlines(&c, ptrs, JDIMENSION(n));
    }
    jpeg_finish_compress(&c);
    // Pointer and size are final only after jpeg_finish_compress. The bytes are copied because
    // Comp frees the buffer on return.
    r.data = QByteArray(reinterpret_cast<const char*>(e.mem), qsizetype(e.size));
    return r;
}

}  // namespace gfx::detail
