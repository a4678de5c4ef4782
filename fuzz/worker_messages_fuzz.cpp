// Worker messages as the window reads them. Any text classifies; and a file
// name, whatever it holds, never changes the kind of the message it is put in.

#include "core/workerMessages.h"
#include "fuzz_check.h"

using namespace quevra::messages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = quevra::fuzz::text_of(data, size);
    (void)classify(text);

    // The same bytes as a file name.
    const long pid = 4321;
    FUZZ_CHECK(classify(transferSucceeded(pid, text)).kind == Kind::FileDone);
    FUZZ_CHECK(classify(alreadyUploaded(pid, text)).kind == Kind::FileDone);
    FUZZ_CHECK(classify(percent(text, 42)).kind == Kind::Percent);
    FUZZ_CHECK(classify(percent(text, 42)).status_text == text + " (42%)");
    for (const std::string& log :
         {md5Computed(pid, text, "0123456789abcdef0123456789abcdef"), md5Checking(pid, text),
          checkMd5Error(pid, text), checkMd5CallError(pid, text), checkMd5RequestFailed(pid, text),
          checkMd5LimitReached(pid, text), autoRotateStarted(pid, text),
          autoRotateFailed(pid, text), autoRotateDone(pid, text), transferStarted(pid, text),
          transferFailed(pid, text), transferLimitReached(pid, text)})
        FUZZ_CHECK(classify(log).kind == Kind::Log);
    return 0;
}
