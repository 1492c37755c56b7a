// The main window keeps the user from running what was not meant: no left-over source,
// a run that says what is missing, targets named, placed and guarded.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <proj.h>
#include <shapefil.h>
#include <tiffio.h>
#include <wx/bmpbuttn.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AboutDialog.h"
#include "app/LibraryVersions.h"
#include "formats/vector/ShapeParamDialog.h"
#include "tests/app/MainFrameFixture.h"

namespace {

using namespace mx::apptest;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::WriteFileBytes;
using mx::test::WritePointShapefile;

// Adds nothing to MainFrameTest but a name of its own for the suite. A test starts without a
// window: it must call OpenFrame() before it touches Panel(), Go() or Status(), which all go
// through the frame pointer. TearDown deletes a frame that is still open.
class JobGuardTest : public MainFrameTest {};

// The way back from S() in the fixture. Paths and labels here hold umlauts, dashes and German
// quotes as UTF-8 bytes, and naming the encoding keeps the result independent of the locale the
// tests run in.
wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

// A file dialog answered with a path, remembering its style.
class ExpectSaveFile : public wxExpectModalBase<wxFileDialog> {
public:
    // Addresses are kept instead of values because OnInvoked is const and still has to write its
    // findings out. The variables passed in must therefore outlive the dialog; the tests keep them
    // as locals of the same block.
    ExpectSaveFile(const std::string& path, long& style, wxString& startFolder, wxString& startName)
        : path_(W(path.c_str())), style_(&style), folder_(&startFolder), name_(&startName) {}

protected:
    // Folder and name are read before the dialog is answered: AnswerFileDialog sets a path of its
    // own, and reading afterwards would report that path and not what the program had preset.
    int OnInvoked(wxFileDialog* dlg) const override {
        *style_ = dlg->GetWindowStyle();
        *folder_ = dlg->GetDirectory();
        *name_ = dlg->GetFilename();
        // Becomes wxID_CANCEL when the dialog has not taken the path over after 500 rounds of 2
        // ms, so a stuck file chooser shows up as a cancelled choice and not as a hanging test.
        return AnswerFileDialog(dlg, path_);
    }

private:
    wxString path_;
    long* style_;
    wxString *folder_, *name_;
};

// Goes from three missing things to one, so both the full list with its order and the dropping of
// what has been supplied are checked.
TEST_F(JobGuardTest, StartWithNothingChosenNamesEverythingMissing) {
    OpenFrame();
    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box));
    EXPECT_EQ(S(box.message), "Die Transformation kann noch nicht beginnen. Es fehlt:\n"
                              "  – die Quell-Datei (Ordner-Knopf neben „Quell-Datei:“)\n"
                              "  – der Ziel-Meridianstreifen („nach Meridianstreifen“)\n"
                              "  – die Ziel-Datei („Ziel-Datei:“)");
    EXPECT_EQ(S(box.caption), "Warnung");
    EXPECT_TRUE(box.style & wxICON_EXCLAMATION);

    // With source and strip chosen, only the target is missing.
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("punkte.gen");
    WriteFileBytes(source, kGeneratePoints);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
    // Entry 1 is strip 4: a source in strip 3 offers 2, 4 and the two UTM zones. The index counts
    // list entries and is no strip number.
    Panel().targetStrip->SetSelection(1);  // without the event: nothing is proposed
    wxTEST_DIALOG(Go(), ExpectBox(box));
    EXPECT_EQ(S(box.message), "Die Transformation kann noch nicht beginnen. Es fehlt:\n"
                              "  – die Ziel-Datei („Ziel-Datei:“)");
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(Status().empty());
}

