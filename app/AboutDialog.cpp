/*
 * Builds the about box as one vertical stack in the constructor: a head with two pictures and the
 * version text, a column of statements with their sources, and a closing button. LicenceLine finds
 * out where the licence text lies and supplies the last line of the version text. The library
 * numbers come from LinkedLibraryVersions and the pictures from MainBitmaps. The dialog keeps no
 * members of its own, so nothing has to be updated after construction.
 */
#include "app/AboutDialog.h"

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/LibraryVersions.h"
#include "app/MainBitmaps.h"

namespace {

// The literals hold umlauts and dashes as UTF-8. An implicit conversion from char* to wxString
// would go by the current locale and could garble them.
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }
wxString U(const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); }

// A statement and the line that gives its source, standing together.
void AddPair(wxWindow* parent, wxSizer* column, const wxString& statement, int statementAlign,
             const wxString& source, int sourceAlign) {
    // The statement has its border above and the source below, with none between, so the two lines
    // stand together while neighbouring pairs are 5 + 5 = 10 pixels apart. An alignment of 0 means
    // left. The parent window owns the texts; the sizer just places them.
    column->Add(new wxStaticText(parent, wxID_ANY, statement), 0, statementAlign | wxLEFT | wxRIGHT | wxTOP, 5);
    column->Add(new wxStaticText(parent, wxID_ANY, source), 0, sourceAlign | wxLEFT | wxRIGHT | wxBOTTOM, 5);
}

}  // namespace

wxString LicenceLine() {
    // Installed beside the program (share/doc/meridiax/copyright), else the source tree's.
    wxFileName installed(wxStandardPaths::Get().GetExecutablePath());
    installed.RemoveLastDir();
    installed.AppendDir("share");
    installed.AppendDir("doc");
    installed.AppendDir("meridiax");
    installed.SetFullName("copyright");
    installed.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    if (installed.FileExists()) return U("Lizenztext: ") + installed.GetFullPath();
    return U("Lizenztext: Datei LICENSE im Quelltext von Meridiax");
}

AboutDialog::AboutDialog(wxWindow* parent) : wxDialog(parent, wxID_ANY, U("Über Meridiax")) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    // Version block between the two pictures.
    auto* head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(new wxStaticBitmap(this, wxID_ANY, MainBitmaps(kBitmapFigure)), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    head->Add(20, 20);
    auto* version = new wxStaticText(this, wxID_ANY,
                                     U("Meridiax V2.1\n"
                                       "MERIDIAn eXchange – Meridianstreifenwechsel für Gauß-Krüger-Koordinaten\n"
                                       "\n"
                                       "© 2026 die Meridiax-Entwickler – freie Software unter der MIT-Lizenz\n") +
                                         LicenceLine(),
                                     wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    head->Add(version, 0, wxALIGN_CENTER_VERTICAL);
    head->Add(20, 20);
    head->Add(new wxStaticBitmap(this, wxID_ANY, MainBitmaps(kBitmapLogo)), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(head, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, 10);

    top->Add(20, 10);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY,
                                 U("Meridiax transformiert Koordinaten benachbarter Meridian-Streifen. Als "
                                   "Bezugs-Ellipsoid wird in \nder aktuellen Version der Bessel-Ellipsoid/Potsdam "
                                   "Datum (Achsen a=6377397.15508 und \nb=6356078.9629) verwendet.")),
                0, wxALL, 5);
    column->Add(new wxStaticText(this, wxID_ANY,
                                 U("Außerdem transformiert Meridiax Gauß-Krüger-Koordinaten nach und von "
                                   "ETRS89/UTM (Zonen 32 und 33)\nüber ein NTv2-Gitter (BeTA2007 oder ein "
                                   "Gitter Ihrer Wahl) und zwischen den UTM-Zonen.")),
                0, wxALL, 5);
    AddPair(this, column, U("Der Transformationsalgorithmus basiert auf dem VBScript von "), 0,
            U("Meridiax-Entwickler – Gauß-Krüger-Reihen nach L. Krüger (Potsdam 1912)"),
            wxALIGN_CENTER_HORIZONTAL);
    // The libraries as the program runs with them.
    const LibraryVersions v = LinkedLibraryVersions();
    // Both parts go through U because the descriptions hold umlauts too. "TIF-Schnittstelle" with
    // "libtiff 4.5.0" gives: Die TIF-Schnittstelle nutzt die Bibliothek "libtiff 4.5.0".
    const auto uses = [](const char* what, const std::string& library) {
        return wxString::Format(U("Die %s nutzt die Bibliothek \"%s\""), U(what), U(library));
    };
    AddPair(this, column, uses("DBF-/SHAPE-Schnittstelle", "shapelib " + v.shapelib), 0,
            U("shapelib: http://shapelib.maptools.org/"), wxALIGN_CENTER_HORIZONTAL);
    AddPair(this, column, uses("JPEG-Schnittstelle", "libjpeg-turbo " + v.libjpeg), 0,
            U("libjpeg-turbo: https://libjpeg-turbo.org/"), wxALIGN_CENTER_HORIZONTAL);
    AddPair(this, column, uses("TIF-Schnittstelle", "libtiff " + v.libtiff), 0,
            U("libtiff: https://libtiff.gitlab.io/libtiff/"), wxALIGN_CENTER_HORIZONTAL);
    AddPair(this, column, uses("GeoTIFF-Schnittstelle", "libgeotiff " + v.libgeotiff), 0,
            U("libgeotiff: https://github.com/OSGeo/libgeotiff"), wxALIGN_CENTER_HORIZONTAL);
    AddPair(this, column, uses("Prüfung der Projektionsdateien (.prj)", "PROJ " + v.proj), 0,
            U("PROJ: https://proj.org/"), wxALIGN_CENTER_HORIZONTAL);
    AddPair(this, column, uses("Bedienoberfläche", "wxWidgets " + v.wxWidgets), 0,
            U("wxWidgets: https://www.wxwidgets.org/"), wxALIGN_CENTER_HORIZONTAL);
    AddPair(this, column, U("AutoCad-DXF-Dateien wurden getestet gemäß der Dokumentation V 2000."),
            wxALIGN_CENTER_HORIZONTAL, U("http://www.autodesk.com/techpubs/autocad/acad2000/dxf/"),
            wxALIGN_CENTER_HORIZONTAL);
    AddPair(this, column, U("SPRING-Dateien wurden getestet auf Basis der Dokumentation V 3.0"), 0,
            U("https://www.delta-h.de/"), 0);
    // wxEXPAND gives the column the full width of the window. The centred source lines need it:
    // otherwise they would be centred within the widest text of the column, not within the dialog.
    top->Add(column, 0, wxEXPAND);

    // wxDialog closes itself on a button with wxID_OK, so no handler is bound here.
    top->Add(new wxButton(this, wxID_OK, U("Schließen")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Has to come last, since the window's size and minimum size are computed from what the sizer
    // holds at this moment.
    SetSizerAndFit(top);
}
