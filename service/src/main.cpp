// tarsel-service: the data service of the online mode. Sub-commands: serve, init, demo, import,
// user add|grant|list. Every option can also come from the environment as TARSEL_<NAME>.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "codes.hpp"
#include "demo.hpp"
#include "serve.hpp"
#include "util.hpp"

using namespace tarsel;

namespace {

// Thrown for a wrong option, value or command. main turns it into exit code 2, while other
// failures end with 1.
struct Usage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The path is relative, so init and serve find the same file only when started in the same
// directory or given the same --db.
const char* kDefaultDb = "sqlite:tarsel-service.db";

const char* kHelpTop =
    "用法：tarsel-service <命令> [选项]\n"
    "命令：\n"
    "  init     建立数据库结构（已有时升级到最新版本）\n"
    "  demo     载入合成演示行情和演示账号，并打印账号和密码\n"
    "  import   从 CSV 导入日线、复权因子和股票名称\n"
    "  user     账号管理：user add | user grant | user list\n"
    "  serve    启动服务\n"
    "  codes    列出答复代码、HTTP 状态和提示文字\n"
    "每个命令都接受 --help。通用选项：\n"
    "  --db URL   数据库：sqlite:路径（默认 tarsel-service.db）或 postgresql://...（环境变量 TARSEL_DB）\n"
    "  --durable  每次提交都等写入磁盘后再答复（默认：SQLite 在断电时可能丢失最后片刻的提交，但不会损坏数据；\n"
    "             PostgreSQL 每次提交都写入其预写日志后才答复，数据库服务器崩溃也不丢失已答复的提交）\n"
    "  --async-commit  仅 PostgreSQL：提交未写入预写日志就答复，更快；但数据库服务器一旦崩溃（不只是断电），\n"
    "             最后约一秒内已答复的提交会被撤销：扣费、登录、令牌轮换、吊销和退出登录都可能失效或复原\n";

struct Args {
    std::string command, sub;
    std::map<std::string, std::string> opts;
    std::vector<std::string> positional;

