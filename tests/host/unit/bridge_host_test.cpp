// The bridge host against a fake shell: the test's thread plays the window's, with a queue for what
// the workers hand over. Which commands run where, the reply form of each channel, the one refusal
// policy, and what closing the window ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "app/bridge_host.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel;
using namespace std::chrono_literals;
using app::BridgeTransport;
using app::Json;
using app::Outcome;

constexpr std::string_view kPage = "tarsel://app/index.html";
const std::string kKey(64, 'a');

class FakeWindow final : public app::BridgeWindow {
public:
    struct Answer {
        std::uint64_t ticket;
        std::optional<std::string> reply;
    };
    std::vector<Answer> answers;
    std::atomic<int> handed_over = 0;

    void post(std::uint64_t ticket, std::optional<std::string> reply) override {
        EXPECT_EQ(std::this_thread::get_id(), window_thread_) << "answered off the window's thread";
        answers.push_back({ticket, std::move(reply)});
    }
    void run_on_window_thread(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        ++handed_over;
        queue_.push_back(std::move(work));
        wake_.notify_all();
    }
    // Runs what the workers handed over until `count` answers are in (10 s at most).
    void settle(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (answers.size() < count) {
            std::deque<std::function<void()>> ready;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_until(lock, end, [&] { return !queue_.empty(); })) return;
                ready.swap(queue_);
            }
            for (auto& work : ready)
                work();
        }
    }
    void run_handed_over() {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(queue_);
        }
        for (auto& work : ready)
            work();
    }

private:
    std::thread::id window_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

// Notes the thread each command ran on; api_request can be held until the test lets it go.
class ScriptedOnline final : public app::OnlineService {
public:
    std::string auth_status() override { return note("auth_status"), R"({"has_cred":false})"; }
    Outcome auth_begin() override { return note("auth_begin"), Outcome::value(R"({"code":0})"); }
    Outcome auth_poll(const app::AuthPollArgs& a) override { return note("auth_poll"), Outcome::value(a.deviceCode); }
    std::string auth_logout() override { return note("auth_logout"), "{}"; }
    std::string api_request(const app::ApiRequestArgs& a) override {
        note("api_request");
        if (hold) {
            entered.set_value();
            release.wait();
            finished = true;
        }
        return R"({"path":")" + a.path + "\"}";
    }
    void end_exchanges() override { ended = true; }

    std::map<std::string, std::thread::id> ran_on() {
        std::lock_guard lock(mutex_);
        return ran_on_;
    }

    bool hold = false;
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<bool> finished = false;
    std::atomic<bool> ended = false;

private:
    void note(const std::string& command) {
        std::lock_guard lock(mutex_);
        ran_on_[command] = std::this_thread::get_id();
    }
    std::mutex mutex_;
    std::map<std::string, std::thread::id> ran_on_;
};

std::string wire(std::optional<int> id, std::string_view command, const Json& args, const std::string& key = kKey) {
    Json message{{"k", key}, {"c", command}, {"a", args}};
    if (id) message["i"] = *id;
    return message.dump();
}

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(10ms);
    return done();
}

class Bridge : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedOnline> online = std::make_shared<ScriptedOnline>();
    std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>();
    FakeWindow window;  // outlives the host
    std::unique_ptr<app::BridgeHost> host;

    void start(BridgeTransport transport, unsigned threads = 2) {
        auto handler = std::make_shared<app::CommandHandler>(
            app::Services{online, std::make_shared<test::FakeEnvironment>(), nullptr, nullptr, opener});
        host = std::make_unique<app::BridgeHost>(
            handler, window, app::BridgeSettings{kKey, transport, std::string(app::kAppOrigin), threads});
    }
    void send(std::uint64_t ticket, std::optional<std::string> text,
              std::optional<std::string> page = std::string(kPage)) {
        host->receive({std::move(page), std::move(text), ticket});
    }
};

// The reply as the page script reads it: the channel's answer itself, or the "r" of the numbered
// envelope (whose "i" must be the call's).
std::string reply_text(BridgeTransport transport, int id, const std::string& reply) {
    if (transport == BridgeTransport::WebKit) return reply;
    EXPECT_TRUE(std::ranges::all_of(reply, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) << reply;
    Json envelope = Json::parse(reply);
    EXPECT_EQ(envelope.size(), 2u) << reply;
    EXPECT_EQ(envelope["i"], id) << reply;
    return envelope["r"].get<std::string>();
}

TEST_F(Bridge, ThreeCommandsAnswerAtOnceAndFourFromTheWorkersInEachChannelsForm) {
    struct Case {
        const char* command;
        Json args;
        bool at_once;
        const char* reply;
    };
    const Case cases[] = {
        {"auth_status", Json::object(), true, R"({"v":"{\"has_cred\":false}"})"},
        {"open_external", {{"url", "https://x/"}}, true, R"({"v":null})"},
        {"save_export", {{"name", 1}}, true, R"({"e":"命令 save_export 的参数 name 应为字符串，收到数字"})"},
        {"auth_begin", Json::object(), false, R"({"v":"{\"code\":0}"})"},
        {"auth_poll", {{"deviceCode", "码"}, {"deviceId", "d"}}, false, R"({"v":"码"})"},
        {"auth_logout", Json::object(), false, R"({"v":"{}"})"},
        {"api_request",
         {{"method", "GET"}, {"path", "/路径"}, {"needAuth", false}},
         false,
         R"({"v":"{\"path\":\"/路径\"}"})"},
    };
    for (BridgeTransport transport : {BridgeTransport::WebKit, BridgeTransport::WebView2}) {
        start(transport);
        window.answers.clear();
        int id = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.command) + (transport == BridgeTransport::WebKit ? " WebKit" : " WebView2"));
            ++id;
            const std::uint64_t ticket = 100 + id;
            std::size_t before = window.answers.size();
            send(ticket, wire(id, c.command, c.args));
            EXPECT_EQ(window.answers.size(), before + (c.at_once ? 1 : 0));
            window.settle(before + 1);
            ASSERT_EQ(window.answers.size(), before + 1);
            EXPECT_EQ(window.answers.back().ticket, ticket);
            ASSERT_TRUE(window.answers.back().reply);
            EXPECT_EQ(reply_text(transport, id, *window.answers.back().reply), c.reply);
        }
        auto ran_on = online->ran_on();
        for (const Case& c : cases) {
            if (!ran_on.contains(c.command)) continue;  // the argument error never reached a body
            EXPECT_EQ(ran_on[c.command] == std::this_thread::get_id(), c.at_once) << c.command;
        }
        EXPECT_EQ(opener->opened, std::vector<std::string>{"https://x/"});
        opener->opened.clear();
        host.reset();
    }
}

