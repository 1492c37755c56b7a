// The desktop program's window for an archive, on the (virtual) display: the sample
// archive of two projects moved as the batch program moves it, a broken file listed and
// moved again once it is repaired, and the window that a drop of a folder opens.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/ArchiveDialog.h"
#include "core/io/Translate.h"
#include "core/run/Formats.h"
#include "formats/DialogKeys.h"
#include "formats/table/AsciiParamDialog.h"
#include "tests/support/GeodataDrawing.h"
#include "tests/support/Ntv2Writer.h"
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
        // Images and grids count no points: a dash, never a "0" that reads as nothing moved.
        const mx::BatchJob& job = plan.jobs[i];
        if (job.status != mx::JobStatus::Done) continue;
        const wxString points = dialog.JobList()->GetItemText(static_cast<long>(i), 2);
        if (job.format->success == mx::SuccessMessage::Plain)
            EXPECT_EQ(points, wxString::FromUTF8("–")) << job.rel;
        else
            EXPECT_NE(points, "0") << job.rel;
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

// As in the batch program, each file of the archive is moved to UTM with the finest
// installed grid that covers it: a state's grid inside the state, the nationwide grid for
// a file half outside it.
TEST_F(ArchiveWindow, ChoosesEachFilesGridByWhereItLies) {
    const std::string grids = dir.File("gitter");
    fs::create_directories(grids);
    auto sub = [](const char* name, double west, double east, double south, double north, double step) {
        return mx::test::SubgridSpec{name, "NONE", south * 3600, north * 3600, -east * 3600, -west * 3600, step, step,
                                     [](double, double) { return std::pair<float, float>(2.0f, -3.0f); }};
    };
    WriteFileBytes(grids + "/BETA2007.gsb", mx::test::NtV2({sub("ALL", 5, 16, 46, 56, 1800)}, false));
    WriteFileBytes(grids + "/BWTA2017.gsb", mx::test::NtV2({sub("BW", 7.5, 10.5, 47.5, 49.8, 300)}, false));
    const mx::test::ScopedProjData projData(grids);

    const std::string files = dir.File("punkte");
    fs::create_directories(files);
    // Strip 3 at about 9.0° E, 48.7° N (Stuttgart) and 9.0° E, 51.5° N (north of the state).
    WriteFileBytes(files + "/bw.gen", "1 3500000.00 5395000.00\n2 3510000.00 5400000.00\nEND\n");
    WriteFileBytes(files + "/halb.gen", "1 3500000.00 5395000.00\n2 3500000.00 5706000.00\nEND\n");
    ArchiveDialog dialog(nullptr);
    dialog.Show();
    dialog.AddSources({files});
    ASSERT_TRUE(dialog.ChooseTarget("UTM 32 (ETRS89)"));
    dialog.SetOutputFolder(wxString::FromUTF8(dir.File("utm").c_str()));
    ASSERT_TRUE(dialog.StartBatch());
    ASSERT_TRUE(WaitForTheEnd(dialog));
    std::map<std::string, std::string> chosen;
    for (const mx::BatchJob& job : dialog.Plan().jobs) {
        EXPECT_TRUE(mx::IsJobSuccess(job.status)) << job.rel << ": " << job.reason;
        chosen[job.rel] = job.datumChange;
    }
    EXPECT_EQ(chosen["bw.gen"], "BWTA2017.gsb");
    EXPECT_EQ(chosen["halb.gen"], "BETA2007.gsb");
}