    // --name value, --name=value, --flag; the environment fills what the command line leaves out.
    std::string get(const std::string& name, const std::string& fallback = "") const {
        // An option typed with an empty value, as in --public-url=, still wins over the
        // environment.
        auto it = opts.find(name);
        if (it != opts.end()) return it->second;
        // rate-limit becomes TARSEL_RATE_LIMIT. The cast is needed because toupper is undefined
        // for the negative values a plain char can hold.
        std::string env = "TARSEL_";
        for (char ch : name)
            env += ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (const char* v = std::getenv(env.c_str())) return v;
        return fallback;
    }
    bool has(const std::string& name) const { return opts.count(name) || !get(name).empty(); }
    // An empty value counts as not given and yields the fallback.
    int64_t num(const std::string& name, int64_t fallback) const {
        std::string v = get(name);
        if (v.empty()) return fallback;
        try {
            size_t used = 0;
            int64_t n = std::stoll(v, &used);
            // stoll stops at the first character it cannot use, so 10s would pass as 10: used is
            // 2, the size 3. The thrown 0 only jumps to the handler, which gives every failure the
            // same message.
            if (used != v.size()) throw 0;
            return n;
        } catch (...) {
            throw Usage("选项 --" + name + " 需要整数，得到：" + v);
        }
    }
};

// Sorts the words into options, command, sub-command and the rest: "user grant demo --points 5"
// gives command user, sub grant, positional demo and points 5. Options may stand anywhere, and a
// repeated one keeps its last value. Names are left to check_known.
Args parse(int argc, char** argv, const std::set<std::string>& flags) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (s.rfind("--", 0) == 0) {
            s = s.substr(2);
            // Only the first = splits, so a value may contain more of them. Without =, an option
            // that is not a flag takes the next word even if it starts with a dash, which is what
            // lets --grant -5 through.
            auto eq = s.find('=');
            if (eq != std::string::npos)
                a.opts[s.substr(0, eq)] = s.substr(eq + 1);
            else if (flags.count(s))
                a.opts[s] = "1";
            else if (i + 1 < argc)
                a.opts[s] = argv[++i];
            else
                throw Usage("选项 --" + s + " 缺少取值");
        } else if (a.command.empty()) {
            a.command = s;
        } else if (a.command == "user" && a.sub.empty()) {
            a.sub = s;
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

// Taken by value so that the shared options can be added. Only typed options are checked, so a
// variable meant for another command does not stop this one. A new option must be listed by each
// command that reads it.
void check_known(const Args& a, std::set<std::string> known) {
    known.insert({"db", "help", "pool", "durable", "async-commit"});
    for (auto& [k, v] : a.opts)
        if (!known.count(k)) throw Usage("未知选项 --" + k + "（用 --help 查看）");
}

// A flag given on the command line, or in the environment as anything but "" and "0".
bool flag(const Args& a, const std::string& name) {
    return a.opts.count(name) || (!a.get(name).empty() && a.get(name) != "0");
}

// pool is the number of connections when --pool is absent: 1 for the commands that run and exit,
// while serve works out its own. The flag conflicts are checked first, so a contradictory call
// opens nothing.
std::unique_ptr<Db> open(const Args& a, int pool) {
    const std::string url = a.get("db", kDefaultDb);
    Commit commit = Commit::standard;
    if (flag(a, "async-commit")) {
        if (!is_pg_url(url)) throw Usage("--async-commit 只适用于 PostgreSQL");
        if (flag(a, "durable")) throw Usage("--durable 与 --async-commit 不能同时使用");
        commit = Commit::async;
    } else if (flag(a, "durable")) {
        commit = Commit::flushed;
    }
    return open_db(url, static_cast<int>(a.num("pool", pool)), commit);
}

// HOST:PORT of a listening option; port 0 is any free port.
std::pair<std::string, int> host_port(const Args& a, const std::string& name, const std::string& fallback) {
    const std::string v = a.get(name, fallback);
    // The last colon splits, so an IPv6 host such as [::1]:8710 keeps its own colons, and its
    // brackets.
    const auto colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0) throw Usage("--" + name + " 应为 HOST:PORT");
    int port = -1;
    try {
        size_t used = 0;
        port = std::stoi(v.substr(colon + 1), &used);
        if (used != v.size() - colon - 1) port = -1;
    } catch (...) {
    }
    if (port < 0 || port > 65535) throw Usage("--" + name + " 端口无效");
    return {v.substr(0, colon), port};
}

Settings settings_from(const Args& a) {
    Settings s;
    s.client_id = a.get("client-id", s.client_id);
    s.device_ttl_s = a.num("device-ttl", s.device_ttl_s);
    s.poll_interval_s = a.num("poll-interval", s.poll_interval_s);
    s.access_ttl_s = a.num("access-ttl", s.access_ttl_s);
    s.refresh_ttl_s = a.num("refresh-ttl", s.refresh_ttl_s);
    s.refresh_grace_s = a.num("refresh-grace", s.refresh_grace_s);
    s.rate_limit = a.num("rate-limit", s.rate_limit);
    // A window below 1 second is raised to 1, unlike the lifetimes below, which are refused.
    s.rate_window_s = std::max<int64_t>(1, a.num("rate-window", s.rate_window_s));
    s.login_limit_account = a.num("login-limit", s.login_limit_account);
    s.login_limit_addr = a.num("login-limit-addr", s.login_limit_addr);
    s.code_limit_account = a.num("code-limit", s.code_limit_account);
    s.lock_window_s = std::max<int64_t>(1, a.num("lock-window", s.lock_window_s));
    s.device_code_limit = a.num("device-code-limit", s.device_code_limit);
    const std::string proxies = a.get("trusted-proxy");
    // For "a, b" the first comma is at 1, so p moves to 2 and the second item is " b", trimmed to
    // "b". No further comma sets e to the size, 4, and p = 5 ends the loop. Empty items from
    // doubled or trailing commas are dropped.
    for (size_t p = 0; p < proxies.size();) {
        size_t e = proxies.find(',', p);
        if (e == std::string::npos) e = proxies.size();
        std::string one = trim(std::string_view(proxies).substr(p, e - p));
        if (!one.empty()) s.trusted_proxies.push_back(one);
        p = e + 1;
    }
    if (s.device_ttl_s < 1 || s.poll_interval_s < 1 || s.access_ttl_s < 1 || s.refresh_ttl_s < 1 ||
        s.refresh_grace_s < 0)
        throw Usage("有效期和间隔必须为正数");
    return s;
}

// Version 0 is refused rather than built here, so a mistyped --db ends in an error and not in a
// run on an empty database. An older schema is migrated on the spot.
void need_schema(Store& store) {
    const int v = store.schema_version();
    if (v == 0) throw std::runtime_error("数据库尚未初始化，请先运行 tarsel-service init");
    if (v < Store::kSchemaVersion) store.migrate();
}

// Turns the options into a running server. The order matters: signals are blocked before the store
// is opened, and the schema is ready before serve() takes over. The result of serve() is the exit
// code.
int cmd_serve(const Args& a) {
    if (a.has("help")) {
        std::cout
            << "用法：tarsel-service serve [选项]\n"
               "  --listen HOST:PORT     监听地址，默认 127.0.0.1:8710；端口 0 表示任选空闲端口（启动时打印）\n"
               "  --public-url URL       授权页面对外地址，默认为监听地址\n"
               "  --tls-cert FILE --tls-key FILE   以 HTTPS 监听\n"
               "  --threads N            网络事件线程数，默认为处理器核数\n"
               "  --pool N               数据库连接数，默认 SQLite 1、PostgreSQL 16\n"
               "  --workers N            处理请求的线程数，默认取连接数与处理器核数中较大者\n"
               "  --durable              每次提交都落盘后再答复（PostgreSQL 默认即如此）\n"
               "  --async-commit         仅 PostgreSQL：不等预写日志就答复；数据库服务器崩溃会撤销最后约一秒内\n"
               "                         已答复的扣费、登录、轮换、吊销和退出登录\n"
               "  --no-access-log        不写请求日志（日志只含方法、路径、状态和地址）\n"
               "  --metrics-listen HOST:PORT  在另一地址提供 /healthz（进程存活）、/readyz（数据库可用）和\n"
               "                         /metrics（Prometheus 文本格式）；默认关闭，请勿对公网开放\n"
               "  --max-body BYTES       请求体上限（含分块传输），默认 16384\n"
               "  --idle-timeout S       连接无请求时保持的秒数，默认 30\n"
               "  --request-timeout S    一个请求从首字节到读完、以及写出答复的时限，默认 10\n"
               "  --max-conn-per-addr N  每个客户地址的连接数上限，默认 256（受信代理不限）\n"
               "  --max-connections N    连接总数上限，默认 16384\n"
               "  --device-ttl S  --poll-interval S  --access-ttl S  --refresh-ttl S  --refresh-grace S\n"
               "  --rate-limit N --rate-window S     每账号取数频率，默认 30 次 / 10 秒（0 关闭）\n"
               "  --login-limit N --login-limit-addr N --code-limit N --lock-window S   授权页面锁定规则\n"
               "  --device-code-limit N  每个地址每分钟可申请的授权码数，默认 30\n"
               "  --trusted-proxy ADDR[,ADDR]  来自这些地址（负载均衡）的请求以 X-Forwarded-For 最后一项为客户地址\n"
               "  --client-id ID         客户端标识\n";
        return 0;
    }
    check_known(a, {"listen",           "public-url",    "tls-cert",     "tls-key",         "threads",
                    "no-access-log",    "max-body",      "device-ttl",   "poll-interval",   "access-ttl",
                    "refresh-ttl",      "refresh-grace", "rate-limit",   "rate-window",     "login-limit",
                    "login-limit-addr", "code-limit",    "lock-window",  "client-id",       "device-code-limit",
                    "trusted-proxy",    "workers",       "idle-timeout", "request-timeout", "max-conn-per-addr",
                    "max-connections",  "metrics-listen"});
    http::ServerOptions o;
    std::tie(o.host, o.port) = host_port(a, "listen", "127.0.0.1:8710");
    ServeOptions serve_opt;
    if (a.has("metrics-listen"))
        std::tie(serve_opt.metrics_host, serve_opt.metrics_port) = host_port(a, "metrics-listen", "");
    o.tls_cert = a.get("tls-cert");
    o.tls_key = a.get("tls-key");
    // True when just one of the two files is named; both or neither pass.
    if (o.tls_cert.empty() != o.tls_key.empty()) throw Usage("--tls-cert 与 --tls-key 需同时给出");
    o.loop_threads = static_cast<int>(std::max<int64_t>(0, a.num("threads", 0)));
    o.access_log = !a.opts.count("no-access-log") && a.get("no-access-log").empty();
    // Refuses values below 1, where threads and max-body are quietly raised to their minimum
    // instead.
    auto positive = [&](const char* name, int64_t fallback) {
        const int64_t v = a.num(name, fallback);
        if (v < 1) throw Usage(std::string("选项 --") + name + " 必须为正数");
        return v;
    };
    o.limits.max_body = static_cast<size_t>(std::max<int64_t>(1024, a.num("max-body", 16384)));
    o.limits.idle_timeout_s = static_cast<int>(positive("idle-timeout", o.limits.idle_timeout_s));
    o.limits.request_timeout_s = static_cast<int>(positive("request-timeout", o.limits.request_timeout_s));
    o.limits.max_conn_per_addr = static_cast<int>(positive("max-conn-per-addr", o.limits.max_conn_per_addr));
    o.limits.max_connections = static_cast<int>(positive("max-connections", o.limits.max_connections));

    // Replies of a few hundred kilobytes are made on every bar request: keep such buffers in the
    // heap instead of mapping and unmapping fresh pages (and faulting them in) each time.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    // Free memory at the top of the heap is now returned only beyond 64 MiB. Setting these
    // thresholds also stops glibc from adjusting them by itself.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);

    // SIGINT/SIGTERM are for the server's waiting thread: block them before the store starts any thread.
    const sigset_t stop_set = stop_signals();
    // A thread inherits the signal mask of its creator, so those started after this line have both
    // signals blocked. One started earlier could receive a signal with its default action, which
    // ends the whole process.
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);

