#include "tests/fake_service/fake_service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "service/base/url.h"
#include "tests/fake_service/loopback_socket.h"

namespace velorin::testing {
namespace {

using nlohmann::json;

std::string lower(std::string_view s) {
  std::string out;
  // The cast matters: tolower is undefined for a negative char other than EOF, which bytes above
  // 127 are where char is signed.
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

}  // namespace

// Splits before decoding, so an escaped "&" or "=" stays inside its name or value. "a=1&&b&c=x=y"
// gives (a, 1), (b, ""), (c, "x=y"): empty items are skipped, a name without "=" has an empty
// value, and only the first "=" separates.
Pairs parse_form(std::string_view text) {
  Pairs pairs;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view item = text.substr(0, amp);
    if (!item.empty()) {
      auto eq = item.find('=');
      pairs.emplace_back(url::form_decode(item.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : url::form_decode(item.substr(eq + 1)));
    }
    // Needed to end the loop: npos + 1 wraps to 0, so `remove_prefix` would take nothing off the
    // last item.
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

void reply_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

std::string decode_segment(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // An escape needs both digits within the text: "a%2Fb+%4" becomes "a/b+%4", its cut-off end
    // kept as it is. The digit tests also keep stoi from throwing on text such as "%zz".
    if (segment[i] == '%' && i + 2 < segment.size() && std::isxdigit(static_cast<unsigned char>(segment[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(segment[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(segment.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(segment[i]);
    }
  }
  return out;
}

namespace {

// A body that is not an object, a missing key and a value that is not a string all read as "", so
// the built-in endpoints can take any client JSON without an exception.
std::string text_member(const json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A static inside a function is built on first use, so route files can register from their own
// initialisers whatever order the linker gives them.
std::vector<RouteInstaller>& route_files() {
  static std::vector<RouteInstaller> files;
  return files;
}

// Looks up without adding the key, unlike operator[]. The pointer leads into `j`: for the model it
// holds only under `mutex_`.
const json* member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

// Returns true just so that a namespace-scope constant can be initialised with the call. The list
// has no lock, so register at start-up, before threads make fakes. Fakes that already exist do not
// gain the routes.
bool register_route_file(RouteInstaller install) {
  route_files().push_back(install);
  return true;
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

Pairs LoggedRequest::query_pairs() const { return parse_form(query); }
Pairs LoggedRequest::form_pairs() const { return parse_form(body); }

std::optional<std::string> LoggedRequest::param(std::string_view name) const {
  for (const auto& [k, v] : query_pairs())
    if (k == name) return v;
  return std::nullopt;
}

// Within the class `json` alone names this method, but a name before `::` is looked up among types
// and namespaces only, so `json::parse` still reaches the library type.
json LoggedRequest::json() const { return json::parse(body, nullptr, false); }

// Uses the alias `Json` because `json` would name the method here. Query pairs stay an array to
// keep their order and repeats; headers become an object, so repeats have to be joined.
nlohmann::json LoggedRequest::to_json() const {
  using Json = nlohmann::json;
  Json params = Json::array();
  for (const auto& [k, v] : query_pairs()) params.push_back({k, v});
  Json heads = Json::object();
  for (const auto& [k, v] : headers) {
    std::string name = lower(k);
    // Two headers "X-A: 1" and "x-a: 2" end as "x-a": "1, 2". The right side of an assignment is
    // evaluated first, so `contains` is asked before `heads[name]` creates the entry.
    heads[name] = heads.contains(name) ? heads[name].get<std::string>() + ", " + v : v;
  }
  return {{"method", method}, {"path", path}, {"target", target}, {"query", query}, {"params", params},
          {"headers", heads}, {"body", body}};
}

// The order matters: routes are installed and the port is bound before the thread starts, so the
// first request meets the full service and `port_` is fixed by the time anyone can read it. Throws
// when the server or its port cannot be had.
FakeService::FakeService(Scheme scheme) : scheme_(scheme) {
  if (scheme != Scheme::Http) {
    const auto& certs = test_certificates();
    const bool ours = scheme == Scheme::Https;
    server_ = std::make_unique<httplib::SSLServer>((ours ? certs.cert_file : certs.stranger_cert_file).c_str(),
                                                   (ours ? certs.key_file : certs.stranger_key_file).c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("fake service: server could not be set up");
  // Enough workers that requests held in silence do not starve new ones.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // An answer's head and body are separate writes: without this, the body of
  // an answer on a kept-alive connection waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // A method not registered here, such as PATCH, does not reach `handle`, so it is neither logged
  // nor subject to the switches.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Delete(".*", handler);
  server_->Put(".*", handler);
  for (RouteInstaller install : route_files()) install(*this);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake service: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most 500 x 2 ms = 1 s for the thread to start serving, then goes on without an error.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Held requests are let go first, as the join at the end waits for the workers they occupy.
// `mutex_` is not kept during the stop or the join, because those workers still need it to finish.
FakeService::~FakeService() {
  {
    std::lock_guard lock(mutex_);
    open_gates();
    end_silences();
  }
  server_->stop();
  // The server waits out the keep-alive time of each idle connection before
  // it ends; a client that keeps its connections (ours does) would hold it
  // for seconds. Connections that are still the ones seen are shut down
  // instead, which the server reads as the client's close.
  std::vector<std::pair<std::intptr_t, int>> seen;
  {
    std::lock_guard lock(mutex_);
    seen = connections_;
  }
  // The system may have given a closed socket's number to another connection since, so both ports
  // must still match before it is shut down.
  for (const auto& [socket, peer_port] : seen)
    if (sockets::local_port(socket) == port_ && sockets::peer_port(socket) == peer_port) sockets::end_connection(socket);
  if (thread_.joinable()) thread_.join();
}

std::string FakeService::base_url() const {
  return std::string(scheme_ == Scheme::Http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeService::url(std::string_view path) const { return base_url() + std::string(path); }

void FakeService::add_user(std::string username, std::string password, std::string auth_token, std::string user_id) {
  std::lock_guard lock(mutex_);
  // Replaces the whole record of an existing user, including fields a test has added to it.
  model_["users"][username] = {{"password", password}, {"auth_token", auth_token}, {"user_id", user_id}};
}

// nullopt means there is no such user; a user whose password is missing or not text gives "".
std::optional<std::string> FakeService::password_of(const std::string& username) const {
  std::lock_guard lock(mutex_);
  const json* users = member(model_, "users");
  const json* user = users ? member(*users, username.c_str()) : nullptr;
  if (user == nullptr) return std::nullopt;
  return text_member(*user, "password");
}

void FakeService::add_reset_token(std::string token, std::string username) {
  std::lock_guard lock(mutex_);
  model_["reset_tokens"][token] = username;
}

// A copy taken under the lock: changing it does not change the fake.
json FakeService::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

void FakeService::merge_model(const json& patch) {
  std::lock_guard lock(mutex_);
  // A null in the patch removes its key and an array replaces the old one whole: {"users": {"ann":
  // null}} drops ann and keeps the other users.
  model_.merge_patch(patch);
  // A patch that is not an object, say 5, replaces the whole document. The rest of the code
  // indexes the model by key, which throws on a number, so it goes back to {}.
  if (!model_.is_object()) model_ = json::object();
}

// Takes `mutex_` itself, so it must not be called from a `with_model` callable, which already
// holds it.
bool FakeService::authorised(const httplib::Request& req) const {
  if (!req.has_header("Auth-Token")) return false;
  const std::string token = req.get_header_value("Auth-Token");
  // A user without a token reads as "" below and would match an empty header.
  if (token.empty()) return false;
  std::lock_guard lock(mutex_);
  if (const json* tokens = member(model_, "tokens"); tokens && tokens->is_array())
    for (const auto& t : *tokens)
      if (t == token) return true;
  if (const json* users = member(model_, "users"); users && users->is_object())
    for (const auto& [name, user] : users->items())
      if (text_member(user, "auth_token") == token) return true;
  return false;
}

// The empty method stands for any method; `next_answer` tries it after the request's own.
void FakeService::answer(std::string path, Canned canned) { answer("", std::move(path), std::move(canned)); }

void FakeService::answer(std::string method, std::string path, Canned canned) {
  std::lock_guard lock(mutex_);
  canned_[{std::move(method), std::move(path)}] = std::move(canned);
}

void FakeService::script(std::string method, std::string path, std::vector<Canned> answers) {
  std::lock_guard lock(mutex_);
  // Replaces what is left of an earlier script for the same method and path.
  scripts_[{std::move(method), std::move(path)}] = std::move(answers);
}

// Scripts come before canned answers, and within each the request's method before "". With a GET
// script of 500 and 503 on /x and a canned 200 for any method, three GETs receive 500, 503 and
// 200, while a POST gets 200 and leaves the script alone. `every_` comes last and may be empty,
// which lets the request go on to the handlers and routes.
std::optional<Canned> FakeService::next_answer(const std::string& method, const std::string& path) {
  for (const std::string& m : {method, std::string()}) {
    if (auto it = scripts_.find({m, path}); it != scripts_.end() && !it->second.empty()) {
      Canned next = std::move(it->second.front());
      it->second.erase(it->second.begin());
      return next;
    }
  }
  for (const std::string& m : {method, std::string()})
    if (auto it = canned_.find({m, path}); it != canned_.end()) return it->second;
  return every_;
}

void FakeService::answer_every(std::optional<Canned> canned) {
  std::lock_guard lock(mutex_);
  every_ = std::move(canned);
}

// Stored as a canned answer for any method, so a later `answer` for the same path without a method
// replaces it, and `clear_switches` removes it.
void FakeService::redirect(std::string path, int status, std::string location) {
  Canned canned;
  canned.status = status;
  canned.content_type = "text/plain";
  canned.body = "redirecting";
  canned.headers.emplace_back("Location", std::move(location));
  answer(std::move(path), std::move(canned));
}

void FakeService::cut_body(std::string path) {
  std::lock_guard lock(mutex_);
  // Only the presence of the key counts; the stored value is not read.
  cut_[std::move(path)] = true;
}

void FakeService::delay(std::string path, std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  delays_[std::move(path)] = pause;
}

void FakeService::hold_body(std::string path) {
  std::lock_guard lock(mutex_);
  // An existing gate is kept. Requests may already wait on it, and with a new one in its place
  // `release_body` would no longer reach them.
  if (auto it = holds_.find(path); it != holds_.end()) return;
  holds_[std::move(path)] = std::make_shared<Gate>();
}

void FakeService::release_body(std::string path) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    auto it = holds_.find(path);
    if (it == holds_.end()) return;
    gate = it->second;
    // Off the map first, so requests that come later are not held. The shared pointer keeps the
    // gate alive for those still waiting.
    holds_.erase(it);
  }
  std::lock_guard lock(gate->mutex);
  // Set under the gate's own mutex, so a waiter cannot miss the change between testing `open` and
  // going to sleep.
  gate->open = true;
  gate->opened.notify_all();
}

void FakeService::set_silent(bool silent, bool answer_held) {
  std::shared_ptr<Gate> ended;
  {
    std::lock_guard lock(mutex_);
    if (silent) {
      // Turning silence on twice keeps the one gate, so a single end frees all who wait.
      if (!silence_) silence_ = std::make_shared<Gate>();
      return;
    }
    ended = std::move(silence_);
    silence_.reset();
    if (ended && !answer_held) {
      // Their connections stay silent until the clients give up.
      abandoned_.push_back(std::move(ended));
      return;
    }
  }
  // Ending a silence that was not on does nothing.
  if (!ended) return;
  std::lock_guard lock(ended->mutex);
  ended->open = true;
  ended->opened.notify_all();
}

// Opens the current silence and those ended earlier with `answer_held` false. Requests freed here
// carry on through `handle` and are answered by whatever applies at that point.
void FakeService::end_silences() {
  if (silence_) abandoned_.push_back(std::move(silence_));
  silence_.reset();
  for (auto& gate : abandoned_) {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->opened.notify_all();
  }
  abandoned_.clear();
}

void FakeService::open_gates() {
  for (auto& [path, gate] : holds_) {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->opened.notify_all();
  }
  // Waiting answers share ownership of their gates, so emptying the map does not destroy a gate
  // under them.
  holds_.clear();
}

void FakeService::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

// Leaves the model, the log, the routes and a running silence as they are. Bodies on hold are
// sent, not dropped.
void FakeService::clear_switches() {
  std::lock_guard lock(mutex_);
  canned_.clear();
  scripts_.clear();
  every_.reset();
  cut_.clear();
  delays_.clear();
  handlers_.clear();
  open_gates();
}

// The first route that matches wins, in the order added. The installers run in the constructor, so
// a route added later cannot take over a path they serve; `on` can. The built-in endpoints come
// after the routes, so a route may replace /login. A malformed pattern throws.
void FakeService::route(std::string method, std::string pattern, RouteHandler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

void FakeService::reset() {
  // Must come before the lock below: it locks `mutex_` itself and would otherwise deadlock.
  // `next_user_` and `connections_` are left alone, so sign-up ids go on rising and the destructor
  // still knows its connections.
  clear_switches();
  std::lock_guard lock(mutex_);
  end_silences();
  log_.clear();
  model_ = json::object();
}

std::vector<LoggedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<LoggedRequest> FakeService::requests_to(std::string_view path) const {
  std::vector<LoggedRequest> out;
  // `path` is compared with the raw path, still percent-encoded and without the query.
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeService::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// `port_` is declared before `socket_`, so its initial 0 is set before `listen_loopback` stores
// the real port in it.
LoopbackListener::LoopbackListener(int backlog) : socket_(sockets::listen_loopback(backlog, port_)) {}

LoopbackListener::~LoopbackListener() {
  if (socket_ == sockets::kNone) return;
  sockets::shut_down(socket_);
  sockets::close(socket_);
}

bool LoopbackListener::answer_next(std::string_view bytes) {
  sockets::Handle c = sockets::accept_connection(socket_);
  if (c == sockets::kNone) return false;
  // One read of up to 1024 bytes, its result ignored: the answer is the same whatever the client
  // sent.
  char buffer[1024];
  (void)sockets::receive_some(c, buffer, sizeof buffer);
  sockets::send_all(c, bytes);
  sockets::close(c);
  return true;
}

// `socket_` is atomic because `answer_next` may be waiting on it in another thread.
void LoopbackListener::shut() { socket_ = sockets::stop_listening(socket_); }

// The temporary listener obtains a free port and closes at the end of the statement. Nothing
// reserves the port afterwards, so use it soon.
int FakeService::unused_port() { return LoopbackListener().port(); }

// Runs on a worker thread, many at once. `mutex_` is held only for short copies, not while
// waiting, sleeping or answering, so a held request blocks neither other requests nor the test's
// calls.
void FakeService::handle(const httplib::Request& req, httplib::Response& res) {
  LoggedRequest entry;
  entry.method = req.method;
  entry.target = req.target;
  auto q = req.target.find('?');
  // Split from the raw target, so escapes survive: "/a%20b?x=1" gives path "/a%20b" and query
  // "x=1". Switches and routes match this raw path.
  entry.path = req.target.substr(0, q);
  entry.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  entry.body = req.body;
  entry.peer_port = req.remote_port;
  // A new connection is recorded, for the shut-down at the end.
  std::vector<sockets::Handle> known;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [socket, peer_port] : connections_)
      if (peer_port == entry.peer_port) known.push_back(socket);
  }
  sockets::Handle own_socket = sockets::kNone;
  // A recorded socket may have closed and its number been reused, so it counts only if both ports
  // still match. Otherwise the connection is searched for and recorded.
  for (sockets::Handle s : known)
    if (sockets::local_port(s) == port_ && sockets::peer_port(s) == entry.peer_port) own_socket = s;
  if (own_socket == sockets::kNone) {
    if (sockets::Handle s = sockets::find_connection(port_, entry.peer_port); s != sockets::kNone) {
      own_socket = s;
      std::lock_guard lock(mutex_);
      connections_.emplace_back(s, entry.peer_port);
    }
  }
  // httplib itself can add these four to a request's headers; the log is to show what the client
  // sent.
  for (const auto& [k, v] : req.headers)
    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") entry.headers.emplace_back(k, v);

  std::shared_ptr<Gate> silence;
  {
    std::lock_guard lock(mutex_);
    // Logged before any waiting, so a test can see a request that is still held.
    log_.push_back(entry);
    silence = silence_;
  }
  if (silence) {
    // Until the silence ends (with its held requests answered), or the
    // client gives up; bounded, so a forgotten silence cannot hold the
    // server for ever.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(30);
    std::unique_lock lock(silence->mutex);
    while (!silence->open && std::chrono::steady_clock::now() < until) {
      // Waits in slices of 200 ms so that a client that has gone away is noticed and its worker
      // freed, even if the silence goes on.
      silence->opened.wait_for(lock, std::chrono::milliseconds(200));
      if (own_socket != sockets::kNone && sockets::peer_gone(own_socket)) return;
    }
  }

  std::optional<std::chrono::milliseconds> pause;
  std::optional<Canned> canned;
  bool cut = false;
  Handler own;
  RouteHandler routed;
  std::vector<std::string> groups;
  std::shared_ptr<Gate> gate;
  {
    // Read after the silence, so switches changed meanwhile apply. All are copied in one go: a
    // `clear_switches` during the answer cannot pull them away, and handlers run unlocked, free to
    // use `with_model`.
    std::lock_guard lock(mutex_);
    if (auto it = delays_.find(entry.path); it != delays_.end()) pause = it->second;
    // This uses up a script step even if the body is then cut.
    canned = next_answer(req.method, entry.path);
    cut = cut_.contains(entry.path);
    if (auto it = handlers_.find({req.method, entry.path}); it != handlers_.end()) own = it->second;
    if (auto it = holds_.find(entry.path); it != holds_.end()) gate = it->second;
    for (const auto& r : routes_) {
      std::smatch m;
      if (r.method != req.method || !std::regex_match(entry.path, m, r.pattern)) continue;
      routed = r.handler;
      // Group 0 is the whole match, so captures start at 1: "/docs/([^/]+)" on "/docs/a%2Fb" gives
      // {"a%2Fb"}.
      for (std::size_t i = 1; i < m.size(); ++i) groups.push_back(m[i].str());
      break;
    }
  }
  if (pause) std::this_thread::sleep_for(*pause);
  if (cut) {
    res.status = 200;
    // Announces 1000 bytes, sends 11 and reports failure, which makes httplib give up the
    // connection. A cut takes precedence over canned answers, handlers and a hold on the same
    // path.
    res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) sink.write("{\"partial\":", 11);
      return false;  // stop short of the announced length
    });
    return;
  }
  if (canned) {
    res.status = canned->status;
    for (const auto& [k, v] : canned->headers) res.set_header(k, v);
    // An empty canned body sets no content, and so no Content-Type either.
    if (!canned->body.empty()) res.set_content(canned->body, canned->content_type);
  } else if (own) {
    own(req, res);
  } else if (routed) {
    routed(req, res, groups);
  } else if (!builtin_route(req.method, entry.path, entry, res)) {
    reply_json(res, 404, {{"detail", "Not Found"}});
  }
  if (gate) {
    // Send the head now and the body once the gate opens.
    std::string content_type = res.get_header_value("Content-Type");
    // The provider runs after this method has returned, so body and gate are shared with it
    // instead of captured by reference.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    res.set_content_provider(body->size(), content_type,
                             [gate, body](size_t offset, size_t, httplib::DataSink& sink) {
                               std::unique_lock lock(gate->mutex);
                               // The predicate lets a gate that opened before this point pass at
                               // once. After a minute the body goes out even if it is still
                               // closed.
                               gate->opened.wait_for(lock, std::chrono::minutes(1), [&] { return gate->open; });
                               sink.write(body->data() + offset, body->size() - offset);
                               return true;
                             });
  }
}

// Locks `mutex_` itself, so `handle` calls it unlocked. Returning false, for another method or
// path, leads to the 404 there.
bool FakeService::builtin_route(const std::string& method, const std::string& path, const LoggedRequest& req,
                                httplib::Response& res) {
  if (method != "POST") return false;
  // A body that is not JSON becomes a discarded value, from which `text_member` reads "", so it
  // ends in the endpoint's ordinary refusal.
  json body = req.json();
  std::lock_guard lock(mutex_);
  json& users = model_["users"];
  if (!users.is_object()) users = json::object();
  if (path == "/login") {
    const json* user = member(users, text_member(body, "username").c_str());
    if (user == nullptr || text_member(*user, "password") != text_member(body, "password")) {
      reply_json(res, 401, {{"detail", "Invalid username or password"}});
    } else {
      reply_json(res, 200, {{"auth_token", text_member(*user, "auth_token")}, {"user_id", text_member(*user, "user_id")}});
    }
    return true;
  }
  if (path == "/sign-up") {
    std::string username = text_member(body, "username");
    if (username.empty() || text_member(body, "password").empty()) {
      reply_json(res, 422, {{"detail", "username and password are required"}});
    } else if (users.contains(username)) {
      reply_json(res, 409, {{"detail", "User already exists"}});
    } else {
      // The first sign-up gets id "u1000" and token "tok-u1000". The reply leaves the token out;
      // the client obtains it through /login.
      std::string id = "u" + std::to_string(next_user_++);
      users[username] = {{"password", text_member(body, "password")}, {"auth_token", "tok-" + id}, {"user_id", id}};
      reply_json(res, 200, {{"message", "Account created"}, {"user_id", id}});
    }
    return true;
  }
  if (path == "/forgot-password") {
    // The same reply for known and unknown users, and no token is made: tests supply one with
    // `add_reset_token`.
    reply_json(res, 200, {{"message", "If the address is registered, a reset link has been sent."}});
    return true;
  }
  if (path == "/reset-password") {
    json& tokens = model_["reset_tokens"];
    if (!tokens.is_object()) tokens = json::object();
    std::string token = text_member(body, "token");
    std::string username = text_member(tokens, token.c_str());
    // The token must lead to a user that still exists. A refused attempt leaves the token in
    // place.
    if (username.empty() || !users.contains(username) || !users[username].is_object()) {
      reply_json(res, 400, {{"detail", "Invalid or expired reset token"}});
    } else {
      users[username]["password"] = text_member(body, "new_password");
      // Erased on success, so each token works once.
      tokens.erase(token);
      reply_json(res, 200, {{"message", "Password has been reset."}});
    }
    return true;
  }
  return false;
}

}  // namespace velorin::testing
