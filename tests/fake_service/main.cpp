// fake-service: the fake document service as a process, for tests that
// drive the real program. It serves the service on one port and, on a
// second one, a control interface for the test (both on 127.0.0.1 only):
//
//   POST /answer        {method?, path, status?, body?, content_type?, headers?}
//   POST /script        {method?, path, answers: [answer...]}   one per request
//   POST /answer_every  {status?, body?, content_type?, headers?} every path
//                       without an answer of its own (a captive portal);
//                       {"off": true} ends it
//   POST /redirect      {path, status, location}
//   POST /cut_body      {path}
//   POST /delay         {path, ms}
//   POST /hold_body     {path}        /release_body {path}
//   POST /silent        {on, answer_held?}  take requests in and never answer
//                       them; when it ends, answer the held ones (default) or not
//   POST /clear_switches
//   GET  /model         POST /model (a JSON merge patch; answers the model)
//   GET  /log           the requests in arrival order    POST /clear_log
//   POST /reset         model, switches and log
//
// Usage: fake-service [--tls]. Once both ports listen it prints one JSON
// line: {"base", "port", "control", "ca_file"} (ca_file null without TLS).
// It ends when its standard input closes or on SIGTERM or SIGINT.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/fake_service/fake_service.h"

namespace {

using nlohmann::json;
using velorin::testing::Canned;
using velorin::testing::FakeService;

std::string text(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
  return it->get<std::string>();
}

Canned canned_from(const json& a) {
  if (!a.is_object()) throw std::invalid_argument("an answer must be an object");
  Canned c;
  c.status = a.value("status", 200);
  if (auto it = a.find("body"); it != a.end() && !it->is_null()) c.body = it->is_string() ? it->get<std::string>() : it->dump();
  c.content_type = a.value("content_type", std::string("application/json"));
  if (auto it = a.find("headers"); it != a.end()) {
    if (it->is_object())
      for (const auto& [k, v] : it->items()) c.headers.emplace_back(k, v.get<std::string>());
    else
      for (const auto& pair : *it) c.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  }
  return c;
}

void serve_control(httplib::Server& control, FakeService& fake) {
  using Op = std::function<json(const json&)>;
  auto post = [&control](const std::string& path, Op op) {
    control.Post(path, [op](const httplib::Request& req, httplib::Response& res) {
      json args = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
      try {
        if (args.is_discarded()) throw std::invalid_argument("the body is not JSON");
        json out = op(args);
        res.set_content(out.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
      } catch (const std::exception& e) {
        res.status = 400;
        res.set_content(json{{"error", e.what()}}.dump(), "application/json");
      }
    });
  };
  const json ok = {{"ok", true}};
  post("/answer", [&, ok](const json& a) {
    fake.answer(a.value("method", std::string()), text(a, "path"), canned_from(a));
    return ok;
  });
  post("/script", [&, ok](const json& a) {
    std::vector<Canned> answers;
    for (const auto& one : a.at("answers")) answers.push_back(canned_from(one));
    fake.script(a.value("method", std::string()), text(a, "path"), std::move(answers));
    return ok;
  });
  post("/answer_every", [&, ok](const json& a) {
    if (a.value("off", false)) fake.answer_every(std::nullopt);
    else fake.answer_every(canned_from(a));
    return ok;
  });
  post("/redirect", [&, ok](const json& a) {
    fake.redirect(text(a, "path"), a.value("status", 302), text(a, "location"));
    return ok;
  });
  post("/cut_body", [&, ok](const json& a) {
    fake.cut_body(text(a, "path"));
    return ok;
  });
  post("/delay", [&, ok](const json& a) {
    fake.delay(text(a, "path"), std::chrono::milliseconds(a.at("ms").get<int>()));
    return ok;
  });
  post("/hold_body", [&, ok](const json& a) {
    fake.hold_body(text(a, "path"));
    return ok;
  });
  post("/release_body", [&, ok](const json& a) {
    fake.release_body(text(a, "path"));
    return ok;
  });
  post("/silent", [&, ok](const json& a) {
    fake.set_silent(a.at("on").get<bool>(), a.value("answer_held", true));
    return ok;
  });
  post("/clear_switches", [&, ok](const json&) {
    fake.clear_switches();
    return ok;
  });
  post("/model", [&](const json& patch) {
    fake.merge_model(patch);
    return fake.model();
  });
  post("/clear_log", [&, ok](const json&) {
    fake.clear_log();
    return ok;
  });
  post("/reset", [&, ok](const json&) {
    fake.reset();
    return ok;
  });
  control.Get("/model", [&fake](const httplib::Request&, httplib::Response& res) {
    res.set_content(fake.model().dump(), "application/json");
  });
  control.Get("/log", [&fake](const httplib::Request&, httplib::Response& res) {
    json log = json::array();
    for (const auto& r : fake.requests()) log.push_back(r.to_json());
    res.set_content(log.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
}

}  // namespace

int main(int argc, char** argv) {
  bool tls = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--tls") {
      tls = true;
    } else {
      std::cerr << "usage: fake-service [--tls]\n";
      return 2;
    }
  }

  // Every thread inherits the mask; the main thread waits for the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    FakeService fake(tls ? FakeService::Scheme::Https : FakeService::Scheme::Http);
    httplib::Server control;
    serve_control(control, fake);
    int control_port = control.bind_to_any_port("127.0.0.1");
    if (control_port <= 0) throw std::runtime_error("no control port");
    std::thread control_thread([&] { control.listen_after_bind(); });
    while (!control.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    json ready = {{"base", fake.base_url()},
                  {"port", fake.port()},
                  {"control", "http://127.0.0.1:" + std::to_string(control_port)},
                  {"ca_file", tls ? json(velorin::testing::test_certificates().ca_file) : json(nullptr)}};
    std::cout << ready.dump() << std::endl;

    // End of input stands for the test that started us going away.
    std::thread input([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    });
    input.detach();

    int sig = 0;
    sigwait(&stop_signals, &sig);
    control.stop();
    control_thread.join();
  } catch (const std::exception& e) {
    std::cerr << "fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