    // SQLite takes one writer at a time, and a connection drops its page cache whenever another
    // connection has committed: with a write on every bar request, one connection serves best.
    // PostgreSQL works on as many connections as there are requests in flight.
    const bool sqlite = !is_pg_url(a.get("db", kDefaultDb));
    // The test above reads --db with the same default as open(); the two must agree, or the
    // connection count would suit the wrong database.
    const int pool = std::max(1, static_cast<int>(a.num("pool", sqlite ? 1 : 16)));
    // Threads beyond the connections still hash passwords and build replies while one waits.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // On 8 cores the default is max(1, 8) = 8 workers for SQLite and max(16, 8) = 16 for
    // PostgreSQL. hardware_concurrency may return 0 when the count is unknown, hence the minimum
    // of 1 above.
    o.work_threads = static_cast<int>(positive("workers", std::max(pool, cores)));
    auto db = open(a, pool);
    Settings s = settings_from(a);
    // The list serves twice: in the settings for finding the client's address, and here to exempt
    // the proxies from the per-address connection cap. Without this copy a load balancer would be
    // held to the cap of a single client.
    o.trusted_proxies = s.trusted_proxies;
    const std::string public_url = a.get("public-url");
    Store store(*db, s);
    need_schema(store);
    // Copies o, so its fields must be complete before this line.
    serve_opt.server = o;
    // The callback receives the address actually bound, which with port 0 is not known any
    // earlier, so the default public URL can only be settled here. It captures locals by reference
    // and is valid only while this function runs.
    return serve(store, serve_opt, [&](const std::string& url, const std::string& metrics_url) {
        std::string pub = public_url.empty() ? url : public_url;
        // The empty test guards back(), which is undefined on an empty string.
        while (!pub.empty() && pub.back() == '/')
            pub.pop_back();
        store.set_public_url(pub);
        std::cout << "tarsel-service listening on " << url << " (" << db->kind() << ")" << std::endl;
        if (!metrics_url.empty())
            std::cout << "tarsel-service metrics on " << metrics_url << " (/healthz /readyz /metrics)" << std::endl;
    });
}

