#include "api.hpp"

#include <signal.h>

#include <cstdio>
#include <thread>

#include "util.hpp"

namespace tarsel {
namespace {

struct CodeInfo {
  int code;
  const char* text;
};

const CodeInfo kCodes[] = {
    {0, "成功"},
    {40001, "请求格式不正确。"},
    {40002, "缺少参数或参数类型不正确。"},
    {40003, "复权口径不支持，请重新选择。"},
    {40004, "起止日期不合法，请检查后重试。"},
    {40005, "股票代码无法识别，请输入 6 位数字或带 .SH / .SZ / .BJ 后缀的代码。"},
    {40006, "该区间有效交易日不足 20 根，无法绘制K线，请扩大起止日期。"},
    {40007, "查询区间过长（超过 10 年或 5000 根），请缩短区间。"},
    {40008, "返回格式不支持。"},
    {40010, "客户端未登记，请使用正式版客户端。"},
    {40012, "授权码已过期，请重新获取。"},
    {40013, "授权码无效或已使用，请重新登录。"},
    {40014, "你在浏览器中拒绝了本次授权，请重新登录。"},
    {40015, "授权等待超时，请重新登录。"},
    {40101, "请先登录官网账号后再取数。"},
    {40102, "登录凭证无效，请重新登录。"},
    {40103, "登录凭证已过期，请重新登录。"},
    {40104, "登录已过期，请重新登录。"},
    {40105, "登录状态已失效，请重新登录。"},
    {40106, "登录凭证已作废，请重新登录。"},
    {40301, "该账号绑定设备已达上限，请到官网解绑设备后再试。"},
    {40302, "本月免费额度已用完，下月 1 日自动重置。"},
    {40303, "今日取数次数已达上限，请明天再试。"},
    {40401, "请求的接口不存在。"},
    {40402, "没有找到这个代码对应的股票，请核对后重试。"},
    {40501, "请求方法不支持。"},
    {41301, "请求内容过大。"},
    {42901, "请求过于频繁，请等几秒再试。"},
    {50001, "服务暂时不可用，请稍后重试。"},
};

bool want_json_object(const httplib::Request& req, json& body, httplib::Response& res) {
  try {
    body = json::parse(req.body);
  } catch (const json::exception&) {
    send_code(res, 40001);
    return false;
  }
  if (!body.is_object()) {
    send_code(res, 40001);
    return false;
  }
  return true;
}

// A required text member of 1..max bytes without control characters.
bool text_member(const json& body, const char* key, size_t max, std::string& out) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  if (out.empty() || out.size() > max) return false;
  for (unsigned char ch : out)
    if (ch < 0x20 || ch == 0x7f) return false;
  return true;
}

// Optional text member: absent or null gives `fallback`; any other type or size fails.
bool optional_text(const json& body, const char* key, size_t max, const std::string& fallback, std::string& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) { out = fallback; return true; }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  if (out.size() > max) return false;
  for (unsigned char ch : out)
    if (ch < 0x20 || ch == 0x7f) return false;
  if (trim(out).empty()) out = fallback;
  return true;
}

class Api {
 public:
  Api(Store& store) : store_(store), s_(store.settings()) {}

  void add(Routes& r) {
    r["/api/v1/auth/device/code"]["POST"] = [this](auto& q, auto& s) { device_code(q, s); };
    r["/api/v1/auth/device/token"]["POST"] = [this](auto& q, auto& s) { device_token(q, s); };
    r["/api/v1/auth/refresh"]["POST"] = [this](auto& q, auto& s) { refresh(q, s); };
    r["/api/v1/auth/logout"]["POST"] = [this](auto& q, auto& s) { logout(q, s); };
    r["/api/v1/bars/daily/probe"]["GET"] = [this](auto& q, auto& s) { bars(q, s, true); };
    r["/api/v1/bars/daily"]["GET"] = [this](auto& q, auto& s) { bars(q, s, false); };
  }

 private:
  void device_code(const httplib::Request& req, httplib::Response& res) {
    json b;
    if (!want_json_object(req, b, res)) return;
    std::string client, device_id, name, platform;
    if (!text_member(b, "client_id", 64, client) || !text_member(b, "device_id", 128, device_id) ||
        !optional_text(b, "device_name", 128, "未命名设备", name) ||
        !optional_text(b, "platform", 32, "unknown", platform))
      return send_code(res, 40002);
    if (!same_text(client, s_.client_id)) return send_code(res, 40010);
    // Codes cost a row each: bound how fast one address can ask for them.
    if (!store_.rate_hit("device-code:" + client_addr(req, s_), s_.device_code_limit, 60)) return send_code(res, 42901);
    send_envelope(res, store_.begin_device(device_id, name, platform));
  }

