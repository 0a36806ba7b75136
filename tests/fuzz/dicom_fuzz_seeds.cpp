// Writes generated seed inputs of fuzz_dicom into a folder, from the fixture builders the tests
// use: dicom_fuzz_seeds tests/fuzz/corpus

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/dicom_builder.h"

// Builds one base study and derives the other images by copying it, so a field set on the base
// carries over to each later seed unless it is overwritten there.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: dicom_fuzz_seeds FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // A folder that already exists is accepted, so the seeds can be written again over the old ones.
  std::filesystem::create_directories(folder);
  using namespace orvane::fixtures;

  DicomImage study;
  study.rows = 8;
  study.columns = 8;
  study.slope = "2";
  study.intercept = "-1024";
  study.windowCenter = "40";
  study.windowWidth = "400";
  study.seriesUID = "1.2.3.4";
  study.seriesNumber = "3";
  study.instanceNumber = "7";
  study.sliceLocation = "-12.5";
  study.seriesDescription = "Axial";
  study.studyDate = "20240131";
  study.institutionName = "Nemocnica Test";
  study.bodyPartExamined = "CHEST";
  // One sample for each of the 8 by 8 pixels, from 0 to 4032; with slope 2 and intercept -1024
  // they stand for -1024 to 7040.
  for (int i = 0; i < 64; ++i) study.samples.push_back(static_cast<std::uint16_t>(i * 64));
  writeBytes(folder / "generated_ct_study", imageFile(study));

  DicomImage frames = study;
  frames.frames = 2;
  frames.bitsAllocated = 8;
  frames.bitsStored = 8;
  // Two frames of 64 pixels need 128 bytes, which is 64 words.
  frames.samples.assign(64, 0x8040);  // two 8-bit samples a word
  frames.transferSyntax = std::string(kImplicitLittleUID);
  writeBytes(folder / "generated_8bit_frames_implicit", imageFile(frames));

  DicomImage big = study;
  big.isSigned = true;
  big.transferSyntax = std::string(kExplicitBigUID);
  writeBytes(folder / "generated_signed_big_endian", imageFile(big));

  DicomImage jpeg = study;
  jpeg.bitsAllocated = 8;
  jpeg.bitsStored = 8;
  // The copy brought the raw samples along; the compressed fragment takes their place.
  jpeg.samples.clear();
  jpeg.fragments = {jpegFrame(std::vector<std::uint8_t>(64, 120), 8, 8, 1)};
  jpeg.transferSyntax = std::string(kJpegBaselineUID);
  writeBytes(folder / "generated_jpeg", imageFile(jpeg));

  DicomImage j2k = study;
  j2k.rows = 32;  // the encoder's default resolution levels need this much
  j2k.columns = 32;
  j2k.bitsStored = 12;
  j2k.isSigned = true;
  j2k.samples.clear();
  std::vector<std::int32_t> ramp;
  // The 1024 values run from -2048 to 2044, which stays inside the signed 12-bit range of -2048 to
  // 2047 that the encoder is told to use.
  for (int i = 0; i < 32 * 32; ++i) ramp.push_back(i * 4 - 2048);
  j2k.fragments = {jpeg2000FrameWithPrecision(ramp, 32, 32, 12, true)};
  j2k.transferSyntax = std::string(kJpeg2000UID);
  writeBytes(folder / "generated_jpeg2000_12bit_signed", imageFile(j2k));
  return 0;
}
