// The WebView2 shell's decisions, apart from a real web view: what the program's origin answers,
// where navigation may go, and the bridge against the web view's message event (a fake from the SDK's
// header).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/bridge_script.hpp"
#include "platform/windows/wide.hpp"
#include "shell/webview2/bridge.hpp"
#include "shell/webview2/serving.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel;
using app::NavigationVerdict;

// Only the status, reason, headers and body of the exact start address count as the page. A query
// or fragment after it still gets 200, while each near miss below gets 404 with an empty body.
TEST(AppOrigin, AnswersThePageAndNothingElse) {
    shell::AppResponse page = shell::respond_to(shell::app_start_url());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.reason, L"OK");
    EXPECT_EQ(page.headers, L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store");
    // Compared byte for byte inside EXPECT_TRUE, because EXPECT_EQ would print both whole pages on
    // a mismatch.
    EXPECT_TRUE(page.body == test::read_bytes(TARSEL_PAGE_PATH)) << "the served page differs from the source";
    EXPECT_EQ(shell::respond_to(shell::app_start_url() + L"?x=1#y").status, 200);

    // Each address misses the page in its own way: no file name, a cut name, a dot segment,
    // another scheme or host, nothing at all. Two of them, tarsel.localhost.evil and
    // tarsel.localhostindex.html, begin with the origin's text, so a bare prefix comparison would
    // let them in.
    for (const wchar_t* uri :
         {L"http://tarsel.localhost/", L"http://tarsel.localhost/index.htm", L"http://tarsel.localhost/../index.html",
          L"http://tarsel.localhost.evil/index.html", L"https://tarsel.localhost/index.html",
          L"http://example.com/index.html", L"http://tarsel.localhostindex.html", L""}) {
        shell::AppResponse other = shell::respond_to(uri);
        EXPECT_EQ(other.status, 404) << uri;
        EXPECT_TRUE(other.body.empty()) << uri;
    }
}

TEST(AppOrigin, NavigationStaysOnTheOriginAndUserLinksGoToTheBrowser) {
    struct Case {
        const wchar_t* uri;
        bool user, new_window;
        NavigationVerdict verdict;
    };
    const Case cases[] = {
        {L"http://tarsel.localhost/index.html", false, false, NavigationVerdict::Allow},
        {L"blob:http://tarsel.localhost/4f1c", false, false, NavigationVerdict::Allow},
        {L"http://tarsel.localhost.evil/index.html", false, false, NavigationVerdict::Refuse},
        {L"https://example.com/", false, false, NavigationVerdict::Refuse},  // script, redirect: never
        {L"https://example.com/", true, false, NavigationVerdict::OpenInBrowser},
        {L"https://example.com/", true, true, NavigationVerdict::OpenInBrowser},
        {L"http://tarsel.localhost/index.html", true, true, NavigationVerdict::Refuse},  // no second window
        {L"file:///C:/Windows/win.ini", true, false, NavigationVerdict::Refuse},
        {L"javascript:alert(1)", true, true, NavigationVerdict::Refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::navigation_verdict(c.uri, c.user, c.new_window), c.verdict) << c.uri;
}

// ICoreWebView2WebMessageReceivedEventArgs as the web view hands it over, from the SDK's header.
class FakeMessageArgs final : public ICoreWebView2WebMessageReceivedEventArgs {
public:
    // An empty optional stands for a message that was not posted as a string.
    FakeMessageArgs(std::wstring source, std::optional<std::wstring> text)
        : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The fake lives on the stack of send(), so the counts are constant and Release must not
    // delete anything.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
    // Gives an empty JSON string whatever text_ holds, so a bridge that read the message here
    // would not see the request.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return give(L"\"\"", json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = nullptr;
        return text_ ? give(*text_, text) : E_INVALIDARG;  // what the view says for a non-string message
    }

private:
    // The getters' caller owns the returned string and frees it with CoTaskMemFree, hence
    // CoTaskMemAlloc. The extra element is the terminator: "k3y" takes 4 wide characters, 8 bytes
    // on Windows.
    static HRESULT give(const std::wstring& value, LPWSTR* out) {
        auto size = (value.size() + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(::CoTaskMemAlloc(size));
        std::memcpy(*out, value.c_str(), size);
        return S_OK;
    }
    std::wstring source_;
    std::optional<std::wstring> text_;
};

class RecordingOnline final : public app::OnlineService {
public:
    std::string auth_status() override { return R"({"has_cred":false})"; }
    app::Outcome auth_begin() override { return app::Outcome::value(R"({"code":0})"); }
    app::Outcome auth_poll(const app::AuthPollArgs&) override { return app::Outcome::value("{}"); }
    std::string auth_logout() override { return "{}"; }
    // The path is pasted in unescaped, so a test path must hold no quote or backslash if the
    // answer is to stay valid JSON.
    std::string api_request(const app::ApiRequestArgs& a) override { return R"({"path":")" + a.path + "\"}"; }
};

class Bridge : public ::testing::Test {
protected:
    // Read by the tests without the lock, so replies must arrive on the test's own thread: inside
    // send(), or from a run that settle() takes off the queue.
    std::vector<std::wstring> posted;
    std::vector<std::function<void()>> window_queue;
    std::mutex lock;
    // Declared after the vectors and the mutex, so it is destroyed before them: both callbacks
    // capture this and use those members.
    shell::WebView2Bridge bridge{std::make_shared<app::CommandHandler>(app::Services{
                                     std::make_shared<RecordingOnline>(), std::make_shared<test::FakeEnvironment>(),
                                     nullptr, nullptr, std::make_shared<test::RecordingOpener>()}),
                                 "k3y",
                                 shell::app_origin(),
                                 2,
                                 [this](const std::wstring& json) { posted.push_back(json); },
                                 [this](std::function<void()> run) {
                                     // Worker tasks call this from their own threads while
                                     // settle() empties the same queue.
                                     std::lock_guard guard(lock);
                                     window_queue.push_back(std::move(run));
                                 }};