  void device_token(const httplib::Request& req, httplib::Response& res) {
    json b;
    if (!want_json_object(req, b, res)) return;
    std::string code, device_id;
    if (!text_member(b, "device_code", 256, code) || !text_member(b, "device_id", 128, device_id))
      return send_code(res, 40002);
    send_envelope(res, store_.poll_device(code, device_id));
  }

  void refresh(const httplib::Request& req, httplib::Response& res) {
    json b;
    if (!want_json_object(req, b, res)) return;
    std::string token, device_id;
    if (!text_member(b, "refresh_token", 256, token) || !text_member(b, "device_id", 128, device_id))
      return send_code(res, 40002);
    send_envelope(res, store_.refresh(token, device_id));
  }

  // 0 with the caller, or the code to answer.
  int authenticate(const httplib::Request& req, Caller& who) {
    if (!req.has_header("Authorization")) return 40101;
    const std::string h = req.get_header_value("Authorization");
    if (h.size() < 8 || strncasecmp(h.c_str(), "Bearer ", 7) != 0) return 40102;
    const std::string token = trim(h.substr(7));
    if (token.empty() || token.size() > 256) return 40102;
    return store_.authenticate(token, who);
  }

  void logout(const httplib::Request& req, httplib::Response& res) {
    Caller who;
    if (int c = authenticate(req, who)) return send_code(res, c);
    store_.logout(who.session_id);
    Outcome o;
    o.data = json::object();
    send_envelope(res, o);
  }

  void bars(const httplib::Request& req, httplib::Response& res, bool probe) {
    Caller who;
    if (int c = authenticate(req, who)) return send_code(res, c);
    if (!store_.rate_hit("bars:" + who.account, s_.rate_limit, s_.rate_window_s)) {
      res.set_header("Retry-After", std::to_string(s_.rate_window_s));
      return send_code(res, 42901);
    }
    auto code = valid_ts_code(req.get_param_value("ts_code"));
    if (!code) return send_code(res, 40005);
    auto start = parse_ymd(req.get_param_value("start_date"));
    auto end = parse_ymd(req.get_param_value("end_date"));
    if (!start || !end || *start > *end) return send_code(res, 40004);
    if (ymd_to_days(*end) - ymd_to_days(*start) > 3653) return send_code(res, 40007);
    if (probe) return send_envelope(res, store_.probe(who, *code, *start, *end));
    const std::string adjust = req.get_param_value("adjust");
    if (adjust != "qfq" && adjust != "hfq" && adjust != "none") return send_code(res, 40003);
    if (req.has_param("format") && req.get_param_value("format") != "array") return send_code(res, 40008);
    send_envelope(res, store_.fetch(who, *code, *start, *end, adjust));
  }

  Store& store_;
  const Settings& s_;
};

void log_request(const httplib::Request& req, const httplib::Response& res) {
  // The path only: queries may carry codes, and bodies and headers carry secrets.
  const std::string& code = res.get_header_value("X-Reply-Code");
  std::fprintf(stderr, "%s %s %d %s %s\n", req.method.c_str(), req.path.c_str(), res.status,
               code.empty() ? "-" : code.c_str(), req.remote_addr.c_str());
}

}  // namespace

std::string client_addr(const httplib::Request& req, const Settings& s) {
  if (s.trusted_proxies.empty() || !req.has_header("X-Forwarded-For")) return req.remote_addr;
  bool trusted = false;
  for (auto& p : s.trusted_proxies) trusted = trusted || p == req.remote_addr;
  if (!trusted) return req.remote_addr;
  const std::string xff = req.get_header_value("X-Forwarded-For");
  const auto comma = xff.rfind(',');
  std::string last = trim(comma == std::string::npos ? xff : xff.substr(comma + 1));
  return last.empty() || last.size() > 64 ? req.remote_addr : last;
}

const char* code_text(int code) {
  for (auto& c : kCodes)
    if (c.code == code) return c.text;
  return "服务暂时不可用，请稍后重试。";
}

int http_status_for(int code) {
  if (code == 0) return 200;
  if (code >= 40100 && code < 40200) return 401;
  if (code >= 40300 && code < 40400) return 403;
  if (code >= 40400 && code < 40500) return 404;
  if (code == 40501) return 405;
  if (code == 41301) return 413;
  if (code == 42901) return 429;
  if (code >= 50000) return 500;
  return 400;
}

