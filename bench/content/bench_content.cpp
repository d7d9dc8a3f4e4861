// bench_content: figures for the content side.
//  1. Requests per second for "modeldb.json" and a 2 MB bundle, 32 concurrent keep-alive clients
//     on loopback, against gildrave-content-server and, when /usr/sbin/nginx exists, nginx
//     serving the same root in the same run.
//  2. ModelDB.Init + CutDB.Init from stored catalogues of 1,000 models and 5,000 cuts (the
//     refresh fails at once: no server), until both are Ready.
#include "content/cut_db.h"
#include "content/model_db.h"
#include "platform/web/web_client.h"
#include "support/content_world.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

using namespace gildrave;
using namespace gildrave::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Binds to port 0, which makes the kernel pick an unused port, and reads the choice back with
// getsockname. The socket is closed again so that the server about to be started can bind the port
// itself.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Starts a program with its output sent to /dev/null, so that it does not mix with the figures.
// args[0] must be a full path, since execv does not search PATH, and the list must end in a null
// pointer.
pid_t Spawn(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves the child without flushing the stdio buffers
    // copied from the parent, which would print pending lines twice.
    _exit(127);
  }
  return pid;
}

// Waits for the process to end as well, so that it leaves no zombie and no longer takes CPU time
// from the next measurement.
void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Counts the body and drops it. curl takes any return value other than the full size as a write
// error and aborts the transfer.
size_t Discard(char*, size_t s, size_t n, void* bytes) {
  *static_cast<uint64_t*>(bytes) += s * n;
  return s * n;
}

// Makes up to 200 attempts with 25 ms between them, so about 5 seconds plus the time of the
// requests. A refused connection leaves status at 0 and is simply tried again; only a 200 counts
// as ready.
bool WaitReady(const std::string& url) {
  for (int i = 0; i < 200; ++i) {
    CURL* c = curl_easy_init();
    uint64_t bytes = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &bytes);
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    if (status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

struct Rate {
  double requestsPerSecond = 0;
  double megabytesPerSecond = 0;
  uint64_t failures = 0;
};

// `clients` threads, each one keep-alive connection fetching `url` in a loop for `seconds`.
Rate Load(const std::string& url, int clients, double seconds) {
  std::atomic<uint64_t> requests{0}, bytes{0}, failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      CURL* c = curl_easy_init();
      // Adds up over all of the thread's requests, including the bodies of failed ones.
      uint64_t got = 0;
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
      // Keeps libcurl from using signals for timeouts, which does not work with several threads.
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      uint64_t mine = 0;
      // The flag is looked at between requests, so one in flight is finished and counted. The
      // handle is reused throughout, which is what keeps the connection open. Successes are
      // counted in a local variable and added once at the end, so the threads do not contend for
      // the shared counter.
      while (!stop) {
        long status = 0;
        if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) ++mine;
        else ++failures;
      }
      requests += mine;
      bytes += got;
      curl_easy_cleanup(c);
    });
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Taken after the joins, because requests finished after the stop are counted too. If the last
  // one ends at 3.2 s, the totals are divided by 3.2 and not by 3.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {requests / elapsed, bytes / elapsed / 1e6, failures};
}

// "daemon off" keeps nginx in the process that Spawn returned, so Stop reaches it. Its pid file,
// error log and temporary folders all lie under the prefix, away from the system's own. The high
// keepalive_requests keeps it from closing the clients' connections every few requests.
std::string NginxConfig(const std::filesystem::path& prefix, const std::filesystem::path& root, int port) {
  return "worker_processes auto;\ndaemon off;\npid " + (prefix / "nginx.pid").string() +
         ";\nerror_log " + (prefix / "error.log").string() +
         ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
         "  keepalive_requests 100000;\n"
         "  types { application/json json; model/gltf-binary glb; }\n"
         "  client_body_temp_path " + (prefix / "tmp").string() + ";\n  proxy_temp_path " + (prefix / "tmp").string() +
         ";\n  fastcgi_temp_path " + (prefix / "tmp").string() + ";\n  uwsgi_temp_path " + (prefix / "tmp").string() +
         ";\n  scgi_temp_path " + (prefix / "tmp").string() + ";\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
         ";\n    root " + root.string() + ";\n  }\n}\n";
}

void ServerBench(const std::filesystem::path& root) {
  const int clients = 32;
  const double seconds = 3;
  std::printf("Content server, %d keep-alive clients on loopback, %.0f s per figure\n", clients, seconds);
  std::printf("%-28s %14s %14s %10s\n", "server / file", "requests/s", "MB/s", "failures");
  // Measures both files against one server, one after the other, so a server takes about 6
  // seconds.
  auto run = [&](const std::string& label, const std::string& base) {
    for (const char* file : {"/modeldb.json", "/bundles/big.glb"}) {
      Rate r = Load(base + file, clients, seconds);
      std::printf("%-28s %14.0f %14.1f %10llu\n", (label + " " + file).c_str(), r.requestsPerSecond,
                  r.megabytesPerSecond, static_cast<unsigned long long>(r.failures));
    }
  };
  int port = FreePort();
  // 64 threads for 32 clients leave a thread for every open connection.
  pid_t ours = Spawn({GILDRAVE_CONTENT_SERVER_BIN, "--root", root.string(), "--listen",
                      "127.0.0.1:" + std::to_string(port), "--threads", "64"});
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  if (WaitReady(base + "/modeldb.json")) run("gildrave", base);
  else std::printf("gildrave-content-server did not start\n");
  // Also done when the server never got ready, and before nginx starts, so the two do not run side
  // by side.
  Stop(ours);

  if (!std::filesystem::exists("/usr/sbin/nginx")) {
    std::printf("nginx: not installed (make bench installs it), no comparison\n");
    return;
  }
  TempDir prefix("bench-nginx");
  std::filesystem::create_directories(prefix / "tmp");
  int nport = FreePort();
  std::ofstream(prefix / "nginx.conf") << NginxConfig(prefix.path(), root, nport);
  pid_t nginx = Spawn({"/usr/sbin/nginx", "-p", prefix.path().string(), "-c", (prefix / "nginx.conf").string()});
  std::string nbase = "http://127.0.0.1:" + std::to_string(nport);
  if (WaitReady(nbase + "/modeldb.json")) run("nginx", nbase);
  else std::printf("nginx did not start (see %s)\n", (prefix / "error.log").c_str());
  Stop(nginx);
}

