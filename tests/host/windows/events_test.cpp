// The WebView2 shell's event handlers against fakes of the SDK's event arguments (written from
// WebView2.h): the page served on the program's origin with its headers, other addresses answered
// 404, navigation cancelled off the origin, new windows never opened and user links sent to the
// default browser; and the page's background on the window and the view before the page paints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/windows/process_environment.hpp"
#include "shell/webview2/background.hpp"
#include "shell/webview2/serving.hpp"
#include "test_support.hpp"

namespace {

using namespace tarsel;

// A COM object whose lifetime the test owns: the counts are not used.
template <class Interface>
class Fake : public Interface {
public:
    // Clears the caller's pointer before failing, as COM asks, so that nobody goes on with a stale
    // one. FakeController replaces this with a version that does answer for some interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers that never reach zero, so a smart pointer may add and release as it likes
    // without ending a fake that lives on the test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Hands out a string as WebView2's getters do: a fresh CoTaskMemAlloc block that the caller frees.
// Giving out value.c_str() instead would let a caller that keeps to this contract free memory
// owned by the fake.
HRESULT give(const std::wstring& value, LPWSTR* out) {
    // One more than the length, for the closing zero: L"GET" takes 4 * 2 = 8 bytes with the 16-bit
    // wchar_t of Windows.
    auto size = (value.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(size));
    std::memcpy(*out, value.c_str(), size);
    return S_OK;
}

// A GET request in which just the address varies. The setters fail, so a handler that came to rely
// on rewriting the request would get an error code and not a silent success.
class FakeRequest final : public Fake<ICoreWebView2WebResourceRequest> {
public:
    std::wstring uri;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return give(L"GET", out); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    // A GET without a body is a normal state, so this succeeds with null, while get_Headers fails
    // because the fake has no headers to give.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return *out = nullptr, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
        return *out = nullptr, E_NOTIMPL;
    }
};

// What the environment was asked to make into a response.
class FakeResponse final : public Fake<ICoreWebView2WebResourceResponse> {
public:
    std::string body;
    // Zero until a response is made, so a check for 200 or 404 cannot pass on the initial value.
    int status = 0;
    std::wstring reason, headers;
    // The body is kept as plain bytes for the test to compare, so there is no stream to give back.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
        return *out = nullptr, E_NOTIMPL;
    }
    // Assignment binds tighter than the comma: the value is stored first, and S_OK is what gets
    // returned.
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return *out = status, S_OK; }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return give(reason, out); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
};

// Acts as the runtime's factory for responses and records what it was asked for. All calls share
// the one response object, so each call overwrites the last and a test has to check an answer
// before it causes the next.
class FakeEnvironment final : public Fake<ICoreWebView2Environment> {
public:
    FakeResponse response;
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        response.status = status;
        // Assigning a null pointer to a std::wstring is undefined, so the handler has to pass both
        // a reason and headers, even with a 404.
        response.reason = reason;
        response.headers = headers;
        // The object is reused: without this, a 404 that follows the page would still hold the
        // page's bytes.
        response.body.clear();
        char buffer[65536];
        ULONG read = 0;
        // Reads pieces of up to 64 KiB from the stream's current position. The count is tested as
        // well as the result, because a stream may report its end as a success with zero bytes,
        // and SUCCEEDED alone would then loop for ever. A null stream leaves the body empty.
        while (content && SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0)
            response.body.append(buffer, read);
        *out = &response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override { return give(L"fake", out); }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                             EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

// Carries one request in and the handler's response out. Each event needs its own object, since
// the response of an earlier answer stays in it.
class FakeResourceArgs final : public Fake<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    FakeRequest request;
    // Borrowed and not counted: it points into the environment, which has to outlive these
    // arguments. Null means that the handler has given no answer.
    ICoreWebView2WebResourceResponse* given = nullptr;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        *out = &request;
        return S_OK;
    }
    // A real getter would add a reference for the caller; here that makes no difference, as Fake
    // counts nothing.
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
        return *out = given, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        given = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return *out = nullptr, E_NOTIMPL; }
    // Reports a document even for the .js address, so the requests in the test differ by address
    // alone.
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
        *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
};

// The test fills in uri and user, the handler answers through put_Cancel, and the test then reads
// cancelled.
class FakeNavigationArgs final : public Fake<ICoreWebView2NavigationStartingEventArgs> {
public:
    std::wstring uri;
    // Not cancelled at the start, as a navigation goes ahead when nobody objects. A handler that
    // did nothing would therefore pass the first row of the navigation test and fail the other
    // three.
    BOOL user = FALSE, cancelled = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return *out = user, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return *out = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** out) override {
        return *out = nullptr, E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return *out = cancelled, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return cancelled = value, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return *out = 1, S_OK; }
};

