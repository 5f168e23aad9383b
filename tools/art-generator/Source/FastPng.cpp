/*
 * Re-encodes a PNG held in memory so that it decodes faster, without changing its pixel data. The
 * rows are decoded by libpng into a StoredRows, then written out again with other filter and
 * compression settings. Both passes use memory callbacks in place of files. libpng reports errors
 * by jumping back to the setjmp in the running pass, which frees its structures and returns false;
 * the caller gets an empty block.
 */
#include "Art.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace VLM::Art
{

namespace
{
    // A read cursor over memory it does not own. The position never exceeds the size, which the
    // bounds check in readFromMemory relies on.
    struct Reader
    {
        const juce::uint8* data;
        size_t size;
        size_t position = 0;
    };

    void readFromMemory (png_structp png, png_bytep out, png_size_t count)
    {
        auto* reader = static_cast<Reader*> (png_get_io_ptr (png));
        // Comparing with what is left avoids the overflow that position + count could cause.
        // png_error does not return, so the copy below is not reached on short input.
        if (count > reader->size - reader->position)
            png_error (png, "truncated");
        std::memcpy (out, reader->data + reader->position, count);
        reader->position += count;
    }

    void writeToMemory (png_structp png, png_bytep in, png_size_t count)
    {
        static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (png))->write (in, count);
    }

    // A memory stream has nothing to flush, but the callback is still needed: given a null one,
    // libpng may install its default, which treats the io pointer as a FILE.
    void flushNothing (png_structp) {}

    /** A PNG's rows as stored (before any conversion), with its header and significant bits. */
    struct StoredRows
    {
        png_uint_32 width = 0, height = 0;
        int bitDepth = 0, colourType = 0;
        bool hasSignificantBits = false;
        png_color_8 significantBits {};
        // Rows are packed without padding, so row y starts at y * rowBytes; 8-bit RGBA at 100
        // pixels wide gives 400 bytes per row.
        size_t rowBytes = 0;
        std::vector<png_byte> pixels;
    };

    // Returns false if libpng fails or the format is not accepted, in which case rows may be
    // partly filled and must not be used.
    bool readStoredRows (const void* data, size_t size, StoredRows& rows)
    {
        png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;
        if (info == nullptr)
        {
            png_destroy_read_struct (&png, nullptr, nullptr);
            return false;
        }

        // Declared ahead of setjmp because a jump that skips a C++ destructor is undefined
        // behaviour. Keep objects with destructors out of the code below it.
        std::vector<png_bytep> rowPointers;
        if (setjmp (png_jmpbuf (png)))
        {
            png_destroy_read_struct (&png, &info, nullptr);
            return false;
        }

        Reader reader { static_cast<const juce::uint8*> (data), size };
        png_set_read_fn (png, &reader, readFromMemory);
        png_read_info (png, info);

        int interlace = 0, compression = 0, filter = 0;
        png_get_IHDR (png, info, &rows.width, &rows.height, &rows.bitDepth, &rows.colourType, &interlace, &compression, &filter);
        // StoredRows carries no palette, and writeFast writes non-interlaced files, so such input
        // is refused here. The error lands in the setjmp branch above and becomes a false return.
        if (interlace != PNG_INTERLACE_NONE || (rows.colourType & PNG_COLOR_MASK_PALETTE) != 0)
            png_error (png, "only plain true-colour pictures are re-encoded");

        png_color_8p bits = nullptr;
        rows.hasSignificantBits = png_get_sBIT (png, info, &bits) != 0 && bits != nullptr;
        // The pointer leads into memory owned by info, so the value is copied before info is
        // destroyed.
        if (rows.hasSignificantBits)
            rows.significantBits = *bits;

        rows.rowBytes = png_get_rowbytes (png, info);
        // Sized in full before the row pointers are taken, since a later resize could move the
        // buffer and leave them dangling.
        rows.pixels.resize (rows.rowBytes * rows.height);
        for (png_uint_32 y = 0; y < rows.height; ++y)
            rowPointers.push_back (rows.pixels.data() + y * rows.rowBytes);

        png_read_image (png, rowPointers.data());
        // Reads on to the end of the file, so a picture cut off after its pixel data is also
        // rejected.
        png_read_end (png, nullptr);
        png_destroy_read_struct (&png, &info, nullptr);
        return true;
    }

    bool writeFast (const StoredRows& rows, juce::MemoryOutputStream& out)
    {
        png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;
        if (info == nullptr)
        {
            png_destroy_write_struct (&png, nullptr);
            return false;
        }

        // Errors during writing arrive here. The stream may already hold part of a file, which the
        // caller discards.
        if (setjmp (png_jmpbuf (png)))
        {
            png_destroy_write_struct (&png, &info);
            return false;
        }

        png_set_write_fn (png, &out, writeToMemory, flushNothing);
        png_set_IHDR (png, info, rows.width, rows.height, rows.bitDepth, rows.colourType, PNG_INTERLACE_NONE,
                      PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (rows.hasSignificantBits)
            png_set_sBIT (png, info, &rows.significantBits);

        // No row filter and deflate's fast matcher: the editor decodes these pictures each time it
        // opens, and rows without filters inflated from short-distance matches decode in about
        // half the time of the smallest encoding, for files of much the same size.
        png_set_filter (png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level (png, fastPngCompressionLevel);

        png_write_info (png, info);
        for (png_uint_32 y = 0; y < rows.height; ++y)
            png_write_row (png, rows.pixels.data() + y * rows.rowBytes);
        png_write_end (png, info);
        png_destroy_write_struct (&png, &info);
        return true;
    }
} // namespace

// Writing starts only if reading succeeded. An empty block means failure, so callers need to check
// for it before using the result.
juce::MemoryBlock reencodeForFastDecoding (const void* pngData, size_t size)
{
    StoredRows rows;
    juce::MemoryOutputStream out;
    if (! readStoredRows (pngData, size, rows) || ! writeFast (rows, out))
        return {};
    return out.getMemoryBlock();
}

} // namespace VLM::Art