// Three outcomes of a second browse: cancelled keeps the whole earlier job, refused clears it, and
// refused with a typed target clears all but that target.
TEST_F(JobGuardTest, ARefusedSourceForgetsTheEarlierChoiceButACancelledOneKeepsIt) {
    OpenFrame();
    SelectFileType(mx::kFileShape);
    const std::string good = dir.File("flur.shp");
    // The leading 3 of the easting puts the point in strip 3, which makes entry 1 strip 4 and the
    // proposed name end in _S4.
    WritePointShapefile(good, {{3500000.0, 5700000.0}});
    WriteFileBytes(dir.File("flur.dbf"), "Tabelle");
    // The expectations are met in the order given: first the file dialog, then the shapefile's
    // question about the table beside it.
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(good), wxExpectDismissableModal<mx::ShapeParamDialog>(wxID_OK));
    ChooseStrip(1);
    // An ASSERT, because the later checks that this proposal stays or goes mean nothing if it was
    // never made.
    ASSERT_EQ(S(Panel().targetPath->GetValue()), dir.File("flur_S4.shp"));

    // Another shapefile whose dialog is cancelled: the earlier job stays as it was.
    const std::string other = dir.File("andere.shp");
    // Also in strip 3, so the strip field could not tell the two files apart; the source path is
    // what shows which one is kept.
    WritePointShapefile(other, {{3600000.0, 5700000.0}});
    WriteFileBytes(dir.File("andere.dbf"), "Tabelle");
    // Set by hand so that a cancelled dialog that still stored an answer of true would be noticed.
    Shape().bCopyDbf = false;
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(other),
                  wxExpectDismissableModal<mx::ShapeParamDialog>(wxID_CANCEL));
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), good);
    EXPECT_EQ(Panel().targetStrip->GetSelection(), 1);
    EXPECT_FALSE(Shape().bCopyDbf);

    // A file that is no shapefile: source, strip, strip choice and the proposed target go.
    const std::string bad = dir.File("kaputt.shp");
    WriteFileBytes(bad, "kein Shapefile");
    SeenBox box;
    // No shapefile dialog is expected here: the file is refused before the question about its
    // table comes up.
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(bad), ExpectBox(box));
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
    EXPECT_TRUE(Panel().sourceStrip->IsEmpty());
    EXPECT_EQ(Panel().targetStrip->GetCount(), 0u);
    EXPECT_TRUE(Panel().targetPath->IsEmpty());

    // A typed target is the user's and stays.
    Panel().targetPath->SetValue(W(dir.File("mein_ziel.shp").c_str()));
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(bad), ExpectBox(box));
    EXPECT_EQ(S(Panel().targetPath->GetValue()), dir.File("mein_ziel.shp"));
}

TEST_F(JobGuardTest, ARefusedTableForgetsTheEarlierChoice) {
    OpenFrame();
    SelectFileType(mx::kFileDbf);
    // Sets up an earlier choice without a browse. The file alt.dbf is never created; the path is
    // just text in the source field.
    frame->FillStripChoices(3, W(dir.File("alt.dbf").c_str()));
    Dbf().dbfFieldRechts = 0;
    Dbf().dbfFieldHoch = 1;
    const std::string table = dir.File("ohne_zahlen.dbf");
    DBFHandle h = DBFCreate(table.c_str());
    ASSERT_NE(h, nullptr);
    DBFAddField(h, "NAME", FTString, 10, 0);
    // The one numeric field of the table. A coordinate needs two, so the table is refused with a
    // box and the field dialog is not expected.
    DBFAddField(h, "RW", FTDouble, 12, 2);
    DBFClose(h);
    SeenBox box;
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(table), ExpectBox(box));
    // rfind with start position 0 can match at the very beginning and nowhere else, so this tests
    // a prefix. The reason that follows in the message is left open and printed on failure.
    EXPECT_EQ(S(box.message).rfind("Ungültige Datei !", 0), 0u) << S(box.message);
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
    EXPECT_TRUE(Panel().sourceStrip->IsEmpty());
    EXPECT_EQ(Panel().targetStrip->GetCount(), 0u);
    // -1 means that no field is chosen. Indices left over from the earlier table would point at
    // fields the next one may not have.
    EXPECT_EQ(Dbf().dbfFieldRechts, -1);
    EXPECT_EQ(Dbf().dbfFieldHoch, -1);
}

