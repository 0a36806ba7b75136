// The statement worker's loop, served in this process over a pair of sockets.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/assistant/sql_worker_protocol.h"
#include "core/assistant/sql_worker_server.h"
#include "tests/core/assistant/assistant_fixture.h"

namespace orvane::fixtures {
namespace {

namespace wire = SQLWorkerProtocol;

class SQLWorkerServerTest : public AssistantTest {};

// Memory that a statement made the worker take is seldom given back: a worker holding more than it
// may keep after a statement says that answer is its last and ends without reading another
// request; within the bound it answers every request. (This process stands in for the worker:
// it holds far more than one byte.)
TEST_F(SQLWorkerServerTest, AWorkerGrownPastWhatItKeepsEndsAfterItsAnswer) {
  const struct {
    const char* name;
    std::int64_t kept;
    std::vector<bool> lasts;  // after the greeting, whether each answer is the worker's last
  } cases[] = {
      {"within the bound", std::numeric_limits<std::int64_t>::max(), {false, false}},
      {"grown past it", 1, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int requests[2], answers[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers), 0);
    int status = -1;
    std::thread worker([&] {
      status = SQLWorkerServer::serve(requests[1], answers[1], lib.library().paths().databaseURL(), c.kept);
    });
    const auto ask = [&](const char* statement) {
      wire::Writer request;
      wire::writeRequest(request, {wire::Request::toolText, 600, 0, statement});
      EXPECT_TRUE(wire::sendAll(requests[0], request.framed()));
    };
    struct Received {
      bool last;
      std::string body;
    };
    std::vector<Received> received;
    const auto answer = [&] {
      std::string frame;
      std::uint32_t length = 0;
      while (frame.size() < wire::lengthBytes + length) {
        char buffer[4096];
        const std::size_t want = frame.size() < wire::lengthBytes ? wire::lengthBytes - frame.size()
                                                                  : wire::lengthBytes + length - frame.size();
        const ssize_t n = ::read(answers[0], buffer, std::min(want, sizeof buffer));
        if (n <= 0) return false;
        frame.append(buffer, std::size_t(n));
        if (frame.size() == wire::lengthBytes) std::memcpy(&length, frame.data(), sizeof length);
      }
      const wire::AnswerFields fields = wire::readAnswer(std::string_view(frame).substr(wire::lengthBytes));
      received.push_back({fields.last, std::string(fields.body)});
      return true;
    };
    ASSERT_TRUE(answer());  // the greeting
    ask("SELECT 1 AS n");
    ASSERT_TRUE(answer());
    EXPECT_EQ(received.back().body, "n\n1\n");
    // The next statement is asked either way, and then no more: a worker that ended after its last
    // answer never reads it, one that goes on answers it and ends when the requests do.
    ask("SELECT 2 AS n");
    ::close(requests[0]);
    worker.join();
    ::close(requests[1]);
    ::close(answers[1]);
    while (answer()) {
    }
    ::close(answers[0]);
    EXPECT_EQ(status, 0);
    std::vector<bool> lasts;
    for (std::size_t i = 1; i < received.size(); ++i) lasts.push_back(received[i].last);
    EXPECT_EQ(lasts, c.lasts);
  }
}

}  // namespace
}  // namespace orvane::fixtures
