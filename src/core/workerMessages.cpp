/*
 * Builds message texts around fixed wording and reads such texts back with three independent
 * parsers: classify sorts a message into a broad kind, fileEvent extracts an outcome, fileStep a
 * step on the way there. Builders and parsers share no state and meet only in the wording, so a
 * changed frame must change on both sides. Form A opens with "进程id: " and form B with "进程id "; in
 * form B commas set off the file name and the ending, and the ending is matched at the very end of
 * the text, so commas inside a path do no harm. A text that a parser does not know gives Log or
 * nullopt, not an error.
 */
#include "core/workerMessages.h"

#include <algorithm>
#include <charconv>

namespace quevra::messages {

namespace {

// The colon keeps the two heads apart: neither is a prefix of the other, so after_pid with one
// head rejects a message of the other form.
constexpr const char* kFormA = "进程id: ";
constexpr const char* kFormBC = "进程id ";
// Differs from kFile only by the leading space. Builders use one or the other per message, and the
// form-B parsers accept both.
constexpr const char* kSpacedFile = " ,文件";
constexpr const char* kFile = ",文件";

constexpr const char* kQuit = "mixOperation quit";
constexpr const char* kComplete = "complete";
constexpr const char* kNotFound = "fiie not found";
constexpr const char* kPercent = "percent,";
constexpr const char* kFileLength = "file length";
constexpr const char* kTransferOk = "传输成功";
constexpr const char* kAlreadyUploaded = "已上传";
constexpr const char* kFolderUnreadable = ",无法读取目录 ";
constexpr const char* kWorkerLost = "进程异常退出";
constexpr const char* kUnreadable = "文件无法读取, 已跳过";
constexpr const char* kRecheckLimit = "文件重新校验次数已超出上限";
constexpr const char* kCheckLimit = "文件md5校验次数已超出上限";
constexpr const char* kTransferLimit = "传输失败次数超出上限";
constexpr const char* kCredentialKey = "无法获取授权(用户id与活动id过短), 放弃传输";
constexpr const char* kRotatePrefix = ", 视频自动校正";
constexpr const char* kRotateGivenUp = "，已放弃该文件";
constexpr const char* kNoFrame = "无法截取画面";
// This marker and the next two stand directly before a reason in parentheses, unlike the fixed
// endings, which close the message themselves.
constexpr const char* kGivenUpMarker = "放弃传输";
constexpr const char* kNotConfirmedMarker = "已存储未确认";
constexpr const char* kAbortMarker = "未完成的分片上传无法取消";
constexpr const char* kQueued = "新文件已加入队列";
constexpr const char* kStopped = "传输已停止, 断点已保留";
constexpr const char* kPaused = "传输已暂停, 断点已保留";
constexpr const char* kRequeued = "文件内容已变化, 新内容已加入队列";
constexpr const char* kSuperseded = "文件内容已变化, 旧内容不再上传";

std::string formA(long pid, const char* ending) {
    return kFormA + std::to_string(pid) + ending;
}
std::string formC(long pid, const char* ending) {
    return kFormBC + std::to_string(pid) + ending;
}
// Adds the commas around the name itself, so callers pass prefix and ending without them: pid 7,
// kFile, "/a.mp4" and kAlreadyUploaded give "进程id 7,文件,/a.mp4,已上传".
std::string formB(long pid, const char* prefix, const std::string& fileName, const char* ending) {
    return kFormBC + std::to_string(pid) + prefix + "," + fileName + "," + ending;
}

bool starts_with(const std::string& s, std::string_view p) {
    // Searching backwards from position 0 can match only at the start, so the rest of a long text
    // is not scanned.
    return s.rfind(p, 0) == 0;
}
bool ends_with(const std::string& s, std::string_view e) {
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the ending.
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// A form-B message: "进程id <digits>" then a file prefix. Its ending follows
// the file name, so the last comma-separated piece is the ending itself.
bool is_form_b_with_ending(const std::string& s, std::string_view ending) {
    const std::string_view head = kFormBC;
    if (!starts_with(s, head)) return false;
    size_t i = head.size();
    const size_t digits_begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i == digits_begin) return false;
    const std::string_view rest(s.data() + i, s.size() - i);
    if (!(rest.rfind(kSpacedFile, 0) == 0 || rest.rfind(kFile, 0) == 0)) return false;
    // The comma belongs to the match: the ending has to be a piece of its own, not the last
    // characters of a longer piece.
    return ends_with(s, std::string(",") + std::string(ending));
}

// The pid digits after `head`; the position after them, or npos.
size_t after_pid(const std::string& s, std::string_view head) {
    if (!starts_with(s, head)) return std::string::npos;
    size_t i = head.size();
    const size_t begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    // A head without digits is refused, so callers get either npos or a position behind at least
    // one digit.
    return i == begin ? std::string::npos : i;
}

// The file name of a form-B message, whose tail after the name is `tail`
// (the comma before it included).
std::optional<std::string> form_b_file(const std::string& s, size_t tail) {
    const size_t i = after_pid(s, kFormBC);
    if (i == std::string::npos) return std::nullopt;
    const std::string_view rest(s.data() + i, s.size() - i);
    size_t begin = 0;
    if (rest.rfind(std::string(kSpacedFile) + ",", 0) == 0)
        begin = i + std::string_view(kSpacedFile).size() + 1;
    else if (rest.rfind(std::string(kFile) + ",", 0) == 0)
        begin = i + std::string_view(kFile).size() + 1;
    else
        return std::nullopt;
    // In "进程id 7,文件,已上传" one comma serves both prefix and ending, so tail is begin - 1. Without
    // this test the length below would wrap and the ending would be returned as the file name.
    // When tail equals begin, the name is empty but accepted.
    if (tail < begin) return std::nullopt;
    return s.substr(begin, tail - begin);
}

// Form B with a fixed ending: its file name.
std::optional<std::string> form_b_fixed(const std::string& s, std::string_view ending) {
    const std::string tail = std::string(",") + std::string(ending);
    if (!ends_with(s, tail)) return std::nullopt;
    return form_b_file(s, s.size() - tail.size());
}

// Form B ending in ",<marker>(<reason>)": file name and reason.
std::optional<std::pair<std::string, std::string>> form_b_reason(const std::string& s,
                                                                 std::string_view marker) {
    if (!ends_with(s, ")")) return std::nullopt;
    const std::string open = std::string(",") + std::string(marker) + "(";
    // The last occurrence is taken because a path may contain the same marker and parenthesis. The
    // reason cannot, since clean_reason has removed its parentheses.
    const size_t at = s.rfind(open);
    if (at == std::string::npos) return std::nullopt;
    auto file = form_b_file(s, at);
    if (!file) return std::nullopt;
    const size_t reason = at + open.size();
    // The extra 1 leaves out the closing parenthesis; "()" gives an empty reason.
    return std::pair{*file, s.substr(reason, s.size() - 1 - reason)};
}

// Reasons are ours, but a parenthesis in one would end it early for a reader.
std::string clean_reason(std::string r) {
    // Each byte is swapped for one space, so the length stays. In UTF-8 these ASCII values do not
    // occur inside a multi-byte character, so Chinese text in a reason stays whole.
    for (char& c : r)
        if (c == '(' || c == ')' || c == '\n') c = ' ';
    return r;
}

} // namespace

std::string scannerStarted(long pid) {
    return formA(pid, ",扫描文件列表进程启动");
}
std::string filesNotFound() {
    return kNotFound;
}
std::string fileLength(std::size_t count) {
    return kFileLength + std::to_string(count);
}
std::string scannerReleased(long pid) {
    return formA(pid, ",扫描文件列表进程结束, 释放");
}

std::string preparationStarted(long pid) {
    return formA(pid, ",调整视频进程启动");
}
std::string md5Computed(long pid, const std::string& fileName, const std::string& raw_md5) {
    return kFormA + std::to_string(pid) + ", 计算md5 " + fileName + "," + raw_md5;
}
// fileStep repeats this ending as a literal of its own to report Checking; the two must stay
// identical. The same holds for the endings of transferStarted, transferFailed and fileChanged.
std::string md5Checking(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, "md5校验");
}
std::string alreadyUploaded(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, kAlreadyUploaded);
}
// No parser looks for this ending, so the message is a plain log line; the same goes for the next
// two builders.
std::string checkMd5Error(long pid, const std::string& f) {
    return formB(pid, kFile, f, "check md5错误");
}
std::string checkMd5CallError(long pid, const std::string& f) {
    return formB(pid, kFile, f, "check md5错误调用");
}
std::string checkMd5RequestFailed(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, "调用md5校验错误");
}
std::string checkMd5LimitReached(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, kCheckLimit);
}
std::string autoRotateStarted(long pid, const std::string& f) {
    // The name follows the wording without a comma and runs to the end of the text, which is how
    // fileStep cuts it out.
    return kFormA + std::to_string(pid) + ", 开始视频自动校正" + f;
}
std::string autoRotateFailed(long pid, const std::string& f) {
    // Ends in "失败" without the given-up ending, so fileEvent does not take a single failed attempt
    // for the file's outcome.
    return kFormA + std::to_string(pid) + ", 视频自动校正" + f + "失败";
}
std::string autoRotateDone(long pid, const std::string& f) {
    // The space before "完成" is part of the frame that fileStep strips; without it the step would
    // not be recognised.
    return kFormA + std::to_string(pid) + ", 视频自动校正" + f + " 完成";
}
std::string preparationReleased(long pid) {
    return formA(pid, ",调整视频进程释放");
}
std::string mixOperationQuit() {
    return kQuit;
}

