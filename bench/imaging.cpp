// The imaging viewers' work on a CT series: parsing the series folder, stepping through slices
// (decode and window each one, as a step does), and windowing one image at 512 x 512 and at
// 2048 x 2048 16-bit.
//   bench_imaging generate DIR COUNT SIZE   writes a series of COUNT SIZE x SIZE 16-bit slices
//   bench_imaging run DIR                   measures and prints the figures

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/dicom/dicom_file.h"
#include "core/dicom/dicom_pixels.h"
#include "model/imaging_series.h"
#include "tests/support/dicom_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

int generate(const fs::path& dir, int count, int size) {
  orvane::fixtures::DicomImage image;
  image.rows = size;
  image.columns = size;
  image.intercept = "-1024";
  image.slope = "1";
  image.windowCenter = "40";
  image.windowWidth = "400";
  image.seriesUID = "2.25.1";
  image.seriesNumber = "1";
  image.samples.resize(static_cast<std::size_t>(size) * size);
  fs::create_directories(dir);
  for (int s = 0; s < count; ++s) {
    image.instanceNumber = std::to_string(s + 1);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const int dx = x - size / 2, dy = y - size / 2;
        const bool body = dx * dx + dy * dy < size * size / 6;
        image.samples[static_cast<std::size_t>(y * size + x)] =
            static_cast<std::uint16_t>(body ? 1000 + (x * 7 + y * 13 + s) % 200 : 24);
      }
    }
    orvane::fixtures::writeBytes(dir / ("IM" + std::to_string(100000 + s)),
                                 orvane::fixtures::imageFile(image));
  }
  return 0;
}

// The median of `runs` timings of one windowing of the pixels, in milliseconds.
double windowMs(const orvane::DICOMPixels& pixels, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const QImage image = orvane::app::ImagingSeries::image(pixels, 40 + i, 400, i % 2 == 1);
    if (image.isNull()) return -1;
    ms.push_back(seconds(start) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

int run(const fs::path& dir) {
  auto start = Clock::now();
  const auto series = orvane::DICOMFile::series(dir);
  const double parse = seconds(start);
  if (series.size() != 1) {
    std::cerr << "expected one series, found " << series.size() << "\n";
    return 1;
  }
  const auto& files = series.front().files;
  std::printf("series parse: %zu files in %.3f s\n", files.size(), parse);

  // Every step decodes the slice and windows it; this is what one step costs before painting.
  start = Clock::now();
  std::size_t bytes = 0;
  for (const auto& file : files) {
    const orvane::DICOMPixels pixels = file.pixels(0);
    bytes +=
        static_cast<std::size_t>(orvane::app::ImagingSeries::image(pixels, 40, 400, false).sizeInBytes());
  }
  const double stepping = seconds(start);
  const double fps = static_cast<double>(files.size()) / stepping;
  std::printf("slice stepping: %zu slices in %.3f s (%.1f frames/s, %zu bytes shown)\n", files.size(),
              stepping, fps, bytes);

  const orvane::DICOMPixels small = files.front().pixels(0);
  std::printf("window/level render %dx%d: %.3f ms (median of 200)\n", small.width, small.height,
              windowMs(small, 200));
  orvane::DICOMPixels large;
  large.width = large.height = 2048;
  large.values.resize(2048u * 2048u);
  for (std::size_t i = 0; i < large.values.size(); ++i) large.values[i] = static_cast<float>(i % 4096) - 1024;
  large.minimum = -1024;
  large.maximum = 3071;
  std::printf("window/level render 2048x2048 16-bit: %.3f ms (median of 30)\n", windowMs(large, 30));
  std::printf("RESULT slice_fps %.1f fps\n", fps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "generate")
    return generate(args[1], std::stoi(args[2]), std::stoi(args[3]));
  if (args.size() == 2 && args[0] == "run") return run(args[1]);
  std::cerr << "usage: bench_imaging generate DIR COUNT SIZE | run DIR\n";
  return 2;
}
