/*
 * Turns message objects into a stream of text deltas closed by one completed response, and samples
 * into raw bytes that a WAV header can precede. The world sets the server address and key in the
 * environment around the life of its model.
 */
#include "tests/app/support/assistant_replies.h"

#include <vector>

namespace orvane::app::testing {

using nlohmann::json;

json textMessage(const std::string& text) {
  return {{"type", "message"},
          {"role", "assistant"},
          {"content", json::array({{{"type", "output_text"}, {"text", text}}})}};
}

FakeReply streamed(const json& output, std::size_t piece) {
  std::vector<json> events;
  for (const json& object : output) {
    if (object.value("type", "") != "message") continue;
    const std::string text = object["content"][0]["text"];
    // Cuts by bytes, so a multi-byte character may be split; `piece` must be above 0 or the loop
    // never ends. "Hello!" by 4 gives "Hell", "o!".
    for (std::size_t at = 0; at < text.size(); at += piece)
      events.push_back({{"type", "response.output_text.delta"}, {"delta", text.substr(at, piece)}});
  }
  events.push_back(
      {{"type", "response.completed"}, {"response", {{"output", output}, {"status", "completed"}}}});
  return FakeReply::events(events);
}

std::string pcm(std::int16_t value, std::size_t samples) {
  std::string out;
  for (std::size_t i = 0; i < samples; ++i) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
  }
  return out;
}

std::string wavFile(const std::string& audio, std::uint16_t format, std::uint16_t channels,
                    std::uint32_t rate, std::uint16_t bits) {
  std::string out = "RIFF";
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  // The size leaves out the first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for the
  // data header make 36.
  u32(36 + static_cast<std::uint32_t>(audio.size()));
  out += "WAVEfmt ";
  u32(16);
  u16(format);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(bits);
  out += "data";
  u32(static_cast<std::uint32_t>(audio.size()));
  return out + audio;
}

}  // namespace orvane::app::testing

namespace orvane::app::testing {

AssistantWorld::AssistantWorld() {
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  // Set here because the fixture's constructor, already run, unsets the key.
  qputenv("OPENAI_API_KEY", "sk-test");
  model = fixture.model();
  if (AppFixture::settle(*model)) model->setSelection(SidebarItem::ask);
}

AssistantWorld::~AssistantWorld() {
  // The model goes first, while its server, folders and variables still exist.
  model.reset();
  qunsetenv("OPENAI_BASE_URL");
  qunsetenv("OPENAI_API_KEY");
}

}  // namespace orvane::app::testing