int cmd_init(const Args& a) {
    if (a.has("help")) {
        std::cout << "用法：tarsel-service init [--db URL]\n建立数据库结构；已有旧版本时向前升级。\n";
        return 0;
    }
    check_known(a, {});
    auto db = open(a, 1);
    Store store(*db, {});
    // need_schema is not used here because it refuses version 0, the very state init is for.
    // Comparing the versions before and after tells whether the migration changed anything.
    const int before = store.schema_version();
    const int v = store.migrate();
    std::cout << "数据库结构版本 " << v << (before == v ? "（已是最新）" : "") << " · " << db->kind() << "\n";
    return 0;
}

int cmd_demo(const Args& a) {
    if (a.has("help")) {
        std::cout << "用法：tarsel-service demo [--db URL] [--password 密码]\n"
                     "载入合成演示行情（沪深京各有代码，约十年工作日日线，含拆股和停牌）和演示账号 demo。\n"
                     "不给 --password（或 TARSEL_PASSWORD）时随机生成密码并打印。\n";
        return 0;
    }
    check_known(a, {"password"});
    auto db = open(a, 1);
    Store store(*db, {});
    need_schema(store);
    std::string pw = a.get("password");
    // The alphabet leaves out l, o, I, O, 0 and 1, which are easily confused when a person copies
    // the printed password.
    if (pw.empty()) pw = random_from("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789", 12);
    load_demo(store, pw, std::cout);
    return 0;
}

