// The largest poll answer through a real nginx over TLS: gzip and brotli
// against the same answer uncompressed (the plain reference), each fetched
// by the program's own client, alternated round by round. Prints the bytes
// nginx sent for each and the median time, at full loopback speed and over
// a link nginx limits to a rate.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "request/http.h"
#include "tests/fake_service/fake_service.h"
#include "tests/request/peers.h"

using namespace velorin;
using Clock = std::chrono::steady_clock;

namespace {

// A notifications page as the service sends one: varied ids, kinds, names
// and times, so the compressors see text of the usual kind.
std::string notifications_answer(int events) {
  // The fixed seed gives the same text on each run of one build for the same event count, so byte
  // counts can be compared between runs.
  std::mt19937 random(7);
  const char* kinds[] = {"comment", "mention", "share", "feedback", "invite"};
  const char* names[] = {"Ann Smith", "Bo Lee", "Cid Ortega", "Dana Kovac", "Eli Park"};
  std::string out = R"({"events":[)";
  for (int i = 0; i < events; ++i) {
    if (i) out += ',';
    // The digits are pieced together so that each date is valid: months 01 to 09, days 10 to 19,
    // hours 10 to 19 and minutes 00 to 09, as in 2026-03-17T14:05:00Z.
    out += R"({"id":"ev-)" + std::to_string(random()) + R"(","type":")" + kinds[random() % 5] +
           R"(","actor":")" + names[random() % 5] + R"(","document_id":"d-)" + std::to_string(random() % 100000) +
           R"(","created_at":"2026-0)" + std::to_string(1 + random() % 9) + "-1" + std::to_string(random() % 10) +
           "T1" + std::to_string(random() % 10) + ":0" + std::to_string(random() % 10) + R"(:00Z","read":)" +
           (random() % 2 ? "true" : "false") + "}";
  }
  return out + R"(],"next_cursor":null})";
}

// Takes a copy, so sorting leaves the caller's rounds in order. An even count gives the upper
// middle value: 1, 2, 3, 4 gives 3. An empty list gives 0, which the table's ratio checks for.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The $bytes_sent of the last line nginx logged for `path`.
long bytes_sent(const testing::Nginx& nginx, const std::string& path) {
  // The added newline lets the first log line match like the others. Anchoring at a line start
  // keeps /gzip/notification_events from matching inside /slow/gzip/notification_events, and the
  // space after the path rules out longer paths.
  std::string log = "\n" + nginx.file("bytes.log");
  const std::string line = "\n" + path + " ";
  long last = -1;
  std::size_t at = 0;
  while ((at = log.find(line, at)) != std::string::npos) {
    // Steps past the path and its space to the digits, where strtol stops at the line's end. Later
    // matches overwrite earlier ones; -1 means the path was not logged.
    at += line.size();
    last = std::strtol(log.c_str() + at, nullptr, 10);
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional arguments: measured rounds, events in the answer, and the slow link's rate in bytes
  // per second.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  const int events = argc > 2 ? std::atoi(argv[2]) : 40000;
  const long rate = argc > 3 ? std::atol(argv[3]) : 2000000;
  const auto& certs = testing::test_certificates();
  // The client has to accept the test certificate nginx presents below; the setting is
  // process-wide and is cleared at the end.
  request::set_test_ca_file(certs.ca_file);

  testing::FakeService fake(testing::FakeService::Scheme::Http);
  const std::string answer = notifications_answer(events);
  fake.answer("/notification_events", {200, answer});
  const std::string upstream = "http://127.0.0.1:" + std::to_string(fake.port()) + "/";
  const std::string rate_text = std::to_string(rate);
  // The location picks the coding. Clearing Accept-Encoding towards the upstream leaves
  // compression to nginx, and the slash ending each proxy_pass address replaces the location's
  // prefix, so /slow/br/notification_events reaches the service as /notification_events. The log
  // keeps the full path, which is how bytes_sent tells the six cases apart.
  testing::Nginx nginx(
      "log_format bytes '$uri $bytes_sent';\n"
      "server { listen 127.0.0.1:{port}; return 404; }\n"
      "server {\n  listen 127.0.0.1:{tls_port} ssl http2;\n  ssl_certificate {cert};\n  ssl_certificate_key {key};\n"
      "  access_log {dir}/bytes.log bytes;\n"
      "  gzip_types application/json; brotli_types application/json;\n"
      "  proxy_set_header Accept-Encoding \"\";\n"
      "  location /identity/ { gzip off; proxy_pass " + upstream + "; }\n"
      "  location /gzip/ { gzip on; proxy_pass " + upstream + "; }\n"
      "  location /br/ { brotli on; proxy_pass " + upstream + "; }\n"
      "  location /slow/identity/ { limit_rate " + rate_text + "; gzip off; proxy_pass " + upstream + "; }\n"
      "  location /slow/gzip/ { limit_rate " + rate_text + "; gzip on; proxy_pass " + upstream + "; }\n"
      "  location /slow/br/ { limit_rate " + rate_text + "; brotli on; proxy_pass " + upstream + "; }\n"
      "}\n",
      certs.cert_file, certs.key_file);
  if (!nginx.started()) {
    std::fprintf(stderr, "nginx did not start:\n%s\n", nginx.error_log().c_str());
    return 1;
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(nginx.tls_port());
  std::printf("answer: %zu bytes of JSON (%d events), %d rounds\n", answer.size(), events, runs);

  for (const char* link : {"", "/slow"}) {
    std::printf("\n%s\n", *link ? ("link limited to " + rate_text + " bytes/s").c_str() : "loopback, full speed");
    const char* codings[] = {"identity", "gzip", "br"};
    std::vector<double> times[3];
    long wire[3] = {};
    for (int round = -1; round < runs; ++round) {  // round -1 warms the connection up
      // Taking the three codings in turn within a round spreads any drift in the machine's speed
      // over all of them.
      for (int c = 0; c < 3; ++c) {
        request::Request request;
        request.url = base + link + "/" + codings[c] + "/notification_events";
        request.max_body = request::kListAnswerLimit;
        auto start = Clock::now();
        auto reply = request::Client(request::RedirectPolicy::ClientDefault).send(request);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Comparing with the plain JSON proves the body was already decoded when send returned, so
        // the measured time includes decompression. It does not prove that nginx compressed; the
        // bytes column shows that.
        if (!reply || reply->body != answer) {
          std::fprintf(stderr, "%s: %s\n", codings[c], reply ? "the body differs" : reply.error().c_str());
          return 1;
        }
        if (round >= 0) times[c].push_back(ms);
        // Only the latest count is kept, since the answer is the same in each round.
        wire[c] = bytes_sent(nginx, std::string(link) + "/" + codings[c] + "/notification_events");
      }
    }
    std::printf("%-9s %14s %12s %10s %10s\n", "coding", "bytes sent", "median ms", "bytes x", "time x");
    for (int c = 0; c < 3; ++c) {
      // Both ratios are against identity, index 0: 500000 bytes sent where identity took 4000000
      // prints 0.125. A zero base prints 0.0 instead of dividing.
      std::printf("%-9s %14ld %12.1f %10.3f %10.3f\n", codings[c], wire[c], median(times[c]),
                  wire[0] > 0 ? static_cast<double>(wire[c]) / static_cast<double>(wire[0]) : 0.0,
                  median(times[0]) > 0 ? median(times[c]) / median(times[0]) : 0.0);
    }
  }
  request::set_test_ca_file(std::nullopt);
  return 0;
}