std::string uploadStarted(long pid) {
    return formA(pid, ",上传文件进程启动");
}
std::string credentialsRequested(long pid) {
    return formC(pid, ", 获取授权...");
}
std::string credentialsReceived(long pid) {
    return formC(pid, ", 获取授权...成功");
}
std::string credentialsFailed(long pid) {
    return formC(pid, ", 获取授权...失败");
}
std::string transferStarted(long pid, const std::string& f) {
    return formB(pid, kFile, f, "开始传输");
}
std::string transferSucceeded(long pid, const std::string& f) {
    return formB(pid, kFile, f, kTransferOk);
}
std::string transferFailed(long pid, const std::string& f) {
    return formB(pid, kFile, f, "传输失败");
}
std::string transferLimitReached(long pid, const std::string& f) {
    return formB(pid, kFile, f, kTransferLimit);
}
std::string complete() {
    return kComplete;
}
std::string uploadReleased(long pid) {
    return formA(pid, ",上传文件进程释放");
}

std::string folderUnreadable(long pid, const std::string& folder) {
    // The folder stands last and unquoted, so fileEvent can take everything after the wording,
    // commas included.
    return kFormA + std::to_string(pid) + kFolderUnreadable + folder;
}
std::string workerLost(long pid, const std::string& role) {
    // fileEvent turns this into an event only for the role "createFileList"; for another role it
    // remains a log line.
    return kFormA + std::to_string(pid) + "," + role + kWorkerLost;
}
std::string fileUnreadable(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, kUnreadable);
}
std::string recheckLimitReached(long pid, const std::string& f) {
    return formB(pid, kSpacedFile, f, kRecheckLimit);
}
std::string autoRotateNoFrame(long pid, const std::string& f) {
    return kFormA + std::to_string(pid) + kRotatePrefix + f + kNoFrame + kRotateGivenUp;
}
std::string autoRotateGivenUp(long pid, const std::string& f, int attempts) {
    // For "/a.mp4" and 3 attempts the part after the pid reads ", 视频自动校正/a.mp4失败3次，已放弃该文件".
    // fileEvent takes it apart from the back, so the order of the pieces matters.
    return kFormA + std::to_string(pid) + kRotatePrefix + f + "失败" + std::to_string(attempts) +
           "次" + kRotateGivenUp;
}
std::string credentialKeyProblem(long pid, const std::string& f) {
    return formB(pid, kFile, f, kCredentialKey);
}
std::string transferGivenUp(long pid, const std::string& f, const std::string& reason) {
    // The reason is cleaned before it is wrapped, which lets form_b_reason rely on the final
    // parenthesis being the frame's own.
    return formB(pid, kFile, f, kGivenUpMarker) + "(" + clean_reason(reason) + ")";
}
std::string storedNotConfirmed(long pid, const std::string& f, const std::string& reason) {
    return formB(pid, kFile, f, kNotConfirmedMarker) + "(" + clean_reason(reason) + ")";
}
std::string fileChanged(long pid, const std::string& f) {
    return formB(pid, kFile, f, "文件已变化, 重新校验");
}
std::string storedObjectFound(long pid, const std::string& f) {
    return formB(pid, kFile, f, "对象已存储, 不再传输");
}
std::string abortFailed(long pid, const std::string& f, const std::string& reason) {
    return formB(pid, kFile, f, kAbortMarker) + "(" + clean_reason(reason) + ")";
}
std::string workerNotStarted(long pid, const std::string& role, const std::string& why) {
    return kFormA + std::to_string(pid) + ",无法启动" + role + "进程: " + why;
}
std::string workerCannotWork(long pid, const std::string& role, const std::string& why) {
    return kFormA + std::to_string(pid) + "," + role + "进程无法工作: " + why;
}
std::string scannerNotStarted(const std::string& why) {
    return "无法启动扫描文件列表进程: " + why;
}
std::string seconds(std::chrono::milliseconds span) {
    // Adding 999 before the integer division rounds up: 1 ms and 1000 ms give 1, 1001 ms gives 2,
    // and 0 stays 0.
    return std::to_string((span.count() + 999) / 1000) + "秒";
}