int cmd_import(const Args& a) {
    if (a.has("help")) {
        std::cout
            << "用法：tarsel-service import [--db URL] [--bars 日线.csv] [--factors 复权因子.csv] [--names 名称.csv]\n"
               "  日线列：ts_code,trade_date,open,high,low,close,vol\n"
               "  复权因子列：ts_code,trade_date,adj_factor\n"
               "  名称列：ts_code,name\n"
               "同一代码和日期已存在时覆盖。整批在一个事务中导入，任何一行有误则全部不导入。\n";
        return 0;
    }
    check_known(a, {"bars", "factors", "names"});
    // Checked before the database is opened. An option with an empty value, as in --bars=, counts
    // as not given.
    if (a.get("bars").empty() && a.get("factors").empty() && a.get("names").empty())
        throw Usage("至少需要 --bars、--factors、--names 之一");
    auto db = open(a, 1);
    Store store(*db, {});
    need_schema(store);
    auto n = import_csv(store, a.get("bars"), a.get("factors"), a.get("names"));
    std::cout << "已导入：日线 " << n.bars << " 行，复权因子 " << n.factors << " 行，名称 " << n.names << " 行\n";
    return 0;
}

std::string read_password(const Args& a) {
    // Looks at the command line alone, so no variable can make the command wait for input. At end
    // of input pw stays empty, and the length check in cmd_user refuses it.
    if (a.opts.count("password-stdin")) {
        std::string pw;
        std::getline(std::cin, pw);
        return pw;
    }
    return a.get("password");
}

