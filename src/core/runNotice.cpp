/*
 * Turns a run report into a title and one line of text, where a run error takes the place of all
 * counts.
 */
#include "core/runNotice.h"

namespace quevra {

namespace {
// An empty function tests false, so the default argument leaves the words untranslated.
std::string word(const NoticeTranslate& tr, const char* original) {
    return tr ? tr(original) : std::string(original);
}
} // namespace

RunNotice run_notice(const RunReport& report, const NoticeTranslate& tr) {
    RunNotice n;
    if (const auto& error = report.runError()) {
        n.title = word(tr, "传输失败");
        n.text = *error;
        n.problem = true;
        return n;
    }
    const RunCounts c = report.counts();
    // Files not done are no problem by themselves: a stopped run with 3 uploaded and 2 not done
    // keeps problem false.
    n.problem = c.failed > 0 || c.stored_not_confirmed > 0;
    if (report.wasStopped())
        n.title = word(tr, "传输已停止");
    else
        n.title = word(tr, n.problem ? "传输结束, 有文件未成功" : "传输完成");
    // The uploads always, the other outcomes when there are any.
    n.text = word(tr, "上传并确认 ") + std::to_string(c.uploaded);
    const std::pair<const char*, std::size_t> others[] = {
        {", 后台已有 ", c.already_known},
        {", 已存储未确认 ", c.stored_not_confirmed},
        {", 失败 ", c.failed},
        {", 未完成 ", c.not_done},
    };
    for (const auto& [label, count] : others)
        if (count > 0) n.text += word(tr, label) + std::to_string(count);
    return n;
}

} // namespace quevra
