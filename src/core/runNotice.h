#pragma once
// What the desktop is told when a run ends, for a photographer who is not
// watching the window: how the run ended and its counts, in a line or two.

#include "core/runReport.h"

#include <functional>
#include <string>

namespace quevra {

struct RunNotice {
    std::string title; // "传输完成", "传输结束, 有文件未成功", "传输已停止", "传输失败"
    std::string text;     // "上传并确认 3, 后台已有 1, 失败 1"; a failed run's reason
    bool problem = false; // some file did not end safe, or the run failed
};

// Gives the text of each word in the window's language.
using NoticeTranslate = std::function<std::string(const char* original)>;

// The notice of a finished report.
RunNotice run_notice(const RunReport& report, const NoticeTranslate& tr = {});

} // namespace quevra
