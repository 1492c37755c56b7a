// The desktop's error box for a point outside its system: the file, the line, where the
// point lies (PROJ's degrees, with the decimal comma) and what fits; a point inside is moved.
#include <proj.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>

#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "tests/app/MainFrameFixture.h"

namespace mx::apptest {
namespace {

using mx::test::FileExists;
using mx::test::WriteFileBytes;

// Degrees of a point of Gauss-Krueger strip `strip` by PROJ, to a tenth with a comma:
// the longitude ("8,3° O") or the latitude ("31,2° N").
std::string GermanDegrees(int strip, double e, double n, bool latitude) {
    PJ_CONTEXT* ctx = proj_context_create();
    const std::string pipeline = FormatC(
        "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=%d +x_0=%d +k=1 +step +proj=unitconvert "
        "+xy_in=rad +xy_out=deg",
        3 * strip, strip * 1000000 + 500000);
    PJ* pj = proj_create(ctx, pipeline.c_str());
    const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(e, n, 0, 0));
    proj_destroy(pj);
    proj_context_destroy(ctx);
    std::string text = latitude ? FormatC("%.1f° N", c.xy.y) : FormatC("%.1f° O", c.xy.x);
    text[text.find('.')] = ',';
    return text;
}

struct BoxCase {
    const char* name;
    const char* points;
    const char* target;  // the entry of the target choice
    std::string says;    // in the box after the file; empty: the run succeeds
};

class PlacementBoxTest : public MainFrameTest {};

TEST_F(PlacementBoxTest, TheBoxNamesWhereThePointLiesAndWhatFits) {
    const BoxCase cases[] = {
        {"StripWellsToTheFarZone", "1 3451000.00 5650000.00\nEND\n", "UTM 33 (ETRS89)",
         ", Zeile 1: Rechtswert 3451000, Hochwert 5650000, verschoben nach 29997.95464, 5669339.24, liegt bei " +
             GermanDegrees(3, 3451000, 5650000, false) + ": Zone 32 passt, nicht 33"},
        {"SwappedColumns", "1 5650000.00 3451000.00\nEND\n", "4",
         ", Zeile 1: Rechtswert 5650000, Hochwert 3451000 liegt bei " + GermanDegrees(5, 5650000, 3451000, true) +
             ", außerhalb Deutschlands und seiner Umgebung (46,5° bis 55,5° N); Rechtswert und Hochwert scheinen "
             "vertauscht"},
        {"BavariaInZone32", "1 4640000.00 5375000.00\nEND\n", "UTM 32 (ETRS89)", ""},
    };
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.File(std::string(c.name) + ".gen"), target = dir.File("neu.gen");
        WriteFileBytes(source, c.points);
        wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
        wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(target));
        const int entry = Panel().targetStrip->FindString(c.target);
        ASSERT_NE(entry, wxNOT_FOUND);
        Panel().targetStrip->SetSelection(entry);
        Panel().zonePrefix->SetValue(false);
        if (c.says.empty()) {
            Go();
            EXPECT_EQ(S(Status()).rfind("Transformation abgeschlossen", 0), 0u) << S(Status());
            EXPECT_TRUE(FileExists(target));
            continue;
        }
        SeenBox box;
        wxTEST_DIALOG(Go(), ExpectBox(box));
        EXPECT_EQ(S(box.message), "Ein Fehler ist aufgetreten !\nTransformation abgebrochen.\n\n" + source + c.says);
        EXPECT_FALSE(FileExists(target));
    }
}

// Plain UTM eastings whose zone the file's own georeference names: the zone is shown and
// cannot be typed over, and the form of the eastings stays plain.
TEST_F(PlacementBoxTest, AZoneNamedByTheFilesGeoreferenceIsShownAsFound) {
    OpenFrame();
    frame->FillStripChoices(mx::kProbedUtmPlain + 32, "/x/luftbild.tif");
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "UTM 32");
    EXPECT_FALSE(Panel().sourceStrip->IsEditable());
    std::vector<std::string> choices;
    for (const wxString& c : Panel().targetStrip->GetStrings()) choices.push_back(S(c));
    EXPECT_EQ(choices, (std::vector<std::string>{"2", "3", "4", "5", "UTM 33 (ETRS89)"}));
}

}  // namespace
}  // namespace mx::apptest
