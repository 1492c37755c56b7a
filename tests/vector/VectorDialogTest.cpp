// The parameter dialogs of shapefiles and SPRING nets on a real display.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/button.h>
#include <wx/testing.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/vector/ShapeParamDialog.h"
#include "formats/vector/SpringParamDialog.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// Turns a wxWidgets assertion into an ordinary test failure, so that it shows up in the result and
// does not open a window that waits for an answer.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE() << "wx assertion in " << file << ":" << line << " " << func << ": " << cond << " " << msg;
}

class AssertsFailTests : public ::testing::Environment {
public:
    void SetUp() override { wxSetAssertHandler(FailOnAssert); }
};
// The call must happen before the tests start, which initialising a namespace-scope constant
// ensures. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const kAssertEnvironment = ::testing::AddGlobalTestEnvironment(new AssertsFailTests);

std::string S(const wxString& s) { return std::string(s.utf8_str()); }

// What a dialog showed when it opened.
struct SeenBox {
    std::string label;
    bool ticked = false, enabled = false;
};
struct SeenDialog {
    int shown = 0;
    std::string title;
    long style = 0;
    std::vector<SeenBox> boxes;
    std::vector<std::string> buttons;
    std::vector<int> buttonIds;
};

void Record(wxDialog* dlg, SeenDialog& seen) {
    // The count adds up over several showings, while the lists below are cleared. A test that asks
    // twice sees the state of the latest dialog but the total number shown.
    ++seen.shown;
    seen.title = S(dlg->GetTitle());
    seen.style = dlg->GetWindowStyleFlag();
    seen.boxes.clear();
    seen.buttons.clear();
    // Looks at direct children in the order they were created. The tests address boxes by this
    // position, so creating them in another order in a dialog changes what an index means.
    for (wxWindow* child : dlg->GetChildren()) {
        if (auto* box = wxDynamicCast(child, wxCheckBox))
            seen.boxes.push_back({S(box->GetLabel()), box->GetValue(), box->IsEnabled()});
        if (auto* button = wxDynamicCast(child, wxButton)) {
            seen.buttons.push_back(S(button->GetLabel()));
            seen.buttonIds.push_back(button->GetId());
        }
    }
}

// Records the dialog, unticks the boxes whose index is listed, and ends it with `result`
// (wxID_OK for the OK button, wxID_CANCEL for the close box).
template <class Dialog>
class Answer : public wxExpectModalBase<Dialog, Answer<Dialog>> {
public:
    // Keeps a pointer to the caller's record, because OnInvoked is const and the findings have to
    // outlive this object. The record must therefore live until the dialog call has returned.
    Answer(SeenDialog& seen, int result, std::vector<int> untick = {})
        : seen_(&seen), result_(result), untick_(std::move(untick)) {}

protected:
    int OnInvoked(Dialog* dlg) const override {
        // Recording comes before the unticking below, otherwise the record would show the test's
        // changes and not the state in which the dialog opened.
        Record(dlg, *seen_);
        std::vector<wxCheckBox*> boxes;
        for (wxWindow* child : dlg->GetChildren())
            if (auto* box = wxDynamicCast(child, wxCheckBox)) boxes.push_back(box);
        for (int i : untick_)
            if (i < static_cast<int>(boxes.size())) boxes[i]->SetValue(false);
        // Becomes the return value of ShowModal. No button is pressed and no event loop runs, so
        // Enter and the default button are tested separately through PressEnterOn.
        return result_;
    }

private:
    SeenDialog* seen_;
    int result_;
    std::vector<int> untick_;
};

class ShapeDialogTest : public ::testing::Test {
protected:
    bool Ask(int result, std::vector<int> untick = {}) {
        // Starts as false, so a true result must have been set by the function under test.
        bool flag = false;
        // The expectation is optional because no dialog appears without a table; seen.shown then
        // tells whether one did.
        wxTEST_DIALOG(confirmed = ShowShapeParamsDialog(nullptr, shp, flag),
                      Answer<ShapeParamDialog>(seen, result, std::move(untick)).Optional());
        return flag;
    }
    bool confirmed = false;
    TempDir dir;
    // Serves as a name only: the tests create flur.dbf beside it but not the shapefile itself.
    std::string shp = dir.File("flur.shp");
    SeenDialog seen;
};

TEST_F(ShapeDialogTest, WithoutTableNoDialogAndNoCopy) {
    EXPECT_FALSE(Ask(wxID_OK));
    EXPECT_EQ(seen.shown, 0);
}

