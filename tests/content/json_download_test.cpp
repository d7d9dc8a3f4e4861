// JsonDownload and the routine helpers.
#include "content/json_download.h"

#include "content/content_settings.h"
#include "content/coroutine_utils.h"
#include "platform/vr/screen_fader.h"
#include "support/content_server_process.h"
#include "support/content_world.h"
#include "test_gzip.h"

#include <gtest/gtest.h>

namespace gildrave::testing {
namespace {

// Fetches `url` with a JsonDownload and returns the text or the failure's message.
std::string Download(ContentWorld& w, const std::string& url, bool* failed = nullptr) {
  std::string result;
  bool threw = false;
  // The lambda captures nothing and gets its state as parameters, which live in the coroutine
  // frame. The two references stay valid because Run finishes the routine before this function
  // returns.
  w.Run([](engine::World& world, std::string u, std::string& out, bool& err) -> engine::Routine {
    JsonDownload d(world, u);
    // Waiting does not raise a failed download; the error comes out of GetResponseText below.
    co_await engine::WaitFor(d.Start());
    try {
      out = d.GetResponseText();
    } catch (const std::exception& e) {
      out = e.what();
      err = true;
    }
    // Reached on success and failure alike, since the handler above swallows the exception.
    d.Dispose();
  }(w.world, url, result, threw));
  if (failed) *failed = threw;
  return result;
}

TEST(JsonDownloadTest, GzipIsUnpackedOnlyWithTheExactHeaderAndTheMagicNumber) {
  const std::string json = R"({"answer":42})";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    std::string expected;
    bool ungzipped;
  };
  // Unpacking needs both the exact header value "gzip" and a body that starts with the two magic
  // bytes. The one-byte body checks that the test for them copes with input shorter than that;
  // every other mismatch hands the body through unchanged and without an error.
  const std::vector<Case> cases = {
      {"gzip body with header", Gzip(json), {"Content-Encoding: gzip"}, json, true},
      {"plain body with header", json, {"Content-Encoding: gzip"}, json, false},
      {"one byte with header", "\x1F", {"Content-Encoding: gzip"}, "\x1F", false},
      {"gzip body, header in upper case", Gzip(json), {"Content-Encoding: GZIP"}, Gzip(json), false},
      {"gzip body without header", Gzip(json), {}, Gzip(json), false},
  };
  for (const Case& c : cases) {
    ContentWorld w;
    RawHttpServer server(RawHttpServer::Answer(c.body, c.headers));
    bool failed = false;
    EXPECT_EQ(Download(w, server.url() + "/x.json", &failed), c.expected) << c.name;
    EXPECT_FALSE(failed) << c.name;
    EXPECT_EQ(w.log->Count("[JsonDownload] Ungzipping server response"), c.ungzipped ? 1 : 0) << c.name;
    // The logged size is that of the body as received, so for the gzip case it is the compressed
    // length.
    EXPECT_EQ(w.log->Count("[JsonDownload] Received " + std::to_string(c.body.size()) + " bytes of data from " +
                           server.url() + "/x.json (" + std::to_string(c.body.size()) + " bytes response)"),
              1)
        << c.name;
  }
  // A damaged gzip stream is raised to the caller.
  ContentWorld w;
  // Twelve bytes keep the magic number, so unpacking starts and then fails on the missing rest.
  std::string broken = Gzip(json).substr(0, 12);
  RawHttpServer server(RawHttpServer::Answer(broken, {"Content-Encoding: gzip"}));
  bool failed = false;
  EXPECT_NE(Download(w, server.url() + "/x.json", &failed).find("gzip"), std::string::npos);
  EXPECT_TRUE(failed);
}

// A hostile server: gzip that unpacks to gigabytes, a length that lies, a body that stalls. Each
// ends as an error in its time limit, holding no more than the download's limits in memory.
TEST(JsonDownloadTest, AHostileServerGetsAnErrorNotTheMemoryOrTheTime) {
  const std::string bomb = GzipOfZeros(4096);  // 4 GiB of zeros in about 4 MiB
  ASSERT_LT(bomb.size(), JsonDownload::kMaxResponseBytes);
  struct Case {
    const char* what;
    std::string answer;
    bool hold;  // the server keeps the connection open, sending nothing more
    const char* error;
  } cases[] = {
      {"gzip of gigabytes", RawHttpServer::Answer(bomb, {"Content-Encoding: gzip"}), false, "unpacks to more than"},
      {"a length of a terabyte", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n{\"a\":", true,
       "Response larger than"},
      {"a body that stalls", RawHttpServer::Answer(R"({"modelInfos":[]})", {}, 5), true, "timed out"},
      {"a body cut short", RawHttpServer::Answer(R"({"modelInfos":[]})", {}, 5), false, "Error getting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server(c.answer, c.hold);
    ContentWorld w;
    ContentSettings::Of(w.world).jsonDownloadTimeoutSeconds = 1.0;
    bool failed = false;
    const std::string text = Download(w, server.url() + "/modeldb.json", &failed);
    EXPECT_TRUE(failed) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
}

TEST(JsonDownloadTest, RealServerWithUserAgentGzipAndErrors) {
  TempDir root("json-root");
  WriteFile(root / "cutdb.json", R"({"cutInfos":[]})");
  ContentServerProcess server(root.path(), {"--gzip"});
  ContentWorld w(server.url());
  // The server sends this compressed, yet the caller sees the plain text; the log line checked
  // next proves that unpacking took place.
  EXPECT_EQ(Download(w, server.url() + "/cutdb.json"), R"({"cutInfos":[]})");
  EXPECT_EQ(w.log->Count("[JsonDownload] Ungzipping server response"), 1);

  bool failed = false;
  EXPECT_EQ(Download(w, server.url() + "/missing.json", &failed),
            "Error getting " + server.url() + "/missing.json: HTTP/1.1 404 Not Found");
  EXPECT_TRUE(failed);
  server.Stop();
  EXPECT_NE(server.log().find("\"Gildrave/1.4.0 on Test Device\""), std::string::npos) << server.log();
}

TEST(JsonDownloadTest, AServerThatNeverAnswersTimesOut) {
  // The limit is a setting (5 s in the game); a short one keeps the test quick.
  SilentServer silent;
  ContentWorld w;
  // Checks the default before the next line overwrites it. The override has to come before
  // Download, which creates the request.
  EXPECT_DOUBLE_EQ(ContentSettings::Of(w.world).jsonDownloadTimeoutSeconds, 5.0);
  ContentSettings::Of(w.world).jsonDownloadTimeoutSeconds = 0.2;
  bool failed = false;
  std::string text = Download(w, silent.url() + "/modeldb.json", &failed);
  EXPECT_TRUE(failed);
  // A search limited to position 0 is a prefix test: the text must begin with the URL, and the
  // reason may follow in the client's wording.
  EXPECT_EQ(text.rfind("Error getting " + silent.url() + "/modeldb.json: ", 0), 0u) << text;
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

// Suspends for a frame before throwing, so the failure arises in a resumed inner routine and has
// to travel through the one awaiting it.
engine::Routine Failing(int& steps) {
  ++steps;
  co_await engine::NextFrame{};
  throw std::runtime_error("inner failure");
}

// The flag is set only if the awaited routine returned normally; an exception from it skips that
// line.
engine::Routine Outer(int& steps, bool fail, bool& resumed) {
  co_await engine::NextFrame{};
  if (fail) co_await Failing(steps);
  resumed = true;
}

TEST(CoroutineUtilsTest, RunThrowingIteratorReportsOnceWithTheFailureOrNone) {
  for (bool fail : {false, true}) {
    ContentWorld w;
    int steps = 0, calls = 0;
    bool resumed = false;
    std::string message;
    // The callback runs in both cases, with a null exception pointer on success, hence the check
    // before rethrowing.
    w.host->StartRoutine(CoroutineUtils::RunThrowingIterator(Outer(steps, fail, resumed), [&](std::exception_ptr e) {
      ++calls;
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          message = ex.what();
        }
      }
    }));
    // More frames than the two suspensions need, so a callback that fired repeatedly would show in
    // the count.
    w.world.StepFrames(10);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(resumed, !fail);
    EXPECT_EQ(message, fail ? "inner failure" : "");
    // Nothing reached the scheduler's own failure log.
    EXPECT_EQ(w.log->CountAt(engine::LogLevel::Error), 0);
  }
}

TEST(CoroutineUtilsTest, RunWithCameraDisabledFadesBackInAfterAFailure) {
  ContentWorld w;
  auto* fader = w.world.CreateNode("GDCameraRig")->AddComponent<engine::TimedScreenFader>();
  fader->fadeTime = 0.5f;
  bool ran = false;
  // Starts at a value no fade produces, so a body that never ran cannot pass for a black or clear
  // view.
  float alphaWhileRunning = -1;
  auto body = [](bool& r, float& alpha, engine::ScreenFader* f) -> engine::Routine {
    r = true;
    alpha = f->currentAlpha();
    co_await engine::NextFrame{};
    throw std::runtime_error("loading failed");
  };
  w.host->StartRoutine(CoroutineUtils::RunWithCameraDisabled(w.world, body(ran, alphaWhileRunning, fader)));
  // Enough frames for the fade to black, the routine itself and the fade back that must follow its
  // failure.
  w.world.StepFrames(200);
  EXPECT_TRUE(ran);
  EXPECT_FLOAT_EQ(alphaWhileRunning, 1.f);  // the view was black while the routine ran
  EXPECT_FLOAT_EQ(fader->currentAlpha(), 0.f);
  EXPECT_EQ(w.log->Count("loading failed"), 1);

  // Without a fader the routine simply runs.
  ContentWorld bare;
  bool plain = false;
  // The lambda object is gone once this statement ends, while the routine may still be waiting for
  // its first step. A capture would then dangle; the parameter refers to a local that outlives the
  // stepping below.
  bare.host->StartRoutine(CoroutineUtils::RunWithCameraDisabled(bare.world, [](bool& p) -> engine::Routine {
    p = true;
    co_return;
  }(plain)));
  bare.world.StepFrames(2);
  EXPECT_TRUE(plain);
}

}  // namespace
}  // namespace gildrave::testing
