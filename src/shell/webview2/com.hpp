// Small COM pieces for the web view's callbacks: one handler object per callback, holding a
// std::function, counted and freed as COM requires.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tarsel::shell {

using Microsoft::WRL::ComPtr;

// A COM object implementing one handler interface (`Interface`, identified by `Iid`) whose single
// Invoke forwards to a function.
template <class Interface, const IID& Iid, class... Args>
class Handler final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;

    static ComPtr<Interface> make(Function function) {
        ComPtr<Interface> out;
        out.Attach(std::make_unique<Handler>(std::move(function)).release());  // starts at one reference
        return out;
    }
    explicit Handler(Function function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) std::unique_ptr<Handler>{this};
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_ ? function_(args...) : S_OK; }

private:
    std::atomic<ULONG> references_{1};
    Function function_;
};

// Another interface of an object, by its IID (the SDK's IIDs are constants; mingw has no
// __uuidof for its interfaces).
template <class T, class From>
ComPtr<T> query(From* from, const IID& iid) {
    ComPtr<T> out;
    if (from) from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
    return out;
}

// A text the web view handed over (CoTaskMemAlloc'd), freed when it goes.
class CoText {
public:
    CoText() = default;
    ~CoText() { ::CoTaskMemFree(text_); }
    CoText(const CoText&) = delete;
    CoText& operator=(const CoText&) = delete;
    LPWSTR* out() { return &text_; }
    std::wstring value() const { return text_ ? std::wstring(text_) : std::wstring(); }

private:
    LPWSTR text_ = nullptr;
};

}  // namespace tarsel::shell
