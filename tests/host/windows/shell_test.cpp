// The WebView2 shell's decisions, apart from the web view: what the program's origin answers and
// where navigation may go.
#include <gtest/gtest.h>

#include "shell/webview2/serving.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel;
using app::NavigationVerdict;

TEST(AppOrigin, AnswersThePageAndNothingElse) {
    shell::AppResponse page = shell::respond_to(shell::app_start_url());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.reason, L"OK");
    EXPECT_EQ(page.headers, L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store");
    EXPECT_TRUE(page.body == test::read_bytes(TARSEL_PAGE_PATH)) << "the served page differs from the source";
    EXPECT_EQ(shell::respond_to(shell::app_start_url() + L"?x=1#y").status, 200);

    for (const wchar_t* uri : {L"http://tarsel.localhost/", L"http://tarsel.localhost/index.htm",
                               L"http://tarsel.localhost/../index.html", L"http://tarsel.localhost.evil/index.html",
                               L"https://tarsel.localhost/index.html", L"http://example.com/index.html",
                               L"http://tarsel.localhostindex.html", L""}) {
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

}  // namespace