std::string fileQueued(long pid, const std::string& f) {
    return formB(pid, kFile, f, kQueued);
}
std::string fileRequeued(long pid, const std::string& f) {
    return formB(pid, kFile, f, kRequeued);
}
std::string contentSuperseded(long pid, const std::string& f) {
    return formB(pid, kFile, f, kSuperseded);
}
std::string transferStopped(long pid, const std::string& f) {
    return formB(pid, kFile, f, kStopped);
}
std::string runStopping() {
    return "正在停止传输: 不再开始新的文件, 传输中的文件保留断点";
}
std::string runStopped() {
    return "传输已停止";
}
std::string transferPaused(long pid, const std::string& f) {
    // Read by fileStep as a step, whereas the stopped message is read by fileEvent as an outcome,
    // because a paused file is still to be finished.
    return formB(pid, kFile, f, kPaused);
}
std::string runPaused() {
    return "传输已暂停: 发送中的分片传完后不再发送, 断点和队列保留, 文件准备继续";
}
std::string runResumed() {
    return "传输继续";
}

std::string percent(const std::string& baseName, int percentage) {
    return kPercent + baseName + " (" + std::to_string(percentage) + "%)";
}

Classified classify(const std::string& msg) {
    // Starts as Log, so each branch that does not match, or a count that does not parse, leaves
    // the message a log line.
    Classified out;
    if (msg == kQuit) {
        out.kind = Kind::MixOperationQuit;
    } else if (msg == kComplete || msg == kNotFound) {
        out.kind = Kind::RunEnd;
    } else if (starts_with(msg, kPercent) && ends_with(msg, "%)")) {
        out.kind = Kind::Percent;
        // Keeps name and number together for display: "percent,a.mp4 (42%)" gives "a.mp4 (42%)".
        out.status_text = msg.substr(std::string_view(kPercent).size());
    } else if (is_form_b_with_ending(msg, kTransferOk) ||
               is_form_b_with_ending(msg, kAlreadyUploaded)) {
        out.kind = Kind::FileDone;
    } else if (starts_with(msg, "hashing,")) {
        // Only hashing messages are kept out of the log this way. Other steps that fileStep knows,
        // such as the start of a transfer, get Log here and are read by both.
        out.kind = Kind::FileStep;
    } else if (starts_with(msg, kFileLength)) {
        const std::string digits = msg.substr(std::string_view(kFileLength).size());
        std::int64_t n = 0;
        const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The digits must fill the whole rest: "file length12" counts 12, while "file length",
        // "file length12x", a negative number or one too large for 64 bits stays Log.
        if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size() && n >= 0) {
            out.kind = Kind::FileCount;
            out.file_count = n;
        }
    }
    return out;
}

} // namespace quevra::messages

