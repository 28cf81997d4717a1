#include "Testing/Image/TestImage.h"

#include <png.h>

#include <filesystem>

namespace Testing {

bool ReadPng(const std::string& path, CTestImage* out, std::string* reason) {
    auto fail = [&](const char* why) {
        if (reason)
            *reason = why;
        return false;
    };
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return fail(image.message);
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    out->width = image.width;
    out->height = image.height;
    out->channels = alpha ? 4 : 3;
    out->pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        if (reason)
            *reason = why;
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const CTestImage& img) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = img.width;
    image.height = img.height;
    image.format = img.channels == 4 ? PNG_FORMAT_RGBA : (img.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY);
    return png_image_write_to_file(&image, path.c_str(), 0, img.pixels.data(), 0, nullptr) != 0;
}

CImageDiff CompareImages(const CTestImage& expected, const CTestImage& actual, u32 tolerance) {
    CImageDiff d;
    d.sameSize = expected.width == actual.width && expected.height == actual.height &&
                 expected.channels == actual.channels && expected.pixels.size() == actual.pixels.size();
    if (!d.sameSize)
        return d;
    for (size_t p = 0; p < size_t(expected.width) * expected.height; ++p) {
        u32 worst = 0;
        for (u32 c = 0; c < expected.channels; ++c) {
            const i32 a = expected.pixels[p * expected.channels + c], b = actual.pixels[p * actual.channels + c];
            const u32 delta = u32(a > b ? a - b : b - a);
            worst = worst > delta ? worst : delta;
        }
        d.maxDelta = d.maxDelta > worst ? d.maxDelta : worst;
        d.differing += worst > tolerance;
    }
    return d;
}

std::string TestOutputFolder() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    std::filesystem::path build;
    for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
        if (std::filesystem::exists(p / "CMakeCache.txt", ec)) {
            build = p;
            break;
        }
        if (p == p.root_path())
            break;
    }
    if (build.empty())
        build = dir;
    const std::filesystem::path out = build / "test-output";
    std::filesystem::create_directories(out, ec);
    return out.string();
}

std::string ImagesMatch(const std::string& name, const CTestImage& expected, const CTestImage& actual,
                        u32 tolerance, u32 allowedPixels) {
    const CImageDiff d = CompareImages(expected, actual, tolerance);
    if (d.sameSize && d.differing <= allowedPixels)
        return {};
    std::string text;
    const std::string folder = TestOutputFolder();
    if (!d.sameSize) {
        text = "sizes differ: expected " + std::to_string(expected.width) + "x" + std::to_string(expected.height) +
               "x" + std::to_string(expected.channels) + ", actual " + std::to_string(actual.width) + "x" +
               std::to_string(actual.height) + "x" + std::to_string(actual.channels);
    } else {
        text = std::to_string(d.differing) + " pixels differ by more than " + std::to_string(tolerance) +
               " (largest difference " + std::to_string(d.maxDelta) + ", " + std::to_string(allowedPixels) +
               " allowed)";
        // The diff: differing pixels red on a dimmed copy of the expected image.
        CTestImage diff{expected.width, expected.height, 3, {}};
        diff.pixels.resize(size_t(diff.width) * diff.height * 3);
        for (size_t p = 0; p < size_t(diff.width) * diff.height; ++p) {
            u32 worst = 0;
            for (u32 c = 0; c < expected.channels; ++c) {
                const i32 a = expected.pixels[p * expected.channels + c], b = actual.pixels[p * actual.channels + c];
                const u32 delta = u32(a > b ? a - b : b - a);
                worst = worst > delta ? worst : delta;
            }
            const u8 grey = u8(expected.pixels[p * expected.channels] / 4);
            diff.pixels[p * 3 + 0] = worst > tolerance ? 255 : grey;
            diff.pixels[p * 3 + 1] = worst > tolerance ? 0 : grey;
            diff.pixels[p * 3 + 2] = worst > tolerance ? 0 : grey;
        }
        WritePng(folder + "/" + name + "-diff.png", diff);
    }
    WritePng(folder + "/" + name + "-expected.png", expected);
    WritePng(folder + "/" + name + "-actual.png", actual);
    return text + "; images in " + folder + "/" + name + "-*.png";
}

}  // namespace Testing
