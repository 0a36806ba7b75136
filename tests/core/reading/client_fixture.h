#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/reading/openai_client.h"
#include "tests/support/fake_openai.h"

namespace orvane {

// A fake API and a client pointed at it whose waits are recorded instead of slept.
class ClientTest : public ::testing::Test {
 protected:
  OpenAIClient client(OpenAIClient::Settings settings = {}) {
    if (settings.baseURL.empty()) settings.baseURL = fake.baseURL();
    if (!settings.sleeper) {
      settings.sleeper = [this](std::chrono::duration<double> wait, std::stop_token) {
        std::lock_guard lock(mutex);
        waits.push_back(wait.count());
      };
    }
    settings.random = [this] { return randomValue; };
    return OpenAIClient("sk-test-key", std::move(settings));
  }

  std::vector<double> recordedWaits() {
    std::lock_guard lock(mutex);
    return waits;
  }

  FakeOpenAI fake;
  double randomValue = 0.0;
  std::mutex mutex;
  std::vector<double> waits;
};

}  // namespace orvane