// Silence for what is not known to be our page's, the error text for our page's refused calls;
// every message is answered once, by its ticket, and none of them runs a command.
TEST_F(Bridge, OnePolicyForRefusalsOnEveryChannel) {
    struct Case {
        const char* what;
        std::optional<std::string> page;
        std::optional<std::string> text;
        const char* error;  // nullptr: no answer
    };
    const Json open = {{"url", "https://forged/"}};
    const std::string keyed = "{\"k\":\"" + kKey + "\",\"i\":1";
    const Case cases[] = {
        {"no document", std::nullopt, wire(1, "open_external", open), nullptr},
        {"foreign document", "http://127.0.0.1/x", wire(1, "open_external", open), nullptr},
        {"not text", std::string(kPage), std::nullopt, nullptr},
        {"not JSON", std::string(kPage), "k=" + kKey, nullptr},
        {"no key", std::string(kPage), Json{{"i", 1}, {"c", "open_external"}, {"a", open}}.dump(), nullptr},
        {"wrong key", std::string(kPage), wire(1, "open_external", open, std::string(64, 'b')), nullptr},
        {"too deep to read the key", std::string(kPage),
         keyed + ",\"c\":\"auth_status\",\"a\":" + std::string(40, '[') + std::string(40, ']') + "}", nullptr},
        {"no arguments", std::string(kPage), keyed + ",\"c\":\"open_external\"}", "拒绝调用：消息格式无效"},
        {"name not text", std::string(kPage), keyed + ",\"c\":7,\"a\":{}}", "拒绝调用：消息格式无效"},
        {"unregistered", std::string(kPage), wire(1, "Open_External", open), "未注册的命令：Open_External"},
    };
    for (BridgeTransport transport : {BridgeTransport::WebKit, BridgeTransport::WebView2}) {
        start(transport);
        window.answers.clear();
        std::uint64_t ticket = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (transport == BridgeTransport::WebKit ? " WebKit" : " WebView2"));
            send(++ticket, c.text, c.page);
            ASSERT_EQ(window.answers.size(), ticket);
            EXPECT_EQ(window.answers.back().ticket, ticket);
            if (!c.error) {
                EXPECT_FALSE(window.answers.back().reply) << *window.answers.back().reply;
                continue;
            }
            ASSERT_TRUE(window.answers.back().reply);
            const std::string expected = Json{{"e", c.error}}.dump();
            EXPECT_EQ(reply_text(transport, 1, *window.answers.back().reply), expected);
        }
        host.reset();
    }
    // A numbered channel cannot answer a call without its number, so the call does not run.
    start(BridgeTransport::WebView2);
    window.answers.clear();
    send(1, wire(std::nullopt, "open_external", open));
    ASSERT_EQ(window.answers.size(), 1u);
    EXPECT_FALSE(window.answers[0].reply);

    EXPECT_TRUE(opener->opened.empty());
    EXPECT_TRUE(online->ran_on().empty());
}

// Closing does not wait; it drops the queued task, answers nothing more and hands nothing more to
// the window, and tells the online commands to begin no exchange. The host's end then waits for
// the task under way.
TEST_F(Bridge, ClosingAnswersNothingMoreAndTheEndWaitsForTheRunningTask) {
    start(BridgeTransport::WebKit, 1);
    std::promise<void> release;
    online->hold = true;
    online->release = release.get_future().share();
    send(1, wire(1, "api_request", {{"method", "GET"}, {"path", "/slow"}, {"needAuth", false}}));
    online->entered.get_future().wait();
    send(2, wire(2, "auth_begin", Json::object()));  // queued behind the running one

    std::thread releaser([&] {
        std::this_thread::sleep_for(300ms);
        release.set_value();
    });
    host->close();
    EXPECT_FALSE(online->finished) << "close waited for the task";
    EXPECT_TRUE(online->ended);
    send(3, wire(3, "auth_status", Json::object()));
    host.reset();
    EXPECT_TRUE(online->finished) << "the host ended before its running task";
    releaser.join();
    window.run_handed_over();
    EXPECT_EQ(window.handed_over, 0);
    EXPECT_TRUE(window.answers.empty());
    EXPECT_FALSE(online->ran_on().contains("auth_begin"));
    EXPECT_FALSE(online->ran_on().contains("auth_status"));
}

// A reply handed to the window's thread just before the window closed is let go there.
TEST_F(Bridge, AReplyHandedOverBeforeCloseIsNotPostedAfterIt) {
    start(BridgeTransport::WebView2);
    send(1, wire(1, "auth_logout", Json::object()));
    ASSERT_TRUE(wait_until([&] { return window.handed_over == 1; }));
    host->close();
    window.run_handed_over();
    EXPECT_TRUE(window.answers.empty());
}

}  // namespace
