/*
 * Gets German time lines into wxWidgets' progress window by two routes. UseGermanProgressLabels
 * works in advance: it installs a translations object whose loader supplies a message catalogue
 * built in memory from Entries. RelabelProgressWindow works afterwards, replacing the texts on the
 * children of a window that already exists. Both use the same label constants.
 */
#include "app/ProgressLabels.h"

#include <wx/buffer.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/translation.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Constants have internal linkage by default; the extern declarations in the included header make
// these visible to other files.
const char* const kElapsedLabel = "Verstrichene Zeit : ";
const char* const kRemainingLabel = "Verbleibende Zeit : ";
const char* const kCancelLabel = "Abbrechen";

namespace {

const char* const kDomain = "meridiax-progress";

// The English texts wxWidgets looks up for the time lines, and ours.
const std::vector<std::pair<std::string, std::string>>& Entries() {
    // The keys must match wxWidgets' own English texts exactly, colon included. The charset line
    // tells the reader how to decode the ä.
    static const std::vector<std::pair<std::string, std::string>> entries = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"},
        {"Elapsed time:", kElapsedLabel},
        {"Estimated time:", "Geschätzte Zeit : "},
        {"Remaining time:", kRemainingLabel},
    };
    return entries;
}

void Put32(std::string& out, std::uint32_t v) {
    // Shifting writes the lowest byte first on any machine: 28 becomes 1c 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A catalogue in the GNU message-object layout (little endian, no hash table).
std::string BuildCatalogue() {
    auto entries = Entries();
    // The format requires the originals in ascending order; sorting a copy leaves Entries
    // untouched.
    std::sort(entries.begin(), entries.end());
    const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
    // The header is seven 32-bit words, 28 bytes, and each table takes 8 bytes per entry. Four
    // entries put the translations at 60 and the strings at 92.
    const std::uint32_t originals = 28, translations = originals + 8 * n;
    std::uint32_t next = translations + 8 * n;
    std::string head, strings;
    Put32(head, 0x950412de);
    Put32(head, 0);
    Put32(head, n);
    Put32(head, originals);
    Put32(head, translations);
    Put32(head, 0);
    Put32(head, next);
    std::string origTable, transTable;
    for (const auto& e : entries) {
        // The length leaves out the closing NUL, though it is stored: "Elapsed time:" counts 13
        // and occupies 14 bytes.
        Put32(origTable, static_cast<std::uint32_t>(e.first.size()));
        Put32(origTable, next + static_cast<std::uint32_t>(strings.size()));
        strings += e.first;
        strings.push_back('\0');
    }
    // Same order as the first loop, because an original and its translation are paired by table
    // index.
    for (const auto& e : entries) {
        Put32(transTable, static_cast<std::uint32_t>(e.second.size()));
        Put32(transTable, next + static_cast<std::uint32_t>(strings.size()));
        strings += e.second;
        strings.push_back('\0');
    }
    return head + origTable + transTable + strings;
}

class ProgressLabelLoader : public wxTranslationsLoader {
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override {
        // The prefix test also accepts regional forms such as de_DE.
        if (domain != kDomain || !lang.StartsWith("de")) return nullptr;
        // Static because the catalogue buffer only refers to these bytes and does not copy them.
        static const std::string data = BuildCatalogue();
        return wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(data.data(), data.size()), domain);
    }
    wxArrayString GetAvailableTranslations(const wxString& domain) const override {
        wxArrayString langs;
        if (domain == kDomain) langs.Add("de");
        return langs;
    }
};

}  // namespace

void UseGermanProgressLabels() {
    static bool installed = false;
    if (installed || wxTranslations::Get()) return;  // translations owned by someone else stay theirs
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    // Loader and language must be set before AddCatalog, which uses both to load at once. The
    // translations object takes ownership of the loader.
    translations->SetLoader(new ProgressLabelLoader);
    translations->SetLanguage("de");
    translations->AddCatalog(kDomain);
    installed = true;
}

bool RelabelProgressWindow(wxWindow* progressWindow) {
    if (!progressWindow) return false;
    // The first of each pair is the text in whatever language is active now, or the English
    // original if there is no translation.
    const std::pair<wxString, wxString> labels[] = {
        {wxGetTranslation("Elapsed time:"), wxString::FromUTF8(kElapsedLabel)},
        {wxGetTranslation("Remaining time:"), wxString::FromUTF8(kRemainingLabel)},
        {wxGetTranslation("Estimated time:"), wxString::FromUTF8("Geschätzte Zeit : ")},
    };
    bool changed = false;
    for (wxWindow* child : progressWindow->GetChildren()) {
        // Found by identifier, since its label depends on the language.
        if (auto* button = wxDynamicCast(child, wxButton); button && button->GetId() == wxID_CANCEL) {
            if (button->GetLabel() != wxString::FromUTF8(kCancelLabel)) {
                button->SetLabel(wxString::FromUTF8(kCancelLabel));
                changed = true;
            }
            continue;
        }
        auto* text = wxDynamicCast(child, wxStaticText);
        if (!text) continue;
        for (const auto& l : labels) {
            if (text->GetLabel() == l.first && l.first != l.second) {
                text->SetLabel(l.second);
                changed = true;
            }
        }
    }
    // The new texts differ in length, so the window is laid out and refitted; a repeated call that
    // changes nothing leaves its size alone.
    if (changed) {
        progressWindow->Layout();
        if (progressWindow->GetSizer()) progressWindow->GetSizer()->Fit(progressWindow);
    }
    return changed;
}
