#include "host/PngFile.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>

#include "host/ScenePaths.h"
#include "solver/DurableFile.h"
#include "solver/FileKind.h"
#include "solver/InputFile.h"
#include "solver/ShortText.h"

namespace host {

namespace {

// libpng hands the encoded bytes here instead of to a FILE, so the image can
// go to disk in one durable write.
extern "C" void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::string*>(png_get_io_ptr(png));
    bytes->append(reinterpret_cast<const char*>(data), length);
}

extern "C" void FlushNothing(png_structp) {}

}  // namespace

bool WritePng(const df::FilePath& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::string& error) {
    const std::string name = df::ShortText(path.Native().string());
    if (width < 1 || height < 1 || rgb.size() != static_cast<size_t>(width) * height * 3) {
        error = "the image has no pixels";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot start the PNG encoder";
        return false;
    }
    std::string bytes;
    // libpng reports its errors by jumping back here; nothing with a
    // destructor is created between here and the end of the encoding.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "PNG encoding failed for " + name;
        return false;
    }
    png_set_write_fn(png, &bytes, &AppendPngBytes, &FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, &rgb[static_cast<size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::string why;
    if (!df::WriteFileDurably(path, bytes, &why)) {
        error = "cannot write " + name + (why.empty() ? "" : ": " + why);
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb,
             std::string& error) {
    // Read through the engine's reader, which opens nothing but a regular
    // file; the previews this host writes are far smaller than the bound.
    constexpr uint64_t kLargestPng = uint64_t(1) << 28;
    df::InputFile in(HostFilePath(path));
    if (!in.IsOpen() || in.Length() > kLargestPng) {
        const std::string notAFile = df::WhyNotAFile(in.Kind());
        const std::string shown = df::ShortText(path);
        error = notAFile.empty() ? "cannot read " + shown : shown + " " + notAFile;
        return false;
    }
    std::string bytes(size_t(in.Length()), '\0');
    if (!in.Read(bytes.data(), in.Length())) {
        error = "cannot read " + df::ShortText(path);
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = "cannot read " + df::ShortText(path) + ": " + image.message;
        return false;
    }
    // The previews this host writes are far smaller; a larger file is not one.
    constexpr png_uint_32 kLargestSide = 8192;
    if (image.width > kLargestSide || image.height > kLargestSide) {
        png_image_free(&image);
        error = df::ShortText(path) + " is larger than a preview";
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = "cannot read " + df::ShortText(path) + ": " + image.message;
        rgb.clear();
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

}  // namespace host