TEST_F(ShapeDialogTest, AsksWhenTheTableIsThere) {
    WriteFileBytes(dir.File("flur.dbf"), "table");
    EXPECT_TRUE(Ask(wxID_OK));
    ASSERT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.title, "SHaPe - Parameter");
    EXPECT_TRUE(seen.style & wxCLOSE_BOX);
    EXPECT_TRUE(seen.style & wxCAPTION);
    ASSERT_EQ(seen.boxes.size(), 1u);
    EXPECT_EQ(seen.boxes[0].label, "Data-Base-File (*.dbf) kopieren");
    EXPECT_TRUE(seen.boxes[0].ticked);
    EXPECT_TRUE(seen.boxes[0].enabled);
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"OK", "Abbrechen"}));
    EXPECT_EQ(seen.buttonIds, (std::vector<int>{wxID_OK, wxID_CANCEL}));
}

TEST_F(ShapeDialogTest, OkWithTheBoxClearedSwitchesTheCopyOff) {
    WriteFileBytes(dir.File("flur.dbf"), "table");
    EXPECT_FALSE(Ask(wxID_OK, {0}));
    EXPECT_EQ(seen.shown, 1);
}

TEST_F(ShapeDialogTest, CancelKeepsTheCopyOnAndSaysTheChoiceWasAbandoned) {
    WriteFileBytes(dir.File("flur.dbf"), "table");
    // The box is unticked and the dialog then cancelled. The flag still comes back true, so a
    // cancelled dialog discards its boxes, and the return value is what tells cancelling from
    // agreeing.
    EXPECT_TRUE(Ask(wxID_CANCEL, {0}));
    EXPECT_EQ(seen.shown, 1);
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(Ask(wxID_OK));
    EXPECT_TRUE(confirmed);
}

// Shows the dialog and presses Enter while `focus` has the focus; what ShowModal gives.
int PressEnterOn(wxDialog* dlg, wxWindow* focus) {
    // Queued calls run once ShowModal has started its event loop, in the order they were queued:
    // first the Enter key, then the fallback that ends the dialog. The lambdas hold plain
    // pointers, so the dialog must exist until ShowModal returns.
    dlg->CallAfter([dlg, focus] {
        focus->SetFocus();
        wxKeyEvent enter(wxEVT_CHAR_HOOK);
        enter.m_keyCode = WXK_RETURN;
        enter.SetEventObject(focus);
        dlg->GetEventHandler()->ProcessEvent(enter);
    });
    // Should Enter do nothing, the test ends the dialog itself rather than wait.
    dlg->CallAfter([dlg] {
        // If Enter already closed the dialog, it is no longer modal and its result stays.
        // Otherwise wxID_ABORT is returned, which the tests do not accept as wxID_OK.
        if (dlg->IsModal()) dlg->EndModal(wxID_ABORT);
    });
    return dlg->ShowModal();
}

TEST_F(ShapeDialogTest, EnterPressesOkAndLeavesTheBoxAlone) {
    ShapeParamDialog dlg(nullptr);
    // The focus is on the check box, the place where Enter might toggle the box. It has to reach
    // the OK button from there.
    EXPECT_EQ(PressEnterOn(&dlg, dlg.CopyDbfBox()), wxID_OK);
    EXPECT_TRUE(dlg.CopyDbfBox()->GetValue());
    auto* ok = wxDynamicCast(dlg.FindWindow(wxID_OK), wxButton);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(dlg.GetDefaultItem(), ok);
}

TEST_F(ShapeDialogTest, AFolderNamedLikeTheTableIsNoTable) {
    // A directory has the expected name and exists, so a mere test for existence would offer to
    // copy it.
    std::filesystem::create_directory(dir.File("flur.dbf"));
    EXPECT_FALSE(Ask(wxID_OK));
    EXPECT_EQ(seen.shown, 0);
}

struct Flags {
    bool copy3d = false, copyDim = false, transformStr = false;
    bool operator==(const Flags& o) const {
        return copy3d == o.copy3d && copyDim == o.copyDim && transformStr == o.transformStr;
    }
};

// GoogleTest finds this by the type of its argument and uses it when a comparison fails, in place
// of a dump of bytes.
void PrintTo(const Flags& f, std::ostream* os) {
    *os << "{3d " << f.copy3d << ", dim " << f.copyDim << ", str " << f.transformStr << "}";
}

