// The desktop program's window for an archive, on the (virtual) display: the sample
// archive of two projects moved as the batch program moves it, a broken file listed and
// moved again once it is repaired, and the window that a drop of a folder opens.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/listctrl.h>
#include <wx/utils.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "app/ArchiveDialog.h"
#include "core/io/Translate.h"
#include "core/run/Formats.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using mx::test::ReadFileBytes;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

fs::path SamplesDir() {
    for (fs::path p = fs::absolute(MX_TEST_DATA_DIR); !p.empty() && p != p.root_path(); p = p.parent_path())
        if (fs::is_directory(p / "samples" / "strip3")) return p / "samples" / "strip3";
    return {};
}

std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() != "meridiax-report.csv")
            out[fs::relative(e.path(), root).generic_string()] = ReadFileBytes(e.path().string());
    return out;
}

// Lets the window work until its batch has ended.
bool WaitForTheEnd(ArchiveDialog& dialog) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        if (!dialog.Running()) {
            wxTheApp->Yield(true);  // the last rows and the summary
            return true;
        }
        wxMilliSleep(5);
    }
    return false;
}

class ArchiveWindow : public ::testing::Test {
protected:
    void SetUp() override {
        mx::SetMessageLanguage(mx::MessageLanguage::German);
        mx::RegisterAllFormats();
        for (const char* project : {"projekt1", "projekt2"}) {
            fs::create_directories(root + "/" + project);
            for (const auto& e : fs::directory_iterator(SamplesDir()))
                fs::copy_file(e.path(), root + "/" + project + "/" + e.path().filename().string());
        }
    }
    TempDir dir;
    std::string root = dir.File("archiv");
};

TEST_F(ArchiveWindow, MovesTheArchiveAsTheBatchProgramDoes) {
    ArchiveDialog dialog(nullptr);
    dialog.Show();
    dialog.AddSources({root});
    ASSERT_TRUE(dialog.ChooseTarget("UTM 32 (ETRS89)"));
    dialog.SetOutputFolder(wxString::FromUTF8(dir.File("utm").c_str()));
    ASSERT_TRUE(dialog.StartBatch());
    ASSERT_TRUE(WaitForTheEnd(dialog));

    const mx::BatchPlan& plan = dialog.Plan();
    ASSERT_EQ(plan.jobs.size(), 28u);
    ASSERT_EQ(dialog.JobList()->GetItemCount(), 28);
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        EXPECT_TRUE(mx::IsJobSuccess(plan.jobs[i].status)) << plan.jobs[i].rel << ": " << plan.jobs[i].reason;
        const wxString outcome = dialog.JobList()->GetItemText(static_cast<long>(i), 1);
        EXPECT_TRUE(outcome == wxString::FromUTF8("übertragen") || outcome.StartsWith("mit ")) << outcome;
    }
    EXPECT_TRUE(dialog.ProgressText().StartsWith(wxString::FromUTF8("Fertig: 24 übertragen, 0 mit Fehler")))
        << dialog.ProgressText();
    EXPECT_TRUE(fs::exists(dir.File("utm/meridiax-report.csv")));

    // The same files as the batch program writes from the same archive.
    const std::string cli = std::string(MX_BINARY_DIR) + "/meridiax-cli";
    ASSERT_EQ(mx::test::RunShellCommand("'" + cli + "' transform -q --to utm32 --output-dir '" + dir.File("cli") +
                                        "' '" + root + "'")
                  .exitCode,
              0);
    const auto window = Tree(dir.File("utm"));
    EXPECT_EQ(window.size(), 44u);  // every file of both projects
    EXPECT_TRUE(window == Tree(dir.File("cli")));
}

TEST_F(ArchiveWindow, ListsABrokenFileAndMovesItAgainOnceRepaired) {
    const std::string broken = root + "/projekt2/kaputt.gen";
    WriteFileBytes(broken, "kein Punkt\n");
    ArchiveDialog dialog(nullptr);
    dialog.Show();
    dialog.AddSources({root});
    ASSERT_TRUE(dialog.ChooseTarget("Streifen 4"));
    dialog.SetOutputFolder(wxString::FromUTF8(dir.File("s4").c_str()));
    ASSERT_TRUE(dialog.StartBatch());
    ASSERT_TRUE(WaitForTheEnd(dialog));
    size_t failed = 0;
    for (size_t i = 0; i < dialog.Plan().jobs.size(); ++i)
        if (dialog.Plan().jobs[i].status == mx::JobStatus::Failed) {
            ++failed;
            EXPECT_EQ(dialog.Plan().jobs[i].rel, "projekt2/kaputt.gen");
            EXPECT_TRUE(dialog.JobList()->GetItemText(static_cast<long>(i), 1).StartsWith("Fehler: "));
        }
    EXPECT_EQ(failed, 1u);

    WriteFileBytes(broken, "1 3500000.00 5700000.00\nEND\n");
    ASSERT_TRUE(dialog.RetryFailed());
    ASSERT_TRUE(WaitForTheEnd(dialog));
    size_t kept = 0;
    for (const mx::BatchJob& job : dialog.Plan().jobs) {
        EXPECT_TRUE(mx::IsJobSuccess(job.status)) << job.rel << ": " << job.reason;
        kept += job.status == mx::JobStatus::Kept;
    }
    EXPECT_EQ(kept, 24u);  // only the repaired file ran again
    EXPECT_TRUE(fs::exists(dir.File("s4/projekt2/kaputt.gen")));
}

}  // namespace
