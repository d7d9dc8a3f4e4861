// The web client against real servers on loopback: the content server and two broken ones.
#include "platform/web/web_client.h"

#include "support/content_server_process.h"
#include "support/content_world.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

using engine::WebRequest;
using engine::WebResult;

// Drives web requests through the client of a ContentWorld against servers on loopback and reads
// the outcome from the request object. A test starts its server, builds a request and passes it to
// Send, which hands it to the client and steps the world until the request reports that it is
// done. Result kind, status code, error text and body are then checked on that same request.
// Limits such as maxResponseBytes and timeoutSeconds are set before the request is sent.
class WebClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root / "root/data.json", R"({"base":"{{CONTENT_BASE_URL}}"})");
    WriteFile(root / "root/big.bin", std::string(1 << 20, 'b'));
  }
  // Returns the pointer it was given, so a request built in the call can still be inspected. The
  // expectation does not end the test, so an unfinished request is returned too.
  engine::WebRequestPtr Send(engine::WebRequestPtr r) {
    w.web->Send(r);
    EXPECT_TRUE(w.StepUntil([&] { return r->IsDone(); })) << r->url;
    return r;
  }
  TempDir root{"web-root"};
  ContentWorld w;
};

TEST_F(WebClientTest, GetHandsOverStatusHeadersAndBodyBytes) {
  ContentServerProcess server(root / "root");
  auto r = WebRequest::Get(server.url() + "/big.bin");
  // Header names ignore case, so the second call replaces the first value instead of adding
  // another header.
  r->SetRequestHeader("user-agent", "first");
  r->SetRequestHeader("User-Agent", "web-test-agent");
  std::vector<float> progress;
  w.web->Send(r);
  // The cap of 100000 samples ends the loop for a request that never finishes. The succeeded check
  // then fails instead of the test hanging.
  while (!r->IsDone() && progress.size() < 100000) {
    w.world.Step(1.f / 90);
    progress.push_back(r->downloadProgress());
  }
  ASSERT_TRUE(r->succeeded()) << r->error;
  EXPECT_EQ(r->responseCode, 200);
  EXPECT_EQ(r->data.size(), size_t(1) << 20);
  EXPECT_EQ(r->GetResponseHeader("content-length"), std::to_string(1 << 20));
  EXPECT_EQ(r->GetResponseHeader("CONTENT-TYPE"), "application/octet-stream");
  EXPECT_TRUE(r->error.empty());
  // Progress is sampled after each step, so the last sample comes from the step that finished the
  // request and must be exactly 1.
  EXPECT_FLOAT_EQ(progress.back(), 1.f);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // One user-agent header, the last one set.
  EXPECT_EQ(r->requestHeaders().size(), 1u);
  server.Stop();
  EXPECT_NE(server.log().find("\"web-test-agent\""), std::string::npos);
}

TEST_F(WebClientTest, BodiesArriveExactlyAsSentEvenWhenCompressed) {
  ContentServerProcess server(root / "root", {"--gzip"});
  auto r = Send(WebRequest::Get(server.url() + "/data.json"));
  ASSERT_TRUE(r->succeeded());
  EXPECT_EQ(r->GetResponseHeader("Content-Encoding"), "gzip");
  ASSERT_GE(r->data.size(), 2u);
  // 0x1F 0x8B opens every gzip stream, so the body was handed over still compressed.
  EXPECT_EQ(r->data[0], 0x1F);
  EXPECT_EQ(r->data[1], 0x8B);
}

TEST_F(WebClientTest, PostSendsTheBodyAndContentType) {
  auto db = root / "server.db";
  ContentServerProcess server(root / "root", {"--db", db.string()});
  auto r = Send(WebRequest::Post(server.url() + "/functions/log-puzzle-completed",
                                 R"({"id":"x","playerSolvingTimeInSeconds":1,"numberOfPlayersAtSolving":1})",
                                 "application/json"));
  EXPECT_TRUE(r->succeeded()) << r->error;
  EXPECT_EQ(r->responseCode, 200);
  // An empty object lacks the fields sent above. The server's 400 becomes a ProtocolError, with
  // the status still readable.
  auto bad = Send(WebRequest::Post(server.url() + "/functions/log-puzzle-completed", "{}", "application/json"));
  EXPECT_EQ(bad->result, WebResult::ProtocolError);
  EXPECT_EQ(bad->responseCode, 400);
}

TEST_F(WebClientTest, FailuresCarryTheirKindAndText) {
  ContentServerProcess server(root / "root");
  auto missing = Send(WebRequest::Get(server.url() + "/missing.json"));
  EXPECT_EQ(missing->result, WebResult::ProtocolError);
  EXPECT_EQ(missing->responseCode, 404);
  EXPECT_EQ(missing->error, "HTTP/1.1 404 Not Found");

  // An answer longer than the request accepts ends it, whether its length was announced or not.
  RawHttpServer unannounced("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(1 << 20, 'u'));
  for (auto& tooLong : {WebRequest::Get(server.url() + "/big.bin"), WebRequest::Get(unannounced.url() + "/u")}) {
    tooLong->maxResponseBytes = 1000;
    Send(tooLong);
    EXPECT_EQ(tooLong->result, WebResult::DataProcessingError) << tooLong->url;
    EXPECT_EQ(tooLong->error, "Response larger than 1000 bytes");
    EXPECT_LE(tooLong->data.size(), 1000u);
  }

  // The port is read before the stop, so the request goes to an address where nothing listens any
  // more.
  int port = server.port();
  server.Stop();
  auto refused = Send(WebRequest::Get("http://127.0.0.1:" + std::to_string(port) + "/data.json"));
  EXPECT_EQ(refused->result, WebResult::ConnectionError);
  EXPECT_EQ(refused->responseCode, 0);
  EXPECT_FALSE(refused->error.empty());

  // A server that goes away halfway through the body.
  RawHttpServer hangUp(RawHttpServer::Answer(std::string(10000, 'x'), {}, 4000));
  auto cut = Send(WebRequest::Get(hangUp.url() + "/b.glb"));
  // A connection lost inside the body is a data failure, unlike the refused one above, which never
  // got an answer.
  EXPECT_EQ(cut->result, WebResult::DataProcessingError) << cut->error;
  EXPECT_FALSE(cut->succeeded());

  // A server that accepts and never answers: the request's own time limit ends it.
  SilentServer silent;
  auto slow = WebRequest::Get(silent.url() + "/modeldb.json");
  slow->timeoutSeconds = 0.25;
  Send(slow);
  EXPECT_EQ(slow->result, WebResult::ConnectionError);
  EXPECT_NE(slow->error.find("timed out"), std::string::npos) << slow->error;

  auto aborted = WebRequest::Get(silent.url() + "/x");
  w.web->Send(aborted);
  // No step runs between the abort and the checks, so Abort itself must finish the request and
  // take it off the client's active list.
  aborted->Abort();
  EXPECT_TRUE(aborted->IsDone());
  EXPECT_EQ(aborted->error, "Request aborted");
  EXPECT_EQ(w.web->activeCount(), 0u);
}

}  // namespace
}  // namespace gildrave::testing