    // Delivers one message synchronously. S_OK is expected for rejected and ignored messages too,
    // so a test can tell the outcomes apart only by what lands in posted.
    void send(const std::wstring& source, std::optional<std::wstring> text) {
        FakeMessageArgs args(source, std::move(text));
        EXPECT_EQ(bridge.on_message(&args), S_OK);
    }
    // Runs what worker tasks handed to the window's thread, until `count` replies are in.
    void settle(std::size_t count) {
        // At most 500 rounds with a 10 ms sleep each, about five seconds. Running out of rounds is
        // not a failure here, so callers check posted themselves.
        for (int i = 0; i < 500 && posted.size() < count; ++i) {
            std::vector<std::function<void()>> ready;
            {
                std::lock_guard guard(lock);
                // The queue is taken under the lock but run after it is released. A run that
                // queued more work would otherwise lock the same non-recursive mutex twice.
                ready.swap(window_queue);
            }
            for (auto& run : ready)
                run();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static app::Json reply(const std::wstring& json) { return app::Json::parse(platform::to_utf8(json)); }
};

TEST_F(Bridge, AnswersThePagesCallsByNumber) {
    const std::wstring page = shell::app_start_url();
    send(page, LR"({"k":"k3y","i":1,"c":"auth_status","a":{}})");
    ASSERT_EQ(posted.size(), 1u) << "an immediate command answers at once";
    // The result is JSON nested in strings: the service's {"has_cred":false} becomes the string v,
    // and the object holding v becomes the string r.
    EXPECT_EQ(reply(posted[0]), (app::Json{{"i", 1}, {"r", R"({"v":"{\"has_cred\":false}"})"}}));

    send(page, LR"({"k":"k3y","i":2,"c":"api_request","a":{"method":"GET","path":"/路径","needAuth":false}})");
    // Holds however fast the worker is, since a queued reply is posted only when settle() runs it.
    EXPECT_EQ(posted.size(), 1u) << "a task answers later, from the window's thread";
    settle(2);
    ASSERT_EQ(posted.size(), 2u);
    // The path goes from the wide message to UTF-8 for the service and back to wide text in the
    // reply, so non-ASCII characters must survive both conversions.
    EXPECT_EQ(reply(posted[1]), (app::Json{{"i", 2}, {"r", R"({"v":"{\"path\":\"/路径\"}"})"}}));

    // The page's own mistakes are rejected, by number.
    send(page, LR"({"k":"k3y","i":3,"c":"Auth_Status","a":{}})");
    // Command names are case-sensitive, as the call before shows; this one has a known name but a
    // number where a string belongs. Both rejections are posted without settle().
    send(page, LR"({"k":"k3y","i":4,"c":"save_export","a":{"name":1}})");
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(reply(posted[2]), (app::Json{{"i", 3}, {"r", R"({"e":"未注册的命令：Auth_Status"})"}}));
    EXPECT_EQ(reply(posted[3])["r"], R"({"e":"命令 save_export 的参数 name 应为字符串，收到数字"})");
}

TEST_F(Bridge, ForeignSendersAndForgedMessagesGetNothing) {
    const std::wstring page = shell::app_start_url();
    // Each message breaks one thing in an otherwise good call. The first two carry the right key
    // but come from another origin; the next two come from the page with a wrong key and with
    // none.
    send(L"https://example.com/", LR"({"k":"k3y","i":1,"c":"auth_status","a":{}})");
    send(L"http://tarsel.localhost.evil/index.html", LR"({"k":"k3y","i":1,"c":"auth_status","a":{}})");
    send(page, LR"({"k":"wrong","i":1,"c":"auth_status","a":{}})");
    send(page, LR"({"i":1,"c":"auth_status","a":{}})");
    send(page, std::nullopt);                                // not a string
    send(page, LR"({"k":"k3y","c":"auth_status","a":{}})");  // no number: nothing to answer to
    settle(0);
    EXPECT_TRUE(posted.empty());
}

TEST(BridgeScript, OneScriptForBothShellsWithTheirChannels) {
    std::string webview2 = app::bridge_script("abc123", app::BridgeTransport::WebView2);
    std::string webkit = app::bridge_script("abc123", app::BridgeTransport::WebKit);
    EXPECT_NE(webview2.find("window.chrome && window.chrome.webview"), std::string::npos);
    // The WebView2 script must not mention the other shell's channel.
    EXPECT_EQ(webview2.find("messageHandlers"), std::string::npos);
    EXPECT_NE(webkit.find("window.webkit.messageHandlers"), std::string::npos);
    for (const std::string* script : {&webview2, &webkit}) {
        EXPECT_NE(script->find("var key = 'abc123';"), std::string::npos);
        EXPECT_NE(script->find("var MAX_DEPTH = 32;"), std::string::npos);
        // Any @ counts as an unfilled marker, so the script's text cannot use that character for
        // anything else, comments included.
        EXPECT_EQ(script->find('@'), std::string::npos) << "every marker filled";
    }
}

}  // namespace