class SpringDialogTest : public ::testing::Test {
protected:
    Flags Ask(int result, std::vector<int> untick = {}) {
        // All three start as true, the opposite of the shape test: a false result must have been
        // set by the function, even when no dialog was shown.
        Flags f{true, true, true};
        wxTEST_DIALOG(confirmed = ShowSpringParamsDialog(nullptr, net, f.copy3d, f.copyDim, f.transformStr),
                      Answer<SpringParamDialog>(seen, result, std::move(untick)).Optional());
        return f;
    }
    void Companions(std::initializer_list<const char*> endings) {
        // Presence alone decides what is offered here, so one character is enough as content. The
        // net file itself is not created.
        for (const char* e : endings) WriteFileBytes(dir.File(std::string("modell.") + e), "x");
    }
    bool confirmed = false;
    TempDir dir;
    std::string net = dir.File("modell.net");
    SeenDialog seen;
};

// In the order of the boxes, so the positions match the numbers in the untick lists: 0 for 3d, 1
// for dim, 2 for str. The last box has no flag in Flags.
const char* const kLabels[] = {"SPRING - 3D-Daten-Datei (*.3d) kopieren",
                               "SPRING - Dimensionierungsdatei (*.dim) kopieren",
                               "SPRING - Struktur/-Konturdaten-Datei (*.str) transformieren",
                               "SPRING - Hintergrunddateien transformieren"};

TEST_F(SpringDialogTest, WithoutCompanionsNoDialogAndNothingHandled) {
    EXPECT_EQ(Ask(wxID_OK), (Flags{false, false, false}));
    EXPECT_EQ(seen.shown, 0);
}

TEST_F(SpringDialogTest, AllCompanionsPresentAreOfferedTicked) {
    Companions({"3d", "dim", "str"});
    EXPECT_EQ(Ask(wxID_OK), (Flags{true, true, true}));
    ASSERT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.title, "SPRING - Parameter");
    EXPECT_TRUE(seen.style & wxCLOSE_BOX);
    ASSERT_EQ(seen.boxes.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen.boxes[i].label, kLabels[i]);
        // The fourth box stays unticked and disabled even when all three companions exist.
        EXPECT_EQ(seen.boxes[i].ticked, i < 3) << i;
        EXPECT_EQ(seen.boxes[i].enabled, i < 3) << i;
    }
    EXPECT_EQ(seen.buttons, (std::vector<std::string>{"OK", "Abbrechen"}));
    EXPECT_EQ(seen.buttonIds, (std::vector<int>{wxID_OK, wxID_CANCEL}));
}

TEST_F(SpringDialogTest, OnlyADimFileLeavesTheOtherBoxesOff) {
    Companions({"dim"});
    EXPECT_EQ(Ask(wxID_OK), (Flags{false, true, false}));
    ASSERT_EQ(seen.boxes.size(), 4u);
    EXPECT_FALSE(seen.boxes[0].ticked || seen.boxes[0].enabled);
    EXPECT_TRUE(seen.boxes[1].ticked && seen.boxes[1].enabled);
    EXPECT_FALSE(seen.boxes[2].ticked || seen.boxes[2].enabled);
    EXPECT_FALSE(seen.boxes[3].ticked || seen.boxes[3].enabled);
}

TEST_F(SpringDialogTest, OkWithUntickedBoxesSwitchesThoseOff) {
    Companions({"3d", "dim", "str"});
    EXPECT_EQ(Ask(wxID_OK, {2}), (Flags{true, true, false}));
    // Ask sets its flags to true again, so the earlier answer does not carry over into this one.
    EXPECT_EQ(Ask(wxID_OK, {0, 1, 2}), (Flags{false, false, false}));
}

TEST_F(SpringDialogTest, CancelLeavesEveryPresentCompanionOnAndSaysTheChoiceWasAbandoned) {
    Companions({"3d", "str"});
    // Boxes 0 and 2 were unticked, but cancelling discards that. The dim flag went in as true and
    // comes back false, since cancelling does not switch on a companion that is absent.
    EXPECT_EQ(Ask(wxID_CANCEL, {0, 2}), (Flags{true, false, true}));
    EXPECT_EQ(seen.shown, 1);
    EXPECT_FALSE(confirmed);
}

TEST_F(SpringDialogTest, EnterPressesOkAndLeavesTheBoxesAlone) {
    // The three arguments stand for the companions present, so all three boxes start ticked and
    // any change by Enter would show.
    SpringParamDialog dlg(nullptr, true, true, true);
    EXPECT_EQ(PressEnterOn(&dlg, dlg.TransformStrBox()), wxID_OK);
    EXPECT_TRUE(dlg.Copy3dBox()->GetValue());
    EXPECT_TRUE(dlg.CopyDimBox()->GetValue());
    EXPECT_TRUE(dlg.TransformStrBox()->GetValue());
}

}  // namespace