int cmd_user(const Args& a) {
    if (a.has("help") || a.sub.empty()) {
        std::cout << "用法：\n"
                     "  tarsel-service user add 账号 (--password 密码 | --password-stdin) [--nickname 昵称]\n"
                     "        [--monthly N] [--daily-limit N] [--max-devices N]\n"
                     "  tarsel-service user grant 账号 [--grant N] [--points N] [--monthly N] [--daily-limit N]\n"
                     "        [--max-devices N]     （数量可为负，结果不低于 0）\n"
                     "  tarsel-service user list\n";
        // A missing sub-command exits with 2 like other usage errors; asking for help exits with
        // 0.
        return a.sub.empty() && !a.has("help") ? 2 : 0;
    }
    auto db = open(a, 1);
    Store store(*db, {});
    need_schema(store);
    if (a.sub == "list") {
        check_known(a, {});
        std::cout << store.user_list().dump(2) << "\n";
        return 0;
    }
    if (a.positional.size() != 1) throw Usage("需要一个账号名");
    const std::string account = a.positional[0];
    if (a.sub == "add") {
        check_known(a, {"password", "password-stdin", "nickname", "monthly", "daily-limit", "max-devices"});
        const std::string pw = read_password(a);
        if (pw.size() < 8) throw Usage("密码至少 8 个字符");
        if (account.empty() || account.size() > 64) throw Usage("账号长度应为 1–64");
        if (!plain_text(account)) throw Usage("账号应为 UTF-8 文本，且不含控制字符");
        const std::string nickname = a.get("nickname", account);
        if (!plain_text(nickname)) throw Usage("昵称应为 UTF-8 文本，且不含控制字符");
        using D = Store::AccountDefaults;
        auto no = store.user_add(account, pw, nickname, a.num("monthly", D::monthly),
                                 a.num("daily-limit", D::daily_limit), a.num("max-devices", D::max_devices));
        std::cout << "已添加账号 " << account << "（用户号 " << no << "）\n";
        return 0;
    }
    if (a.sub == "grant") {
        check_known(a, {"grant", "points", "monthly", "daily-limit", "max-devices"});
        // An empty optional tells the store that the option was not given, which 0 could not do,
        // being a value one may ask for. The other amounts need no such mark, as their 0 adds
        // nothing.
        std::optional<int64_t> daily, maxd;
        if (a.has("daily-limit")) daily = a.num("daily-limit", 0);
        if (a.has("max-devices")) maxd = a.num("max-devices", 0);
        if (!store.user_grant(account, a.num("grant", 0), a.num("points", 0), a.num("monthly", 0), daily, maxd))
            throw std::runtime_error("没有这个账号：" + account);
        // Read after the change, so the printed line shows the account as it now stands.
        for (auto& u : store.user_list())
            if (u["account"] == account) std::cout << u.dump() << "\n";
        return 0;
    }
    throw Usage("未知的 user 子命令：" + a.sub);
}

int cmd_codes(const Args& a) {
    check_known(a, {});
    for (auto& c : code_table())
        std::cout << c.code << '\t' << c.status << '\t' << c.text << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        crypto_init();
        // Every option that takes no value must be named here; otherwise parse would swallow the
        // next word as its value. It must also be in the list its command gives to check_known.
        Args a = parse(argc, argv, {"help", "no-access-log", "password-stdin", "durable", "async-commit"});
        if (a.command.empty() || a.command == "help" || (a.command.empty() && a.opts.count("help"))) {
            std::cout << kHelpTop;
            // A bare call prints the help but counts as an error; the help command and a lone
            // --help succeed.
            return a.command.empty() && !a.opts.count("help") ? 2 : 0;
        }
        if (a.command == "serve") return cmd_serve(a);
        if (a.command == "init") return cmd_init(a);
        if (a.command == "demo") return cmd_demo(a);
        if (a.command == "import") return cmd_import(a);
        if (a.command == "user") return cmd_user(a);
        if (a.command == "codes") return cmd_codes(a);
        throw Usage("未知命令：" + a.command);
    } catch (const Usage& e) {
        // This handler must stay ahead of the next one: Usage is itself a std::exception, and the
        // first handler that matches is taken.
        std::cerr << "tarsel-service: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tarsel-service: " << e.what() << "\n";
        return 1;
    }
}