// As in the batch program, a drawing whose geographic location (GEODATA, written by
// ezdxf as AutoCAD writes it) names 42/83 strip 4 is moved within 42/83, beside one that
// names DHDN; both against PROJ's operation between the EPSG systems. A drawing that names
// nothing beside them is not taken for DHDN: the list says it needs a choice, and where.
TEST_F(ArchiveWindow, MovesEachDrawingInTheSystemItsGeographicLocationNames) {
    const std::string files = dir.File("zeichnungen");
    fs::create_directories(files);
    const mx::test::GeodataDrawings drawings(dir);
    struct Case {
        const char* name;
        int code, epsgFrom, epsgTo;
    };
    const Case cases[] = {{"krass.dxf", 2398, 2398, 2399}, {"dhdn.dxf", 31468, 31468, 31469}, {"ohne.dxf", 0, 0, 0}};
    for (const Case& c : cases)
        if (!drawings.Write(files + "/" + c.name, c.code, 4512345.678, 5650000.123)) GTEST_SKIP() << "ezdxf is missing";
    ArchiveDialog dialog(nullptr);
    dialog.Show();
    dialog.AddSources({files});
    ASSERT_TRUE(dialog.ChooseTarget("Streifen 5"));
    dialog.SetOutputFolder(wxString::FromUTF8(dir.File("s5").c_str()));
    ASSERT_TRUE(dialog.StartBatch());
    ASSERT_TRUE(WaitForTheEnd(dialog));
    for (size_t i = 0; i < dialog.Plan().jobs.size(); ++i) {
        const mx::BatchJob& job = dialog.Plan().jobs[i];
        const wxString outcome = dialog.JobList()->GetItemText(static_cast<long>(i), 1);
        if (job.rel != "ohne.dxf") {
            EXPECT_TRUE(mx::IsJobSuccess(job.status)) << job.rel << ": " << job.reason;
            continue;
        }
        EXPECT_EQ(job.status, mx::JobStatus::NeedsChoice);
        EXPECT_TRUE(outcome.StartsWith(wxString::FromUTF8(
            "braucht eine Auswahl: nennt kein System, während andere Dateien des Stapels 42/83 nennen (krass.dxf: "
            "42/83 Streifen 4 in der geografischen Position (GEODATA))")))
            << outcome;
        EXPECT_TRUE(outcome.Contains(wxString::FromUTF8("im Hauptfenster"))) << outcome;
        EXPECT_FALSE(fs::exists(dir.File("s5/ohne.dxf")));
    }
    EXPECT_TRUE(dialog.ProgressText().StartsWith(wxString::FromUTF8("Fertig: 2 übertragen, 1 mit Fehler")))
        << dialog.ProgressText();
    for (const Case& c : cases) {
        if (!c.code) continue;
        SCOPED_TRACE(c.name);
        std::istringstream proj(mx::test::CommandOutput("echo 5650000.123 4512345.678 | cs2cs -f %.6f EPSG:" +
                                                        std::to_string(c.epsgFrom) + " EPSG:" +
                                                        std::to_string(c.epsgTo)));
        double e = 0, n = 0, pn = 0, pe = 0;
        ASSERT_TRUE(drawings.Start(dir.File("s5/") + c.name, e, n));
        ASSERT_TRUE(proj >> pn >> pe);
        EXPECT_NEAR(e, pe, 0.001);
        EXPECT_NEAR(n, pn, 0.001);
    }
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

// Tables whose columns the batch cannot find by itself (decimal commas): the window asks
// their layout with the table dialog once per kind of table, the first line telling the
// kinds, and moves them as the batch program moves them with that layout given.
class AnswerAscii : public wxExpectModalBase<mx::AsciiParamDialog, AnswerAscii> {
public:
    AnswerAscii(std::string preview, int separator, bool forAll)
        : preview_(std::move(preview)), separator_(separator), forAll_(forAll) {}

protected:
    int OnInvoked(mx::AsciiParamDialog* d) const override {
        EXPECT_NE(d->Preview()->GetValue().utf8_string().find(preview_), std::string::npos)
            << d->Preview()->GetValue();
        const auto select = [](wxRadioButton* b) {
            b->SetValue(true);
            wxCommandEvent e(wxEVT_RADIOBUTTON, b->GetId());
            e.SetEventObject(b);
            e.SetInt(1);
            b->GetEventHandler()->ProcessEvent(e);
        };
        const auto choose = [](wxRadioBox* box, int item) {
            box->SetSelection(item);
            wxCommandEvent e(wxEVT_RADIOBOX, box->GetId());
            e.SetEventObject(box);
            e.SetInt(item);
            box->GetEventHandler()->ProcessEvent(e);
        };
        select(d->DelimitedMode());
        choose(d->Decimal(), 1);  // Komma
        choose(d->Separator(), separator_);
        d->DelimitedRechts()->SetValue("2");
        d->DelimitedHoch()->SetValue("3");
        d->FirstLine()->SetValue("2");
        auto* all = wxDynamicCast(d->FindWindowByLabel(wxString::FromUTF8(mx::kForAllFilesLabel)), wxCheckBox);
        EXPECT_NE(all, nullptr);
        EXPECT_TRUE(all && all->GetValue());  // ticked unless the user says otherwise
        if (all) all->SetValue(forAll_);
        d->SetReturnCode(wxID_NONE);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        d->OnOk(ok);
        EXPECT_EQ(d->GetReturnCode(), wxID_OK);
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override { return "the ASCII dialog for " + preview_; }

private:
    std::string preview_;
    int separator_;
    bool forAll_;
};

TEST_F(ArchiveWindow, AsksTheLayoutOfTablesOncePerKind) {
    const std::string tables = dir.File("tabellen");
    fs::create_directories(tables + "/b");
    const char* const header = "Nr;RW;HW\r\n";
    WriteFileBytes(tables + "/a.csv", std::string(header) + "1;3500000,00;5700000,00\r\n2;3500100,50;5700100,25\r\n");
    WriteFileBytes(tables + "/b/c.csv", std::string(header) + "7;3510000,00;5710000,00\r\n");
    WriteFileBytes(tables + "/b/d.csv", std::string(header) + "8;3520000,00;5720000,00\r\n");
    WriteFileBytes(tables + "/e.txt", "Punkt RW HW\r\n1 3530000,00 5730000,00\r\n");
    WriteFileBytes(tables + "/f.txt", "Punkt RW HW\r\n2 3540000,00 5740000,00\r\n");
    ArchiveDialog dialog(nullptr);
    dialog.Show();
    dialog.AddSources({tables});
    ASSERT_TRUE(dialog.ChooseTarget("UTM 32 (ETRS89)"));
    dialog.SetOutputFolder(wxString::FromUTF8(dir.File("utm").c_str()));
    // Three questions for five tables: the semicolon tables once, the blank-separated
    // ones twice since the tick box is cleared the first time.
    wxTEST_DIALOG(ASSERT_TRUE(dialog.StartBatch()), AnswerAscii("Nr;RW;HW", 2, true),
                  AnswerAscii("Punkt RW HW", 3, false), AnswerAscii("2 3540000,00", 3, true));
    ASSERT_TRUE(WaitForTheEnd(dialog));
    for (const mx::BatchJob& job : dialog.Plan().jobs)
        EXPECT_EQ(job.status, mx::JobStatus::Done) << job.rel << ": " << job.reason;
    EXPECT_EQ(dialog.Plan().jobs.size(), 5u);

    const std::string cli = std::string(MX_BINARY_DIR) + "/meridiax-cli";
    for (const auto& [files, separator] : std::vector<std::pair<std::string, std::string>>{
             {"'" + tables + "/a.csv' '" + tables + "/b'", ";"}, {"'" + tables + "/e.txt' '" + tables + "/f.txt'", " "}})
        ASSERT_EQ(mx::test::RunShellCommand("cd '" + tables + "' && '" + cli +
                                            "' transform -q --to utm32 --delimited '" + separator +
                                            "' --columns 2,3 --decimal , --first-line 2 --output-dir '" +
                                            dir.File("cli") + "' " + files)
                      .exitCode,
                  0);
    const auto window = Tree(dir.File("utm"));
    EXPECT_EQ(window.size(), 5u);
    EXPECT_TRUE(window == Tree(dir.File("cli")));
}

}  // namespace
