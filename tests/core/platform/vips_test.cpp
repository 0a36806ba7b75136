#include "core/platform/vips.h"

#include <stop_token>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/reading/page_renderer.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

// A picture far below the size limit that still takes many strips to decode; one colour, so the
// file stays small.
class StoppableDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::startVips());
    fixtures::ImageSpec spec;
    spec.width = 2000;
    spec.height = 4000;
    fixtures::writeImage(file, spec);
  }
  fixtures::TempFolder temp;
  std::filesystem::path file = temp / "large.png";
};

TEST_F(StoppableDecode, AStopDuringTheDecodeEndsItAtTheNextStrip) {
  const vips::VImage image = vips::VImage::new_from_file(file.c_str());
  std::stop_source stop;
  std::vector<int> heard;
  EXPECT_THROW(platform::computeInStrips(image, stop.get_token(),
                                         [&](int rows) {
                                           heard.push_back(rows);
                                           stop.request_stop();
                                         }),
               Cancelled);
  ASSERT_EQ(heard.size(), 1u) << "the decode went on after the stop";
  EXPECT_LT(heard.front(), image.height());
}

TEST_F(StoppableDecode, WithoutAStopThePictureIsComputedWhole) {
  const vips::VImage image = vips::VImage::new_from_file(file.c_str());
  std::stop_source stop;
  int lastRows = 0;
  const vips::VImage computed =
      platform::computeInStrips(image, stop.get_token(), [&](int rows) { lastRows = rows; });
  EXPECT_EQ(lastRows, image.height());
  EXPECT_EQ(computed.width(), image.width());
  EXPECT_EQ(computed.height(), image.height());
  EXPECT_EQ(computed.bands(), image.bands());
  EXPECT_EQ(computed.interpretation(), image.interpretation());
  EXPECT_EQ(computed.getpoint(1999, 3999), (std::vector<double>{200, 30, 30}));

  // The page of the renderer, prepared with a stop that can fire but does not.
  const PreparedDocument prepared = Renderer::prepare(file, "image", {}, stop.get_token());
  ASSERT_EQ(prepared.pages.size(), 1u);
  const fixtures::DecodedImage page = fixtures::decodeImage(*prepared.pages.front().jpeg);
  EXPECT_EQ(page.height, Renderer::maxPixelSize);
  EXPECT_NEAR(page.centre[0], 200, 4);
}

}  // namespace
}  // namespace orvane