TEST_F(JobGuardTest, TheTargetNameFollowsSourceAndStripUntilTheUserTypesOne) {
    OpenFrame();
    SelectFileType(mx::kFileDxf);
    frame->FillStripChoices(3, "/daten/plan.dxf");
    ChooseStrip(1);
    EXPECT_EQ(Panel().targetPath->GetValue(), "/daten/plan_S4.dxf");
    ChooseStrip(0);
    EXPECT_EQ(Panel().targetPath->GetValue(), "/daten/plan_S2.dxf");
    // A new source in the same strip: the proposal for the old one goes, the chosen strip
    // stays and proposes the new source's name.
    frame->FillStripChoices(3, "/daten/karte.dxf");
    EXPECT_EQ(Panel().targetPath->GetValue(), "/daten/karte_S2.dxf");
    ChooseStrip(1);
    EXPECT_EQ(Panel().targetPath->GetValue(), "/daten/karte_S4.dxf");
    // Typed by the user: stays whatever strip is chosen, but belongs to this source.
    Panel().targetPath->SetValue("/ablage/neu.dxf");
    ChooseStrip(0);
    EXPECT_EQ(Panel().targetPath->GetValue(), "/ablage/neu.dxf");
    // A typed name outlives a change of strip but not a new source. Entry 0 is still chosen from
    // before, so the new proposal ends in _S2.
    frame->FillStripChoices(3, "/daten/plan.dxf");
    EXPECT_EQ(Panel().targetPath->GetValue(), "/daten/plan_S2.dxf");
}

struct ProposalCase {
    const char* source;
    // The strip's own number as it appears in the name, unlike the list entry that ChooseStrip
    // takes.
    int strip;
    const char* target;
};

class TargetProposal : public ::testing::TestWithParam<ProposalCase> {};

TEST_P(TargetProposal, BesideTheSourceWithTheStripInTheName) {
    EXPECT_EQ(S(MainFrame::ProposeTarget(W(GetParam().source), GetParam().strip)), GetParam().target);
}

// A strip mark at the end of the name is replaced, not added to: plan_S3 becomes plan_S4 and not
// plan_S3_S4, and a small s counts too. A mark at the front (S3_plan) is part of the name and
// stays. The dot in the folder v1.2 does not count as the start of an extension, and the extension
// keeps its letter case.
INSTANTIATE_TEST_SUITE_P(MainFrame, TargetProposal,
                         ::testing::Values(ProposalCase{"/d/plan.dxf", 4, "/d/plan_S4.dxf"},
                                           ProposalCase{"/d/plan_S3.dxf", 4, "/d/plan_S4.dxf"},
                                           ProposalCase{"/d/plan_s3.DXF", 2, "/d/plan_S2.DXF"},
                                           ProposalCase{"/d/punkte", 4, "/d/punkte_S4"},
                                           ProposalCase{"/d/v1.2/gelände.tif", 5, "/d/v1.2/gelände_S5.tif"},
                                           ProposalCase{"/d/S3_plan.shp", 4, "/d/S3_plan_S4.shp"}));

struct TypeCase {
    const char* target;
    int type;
    const char* adjusted;
};

class TargetExtension : public ::testing::TestWithParam<TypeCase> {
protected:
    // MainFrameTest is not a base of this class, so the formats have to be registered here before
    // their extensions can be asked for.
    void SetUp() override { mx::RegisterAllFormats(); }
};

TEST_P(TargetExtension, FollowsTheFileType) {
    EXPECT_EQ(S(MainFrame::TargetForFileType(W(GetParam().target), GetParam().type)), GetParam().adjusted);
}