// The outcome is handled: TRUE tells the runtime that the host has dealt with the request, so it
// opens no window of its own.
class FakeNewWindowArgs final : public Fake<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    std::wstring uri;
    BOOL user = FALSE, handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(uri, out); }
    // Giving the request a view is not supported, so a handler that tried to host the new window
    // itself would get a failure.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override { return *out = nullptr, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return handled = value, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return *out = handled, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return *out = user, S_OK; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** out) override {
        return *out = nullptr, E_NOTIMPL;
    }
};

// Puts the start address and then two others through the same handler and environment. The page's
// answer is checked in full; the others must give a 404 without a body.
TEST(WebView2Events, ResourceRequestsAreAnsweredFromThePage) {
    FakeEnvironment environment;
    FakeResourceArgs args;
    // Taken from the shell and not spelled out, so the start address and the address that is
    // served cannot drift apart unnoticed.
    args.request.uri = shell::app_start_url();
    ASSERT_EQ(shell::answer_resource_request(&environment, &args), S_OK);
    // Compares pointers: the handler must pass on the very object the environment made. It stops
    // the test on failure because the checks below are about that object.
    ASSERT_EQ(args.given, &environment.response);
    EXPECT_EQ(environment.response.status, 200);
    EXPECT_EQ(environment.response.reason, L"OK");
    EXPECT_EQ(environment.response.headers, L"Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store");
    // A plain comparison inside EXPECT_TRUE, so that a mismatch prints the short message and not
    // the whole page twice.
    EXPECT_TRUE(environment.response.body == test::read_bytes(TARSEL_PAGE_PATH)) << "the page as decompressed";

    // The first address has the right host but another path, the second asks for index.html on
    // another host, so neither half of an address is enough by itself.
    for (const wchar_t* uri : {L"http://tarsel.localhost/other.js", L"https://example.com/index.html"}) {
        FakeResourceArgs other;
        other.request.uri = uri;
        ASSERT_EQ(shell::answer_resource_request(&environment, &other), S_OK);
        EXPECT_EQ(environment.response.status, 404) << uri;
        EXPECT_TRUE(environment.response.body.empty()) << uri;
    }
}

// Both handlers share one recording opener, and the list of opened links is compared once at the
// end. A link opened for the wrong row, opened twice or opened out of order shows up there.
TEST(WebView2Events, NavigationStaysAndUserLinksGoToTheBrowser) {
    auto opener = std::make_shared<test::RecordingOpener>();
    app::Services services;
    services.links = opener;
    // The second loop reuses this struct without reading its cancelled column, since a new window
    // must be marked as handled in each row.
    struct Case {
        const wchar_t* uri;
        bool user, cancelled;
    };
    // The app's page goes on. The script's move to /a is cancelled and not opened, while the
    // user's click on /b is cancelled and opened. The click on a file address is cancelled and not
    // opened either, so a click alone does not suffice: the scheme counts too.
    for (const Case& c :
         {Case{L"http://tarsel.localhost/index.html", false, false}, Case{L"https://example.com/a", false, true},
          Case{L"https://example.com/b", true, true}, Case{L"file:///C:/x", true, true}}) {
        FakeNavigationArgs args;
        args.uri = c.uri;
        args.user = c.user;
        EXPECT_EQ(shell::guard_navigation(&args, services), S_OK);
        EXPECT_EQ(args.cancelled, c.cancelled) << c.uri;
    }
    // The address /d is opened although user is false, unlike /a above. The app's own page gets
    // neither a second window nor a place in the browser, so it is missing from the list below.
    for (const Case& c : {Case{L"https://example.com/c", true, true}, Case{L"https://example.com/d", false, true},
                          Case{L"http://tarsel.localhost/index.html", true, true}}) {
        FakeNewWindowArgs args;
        args.uri = c.uri;
        args.user = c.user;
        EXPECT_EQ(shell::refuse_new_window(&args, services), S_OK);
        EXPECT_EQ(args.handled, TRUE) << c.uri << ": never a second window";
    }
    // A window the page asks for (target=_blank, window.open) goes to the browser, as on Linux; a script's
    // navigation of the view itself never does.
    EXPECT_EQ(opener->opened,
              (std::vector<std::string>{"https://example.com/b", "https://example.com/c", "https://example.com/d"}));
}

