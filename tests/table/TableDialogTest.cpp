/*
 * Tests the two parameter dialogs for coordinate tables, one for text files and one for dBase
 * files, together with the calls that open them and hand back the answers. Small helpers set a
 * control and then send the matching event, so the dialogs' handlers run without a user. Some
 * tests build the text dialog directly and never show it; others go through the full call, where
 * an Answer object intercepts the modal dialog, inspects it and supplies the result. Files for the
 * full calls are written into a temporary directory first.
 */
#include <gtest/gtest.h>
#include <shapefil.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/table/AsciiParamDialog.h"
#include "formats/table/DbfParamDialog.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::AsciiParamDialog;
using mx::AsciiSettings;
using mx::DbfParamDialog;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// The expected texts contain umlauts and German quotation marks, so they are decoded explicitly as
// UTF-8. A plain conversion from char* would depend on the locale of the machine running the
// tests.
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

// Answers a modal dialog of type T with a function of the test.
template <class T>
class Answer : public wxExpectModalBase<T, Answer<T>> {
public:
    // The function receives the live dialog and returns the code that the intercepted ShowModal
    // gives its caller.
    explicit Answer(std::function<int(T*)> answer) : answer_(std::move(answer)) {}

protected:
    // Runs in place of the modal loop, so the dialog is never really shown. The method is const,
    // therefore results leave through variables the function captured by reference.
    int OnInvoked(T* dialog) const override { return answer_(dialog); }

private:
    std::function<int(T*)> answer_;
};

// A message box whose text and caption are checked, answered with OK.
Answer<wxMessageDialog> ExpectMessage(const char* text) {
    // The lambda keeps only the pointer, so the text must live until the box has been answered.
    // String literals, as used by the callers here, meet that.
    return Answer<wxMessageDialog>([text](wxMessageDialog* box) {
        EXPECT_EQ(box->GetMessage(), U(text));
        EXPECT_EQ(box->GetCaption(), U("Warnung"));
        return wxID_OK;
    });
}

// ---------------------------------------------------------------- driving the dialog

void Select(wxRadioButton* button) {
    // SetValue changes the button without sending an event. The event is therefore sent by hand,
    // and only after the value is set, so a handler that reads the button sees the new state.
    button->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, button->GetId());
    event.SetEventObject(button);
    event.SetInt(1);
    button->GetEventHandler()->ProcessEvent(event);
}