// An extension that belongs to another type is replaced, while one that belongs to none is taken
// as part of the name: plan.v2 becomes plan.v2.dxf. A name without an extension gets one for DXF
// but stays bare for Generate. An empty target stays empty and does not turn into a bare ".dxf".
INSTANTIATE_TEST_SUITE_P(
    MainFrame, TargetExtension,
    ::testing::Values(TypeCase{"/d/karte4.tif", mx::kFileShape, "/d/karte4.shp"},   // another type's extension
                      TypeCase{"/d/karte4.SHP", mx::kFileShape, "/d/karte4.SHP"},   // already right
                      TypeCase{"/d/karte4", mx::kFileDxf, "/d/karte4.dxf"},         // DXF files need theirs
                      TypeCase{"/d/plan.v2", mx::kFileDxf, "/d/plan.v2.dxf"},       // a name of the user's own
                      TypeCase{"/d/karte4.shp", mx::kFileAscii, "/d/karte4.txt"},   // tables are named freely
                      TypeCase{"/d/werte.csv", mx::kFileAscii, "/d/werte.csv"},
                      TypeCase{"/d/gelaende.jpg", mx::kFileGrid, "/d/gelaende.asc"},
                      TypeCase{"/d/linien", mx::kFileGenerate, "/d/linien"},
                      TypeCase{"/d/linien.lin", mx::kFileGenerate, "/d/linien.lin"},
                      TypeCase{"/d/netz.dxf", mx::kFileSpringNet, "/d/netz.net"},
                      TypeCase{"", mx::kFileDxf, ""}));

// Works on the text of the paths alone, so none of these folders has to exist and no window is
// opened. An absolute target is tidied as well, and an empty one stays empty instead of becoming
// the source's folder.
TEST(ResolveTarget, RelativeTargetsLieBesideTheSource) {
    const wxString source = "/daten/projekt/plan.dxf";
    EXPECT_EQ(MainFrame::ResolveTarget("neu.dxf", source), "/daten/projekt/neu.dxf");
    EXPECT_EQ(MainFrame::ResolveTarget("./aus/neu.dxf", source), "/daten/projekt/aus/neu.dxf");
    EXPECT_EQ(MainFrame::ResolveTarget("../neu.dxf", source), "/daten/neu.dxf");
    EXPECT_EQ(MainFrame::ResolveTarget("/tmp/./x/../neu.dxf", source), "/tmp/neu.dxf");
    EXPECT_EQ(MainFrame::ResolveTarget("~/neu.dxf", source), wxGetHomeDir() + "/neu.dxf");
    EXPECT_EQ(MainFrame::ResolveTarget("", source), "");
}

TEST_F(JobGuardTest, ARelativeTargetIsWrittenBesideTheSourceAndShownInFull) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("punkte.gen");
    WriteFileBytes(source, kGeneratePoints);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
    // There is no folder "ergebnis"; the run works because the path is shortened to ziel.gen
    // before anything is written. The strip is chosen afterwards, which must not replace the typed
    // name with a proposal.
    Panel().targetPath->SetValue("ergebnis/../ziel.gen");
    ChooseStrip(1);
    Go();
    EXPECT_EQ(S(Panel().targetPath->GetValue()), dir.File("ziel.gen"));
    EXPECT_TRUE(FileExists(dir.File("ziel.gen")));
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (2 Punkte).");
}