namespace quevra::messages {

std::optional<FileEvent> fileEvent(const std::string& msg) {
    using K = FileEvent::Kind;
    // Fixed form-B endings are tried first, then markers with a reason, then form A. The first
    // success returns, and a message without an outcome gives nullopt.
    if (auto f = form_b_fixed(msg, kTransferOk)) return FileEvent{K::Uploaded, *f, {}};
    if (auto f = form_b_fixed(msg, kAlreadyUploaded)) return FileEvent{K::AlreadyKnown, *f, {}};
    if (auto f = form_b_fixed(msg, kQueued)) return FileEvent{K::Queued, *f, {}};
    if (auto f = form_b_fixed(msg, kRequeued)) return FileEvent{K::Requeued, *f, {}};
    if (auto f = form_b_fixed(msg, kSuperseded)) return FileEvent{K::Superseded, *f, kSuperseded};
    if (auto f = form_b_fixed(msg, kStopped)) return FileEvent{K::Stopped, *f, kStopped};
    // These endings explain themselves, so the ending doubles as the reason of the failure.
    for (const char* ending :
         {kCheckLimit, kTransferLimit, kUnreadable, kRecheckLimit, kCredentialKey})
        if (auto f = form_b_fixed(msg, ending)) return FileEvent{K::Failed, *f, ending};
    // The marker that stands last is the message's own: a path may hold
    // another one, a reason (ours) holds none.
    std::optional<FileEvent> reasoned;
    size_t last = 0;
    for (auto [marker, kind] :
         {std::pair{kNotConfirmedMarker, K::StoredNotConfirmed},
          std::pair{kGivenUpMarker, K::Failed}, std::pair{kAbortMarker, K::Note}}) {
        auto fr = form_b_reason(msg, marker);
        if (!fr) continue;
        // Each candidate name starts at the same place in the message, so its length tells how far
        // back its marker stands. For the path "/x,放弃传输(1)/a.mp4" stored but not confirmed, the
        // given-up marker yields the name "/x" of length 2 and loses to the longer, full path.
        const size_t at = fr->first.size();
        if (reasoned && at < last) continue;
        last = at;
        // A note's reason gets the marker in front, since the kind Note alone does not tell what
        // happened; for the other kinds the bare reason is enough.
        reasoned =
            FileEvent{kind, fr->first,
                      kind == K::Note ? std::string(marker) + ": " + fr->second : fr->second};
    }
    if (reasoned) return reasoned;

    const size_t a = after_pid(msg, kFormA);
    if (a == std::string::npos) return std::nullopt;
    const std::string_view rest(msg.data() + a, msg.size() - a);
    if (rest.rfind(kFolderUnreadable, 0) == 0)
        return FileEvent{K::FolderUnreadable,
                         std::string(rest.substr(std::string_view(kFolderUnreadable).size())),
                         "无法读取目录"};
    // The whole rest is compared, so a longer text that merely begins this way is not taken for a
    // lost scanner.
    if (rest == std::string(",") + "createFileList" + kWorkerLost)
        return FileEvent{K::ScannerLost, {}, {}};
    if (rest.rfind(kRotatePrefix, 0) == 0 && ends_with(msg, kRotateGivenUp)) {
        std::string body(rest.substr(std::string_view(kRotatePrefix).size()));
        // Sizes are in bytes. The prefix holds no full-width comma, with which the ending begins,
        // so the two cannot overlap and the subtraction cannot wrap.
        body.resize(body.size() - std::string_view(kRotateGivenUp).size());
        if (ends_with(body, kNoFrame)) {
            body.resize(body.size() - std::string_view(kNoFrame).size());
            return FileEvent{K::Failed, body, "视频自动校正无法截取画面"};
        }
        // "<file>失败<n>次"
        if (!ends_with(body, "次")) return std::nullopt;
        body.resize(body.size() - std::string_view("次").size());
        // Walks back over the attempt count. In "/a2.mp4失败3" it stops behind "失败", so digits in
        // the file name are not touched.
        size_t d = body.size();
        while (d > 0 && body[d - 1] >= '0' && body[d - 1] <= '9')
            --d;
        // Both the count and the word before it are required; otherwise the name's end would be
        // unknown.
        if (d == body.size() || !ends_with(body.substr(0, d), "失败")) return std::nullopt;
        const std::string file = body.substr(0, d - std::string_view("失败").size());
        return FileEvent{K::Failed, file, "视频自动校正失败" + body.substr(d) + "次"};
    }
    return std::nullopt;
}

} // namespace quevra::messages

