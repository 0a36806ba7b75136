#pragma once

// Scripted answers of the fake Responses server for the assistant's tests (a text message, a
// streamed reply in small pieces) and the audio of voice tests (16-bit samples, a WAV file).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_openai.h"

namespace orvane::app::testing {

nlohmann::json textMessage(const std::string& text);
// The message texts in pieces of `piece` bytes, then the completed response with the output.
FakeReply streamed(const nlohmann::json& output, std::size_t piece = 4);
// `samples` 16-bit little-endian samples of one value.
std::string pcm(std::int16_t value, std::size_t samples);
// A WAV file of 16-bit PCM audio in the given format.
std::string wavFile(const std::string& audio, std::uint16_t format = 1, std::uint16_t channels = 1,
                    std::uint32_t rate = 24000, std::uint16_t bits = 16);

}  // namespace orvane::app::testing

#include <memory>

#include "model/app_model.h"
#include "tests/app/support/app_fixture.h"

namespace orvane::app::testing {

// A small library open on the Ask screen with the fake Responses server as the assistant's
// address and a key in the environment (both taken back when it goes).
struct AssistantWorld {
  AssistantWorld();
  ~AssistantWorld();
  AppFixture fixture{6};
  FakeOpenAI fake;
  std::unique_ptr<AppModel> model;
};

}  // namespace orvane::app::testing
