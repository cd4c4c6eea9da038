/*
 * Turns an image's packed 32-bit pixels into an 8-bit RGB or RGBA PNG, either in memory or on
 * disk. Both routes check the size, allocate one row buffer and pass it with a stdio stream to the
 * same libpng row loop, so they differ only in where the bytes go. The disk route fills a
 * temporary file beside the target and renames it over the target once the data is flushed and
 * closed, so a failed encode leaves an existing picture untouched. An encoder error travels back
 * as text in a struct that the caller owns.
 */
#include "render/MPngWriter.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Closes and removes the temporary file unless the write went through.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (m_file) std::fclose(m_file);
        if (!m_name.empty()) ::unlink(m_name.c_str());
    }

    // Created exclusively beside `target`, so the rename stays within one file system.
    bool Open(const std::string& target) {
        // A name that is already taken moves on to the next number, while another error ends the
        // search at once. The caller builds its message from errno, hence the explicit value after
        // the loop.
        for (unsigned n = 0; n < 100; ++n) {
            std::string name =
                target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(n);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return false;
            }
            m_file = ::fdopen(fd, "wb");
            if (!m_file) {
                ::close(fd);
                ::unlink(name.c_str());
                return false;
            }
            // Stored only once the stream exists, so the destructor never unlinks a file this
            // object did not create.
            m_name = std::move(name);
            return true;
        }
        errno = EEXIST;
        return false;
    }

    // Flushes to disk and closes; true when every byte arrived.
    bool Finish() {
        // fflush must come first: fsync sees only what has left stdio's buffer.
        bool ok = std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0;
        // fclose stands on the left of && so that the stream is closed even when flushing failed.
        ok = std::fclose(m_file) == 0 && ok;
        m_file = nullptr;
        return ok;
    }

    bool RenameTo(const std::string& target) {
        // After a failed rename the name is kept, and the destructor removes the temporary file.
        if (std::rename(m_name.c_str(), target.c_str()) != 0) return false;
        m_name.clear();
        return true;
    }

    std::FILE* File() const { return m_file; }

private:
    std::FILE* m_file = nullptr;
    std::string m_name;
};

Status Fail(const std::string& path, const char* what) {
    return Status::IoError(std::string("cannot write ") + path + ": " + what);
}

// The preset text serves failures that never reach the error callback, such as a null info struct.
struct PngError {
    char message[160] = "png encoder failed";
};

// libpng forbids this handler to return, so the message is copied, cut to 159 characters, before
// the jump.
void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Kept free of C++ objects with destructors: libpng leaves it by longjmp.
// `row` holds one row of RGB bytes, or RGBA bytes with `alpha`.
bool EncodeRows(std::FILE* file, const IVImage& image, bool alpha, png_bytep row, PngError* error) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Later libpng errors resume here. Both pointers are set before setjmp and not changed until
    // cleanup, so they are still valid after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = alpha ? 4 : 3;
    // Advances across rows without a stride, which relies on exactly width * height pixels, top
    // row first.
    const uint32_t* pixel = image.pixels.data();
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x, ++pixel) {
            png_bytep out = row + x * channels;
            out[0] = IVImage::Red(*pixel);
            out[1] = IVImage::Green(*pixel);
            out[2] = IVImage::Blue(*pixel);
            if (alpha) out[3] = png_byte(*pixel >> 24);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

namespace {

bool ValidSize(const IVImage& image) {
    // The signs are tested before the casts, and the product is taken in size_t because 70000 x
    // 70000 exceeds 32 bits.
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == size_t(image.width) * size_t(image.height);
}

Status Encode(const IVImage& image, bool alpha, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (!ValidSize(image)) return Status::InvalidArgument("image has no valid size");
    std::vector<png_byte> row(size_t(image.width) * (alpha ? 4 : 3));
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* memory = ::open_memstream(&buffer, &size);
    if (!memory) return Status::IoError(std::strerror(errno));
    PngError error;
    const bool encoded = EncodeRows(memory, image, alpha, row.data(), &error);
    // The stream must be closed before buffer and size are read; open_memstream updates them only
    // on flush or close. The buffer is then ours to free, even after a failed encode.
    const bool closed = std::fclose(memory) == 0;
    if (encoded && closed) bytes->assign(buffer, buffer + size);
    std::free(buffer);
    if (!encoded) return Status::IoError(error.message);
    if (!closed) return Status::IoError("out of memory for the picture");
    return Status::Ok();
}

Status Write(const IVImage& image, bool alpha, const std::string& path) {
    if (!ValidSize(image))
        return Status::InvalidArgument("cannot write " + path + ": image has no valid size");
    std::vector<png_byte> row(size_t(image.width) * (alpha ? 4 : 3));
    TempFile temp;
    if (!temp.Open(path)) return Fail(path, std::strerror(errno));
    PngError error;
    if (!EncodeRows(temp.File(), image, alpha, row.data(), &error))
        return Fail(path, error.message);
    if (!temp.Finish()) return Fail(path, std::strerror(errno));
    if (!temp.RenameTo(path)) return Fail(path, std::strerror(errno));
    return Status::Ok();
}

}  // namespace

Status EncodePng(const IVImage& image, std::vector<uint8_t>* bytes) {
    return Encode(image, false, bytes);
}

Status WritePng(const IVImage& image, const std::string& path) { return Write(image, false, path); }

Status EncodePngWithAlpha(const IVImage& image, std::vector<uint8_t>* bytes) {
    return Encode(image, true, bytes);
}

Status WritePngWithAlpha(const IVImage& image, const std::string& path) {
    return Write(image, true, path);
}