namespace quevra::messages {

namespace {

// classify spells the same prefix as a literal, so a change here has to be made there too.
constexpr const char* kHashing = "hashing,";

// The pid of a form-A or form-B message, or 0.
long pid_of(const std::string& msg, std::string_view head) {
    const size_t end = after_pid(msg, head);
    if (end == std::string::npos) return 0;
    long pid = 0;
    // A number too large for long leaves pid at 0, so 0 also covers digits that cannot be
    // represented.
    std::from_chars(msg.data() + head.size(), msg.data() + end, pid);
    return pid;
}

} // namespace

std::string hashing(long pid, const std::string& fileName) {
    return kHashing + std::to_string(pid) + "," + fileName;
}

std::optional<FileStep> fileStep(const std::string& msg) {
    using K = FileStep::Kind;
    if (starts_with(msg, kHashing)) {
        const size_t digits = std::string_view(kHashing).size();
        // The first comma ends the pid and the name takes the rest: "hashing,7,/a,b.mp4" gives pid
        // 7 and "/a,b.mp4".
        const size_t comma = msg.find(',', digits);
        if (comma == std::string::npos) return std::nullopt;
        long pid = 0;
        const auto [p, ec] = std::from_chars(msg.data() + digits, msg.data() + comma, pid);
        // Parsing must stop exactly at the comma; an empty pid or stray characters after the
        // digits reject the message.
        if (ec != std::errc() || p != msg.data() + comma) return std::nullopt;
        return FileStep{K::Hashing, pid, msg.substr(comma + 1), 0};
    }
    if (starts_with(msg, kPercent) && ends_with(msg, "%)")) {
        // The last " (" is the frame's own, as a base name may contain one: "percent,clip (1).mp4
        // (42%)" gives "clip (1).mp4" and 42.
        const size_t open = msg.rfind(" (");
        if (open == std::string::npos || open < std::string_view(kPercent).size())
            return std::nullopt;
        int percent = 0;
        const auto [p, ec] =
            std::from_chars(msg.data() + open + 2, msg.data() + msg.size() - 2, percent);
        if (ec != std::errc() || p != msg.data() + msg.size() - 2) return std::nullopt;
        const size_t name = std::string_view(kPercent).size();
        // The message carries no pid, so 0 stands for unknown and the file can be matched by its
        // base name only.
        return FileStep{K::Progress, 0, msg.substr(name, open - name), percent};
    }
    // Matching at the end keeps "传输失败" apart from the limit message, which begins its ending with
    // the same words but goes on.
    for (auto [ending, kind] :
         {std::pair{"md5校验", K::Checking}, std::pair{"开始传输", K::TransferStarted},
          std::pair{"传输失败", K::TransferRetry}, std::pair{kPaused, K::TransferPaused},
          std::pair{"文件已变化, 重新校验", K::BackToPreparation}})
        if (auto f = form_b_fixed(msg, ending)) return FileStep{kind, pid_of(msg, kFormBC), *f, 0};

    const long pid = pid_of(msg, kFormA);
    // Zero covers a missing form-A head as well, so after_pid on the next line cannot return npos.
    if (pid == 0) return std::nullopt;
    const std::string rest = msg.substr(after_pid(msg, kFormA));
    if (rest == ",调整视频进程释放") return FileStep{K::PreparationEnded, pid, {}, 0};
    constexpr std::string_view started = ", 开始视频自动校正";
    // This wording and the one below part right after the comma and space, so a start is not
    // mistaken for a finished correction.
    if (starts_with(rest, started))
        return FileStep{K::Correcting, pid, rest.substr(started.size()), 0};
    constexpr std::string_view rotate = ", 视频自动校正";
    constexpr std::string_view done = " 完成";
    // The strict size comparison demands at least one byte of file name between the two fixed
    // parts.
    if (starts_with(rest, rotate) && ends_with(rest, done) &&
        rest.size() > rotate.size() + done.size())
        return FileStep{K::Corrected, pid,
                        rest.substr(rotate.size(), rest.size() - rotate.size() - done.size()), 0};
    return std::nullopt;
}

} // namespace quevra::messages