// The view's controller as the runtime hands it over; `current` says whether it has the second
// interface (DefaultBackgroundColor), which runtimes older than the SDK's first release lack.
class FakeController final : public Fake<ICoreWebView2Controller2> {
public:
    explicit FakeController(bool current) : current_(current) {}
    // Tells a colour that was never set from one set to all zeroes, which is also the initial
    // value of colour.
    bool painted = false;
    COREWEBVIEW2_COLOR colour{};
    // The three interfaces form one chain of inheritance, so the same pointer serves for each of
    // them. It is given out without AddRef, as the test owns the object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // A caller that holds the base interface reaches the newer one through this query, so
        // refusing that single id is enough to act as an old runtime.
        bool known = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2Controller) ||
                     (current_ && IsEqualIID(iid, IID_ICoreWebView2Controller2));
        *out = known ? static_cast<ICoreWebView2Controller2*>(this) : nullptr;
        return known ? S_OK : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
        return *out = colour, S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
        painted = true;
        colour = value;
        return S_OK;
    }
    // From here on the methods are present just to complete the abstract interface. Each one
    // fails, so painting code that began to depend on bounds, focus or the view itself would meet
    // an error.
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                    EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                        EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override { return *out = nullptr, E_NOTIMPL; }

private:
    bool current_;
};

// The page's own --bg, from its style sheet.
COLORREF page_css_background() {
    // Finds the first "--bg: #" and reads the six hex digits behind it. The spacing has to match
    // exactly, and if several rules set the variable, the first one counts.
    std::string page = test::read_bytes(TARSEL_PAGE_PATH);
    auto at = page.find("--bg: #");
    // CLR_INVALID cannot be mistaken for a page colour: its top byte is set, and RGB leaves that
    // byte zero.
    if (at == std::string::npos) return CLR_INVALID;
    // The searched text is 7 characters long, hence at + 7. The sheet has to use the six-digit
    // form: "#fff;" would be read as 0x000fff, which is another colour.
    unsigned long rgb = std::stoul(page.substr(at + 7, 6), nullptr, 16);
    // CSS puts red first, while a COLORREF keeps red in its low byte, so the channels are taken
    // apart and joined anew: 1a2b3c becomes 0x003c2b1a.
    return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// Follows one colour through the shell's function, the window's brush, the environment variable
// and the controller. Each is held against the style sheet, so a change of --bg that the shell
// does not follow fails here.
TEST(WebView2Background, WindowAndViewShowThePageBackgroundBeforeThePage) {
    const COLORREF page = page_css_background();
    ASSERT_NE(page, CLR_INVALID);
    EXPECT_EQ(shell::page_background(), page);

    HBRUSH brush = shell::page_background_brush();
    LOGBRUSH face{};
    // GetObjectW returns the number of bytes it wrote and zero on failure, so this also shows that
    // the brush exists. Without it the fields below would say nothing.
    ASSERT_EQ(::GetObjectW(brush, sizeof face, &face), static_cast<int>(sizeof face));
    EXPECT_EQ(face.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(face.lbColor, page);
    ::DeleteObject(brush);

    // Announced to the runtime before the view exists, as ARGB hex; a value of the user's is kept.
    constexpr wchar_t kVariable[] = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
    // Reads the variable anew at each call, through the program's own environment class, where an
    // unset variable is nullopt.
    const auto variable = [] { return platform::WindowsEnvironment().get("WEBVIEW2_DEFAULT_BACKGROUND_COLOR"); };
    char want[16];
    // FF in front is full opacity. A page colour of 1a2b3c gives "FF1A2B3C", which is eight
    // characters and a zero and fits the 16.
    std::snprintf(want, sizeof want, "FF%02X%02X%02X", GetRValue(page), GetGValue(page), GetBValue(page));
    ::SetEnvironmentVariableW(kVariable, nullptr);
    // The variable was cleared first, so a value inherited from the machine cannot decide the
    // result.
    shell::announce_page_background();
    EXPECT_EQ(variable(), std::optional<std::string>(want));
    ::SetEnvironmentVariableW(kVariable, L"FF000000");
    // The value set above plays the user's choice and must survive the call. The variable is
    // cleared again afterwards because it belongs to the whole process, where later tests would
    // see it.
    shell::announce_page_background();
    EXPECT_EQ(variable(), std::optional<std::string>("FF000000"));
    ::SetEnvironmentVariableW(kVariable, nullptr);

    // Set on the controller once the view exists; an older runtime without the interface is left as
    // the variable made it.
    FakeController current(true);
    EXPECT_EQ(shell::paint_page_background(&current), S_OK);
    ASSERT_TRUE(current.painted);
    // Alpha is checked by itself because a COLORREF has no place for it; 255 is opaque.
    EXPECT_EQ(current.colour.A, 255);
    EXPECT_EQ(RGB(current.colour.R, current.colour.G, current.colour.B), page);
    FakeController older(false);
    // The refusal from QueryInterface comes back to the caller, which can thus tell an old runtime
    // from a painted view.
    EXPECT_EQ(shell::paint_page_background(&older), E_NOINTERFACE);
    EXPECT_FALSE(older.painted);
}

}  // namespace