void send_envelope(httplib::Response& res, const Outcome& o) {
  json env = {{"code", o.code}, {"msg", o.msg.empty() ? code_text(o.code) : o.msg},
              {"data", o.code == 0 ? o.data : json(nullptr)}};
  if (!o.quota.is_null()) env["quota"] = o.quota;
  if (o.code >= 40101 && o.code <= 40106) env["reauth"] = true;
  std::string body = env.dump();
  if (o.code == 0 && o.bars_owner) {
    // The rows go in as one copy of their cached text.
    const std::string_view hole = "\"bars\":null";
    const auto p = body.find(hole);
    if (p != std::string::npos) {
      std::string full;
      full.reserve(body.size() + o.raw_bars.size() + 2);
      full.append(body, 0, p).append("\"bars\":[").append(o.raw_bars).append("]").append(body, p + hole.size());
      body = std::move(full);
    }
  }
  res.status = http_status_for(o.code);
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Reply-Code", std::to_string(o.code));
  res.body = std::move(body);  // set_content would copy it
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", "application/json; charset=utf-8");
}

void send_code(httplib::Response& res, int code) { send_envelope(res, Outcome::fail(code)); }

int serve(Store& store, const ServeOptions& opt, const std::function<void(const std::string&)>& on_listen) {
  std::unique_ptr<httplib::Server> svr;
  const bool secure = !opt.tls_cert.empty();
  if (secure) {
    auto s = std::make_unique<httplib::SSLServer>(opt.tls_cert.c_str(), opt.tls_key.c_str());
    if (!s->is_valid()) throw std::runtime_error("TLS 证书或私钥无法读取");
    svr = std::move(s);
  } else {
    svr = std::make_unique<httplib::Server>();
  }
  Routes routes;
  Api api(store);
  api.add(routes);
  add_page_routes(routes, store, secure);

  const int threads = opt.threads;
  svr->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  svr->set_keep_alive_max_count(100000);
  svr->set_keep_alive_timeout(2);  // idle connections hold a worker; a stop waits for them
  svr->set_tcp_nodelay(true);      // headers and body go out as two writes: no Nagle wait
  svr->set_payload_max_length(opt.max_body);

  auto dispatch = [&routes](const httplib::Request& req, httplib::Response& res) {
    auto it = routes.find(req.path);
    if (it == routes.end()) return send_code(res, 40401);
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    auto m = it->second.find(method);
    if (m == it->second.end()) {
      std::string allow;
      for (auto& [k, v] : it->second) allow += (allow.empty() ? "" : ", ") + k;
      res.set_header("Allow", allow);
      return send_code(res, 40501);
    }
    m->second(req, res);
  };
  svr->Get(".*", dispatch);
  svr->Post(".*", dispatch);
  svr->Put(".*", dispatch);
  svr->Delete(".*", dispatch);
  svr->Patch(".*", dispatch);
  svr->Options(".*", dispatch);
  // Failures the library answers by itself (oversized or unreadable requests) get the envelope too.
  svr->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    int code = res.status == 413 ? 41301 : res.status == 404 ? 40401 : res.status == 405 ? 40501
             : res.status < 500 ? 40001 : 50001;
    const int status = res.status;
    send_code(res, code);
    res.status = status;
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "error: %s %s: %s\n", req.method.c_str(), req.path.c_str(), what.c_str());
    send_code(res, 50001);
  });
  if (opt.access_log) svr->set_logger(log_request);

  // The library listens with a backlog of 5: a burst of new connections would wait for SYN
  // retries. The listening socket is noted here and given a real backlog once bound.
  int listen_fd = -1;
  svr->set_socket_options([&listen_fd](socket_t sock) {
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listen_fd = sock;
  });
  int port = opt.port;
  if (port == 0) {
    port = svr->bind_to_any_port(opt.host.c_str());
    if (port < 0) throw std::runtime_error("无法监听 " + opt.host);
  } else if (!svr->bind_to_port(opt.host.c_str(), port)) {
    throw std::runtime_error("无法监听 " + opt.host + ":" + std::to_string(port));
  }
  if (listen_fd >= 0) ::listen(listen_fd, 1024);

  // Expired codes, tokens, page sessions and old counters are swept once a minute.
  std::atomic<bool> running{true};
  std::thread sweeper([&] {
    for (int tick = 0; running; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (tick % 300 != 299) continue;
      try {
        store.cleanup();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "cleanup: %s\n", e.what());
      }
    }
  });
  // SIGINT/SIGTERM stop the server; the signals are blocked in every thread and taken here.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&set, &sig);
    if (sig != 0) svr->stop();
  });
  on_listen(std::string(secure ? "https://" : "http://") + opt.host + ":" + std::to_string(port));
  const bool ok = svr->listen_after_bind();
  running = false;
  sweeper.join();
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
}

}  // namespace tarsel