// Returns the model catalogue and replaces cutDb with the matching cut catalogue. Cuts are dealt
// to the models in turn: with 1,000 models, cut-1000 belongs to model-0 again, so 5,000 cuts make
// 5 per model. The campaign names cut-1 and cut-2, so cuts must be at least 3 for both to exist.
std::string Catalogues(int models, int cuts, std::string& cutDb) {
  std::string m = R"({"updateURL":"http://127.0.0.1:1/modeldb.json","modelInfos":[)";
  for (int i = 0; i < models; ++i)
    m += std::string(i ? "," : "") + R"({"id":"model-)" + std::to_string(i) + R"(","name":"Model )" + std::to_string(i) +
         R"(","seriesId":"series-)" + std::to_string(i % 20) +
         R"(","author":"Bench","androidURL":"http://127.0.0.1:1/bundles/m.glb","maxEdgeLength":0.1,"environmentId":"env-)" +
         std::to_string(i % 5) + R"(","minVersion":"0.1","maxVersion":"9.0"})";
  m += R"(],"seriesInfos":[)";
  // All 20 series and 5 environments are written whatever the number of models, so each i % 20 and
  // i % 5 above finds its entry.
  for (int i = 0; i < 20; ++i) m += std::string(i ? "," : "") + R"({"id":"series-)" + std::to_string(i) + R"(","name":"S"})";
  m += R"(],"environmentInfos":[)";
  for (int i = 0; i < 5; ++i)
    m += std::string(i ? "," : "") + R"({"id":"env-)" + std::to_string(i) + R"(","androidURL":"http://127.0.0.1:1/e.glb"})";
  m += "]}";
  cutDb = R"({"cutInfos":[)";
  for (int i = 0; i < cuts; ++i)
    cutDb += std::string(i ? "," : "") + R"({"id":"cut-)" + std::to_string(i) + R"(","modelId":"model-)" +
             std::to_string(i % models) + R"(","name":"Cut )" + std::to_string(i) +
             R"(","author":"Bench","pieceCount":12,"timeToSolve":5,"cutDataUrl":"http://127.0.0.1:1/cuts/)" +
             std::to_string(i) + R"(.json","minVersion":"0.1"})";
  cutDb += R"(],"campaignInfos":[{"id":"one-button","cutIds":["cut-1","cut-2"]}]})";
  return m;
}

void CatalogueBench() {
  std::string cutDb;
  std::string modelDb = Catalogues(1000, 5000, cutDb);
  std::vector<double> times;
  for (int run = 0; run < 7; ++run) {
    // A new world for each run, so that no run starts with catalogues already loaded by the one
    // before.
    ContentWorld w("http://127.0.0.1:1", "1.0.0");
    w.world.log().RemoveSink(w.log);
    WriteFile(w.gildrave() / "modeldb.json", modelDb);
    WriteFile(w.gildrave() / "cutdb.json", cutDb);
    ModelDB models(w.world);
    CutDB cuts(w.world);
    // The clock starts once the files are written and both databases constructed, so only Init and
    // the stepping it needs are timed.
    auto start = Clock::now();
    w.host->StartRoutine(models.Init());
    w.host->StartRoutine(cuts.Init());
    w.StepUntil([&] { return models.Ready && cuts.Ready; }, 100000);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Catches a run that ended without the full catalogues, whose time would look too good.
    if (models.modelInfos.size() != 1000 || cuts.cutInfos.size() != 5000) std::printf("unexpected catalogue size\n");
  }
  // Sorting puts the median of the 7 runs at index 3 and the best at the front.
  std::sort(times.begin(), times.end());
  std::printf("ModelDB.Init + CutDB.Init, 1,000 models and 5,000 cuts (%zu KB + %zu KB): median %.1f ms, best %.1f ms "
              "(target < 50 ms)\n",
              modelDb.size() / 1024, cutDb.size() / 1024, times[times.size() / 2], times.front());
}

}  // namespace

int main() {
  std::printf("bench_content on %u cores\n", std::thread::hardware_concurrency());
  // A server that closes a connection during a write would otherwise end the whole benchmark.
  signal(SIGPIPE, SIG_IGN);
  // Called while there is still only one thread, before Load starts its clients.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  TempDir root("bench-root");
  std::string modelDb;
  std::string cutDb;
  modelDb = Catalogues(6, 7, cutDb);  // a catalogue the size of the sample one
  WriteFile(root / "modeldb.json", modelDb);
  // 2 << 20 is 2,097,152 bytes. The fixed seed gives the same contents on every run.
  std::string bundle(2 << 20, '\0');
  std::mt19937 rng(1);
  for (char& c : bundle) c = static_cast<char>(rng());
  WriteFile(root / "bundles/big.glb", bundle);
  ServerBench(root.path());
  CatalogueBench();
  return 0;
}