TEST_F(JobGuardTest, AnExistingTargetIsReplacedOnlyWhenTheUserSaysSo) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("punkte.gen"), target = dir.File("ziel.gen");
    WriteFileBytes(source, kGeneratePoints);
    WriteFileBytes(target, "wichtig\n");
    // Sets the fields directly, without a choice event, so no proposed name takes the place of the
    // target given here.
    PrepareJob(source, target, "3", 1);

    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box, wxID_NO));
    EXPECT_EQ(S(box.message), "Die Ziel-Datei\n" + target + "\nexistiert bereits. Soll sie ersetzt werden?");
    EXPECT_EQ(S(box.caption), "Warnung");
    EXPECT_TRUE(box.style & wxYES_NO);
    EXPECT_TRUE(box.style & wxNO_DEFAULT);  // Enter keeps the file
    // The old bytes are still there after "no": the question has to come before the target is
    // opened for writing.
    EXPECT_EQ(ReadFileBytes(target), "wichtig\n");
    EXPECT_EQ(sounds, 0);

    wxTEST_DIALOG(Go(), ExpectBox(box, wxID_YES));
    // Two runs, two questions: the counter goes on from the first box, and the earlier "no" is not
    // remembered.
    EXPECT_EQ(box.count, 2);
    EXPECT_NE(ReadFileBytes(target), "wichtig\n");
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (2 Punkte).");

    // Chosen in the save dialog, which asks itself (GTK's own question cannot be driven
    // from here: the flag that makes it ask is checked): no second question.
    long style = 0;
    wxString folder, name;
    // Picks the same existing file again, so the dialog's answer is the one thing that can spare
    // the next run its question.
    wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectSaveFile(target, style, folder, name));
    EXPECT_TRUE(style & wxFD_SAVE);
    EXPECT_TRUE(style & wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(S(folder), dir.Path());  // opens where the target is, with its name
    EXPECT_EQ(S(name), "ziel.gen");
    Go();  // a question here would fail the test: none is expected
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (2 Punkte).");
}

// An archive is worked through folder by folder: the open dialog starts where the last
// source came from, in this window and in the next start of the program.
TEST_F(JobGuardTest, TheOpenDialogStartsInTheLastSourcesFolder) {
    OpenFrame();
    const std::string source = dir.File("quelle.gen");
    WriteFileBytes(source, kGeneratePoints);
    SelectFileType(mx::kFileGenerate);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
    // The first pass looks at the window that made the choice, the second at one opened after a
    // restart. The store is cleared in SetUp and not between the passes, so the folder can carry
    // over.
    for (int restart = 0; restart < 2; ++restart) {
        long style = 0;
        wxString folder, name;
        // ExpectSaveFile serves for the open dialog too, since it merely records what the dialog
        // was preset with.
        wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectSaveFile(source, style, folder, name));
        EXPECT_TRUE(style & wxFD_OPEN);
        EXPECT_EQ(S(folder), dir.Path()) << "restart " << restart;
        DestroyFrame();
        OpenFrame();
        SelectFileType(mx::kFileGenerate);
    }
}

TEST_F(JobGuardTest, PathFieldsGrowWithTheWindow) {
    OpenFrame();
    const int before = Panel().sourcePath->GetSize().x;
    EXPECT_GE(before, 400);
    frame->SetClientSize(frame->GetClientSize() + wxSize(300, 0));
    frame->Layout();
    // Lets pending size events through before the controls are measured.
    wxYield();
    // The window grew by 300 pixels; 10 of them are left as slack for the layout.
    EXPECT_GE(Panel().sourcePath->GetSize().x, before + 290);
    EXPECT_EQ(Panel().targetPath->GetSize().x, Panel().sourcePath->GetSize().x);
    // The browse buttons stay beside their fields, inside the window.
    EXPECT_LE(Panel().targetBrowse->GetRect().GetRight(), Panel().GetClientSize().x);
    EXPECT_GT(Panel().targetBrowse->GetPosition().x, Panel().targetPath->GetRect().GetRight());
}

