/*
 * Turns error values into the Chinese sentences the user reads. The overload for a whole error
 * switches on its code and fills in the fields that code uses, handing operating-system failures
 * to the overload for OsError through a helper that copes with an absent one. Nothing here keeps
 * state, and a field left unset simply shows as empty text or its default.
 */
#include "app/errors.hpp"

#include "app/identity.hpp"

namespace tarsel::app {
namespace {

std::string_view kind_words(JsonKind kind) {
    switch (kind) {
        case JsonKind::Null:
            return "null";
        case JsonKind::Boolean:
            return "布尔值";
        case JsonKind::Number:
            return "数字";
        case JsonKind::String:
            return "字符串";
        case JsonKind::StringOrNull:
            return "字符串或 null";
        case JsonKind::Array:
            return "数组";
        case JsonKind::Object:
            return "对象";
    }
    return "未知类型";
}

// Returns an empty view for Other, which tells the caller to fall back on the system's own text.
std::string_view os_words(OsFailure kind) {
    switch (kind) {
        case OsFailure::NameTooLong:
            return "文件名过长";
        case OsFailure::NoSpace:
            return "磁盘空间不足";
        case OsFailure::PermissionDenied:
            return "没有权限";
        case OsFailure::ReadOnlyFileSystem:
            return "文件系统为只读";
        case OsFailure::ArgumentsTooLong:
            return "参数过长";
        case OsFailure::NotFound:
            return "找不到文件或文件夹";
        case OsFailure::NotADirectory:
            return "路径中的一项不是文件夹";
        case OsFailure::IsADirectory:
            return "同名的文件夹已存在";
        case OsFailure::Other:
            break;
    }
    return {};
}

// The three API base cases differ only in `problem`; the variable's name comes from `key` and its
// value from `detail`. `problem` is copied into a string because std::string has no operator+ for
// a string_view in C++23.
std::string bad_base(const Error& e, std::string_view problem) {
    return "环境变量 " + e.key + " 的值“" + e.detail + "”不是可用的服务地址：" + std::string(problem) +
           "。应写成 协议://主机[:端口][/路径]，例如 http://127.0.0.1:8710/api/v1";
}

// An Error built with `of` carries no OsError, so the optional is checked before it is
// dereferenced.
std::string os_text(const std::optional<OsError>& os) {
    return os ? describe(*os) : std::string("未知的系统错误");
}

}  // namespace

std::string describe(const OsError& error) {
    // NoSpace with number 28 gives "磁盘空间不足 (os error 28)". Other with an empty `system_text` and
    // number 5 gives "系统错误 (os error 5)", so the number never stands alone.
    std::string_view words = os_words(error.kind);
    std::string text = words.empty() ? error.system_text : std::string(words);
    if (text.empty()) text = "系统错误";
    return text + " (os error " + std::to_string(error.number) + ")";
}

std::string describe(const Error& e) {
    switch (e.code) {
        case ErrorCode::ForeignPage:
            return "拒绝调用：页面不属于本程序";
        case ErrorCode::UntrustedCaller:
            return "拒绝调用：来源不受信任";
        case ErrorCode::MalformedMessage:
            return "拒绝调用：消息格式无效";
        case ErrorCode::UnregisteredCommand:
            return "未注册的命令：" + e.command;
        case ErrorCode::MissingArgument:
            return "命令 " + e.command + " 缺少参数 " + e.key;
        // With String expected and Number received, the sentence ends "应为字符串，收到数字".
        case ErrorCode::MistypedArgument:
            return "命令 " + e.command + " 的参数 " + e.key + " 应为" + std::string(kind_words(e.expected)) + "，收到" +
                   std::string(kind_words(e.got));
        case ErrorCode::BadBase64:
            return "base64 数据无效";
        case ErrorCode::NoHomeFolder:
            return "无法定位用户目录";
        case ErrorCode::LinkRefused:
            return "仅支持 http/https 链接";
        // Error::system sets only `os` and relies on System being the default code to arrive here.
        case ErrorCode::System:
            return os_text(e.os);
        case ErrorCode::NoDisplay:
            return "无法连接图形显示（DISPLAY=" + (e.detail.empty() ? std::string("未设置") : e.detail) + "）";
        case ErrorCode::NoRandomKey:
            return "无法生成随机密钥：" + os_text(e.os);
        case ErrorCode::NoWebViewLoader:
            return "程序文件不完整：程序所在的文件夹中缺少 WebView2Loader.dll。请重新安装" + std::string(kProductName) +
                   "。";
        case ErrorCode::NoWebViewRuntime:
            return "本机缺少 Microsoft Edge WebView2 运行时，" + std::string(kProductName) +
                   "需要它来显示界面。\n\n请从微软官网下载并安装“常青版”（Evergreen）WebView2 运行时：\n"
                   "https://developer.microsoft.com/microsoft-edge/webview2/\n\n安装完成后重新打开本程序。";
        case ErrorCode::NoWebView:
            return "无法创建网页视图（错误代码 " + e.detail + "），请重新安装 WebView2 运行时后再试。";
        case ErrorCode::ApiBaseWithoutScheme:
            return bad_base(e, "缺少“://”");
        case ErrorCode::ApiBaseWithoutHost:
            return bad_base(e, "主机名为空");
        case ErrorCode::ApiBaseBadPort:
            return bad_base(e, "端口应为 0 到 65535 之间的整数");
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here. With no
    // default label, compilers can warn when a new code lacks a case.
    return "未知错误";
}

}  // namespace tarsel::app
