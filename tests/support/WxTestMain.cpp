// main() of the GUI test programs: a real wxApp on the display of the test run (Xvfb
// in CI), with a configuration store in a temporary file, never the user's.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no display

    // Keep the program's settings out of the user's home.
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot initialise wxWidgets (is there a display?)\n");
        return 1;
    }
    const wxString configFile = wxFileName::CreateTempFileName("meridiax-test-config");
    delete wxConfigBase::Set(new wxFileConfig("meridiax-test", wxEmptyString, configFile, wxEmptyString,
                                              wxCONFIG_USE_LOCAL_FILE));
    wxTheApp->CallOnInit();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    delete wxConfigBase::Set(nullptr);
    wxRemoveFile(configFile);
    wxEntryCleanup();
    return result;
}
