#include "core/workerMessages.h"

#include <algorithm>
#include <charconv>

namespace quevra::messages {

namespace {

constexpr const char* kFormA = "进程id: ";
constexpr const char* kFormBC = "进程id ";
constexpr const char* kSpacedFile = " ,文件";
constexpr const char* kFile = ",文件";

constexpr const char* kQuit = "mixOperation quit";
constexpr const char* kComplete = "complete";
constexpr const char* kNotFound = "fiie not found";
constexpr const char* kPercent = "percent,";
constexpr const char* kFileLength = "file length";
constexpr const char* kTransferOk = "传输成功";
constexpr const char* kAlreadyUploaded = "已上传";

std::string formA(long pid, const char* ending) { return kFormA + std::to_string(pid) + ending; }
std::string formC(long pid, const char* ending) { return kFormBC + std::to_string(pid) + ending; }
std::string formB(long pid, const char* prefix, const std::string& fileName, const char* ending) {
    return kFormBC + std::to_string(pid) + prefix + "," + fileName + "," + ending;
}

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }
bool ends_with(const std::string& s, std::string_view e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// A form-B message: "进程id <digits>" then a file prefix. Its ending follows
// the file name, so the last comma-separated piece is the ending itself.
bool is_form_b_with_ending(const std::string& s, std::string_view ending) {
    const std::string_view head = kFormBC;
    if (!starts_with(s, head)) return false;
    size_t i = head.size();
    const size_t digits_begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits_begin) return false;
    const std::string_view rest(s.data() + i, s.size() - i);
    if (!(rest.rfind(kSpacedFile, 0) == 0 || rest.rfind(kFile, 0) == 0)) return false;
    return ends_with(s, std::string(",") + std::string(ending));
}

} // namespace

std::string scannerStarted(long pid) { return formA(pid, ",扫描文件列表进程启动"); }
std::string filesNotFound() { return kNotFound; }
std::string fileLength(std::size_t count) { return kFileLength + std::to_string(count); }
std::string scannerReleased(long pid) { return formA(pid, ",扫描文件列表进程结束, 释放"); }

std::string preparationStarted(long pid) { return formA(pid, ",调整视频进程启动"); }
std::string md5Computed(long pid, const std::string& fileName, const std::string& raw_md5) {
    return kFormA + std::to_string(pid) + ", 计算md5 " + fileName + "," + raw_md5;
}
std::string md5Checking(long pid, const std::string& f) { return formB(pid, kSpacedFile, f, "md5校验"); }
std::string alreadyUploaded(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, kAlreadyUploaded);
}
std::string checkMd5Error(long pid, const std::string& f) { return formB(pid, kFile, f, "check md5错误"); }
std::string checkMd5CallError(long pid, const std::string& f) {
    return formB(pid, kFile, f, "check md5错误调用");
}
std::string checkMd5RequestFailed(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, "调用md5校验错误");
}
std::string checkMd5LimitReached(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, "文件md5校验次数已超出上限");
}
std::string autoRotateStarted(long pid, const std::string& f) {
    return kFormA + std::to_string(pid) + ", 开始视频自动校正" + f;
}
std::string autoRotateFailed(long pid, const std::string& f) {
    return kFormA + std::to_string(pid) + ", 视频自动校正" + f + "失败";
}
std::string autoRotateDone(long pid, const std::string& f) {
    return kFormA + std::to_string(pid) + ", 视频自动校正" + f + " 完成";
}
std::string preparationReleased(long pid) { return formA(pid, ",调整视频进程释放"); }
std::string mixOperationQuit() { return kQuit; }

std::string uploadStarted(long pid) { return formA(pid, ",上传文件进程启动"); }
std::string credentialsRequested(long pid) { return formC(pid, ", 获取授权..."); }
std::string credentialsReceived(long pid) { return formC(pid, ", 获取授权...成功"); }
std::string credentialsFailed(long pid) { return formC(pid, ", 获取授权...失败"); }
std::string transferStarted(long pid, const std::string& f) { return formB(pid, kFile, f, "开始传输"); }
std::string transferSucceeded(long pid, const std::string& f) { return formB(pid, kFile, f, kTransferOk); }
std::string transferFailed(long pid, const std::string& f) { return formB(pid, kFile, f, "传输失败"); }
std::string transferLimitReached(long pid, const std::string& f) {
    return formB(pid, kFile, f, "传输失败次数超出上限");
}
std::string complete() { return kComplete; }
std::string uploadReleased(long pid) { return formA(pid, ",上传文件进程释放"); }

std::string percent(const std::string& baseName, int percentage) {
    return kPercent + baseName + " (" + std::to_string(percentage) + "%)";
}

Classified classify(const std::string& msg) {
    Classified out;
    if (msg == kQuit) {
        out.kind = Kind::MixOperationQuit;
    } else if (msg == kComplete || msg == kNotFound) {
        out.kind = Kind::RunEnd;
    } else if (starts_with(msg, kPercent) && ends_with(msg, "%)")) {
        out.kind = Kind::Percent;
        out.status_text = msg.substr(std::string_view(kPercent).size());
    } else if (is_form_b_with_ending(msg, kTransferOk) || is_form_b_with_ending(msg, kAlreadyUploaded)) {
        out.kind = Kind::FileDone;
    } else if (starts_with(msg, kFileLength)) {
        const std::string digits = msg.substr(std::string_view(kFileLength).size());
        std::int64_t n = 0;
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size() && n >= 0) {
            out.kind = Kind::FileCount;
            out.file_count = n;
        }
    }
    return out;
}

} // namespace quevra::messages