// SetSelection sends no event either. The item goes into both the box and the event, so a handler
// finds the same number whichever of the two it reads.
void Choose(wxRadioBox* box, int item) {
    box->SetSelection(item);
    wxCommandEvent event(wxEVT_RADIOBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(item);
    box->GetEventHandler()->ProcessEvent(event);
}

// Presses OK; the dialog's return code says whether it accepted.
void PressOk(wxDialog* dialog) {
    // A failed assertion leaves only this helper, not the calling test. The caller would then go
    // on with whatever return code the dialog already had.
    wxWindow* ok = dialog->FindWindow(wxID_OK);
    ASSERT_NE(ok, nullptr);
    // Clears the result of an earlier press or the initial value. After the event, wxID_OK can
    // only come from this press, and a refusal leaves something else.
    dialog->SetReturnCode(wxID_NONE);
    wxCommandEvent event(wxEVT_BUTTON, wxID_OK);
    event.SetEventObject(ok);
    ok->GetEventHandler()->ProcessEvent(event);
}

// Gives one flag per item in display order, so a test can compare the whole box at once. For the
// separator box, {true, false, true, true} means that only item 1, "Komma", is blocked.
std::vector<bool> EnabledItems(wxRadioBox* box) {
    std::vector<bool> on;
    for (unsigned i = 0; i < box->GetCount(); ++i) on.push_back(box->IsItemEnabled(i));
    return on;
}

// Holds a dialog that is created but never shown. Tests drive its controls directly and read the
// return code, so no modal loop is needed.
struct AsciiDialogTest : ::testing::Test {
    AsciiParamDialog* dialog = nullptr;
    void SetUp() override {
        dialog = new AsciiParamDialog(nullptr);
        // These tests never call ShowModal, so the starting state is applied explicitly before a
        // test looks at the controls.
        dialog->ApplyInitialState();
    }
    // Top-level windows are released through Destroy rather than delete, because wxWidgets may
    // still have events pending for them.
    void TearDown() override { dialog->Destroy(); }
    // The order is a contract with the refusal table: its values are filled in by position, and
    // its refused index points into this list. Index 2, for example, is the start column of the
    // Hochwert.
    std::vector<wxTextCtrl*> FixedFields() const {
        return {dialog->FixedRechtsFrom(), dialog->FixedRechtsLength(), dialog->FixedHochFrom(),
                dialog->FixedHochLength()};
    }
    std::vector<wxTextCtrl*> DelimitedFields() const { return {dialog->DelimitedRechts(), dialog->DelimitedHoch()}; }
    void ExpectEnabled(const std::vector<wxTextCtrl*>& fields, bool enabled) const {
        for (wxTextCtrl* f : fields) EXPECT_EQ(f->IsEnabled(), enabled);
    }
};

TEST_F(AsciiDialogTest, StartsWithoutModeAndWithTheSeparatorBesideTheDecimal) {
    EXPECT_EQ(dialog->GetTitle(), U("ASCII - Parameter"));
    EXPECT_FALSE(dialog->FixedMode()->GetValue());
    EXPECT_FALSE(dialog->DelimitedMode()->GetValue());
    ExpectEnabled(FixedFields(), false);
    ExpectEnabled(DelimitedFields(), false);
    // Item 0 is "Punkt" and item 1 is "Komma" in both boxes, so the initial pair is a decimal
    // point with a comma as separator. The separator already has a selection although all its
    // items are disabled until delimited mode is chosen.
    EXPECT_EQ(dialog->Decimal()->GetSelection(), 0);
    EXPECT_EQ(dialog->Separator()->GetSelection(), 1);
    EXPECT_EQ(EnabledItems(dialog->Separator()), (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(dialog->CopySkipped()->GetValue());
    EXPECT_FALSE(dialog->CopySkipped()->IsEnabled());
    EXPECT_FALSE(dialog->Remember()->GetValue());
    EXPECT_EQ(dialog->FirstLine()->GetValue(), "1");  // never an empty field that refuses OK
    EXPECT_TRUE(dialog->Preview()->GetFont().IsFixedWidth());
    EXPECT_TRUE(dialog->Preview()->HasFlag(wxTE_READONLY));
}

TEST_F(AsciiDialogTest, ModeButtonsAndDecimalBoxKeepTheSeparatorApartFromTheDecimal) {
    Select(dialog->FixedMode());
    ExpectEnabled(FixedFields(), true);
    ExpectEnabled(DelimitedFields(), false);
    EXPECT_EQ(EnabledItems(dialog->Separator()), (std::vector<bool>{false, false, false, false}));
    // In fixed mode the decimal box changes nothing else.
    Choose(dialog->Decimal(), 1);
    // Decimal and separator now both stand on "Komma". Fixed mode tolerates this, and the clash is
    // resolved only by the switch to delimited mode that follows.
    EXPECT_EQ(dialog->Separator()->GetSelection(), 1);

    // Delimited with decimal "Komma": the separator moves to "Punkt", "Komma" is not offered.
    Select(dialog->DelimitedMode());
    ExpectEnabled(FixedFields(), false);
    ExpectEnabled(DelimitedFields(), true);
    EXPECT_EQ(dialog->Separator()->GetSelection(), 0);
    EXPECT_EQ(EnabledItems(dialog->Separator()), (std::vector<bool>{true, false, true, true}));

    // Decimal back to "Punkt" while the separator is "Punkt": the separator moves to "Komma".
    Choose(dialog->Decimal(), 0);
    EXPECT_EQ(dialog->Separator()->GetSelection(), 1);
    EXPECT_EQ(EnabledItems(dialog->Separator()), (std::vector<bool>{false, true, true, true}));

    // With "Semikolon" the decimal box may change freely.
    Choose(dialog->Separator(), 2);
    Choose(dialog->Decimal(), 1);
    EXPECT_EQ(dialog->Separator()->GetSelection(), 2);
    EXPECT_EQ(EnabledItems(dialog->Separator()), (std::vector<bool>{false, true, true, true}));

    Select(dialog->FixedMode());
    ExpectEnabled(FixedFields(), true);
    EXPECT_EQ(EnabledItems(dialog->Separator()), (std::vector<bool>{false, false, false, false}));
}

// One input the dialog must refuse, with the place and the message expected. The values are
// strings so that rows can hold what a user might type, such as an empty field, "-3" or "12a".
struct RefusalCase {
    // Becomes the suffix of the generated test's name, so it must be unique within the table and
    // consist of letters and digits.
    const char* name;
    bool delimited;
    std::vector<const char*> values;  // fixed: R from, R length, H from, H length; delimited: R, H
    const char* firstLine;
    int refused;  // index into the mode's fields; -1 = the first-line field; -2 = the mode button
    const char* says;  // what the message box says
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class AsciiDialogRefusals : public AsciiDialogTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AsciiDialogRefusals, KeepTheDialogOpenWithTheFocusOnTheField) {
    const RefusalCase& c = GetParam();
    // A row with delimited false and no values selects neither button. That is how the case
    // without a mode is made; the fill loop below then runs zero times.
    if (c.delimited) Select(dialog->DelimitedMode());
    else if (!c.values.empty()) Select(dialog->FixedMode());
    const std::vector<wxTextCtrl*> fields = c.delimited ? DelimitedFields() : FixedFields();
    // A row may not hold more values than its mode has fields, which is four for fixed and two for
    // delimited, since nothing checks the index.
    for (size_t i = 0; i < c.values.size(); ++i) fields[i]->SetValue(c.values[i]);
    dialog->FirstLine()->SetValue(c.firstLine);
    // Never silent: a box says what is wrong, then the focus goes to the field.
    wxString said;
    // The macro also reports a failure if no message box appears, so a silent refusal cannot pass.
    wxTEST_DIALOG(PressOk(dialog), Answer<wxMessageDialog>([&](wxMessageDialog* box) {
                      said = box->GetMessage();
                      EXPECT_EQ(box->GetCaption(), U("Warnung"));
                      return wxID_OK;
                  }));
    EXPECT_EQ(said, U(c.says));
    EXPECT_NE(dialog->GetReturnCode(), wxID_OK);
    // Without a chosen mode there is no field to blame, so the first mode button is expected.
    // Otherwise -1 means the first-line field, and a value from 0 up picks from the fields of the
    // mode: in "FixedSameColumn" both start columns are 5, and index 2 blames the Hochwert.
    wxWindow* expected = c.refused == -2  ? static_cast<wxWindow*>(dialog->FixedMode())
                         : c.refused < 0 ? static_cast<wxWindow*>(dialog->FirstLine())
                                         : fields[static_cast<size_t>(c.refused)];
    EXPECT_EQ(dialog->RefusedField(), expected);
    // FindFocus returns null when none of the program's windows has the focus, as can happen on a
    // test machine. The focus check is then skipped, and RefusedField alone proves which control
    // was meant.
    if (wxWindow* focus = wxWindow::FindFocus()) {
        EXPECT_EQ(focus, expected);
    }
}

// Each row breaks one rule and keeps the other inputs valid, so the message can be traced to a
// single cause. Columns and lengths end at 32767, the largest signed 16-bit value, which is why
// 40000 is refused; the first line may go up to the signed 32-bit limit.
INSTANTIATE_TEST_SUITE_P(
    Table, AsciiDialogRefusals,
    ::testing::Values(
        RefusalCase{"NoModeChosen", false, {}, "1", -2,
                    "Bitte wählen Sie, wie die Spalten gefunden werden: „Feste Spaltenbreite“ oder "
                    "„Trennzeichen-getrennt“."},
        RefusalCase{"FixedSameColumn", false, {"5", "10", "5", "10"}, "1", 2,
                    "Rechtswert und Hochwert können nicht in derselben Spalte stehen."},
        RefusalCase{"DelimitedSameColumn", true, {"2", "2"}, "1", 1,
                    "Rechtswert und Hochwert können nicht in derselben Spalte stehen."},
        RefusalCase{"Zero", false, {"1", "0", "12", "10"}, "1", 1,
                    "„Länge des Rechtswerts“: bitte eine ganze Zahl von 1 bis 32767 eingeben."},
        RefusalCase{"TrailingLetter", false, {"1", "10", "12", "10"}, "12a", -1,
                    "„Transformieren ab Zeile:“: bitte eine ganze Zahl von 1 bis 2147483647 eingeben."},
        RefusalCase{"Negative", true, {"-3", "4"}, "1", 0,
                    "„Import Rechtswert aus Spalte“: bitte eine ganze Zahl von 1 bis 32767 eingeben."},
        RefusalCase{"Empty", false, {"1", "10", "12", ""}, "1", 3,
                    "„Länge des Hochwerts“: bitte eine ganze Zahl von 1 bis 32767 eingeben."},
        RefusalCase{"AboveSixteenBits", true, {"2", "40000"}, "1", 1,
                    "„Import Hochwert aus Spalte“: bitte eine ganze Zahl von 1 bis 32767 eingeben."},
        RefusalCase{"FirstLineZero", true, {"2", "3"}, "0", -1,
                    "„Transformieren ab Zeile:“: bitte eine ganze Zahl von 1 bis 2147483647 eingeben."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AsciiDialogTest, AcceptsValidFieldsAndAnswersWithThem) {
    Select(dialog->DelimitedMode());
    Choose(dialog->Decimal(), 1);
    Choose(dialog->Separator(), 2);
    // The leading blank is deliberate: " 3" must be accepted and read as 3.
    dialog->DelimitedRechts()->SetValue(" 3");
    dialog->DelimitedHoch()->SetValue("2");
    dialog->FirstLine()->SetValue("4");
    PressOk(dialog);
    EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
    AsciiSettings s;
    // Recognisable values that no control contains. If storing a delimited answer touched the
    // lengths, 77 and 88 would be gone afterwards.
    s.rLen = 77;
    s.hLen = 88;
    dialog->StoreAnswer(s);
    EXPECT_EQ(s.icSep, ';');
    EXPECT_EQ(s.icDez, ',');
    EXPECT_EQ(s.rFrom, 3);
    EXPECT_EQ(s.hFrom, 2);
    EXPECT_EQ(s.lFrom, 4);
    EXPECT_EQ(s.rLen, 77);  // delimited answers leave the lengths alone
    EXPECT_EQ(s.hLen, 88);
    EXPECT_FALSE(s.bRememberAscii);
}

// Enter in a field is OK, and OK still checks the fields.
TEST_F(AsciiDialogTest, EnterInAFieldPressesOk) {
    Select(dialog->DelimitedMode());
    Choose(dialog->Separator(), 2);
    dialog->DelimitedRechts()->SetValue("2");
    dialog->DelimitedHoch()->SetValue("3");
    dialog->FirstLine()->SetValue("1");
    dialog->SetReturnCode(wxID_NONE);
    // The key event goes straight to the dialog, with the field named as its source, just as a key
    // hook reaches a dialog from the focused control. The return code was cleared first, so
    // wxID_OK proves that Enter led to acceptance.
    wxKeyEvent enter(wxEVT_CHAR_HOOK);
    enter.m_keyCode = WXK_RETURN;
    enter.SetEventObject(dialog->FirstLine());
    dialog->GetEventHandler()->ProcessEvent(enter);
    EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
}

// ---------------------------------------------------------------- the whole question

struct AskAscii : ::testing::Test {
    // Must stay declared before path, because members are initialised in declaration order and
    // path is built from it.
    TempDir dir;
    std::string path = dir.File("table.txt");
};

TEST_F(AskAscii, RemembersFixedSettingsAndShowsTheFirstHundredLines) {
    std::string content;
    for (int i = 1; i <= 150; ++i) content += "Zeile " + std::to_string(i) + "\r\n";
    WriteFileBytes(path, content);
    AsciiSettings s;
    // A separator of -1 stands for fixed columns: the dialog opens in fixed mode because of it,
    // and the same value must come back after OK. The decimal 46 is the character code of '.'.
    s.icSep = -1;
    s.icDez = 46;
    s.rFrom = 1;
    s.rLen = 10;
    s.hFrom = 12;
    s.hLen = 10;
    s.lFrom = 3;
    s.bRememberAscii = true;
    bool ok = false;
    wxString preview;
    wxTEST_DIALOG(ok = mx::AskAsciiParametersDialog(nullptr, path, s), Answer<AsciiParamDialog>([&](AsciiParamDialog* d) {
                      EXPECT_TRUE(d->FixedMode()->GetValue());
                      EXPECT_TRUE(d->Remember()->GetValue());
                      EXPECT_EQ(d->FixedRechtsFrom()->GetValue(), "1");
                      EXPECT_EQ(d->FixedRechtsLength()->GetValue(), "10");
                      EXPECT_EQ(d->FixedHochFrom()->GetValue(), "12");
                      EXPECT_EQ(d->FixedHochLength()->GetValue(), "10");
                      EXPECT_EQ(d->FirstLine()->GetValue(), "3");
                      EXPECT_FALSE(d->DelimitedHoch()->IsEnabled());
                      // Copied out because the comparison takes place after the call has returned.
                      // The changed length below, 10 to 11, shows that the edited field is written
                      // back and not just the settings passed in.
                      preview = d->Preview()->GetValue();
                      d->FixedHochLength()->SetValue("11");
                      PressOk(d);
                      return d->GetReturnCode();
                  }));
    EXPECT_TRUE(ok);
    std::string expected;
    for (int i = 1; i <= 100; ++i) expected += "Zeile " + std::to_string(i) + "\n";
    EXPECT_EQ(preview, expected);
    EXPECT_EQ(s.icSep, -1);
    EXPECT_EQ(s.hLen, 11);
    EXPECT_EQ(s.lFrom, 3);
    EXPECT_TRUE(s.bRememberAscii);
}

TEST_F(AskAscii, RemembersDelimitedSettingsWithTheDecimalComma) {
    // The file must exist even though it is empty, since one that cannot be opened brings up a
    // message box instead of the dialog. An empty file still opens the dialog, with an empty
    // preview.
    WriteFileBytes(path, "");
    AsciiSettings s;
    // Settings hold character codes while the boxes hold positions: 59 is ';' and must select item
    // 2, 44 is ',' and must select decimal item 1. "Komma" is then blocked as a separator from the
    // start.
    s.icSep = 59;
    s.icDez = 44;
    s.rFrom = 2;
    s.hFrom = 3;
    s.lFrom = 2;
    s.bRememberAscii = true;
    wxTEST_DIALOG(mx::AskAsciiParametersDialog(nullptr, path, s), Answer<AsciiParamDialog>([&](AsciiParamDialog* d) {
                      EXPECT_TRUE(d->DelimitedMode()->GetValue());
                      EXPECT_EQ(d->Separator()->GetSelection(), 2);
                      EXPECT_EQ(d->Decimal()->GetSelection(), 1);
                      EXPECT_EQ(EnabledItems(d->Separator()), (std::vector<bool>{true, false, true, true}));
                      EXPECT_EQ(d->DelimitedRechts()->GetValue(), "2");
                      EXPECT_TRUE(d->Preview()->GetValue().empty());
                      return wxID_CANCEL;
                  }));
    EXPECT_EQ(s.icSep, 59);  // cancelled: unchanged
}

TEST_F(AskAscii, WithoutRememberTheDialogStartsBlank) {
    WriteFileBytes(path, "x\n");
    // The settings carry usable delimited values, but bRememberAscii keeps its default. The dialog
    // must therefore ignore them, and the cancel must still leave them as they were.
    AsciiSettings s;
    s.icSep = 59;
    s.icDez = 46;
    s.rFrom = 2;
    s.hFrom = 3;
    s.lFrom = 2;
    // Starts as true so that the false expected below can only come from the call.
    bool ok = true;
    wxTEST_DIALOG(ok = mx::AskAsciiParametersDialog(nullptr, path, s), Answer<AsciiParamDialog>([&](AsciiParamDialog* d) {
                      EXPECT_FALSE(d->FixedMode()->GetValue());
                      EXPECT_FALSE(d->DelimitedMode()->GetValue());
                      EXPECT_TRUE(d->DelimitedRechts()->GetValue().empty());
                      EXPECT_EQ(d->FirstLine()->GetValue(), "1");  // coordinates from the first line on
                      return wxID_CANCEL;
                  }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.rFrom, 2);
}

TEST_F(AskAscii, UnopenableFileIsReported) {
    AsciiSettings s;
    bool ok = true;
    // Only a message box is expected here. If the parameter dialog opened as well, the macro would
    // report it as unexpected.
    wxTEST_DIALOG(ok = mx::AskAsciiParametersDialog(nullptr, dir.File("missing.txt"), s),
                  ExpectMessage("Datei konnte nicht geöffnet werden!"));
    EXPECT_FALSE(ok);
}

// ---------------------------------------------------------------- dBase

void MakeTable(const std::string& path, const std::vector<std::pair<const char*, DBFFieldType>>& fields) {
    // Creates a table with field definitions and no records, which is enough because the dialog
    // tests look only at the fields.
    DBFHandle h = DBFCreate(path.c_str());
    ASSERT_NE(h, nullptr);
    // Dates get width 8, the size of a year-month-day value, and other fields 12. Only doubles get
    // decimals, two of them.
    for (const auto& f : fields) DBFAddField(h, f.first, f.second, f.second == FTDate ? 8 : 12, f.second == FTDouble ? 2 : 0);
    DBFClose(h);
}

std::vector<wxString> Items(wxChoice* choice) {
    std::vector<wxString> items;
    for (unsigned i = 0; i < choice->GetCount(); ++i) items.push_back(choice->GetString(i));
    return items;
}

TEST(DbfDialog, ListsTheNumericFieldsAndAnswersWithTheirPositions) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    MakeTable(path, {{"NAME", FTString}, {"X", FTDouble}, {"Y", FTDouble}});
    // -1 is no valid position, so the 0 and 1 expected later must have been written by the call.
    int rechts = -1, hoch = -1;
    bool ok = false;
    wxTEST_DIALOG(ok = mx::AskDbfParametersDialog(nullptr, path, rechts, hoch), Answer<DbfParamDialog>([](DbfParamDialog* d) {
                      EXPECT_EQ(d->GetTitle(), U("DBF - Parameter"));
                      // The text field NAME is left out, so X is table field 1 but position 0 in
                      // the list. With two entries the boxes start on different ones, the first
                      // for Rechts and the second for Hoch.
                      EXPECT_EQ(Items(d->RechtsChoice()), (std::vector<wxString>{"X", "Y"}));
                      EXPECT_EQ(Items(d->HochChoice()), (std::vector<wxString>{"X", "Y"}));
                      EXPECT_EQ(d->RechtsChoice()->GetSelection(), 0);
                      EXPECT_EQ(d->HochChoice()->GetSelection(), 1);
                      return wxID_OK;
                  }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(rechts, 0);  // positions among the numeric fields, not table indices
    EXPECT_EQ(hoch, 1);

    // A later cancel keeps the confirmed choice.
    wxTEST_DIALOG(ok = mx::AskDbfParametersDialog(nullptr, path, rechts, hoch),
                  Answer<DbfParamDialog>([](DbfParamDialog* d) {
                      // Moves the selection before cancelling. Had the dialog written it through,
                      // rechts would now be 1 instead of the confirmed 0.
                      d->RechtsChoice()->SetSelection(1);
                      return wxID_CANCEL;
                  }));
    EXPECT_FALSE(ok);
    EXPECT_EQ(rechts, 0);
}

TEST(DbfDialog, DateFieldsAreListedAndShiftThePositions) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    MakeTable(path, {{"DATUM", FTDate}, {"NR", FTInteger}, {"RW", FTDouble}, {"HW", FTDouble}});
    int rechts = -1, hoch = -1;
    wxTEST_DIALOG(mx::AskDbfParametersDialog(nullptr, path, rechts, hoch), Answer<DbfParamDialog>([](DbfParamDialog* d) {
                      EXPECT_EQ(Items(d->RechtsChoice()), (std::vector<wxString>{"DATUM", "NR", "RW", "HW"}));
                      EXPECT_EQ(Items(d->HochChoice()), (std::vector<wxString>{"DATUM", "NR", "RW", "HW"}));
                      // Positions 2 and 3 are RW and HW only because DATUM counts. If dates were
                      // dropped from the list, the same fields would stand at 1 and 2.
                      d->RechtsChoice()->SetSelection(2);
                      d->HochChoice()->SetSelection(3);
                      return wxID_OK;
                  }));
    EXPECT_EQ(rechts, 2);
    EXPECT_EQ(hoch, 3);
}

TEST(DbfDialog, UnusableTablesAreReportedWithoutTheDialog) {
    TempDir dir;
    // Start values that neither failure may overwrite; both are checked again at the end.
    int rechts = 4, hoch = 5;
    // Only X is numeric here, and one field cannot supply two coordinates. The table opens but is
    // reported as invalid, whereas the file below cannot be opened as a table at all and gets a
    // different message.
    MakeTable(dir.File("one.dbf"), {{"NAME", FTString}, {"X", FTDouble}});
    wxTEST_DIALOG(EXPECT_FALSE(mx::AskDbfParametersDialog(nullptr, dir.File("one.dbf"), rechts, hoch)),
                  ExpectMessage("Ungültige Datei !"));
    WriteFileBytes(dir.File("bad.dbf"), "not a table");
    wxTEST_DIALOG(EXPECT_FALSE(mx::AskDbfParametersDialog(nullptr, dir.File("bad.dbf"), rechts, hoch)),
                  ExpectMessage("Datei konnte nicht geöffnet werden !"));
    EXPECT_EQ(rechts, 4);
    EXPECT_EQ(hoch, 5);
}

TEST(DbfDialog, ProposesTheFieldsNamedLikeCoordinates) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    // The coordinate fields are in mixed case, in reverse order and not at the front, so taking
    // the first two entries would give 0 and 1. Matching by name gives "Rw" at 2 and "hw" at 1,
    // and HOEHE is not mistaken for the Hochwert.
    MakeTable(path, {{"NR", FTInteger}, {"hw", FTDouble}, {"Rw", FTDouble}, {"HOEHE", FTDouble}});
    int rechts = -1, hoch = -1;
    bool ok = false;
    wxTEST_DIALOG(ok = mx::AskDbfParametersDialog(nullptr, path, rechts, hoch), Answer<DbfParamDialog>([](DbfParamDialog* d) {
                      EXPECT_EQ(d->RechtsChoice()->GetStringSelection(), "Rw");
                      EXPECT_EQ(d->HochChoice()->GetStringSelection(), "hw");
                      return wxID_OK;
                  }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(rechts, 2);
    EXPECT_EQ(hoch, 1);
}

TEST(DbfDialog, EnterOnAChoicePressesOk) {
    DbfParamDialog dialog(nullptr);
    dialog.AddField("RW");
    dialog.AddField("HW");
    // This test really enters the modal loop. ShowModal blocks, so the key press has to be queued
    // beforehand and runs once the loop handles events. Capturing the dialog by reference works
    // because it lives on the stack until ShowModal has returned.
    dialog.CallAfter([&dialog] {
        dialog.RechtsChoice()->SetFocus();
        wxKeyEvent enter(wxEVT_CHAR_HOOK);
        enter.m_keyCode = WXK_RETURN;
        enter.SetEventObject(dialog.RechtsChoice());
        dialog.GetEventHandler()->ProcessEvent(enter);
    });
    // Queued second, so it runs after the key press. If the dialog is still open then, it ends
    // with wxID_ABORT, and the test fails on the return code instead of hanging.
    dialog.CallAfter([&dialog] {
        if (dialog.IsModal()) dialog.EndModal(wxID_ABORT);  // Enter did nothing: no waiting
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
}

}  // namespace
