// GoogleTest main for the window tests: a wx application without a main
// loop of its own; each test runs the loop as far as it needs.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>

class TestApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

// A failed wxWidgets check fails the test it happened in, instead of opening
// a box that nobody answers.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "wxWidgets check failed in " << func.utf8_str() << ": "
                                          << cond.utf8_str() << " " << msg.utf8_str();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxSetAssertHandler(failOnAssert);
    // Listing needs no display (InitGoogleTest has taken the flag out of argv).
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    wxApp::SetInstance(new TestApp);
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv)) {
        std::fprintf(stderr, "cannot open a display; run under xvfb-run (scripts/test does)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    // The tests run the loop a step at a time, but as the program's own loop
    // does, it is the active one: some toolkit calls (RequestUserAttention)
    // yield to it.
    int rc = 0;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        rc = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    return rc;
}
