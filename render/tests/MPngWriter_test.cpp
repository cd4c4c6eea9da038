// PNG output: pixels survive a write and a read back through libpng, and failures name the
// file and leave nothing behind.

#include "render/MPngWriter.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/IVImage.h"
#include "testsupport/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own empty folder under the build tree, named after the test, and writes its
// PNG there. The tests build an image with Pattern(), write it, read it back with libpng and
// compare pixel by pixel, while Files() shows whether anything else was left in the folder.
class MPngWriterTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::path(TRIVAULT_BINARY_DIR) / "render_png_test" /
                testing::UnitTest::GetInstance()->current_test_info()->name();
        // A run that was killed never reached TearDown(), and its leftovers would upset the
        // listings that Files() returns. Removing a folder that does not exist is not an error.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Directory order is unspecified, so compare the result directly only when at most one entry
    // is expected. Subfolders are listed too, but not their contents.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        return names;
    }

    fs::path m_dir;
};

// Reads back through libpng's simplified API as 8-bit RGB; false when it is not such a PNG.
bool ReadPng(const std::string& path, IVImage* out, png_uint_32* format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    *format = image.format;
    // Set after the stored format has been handed out and before the buffer is sized:
    // PNG_IMAGE_SIZE depends on it, and libpng converts to it. A 67 x 5 image needs 67 * 3 * 5 =
    // 1005 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
    out->width = int32_t(image.width);
    out->height = int32_t(image.height);
    out->pixels.clear();
    // Row stride 0 means tightly packed rows, so the triples run straight on from one row to the
    // next.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out->pixels.push_back(IVImage::Pack(rgb[i], rgb[i + 1], rgb[i + 2]));
    return true;
}

// The casts wrap modulo 256, so x = 7 gives red 259 - 256 = 3. Red follows the column and green
// the row, so swapped axes or channels show up as a mismatch.
IVImage Pattern(int32_t w, int32_t h) {
    IVImage image{w, h, {}};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.pixels.push_back(IVImage::Pack(uint8_t(x * 37), uint8_t(y * 91), uint8_t(x ^ y)));
    return image;
}

}  // namespace

TEST_F(MPngWriterTest, PixelsComeBackExactlyInRowOrder) {
    const IVImage image = Pattern(67, 5);  // odd width: no row padding may leak in
    const std::string path = (m_dir / "part.png").string();
    ASSERT_TRUE(WritePng(image, path).ok());
    IVImage back;
    png_uint_32 format = 0;
    ASSERT_TRUE(ReadPng(path, &back, &format));
    EXPECT_EQ(format, png_uint_32{PNG_FORMAT_RGB});  // no alpha channel stored
    EXPECT_EQ(back.width, 67);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_EQ(Files(), std::vector<std::string>{"part.png"});
}

TEST_F(MPngWriterTest, ReplacesAnExistingFileWhole) {
    const std::string path = (m_dir / "part.png").string();
    { std::ofstream(path) << std::string(100000, 'x'); }
    // The old content is no PNG, so the read below succeeds only if it was replaced.
    ASSERT_TRUE(WritePng(Pattern(2, 2), path).ok());
    IVImage back;
    png_uint_32 format = 0;
    ASSERT_TRUE(ReadPng(path, &back, &format));
    EXPECT_EQ(back.pixels, Pattern(2, 2).pixels);
}

TEST_F(MPngWriterTest, FailureNamesTheFileAndLeavesNothingBehind) {
    const std::string missing = (m_dir / "no-such-folder" / "part.png").string();
    Status s = WritePng(Pattern(2, 2), missing);
    EXPECT_EQ(s.code(), StatusCode::IoError);
    EXPECT_NE(s.message().find(missing), std::string_view::npos) << s.ToString();

    // The target is a folder: the rename fails after a complete write.
    const std::string folder = (m_dir / "taken.png").string();
    fs::create_directory(folder);
    s = WritePng(Pattern(2, 2), folder);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(folder), std::string_view::npos) << s.ToString();
    // The folder itself is the one entry allowed: a temporary file left by the failed rename would
    // be listed here, and so would "no-such-folder" had the first write created it.
    EXPECT_EQ(Files(), std::vector<std::string>{"taken.png"});

    const std::string path = (m_dir / "bad.png").string();
    // The size promises 4 pixels but the vector holds none.
    EXPECT_EQ(WritePng(IVImage{2, 2, {}}, path).code(), StatusCode::InvalidArgument);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(MPngWriterTest, TheAlphaVariantKeepsEachPixelsOpacity) {
    IVImage image = Pattern(5, 3);
    // Pixels 0, 3, 6 and so on become fully transparent and the rest opaque (0xff << 24 =
    // 0xff000000). The colour bits stay, so the checks below also prove that colour survives under
    // zero opacity.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = (image.pixels[i] & 0x00ffffffu) | uint32_t(i % 3 == 0 ? 0 : 0xff) << 24;
    const std::string path = (m_dir / "thumb.png").string();
    ASSERT_TRUE(WritePngWithAlpha(image, path).ok());
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str()));
    EXPECT_EQ(read.format, png_uint_32{PNG_FORMAT_RGBA});
    // The format stays as the file has it, so libpng converts nothing: 5 * 3 * 4 = 60 bytes, with
    // pixel 7 starting at byte 28.
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, rgba.data(), 0, nullptr));
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        SCOPED_TRACE(i);
        const uint32_t p = image.pixels[i];
        EXPECT_EQ(rgba[i * 4 + 0], IVImage::Red(p));
        EXPECT_EQ(rgba[i * 4 + 1], IVImage::Green(p));
        EXPECT_EQ(rgba[i * 4 + 2], IVImage::Blue(p));
        EXPECT_EQ(rgba[i * 4 + 3], p >> 24);
    }
    std::vector<uint8_t> bytes;
    // Encoding to memory must match the file byte for byte, so the output may not depend on
    // anything but the image, such as the time of writing.
    ASSERT_TRUE(EncodePngWithAlpha(image, &bytes).ok());
    EXPECT_EQ(bytes, testsupport::ReadFile(path));
}