TEST_F(JobGuardTest, TheProgressWindowShowsItsWholeTitle) {
    OpenFrame();
    const wxString title = W("ARC/INFO-GENERATE-Datei (Linien) mit einem langen Namen");
    frame->StartProgress(S(title), "Transformation...", 10);
    wxProgressDialog* w = frame->GetProgressWindow();
    ASSERT_NE(w, nullptr);
    // A copy is made bold for measuring, so the progress window's own font is unchanged.
    wxFont bold = w->GetFont();
    bold.MakeBold();
    int width = 0, height = 0;
    w->GetTextExtent(title, &width, &height, nullptr, nullptr, &bold);
    // Room for the title in bold and for the title bar's buttons.
    EXPECT_GE(w->GetSize().x, width + 100);
    // The frame gives up the progress window here, so w must not be used after this call.
    frame->EndProgress();
}

// The version a Debian package says it installed ("4.5.0-6+deb12u5" -> "4.5.0").
std::string PackageVersion(const char* package) {
    // The single quotes keep the shell from expanding ${Version}, which dpkg-query itself has to
    // fill in. For an unknown package the error text is discarded and the result is empty.
    const std::string command = std::string("dpkg-query -W -f='${Version}' ") + package + " 2>/dev/null";
    std::string v = mx::test::CommandOutput(command);
    // With an epoch, "1:2.1.5-2" first becomes "2.1.5-2" and then "2.1.5". Without any of the
    // three marks find_first_of gives npos, and the whole text is returned.
    if (const size_t colon = v.find(':'); colon != std::string::npos) v = v.substr(colon + 1);  // epoch
    return v.substr(0, v.find_first_of("-+~"));
}

TEST(AboutBox, NamesTheLibrariesAsTheyRunAndALicenceThatExists) {
    const LibraryVersions v = LinkedLibraryVersions();
    // Each version as its Debian package states it: an oracle outside the program.
    struct Case {
        const char* package;
        std::string version;
    };
    for (const Case& c : {Case{"libtiff6", v.libtiff}, Case{"libjpeg62-turbo", v.libjpeg},
                          Case{"libshp2", v.shapelib}, Case{"libproj25", v.proj}, Case{"libgeotiff5", v.libgeotiff}}) {
        const std::string installed = PackageVersion(c.package);
        if (installed.empty()) {
            // A missing package is a failure and not a skip, but the loop goes on so that the
            // remaining libraries are still compared.
            ADD_FAILURE() << c.package << " is not installed";
            continue;
        }
        EXPECT_EQ(c.version, installed) << c.package;
    }
    EXPECT_EQ(v.wxWidgets.substr(0, 4), "3.2.");
    EXPECT_EQ(PackageVersion("libwxgtk3.2-1").substr(0, v.wxWidgets.size()), v.wxWidgets);

    // Built but never shown: the labels exist once the constructor is done, so no modal answer is
    // needed.
    AboutDialog about(nullptr);
    std::string all;
    for (wxWindow* child : about.GetChildren())
        if (auto* text = wxDynamicCast(child, wxStaticText)) all += S(text->GetLabel()) + "\n";
    // The search includes the quotes around each name. The closing one keeps a shorter version
    // from matching the start of a longer one, as 4.5 would in 4.5.0.
    for (const std::string& name : {"libtiff " + v.libtiff, "libjpeg-turbo " + v.libjpeg, "shapelib " + v.shapelib,
                                    "PROJ " + v.proj, "wxWidgets " + v.wxWidgets, "libgeotiff " + v.libgeotiff})
        EXPECT_NE(all.find("\"" + name + "\""), std::string::npos) << name << " in\n" << all;
    for (const char* old : {"V1.2.8", "jpeg-6b", "v3-4"}) EXPECT_EQ(all.find(old), std::string::npos) << old;
    EXPECT_NE(all.find("MIT-Lizenz"), std::string::npos);
    // The licence it names is in the source tree.
    const std::string licence = ReadFileBytes(std::string(MX_SOURCE_DIR) + "/LICENSE");
    // "MIT License" is 11 characters long, so the file has to begin with exactly this title.
    EXPECT_EQ(licence.substr(0, 11), "MIT License");
    EXPECT_NE(S(LicenceLine()).find("LICENSE"), std::string::npos);
}

}  // namespace
