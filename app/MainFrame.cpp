#include "app/MainFrame.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <cstdlib>

#include "app/AboutDialog.h"
#include "app/MainBitmaps.h"
#include "app/MainPanel.h"
#include "app/ProgressLabels.h"
#include "app/SuccessSound.h"
#include "core/io/FileGuard.h"
#include "core/run/Formats.h"
#include "formats/FormatDialogs.h"

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_BUTTON(ID_SOURCE_BROWSE, MainFrame::OnBrowseSource)
    EVT_BUTTON(ID_TARGET_BROWSE, MainFrame::OnBrowseTarget)
    EVT_BUTTON(ID_GO, MainFrame::OnGo)
    EVT_RADIOBOX(ID_FILE_TYPE, MainFrame::OnFileTypeSelected)
    EVT_BUTTON(ID_ABOUT, MainFrame::OnAbout)
    EVT_BUTTON(ID_QUIT, MainFrame::OnQuit)
wxEND_EVENT_TABLE()

namespace {

// The progress window hears of a new position at most this often: every update runs
// the event loop and waits for the display, which would otherwise cost more than the
// transformation itself.
constexpr std::chrono::milliseconds kProgressInterval(100);

constexpr long kDefaultX = 100, kDefaultY = 100, kDefaultW = 524, kDefaultH = 301;

// The row of a file type that the user can choose, or nullptr.
const mx::FormatHandler* SelectableFormat(int type) {
    const mx::FormatHandler* h = mx::FindFormat(type);
    return h && h->selectable ? h : nullptr;
}

wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }
wxString U(const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); }

// A path as the formats open it: in the file system's encoding.
std::string ToFilePath(const wxString& path) {
    const wxCharBuffer native = path.fn_str();
    if (native.data() && (path.empty() || native.length() > 0)) return std::string(native.data());
    return std::string(path.utf8_str());
}

// A whole number: an optional sign and decimal digits, nothing else, within an int.
bool ParseWholeNumber(const wxString& text, int& value) {
    const std::string s(text.utf8_str());
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    errno = 0;
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// The number written at the start of a strip entry.
int LeadingNumber(const wxString& text) {
    const std::string s(text.utf8_str());
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > INT_MAX / 3) break;
    }
    return static_cast<int>(v);
}

// Messages of the formats themselves: boxes without a parent.
class MessageBoxSink : public mx::MessageSink {
public:
    void ShowMessage(const std::string& text, const std::string& caption, mx::MessageKind kind) override {
        long icon = wxICON_INFORMATION;
        if (kind == mx::MessageKind::Error) icon = wxICON_ERROR;
        else if (kind == mx::MessageKind::Warning) icon = wxICON_EXCLAMATION;
        wxMessageBox(U(text), U(caption), wxOK | icon, nullptr);
    }
};

// True when a file type takes files of this extension (lower case, without the dot):
// the batch program's extensions and the patterns of the open dialog ("*.pkt").
bool NamesExtension(const mx::FormatHandler& h, const wxString& ext) {
    for (const std::string& e : h.extensions)
        if (wxString::FromUTF8(e.c_str()).Lower() == "." + ext) return true;
    const wxArrayString parts = wxSplit(U(h.openFilter), '|');
    for (size_t i = 1; i < parts.size(); i += 2)
        if (parts[i].Lower() == "*." + ext) return true;
    return false;
}

// Files dropped on a window of the main window become the source.
class SourceDropTarget : public wxFileDropTarget {
public:
    explicit SourceDropTarget(MainFrame* frame) : frame_(frame) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
        if (files.empty()) return false;
        // The dialogs of the source choice wait for the user: they open once the
        // drop itself is over.
        const wxString path = files[0];
        MainFrame* frame = frame_;
        frame->CallAfter([frame, path] { frame->TakeDroppedSource(path); });
        return true;
    }

private:
    MainFrame* frame_;
};

}  // namespace

MainFrame::MainFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, wxID_ANY, title, pos, size, style) {
    SetIcons(MainIcon());
    mx::RegisterAllFormats();
    mx::RegisterFormatDialogs();
    panel_ = new MainPanel(this);
    SendSizeEvent();
    for (int t = 0; t < mx::FormatCount(); ++t)
        if (!SelectableFormat(t)) panel_->fileType->Enable(t, false);
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE);

    messageSink_ = std::make_unique<MessageBoxSink>();
    previousSink_ = mx::SetMessageSink(messageSink_.get());
    soundPlayer_ = [] { PlaySuccessSound(FindSuccessSound()); };

    LoadSettings();

    // A file may be dropped anywhere on the window, text fields included.
    SetDropTarget(new SourceDropTarget(this));
    panel_->SetDropTarget(new SourceDropTarget(this));
    for (wxWindow* child : panel_->GetChildren()) child->SetDropTarget(new SourceDropTarget(this));

    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            wxFileDialog dialog(this, U("NTv2-Gitterdatei wählen"), wxEmptyString, wxEmptyString,
                                U("NTv2-Gitter (*.gsb)|*.gsb;*.GSB|Alle Dateien (*.*)|*.*"), wxFD_OPEN);
            // Cancelling goes back to the nationwide grid.
            SetGridFile(dialog.ShowModal() == wxID_OK ? ToFilePath(dialog.GetPath()) : std::string());
        },
        ID_GRID_FILE);

    // The strip controls learn their theme's padding once they are on the screen.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) CallAfter([this] { FitStripControls(); });
    });
}

void MainFrame::FitStripControls() {
    if (!panel_->FitStripControls()) return;
    const wxSize need = panel_->GetMinSize();
    SetMinClientSize(need);
    const wxSize client = GetClientSize();
    if (client.x < need.x || client.y < need.y)
        SetClientSize(std::max(client.x, need.x), std::max(client.y, need.y));
    Layout();
}

MainFrame::~MainFrame() {
    EndProgress();
    busy_.reset();
    SaveSettings();
    mx::SetMessageSink(previousSink_);
}

void MainFrame::LoadSettings() {
    wxConfigBase* config = wxConfigBase::Get();
    const wxString oldPath = config->GetPath();
    config->SetPath("/Controls");
    config->SetPath("../MainFrame");

    long x = config->Read("x", kDefaultX);
    long y = config->Read("y", kDefaultY);
    long w = config->Read("w", kDefaultW);
    long h = config->Read("h", kDefaultH);
    long type = config->Read("nFileType", static_cast<long>(mx::kFileAscii));
    // Only a damaged store holds another value; the browse buttons and the run need one
    // of the selectable entries.
    if (!SelectableFormat(static_cast<int>(type))) type = mx::kFileAscii;
    nFileType = static_cast<int>(type);
    panel_->fileType->SetSelection(nFileType);

    panel_->targetStrip->Clear();
    panel_->sourceStrip->SetEditable(false);
    panel_->sourcePath->SetEditable(false);
    params.dbfFieldRechts = -1;
    params.dbfFieldHoch = -1;

    mx::AsciiSettings& a = params.ascii;
    a.bRememberAscii = config->Read("bRememberAscii", -1L) > 0;
    if (a.bRememberAscii) {
        a.icSep = static_cast<int>(config->Read("icSep", -1L));
        a.icDez = static_cast<int>(config->Read("icDez", -1L));
        a.lFrom = static_cast<int>(config->Read("lFrom", -1L));
        a.rFrom = static_cast<int>(config->Read("rFrom", -1L));
        a.hFrom = static_cast<int>(config->Read("hFrom", -1L));
        a.rLen = static_cast<int>(config->Read("rLen", -1L));
        a.hLen = static_cast<int>(config->Read("hLen", -1L));
    }
    const wxString grid = config->Read("sGrid", wxString());
    panel_->zonePrefix->SetValue(config->Read("bZonePrefix", 0L) > 0);
    config->SetPath(oldPath);
    SetGridFile(ToFilePath(grid));

    if (x < 10) x = kDefaultX;
    if (y < 10) y = kDefaultY;
    if (w < 10) w = kDefaultW;
    if (h < 10) h = kDefaultH;
    // The client area never hides controls: with the fonts and themes of a Linux desktop
    // the controls need more room than the default size gives them.
    const wxSize need = panel_->GetMinSize();
    SetMinClientSize(need);
    w = std::max(w, static_cast<long>(need.x));
    h = std::max(h, static_cast<long>(need.y));
    Move(static_cast<int>(x), static_cast<int>(y));
    SetClientSize(static_cast<int>(w), static_cast<int>(h));
    Move(static_cast<int>(x), static_cast<int>(y));
}

void MainFrame::SaveSettings() {
    wxConfigBase* config = wxConfigBase::Get();
    if (!config) return;
    const wxPoint pos = GetPosition();
    const wxSize client = GetClientSize();
    config->Write("/MainFrame/x", static_cast<long>(pos.x));
    config->Write("/MainFrame/y", static_cast<long>(pos.y));
    config->Write("/MainFrame/w", static_cast<long>(client.x));
    config->Write("/MainFrame/h", static_cast<long>(client.y));
    config->Write("/MainFrame/nFileType", static_cast<long>(nFileType));
    const mx::AsciiSettings& a = params.ascii;
    config->Write("/MainFrame/bRememberAscii", a.bRememberAscii ? 1L : 0L);
    if (a.bRememberAscii) {
        config->Write("/MainFrame/icSep", static_cast<long>(a.icSep));
        config->Write("/MainFrame/icDez", static_cast<long>(a.icDez));
        config->Write("/MainFrame/lFrom", static_cast<long>(a.lFrom));
        config->Write("/MainFrame/rFrom", static_cast<long>(a.rFrom));
        config->Write("/MainFrame/hFrom", static_cast<long>(a.hFrom));
        config->Write("/MainFrame/rLen", static_cast<long>(a.rLen));
        config->Write("/MainFrame/hLen", static_cast<long>(a.hLen));
    }
    wxLogNull quiet;  // writing the settings reports nothing
    config->Write("/MainFrame/sGrid", U(gridFile_));
    config->Write("/MainFrame/bZonePrefix", panel_->zonePrefix->GetValue() ? 1L : 0L);
    config->Flush();
}

// ---- progress -----------------------------------------------------------------------

void MainFrame::StartProgress(const std::string& title, const std::string& message, long total) {
    SetStatusText(wxEmptyString);
    EndProgress();  // a phase left open by mistake never stacks windows
    progressScale_ = mx::ProgressScale::ForTotal(total);
    shownPosition_ = -1;
    pendingPosition_ = -1;
    UseGermanProgressLabels();
    progressWindow_ = new wxProgressDialog(U(title), U(message), static_cast<int>(progressScale_.range), this,
                                           wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME |
                                               wxPD_CAN_ABORT);
    RelabelProgressWindow(progressWindow_);
}

void MainFrame::UpdateProgress(long position) {
    if (!progressWindow_) return;
    // The bar never reaches its end by itself: wxWidgets would turn a full bar into a
    // finished dialog that waits for the user.
    const long shown = std::clamp(progressScale_.Scaled(position), 0L, progressScale_.range - 1);
    // Formats report every line or point; the window only needs to hear of a bar that
    // moves, and of that not more often than the eye follows. The first position of a
    // phase is shown at once, the last one when the phase ends.
    if (shown == pendingPosition_) return;
    pendingPosition_ = shown;
    if (shownPosition_ >= 0 && std::chrono::steady_clock::now() - shownAt_ < kProgressInterval) return;
    ShowPendingPosition();
}

void MainFrame::ShowPendingPosition() {
    if (!progressWindow_ || pendingPosition_ < 0 || pendingPosition_ == shownPosition_) return;
    shownPosition_ = pendingPosition_;
    // Update runs the event loop: a press on "Abbrechen" arrives here.
    if (!progressWindow_->Update(static_cast<int>(shownPosition_))) stopRequested_ = true;
    shownAt_ = std::chrono::steady_clock::now();
    if (progressObserver_) progressObserver_(*progressWindow_);
    if (progressWindow_->WasCancelled()) stopRequested_ = true;
}

void MainFrame::EndProgress() {
    if (!progressWindow_) return;
    ShowPendingPosition();
    delete progressWindow_;
    progressWindow_ = nullptr;
}

void MainFrame::BeginBusy(const std::string& text) {
    busy_.reset();
    busy_ = std::make_unique<wxBusyInfo>(U(text), this);
}

void MainFrame::EndBusy() { busy_.reset(); }

void MainFrame::CompanionWarning(const std::string& text) {
    busy_.reset();
    wxMessageBox(U(text), U("Warnung"), wxOK | wxICON_EXCLAMATION, this);
}

// ---- handlers -----------------------------------------------------------------------

void MainFrame::ErrorBox(const wxString& text) { wxMessageBox(text, U("Fehler"), wxOK | wxICON_ERROR, this); }

void MainFrame::OnFileTypeSelected(wxCommandEvent&) { SelectFileType(panel_->fileType->GetSelection()); }

void MainFrame::SelectFileType(int type) {
    SetStatusText(wxEmptyString);
    if (panel_->fileType->GetSelection() != type) panel_->fileType->SetSelection(type);
    nFileType = type;
    panel_->sourcePath->Clear();
    params.dbfFieldRechts = -1;
    params.dbfFieldHoch = -1;
    panel_->targetStrip->Clear();
    panel_->sourceStrip->Clear();
}

void MainFrame::OnQuit(wxCommandEvent&) { Close(true); }

void MainFrame::OnBrowseSource(wxCommandEvent&) {
    SetStatusText(wxEmptyString);
    const mx::FormatHandler* format = SelectableFormat(panel_->fileType->GetSelection());
    if (!format) return;
    wxFileDialog dialog(this, wxEmptyString, wxEmptyString, wxEmptyString, U(format->openFilter), wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK) return;
    ChooseSource(dialog.GetPath());
}

int MainFrame::FileTypeForDrop(int currentType, const wxString& path) {
    const wxString ext = wxFileName(path).GetExt().Lower();
    std::vector<int> named;
    for (int t = 0; t < mx::FormatCount(); ++t) {
        const mx::FormatHandler* h = SelectableFormat(t);
        if (h && !ext.empty() && NamesExtension(*h, ext)) named.push_back(t);
    }
    if (std::find(named.begin(), named.end(), currentType) != named.end()) return currentType;
    if (named.size() == 1) return named.front();
    return currentType;
}

void MainFrame::TakeDroppedSource(const wxString& path) {
    if (progressWindow_) return;  // no new source while a run is under way
    SetStatusText(wxEmptyString);
    const int current = panel_->fileType->GetSelection();
    const int type = FileTypeForDrop(current, path);
    if (type != current) SelectFileType(type);
    ChooseSource(path);
}

void MainFrame::ChooseSource(const wxString& path) {
    SetStatusText(wxEmptyString);
    const mx::FormatHandler* format = SelectableFormat(panel_->fileType->GetSelection());
    if (!format) return;
    const std::string file = ToFilePath(path);
    // A pipe or a device is never opened: reading it would wait for ever.
    if (auto odd = mx::FindUnreadableSource(format->type, file, mx::FormatParams())) {
        ErrorBox(U(mx::NotRegularFileMessageGerman(odd->first, odd->second)));
        return;
    }

    const bool hasDialog = format->dialog != nullptr;
    if (hasDialog && format->dialogTime == mx::ParamDialogTime::BeforeProbe) {
        if (!format->dialog(this, file, params)) return;
        if (format->dialogShowsPath) panel_->sourcePath->SetValue(path);
    }

    int strip = 0;
    const int result = mx::ProbeStrip(*format, file, params, strip);
    if (result != 0) {
        ErrorBox(U("Ungültige Datei !"));
        return;
    }
    if (hasDialog && format->dialogTime == mx::ParamDialogTime::AfterProbe)
        format->dialog(this, file, params);
    FillStripChoices(strip, path);
}

void MainFrame::OnBrowseTarget(wxCommandEvent&) {
    const mx::FormatHandler* format = SelectableFormat(panel_->fileType->GetSelection());
    SetStatusText(wxEmptyString);
    if (!format) return;
    wxFileDialog dialog(this, wxEmptyString, wxEmptyString, wxEmptyString, U(format->saveFilter), wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK) return;
    panel_->targetPath->SetValue(dialog.GetPath());
}

void MainFrame::FillStripChoices(int strip, const wxString& path) {
    FitStripControls();
    panel_->sourcePath->SetValue(path);
    panel_->targetStrip->Clear();
    const bool utm = mx::IsProbedUtm(strip);
    sourceZonePrefix_ = mx::IsProbedUtmZone(strip);
    // A plain UTM easting does not tell its zone: the user types it into the source field.
    panel_->sourceStrip->SetEditable(strip == mx::kProbedUtmZoneUnknown);
    if (!utm) {
        panel_->sourceStrip->SetValue(wxString::Format("%d", strip));
        if (strip > 1) panel_->targetStrip->Append(wxString::Format("%d", strip - 1));
        if (strip < 10) panel_->targetStrip->Append(wxString::Format("%d", strip + 1));
    } else {
        panel_->sourceStrip->SetValue(sourceZonePrefix_ ? wxString::Format("UTM %d", strip) : U("UTM "));
        for (int s = 2; s <= 5; ++s) panel_->targetStrip->Append(wxString::Format("%d", s));
        if (strip == mx::kProbedUtmZoneUnknown)
            SetStatusText(U("UTM-Koordinaten ohne Zone gefunden: bitte die Zone (32 oder 33) eingeben."));
    }
    if ((strip >= 2 && strip <= 5) || strip == 33 || strip == mx::kProbedUtmZoneUnknown)
        panel_->targetStrip->Append(U("UTM 32 (ETRS89)"));
    if ((strip >= 2 && strip <= 5) || strip == 32 || strip == mx::kProbedUtmZoneUnknown)
        panel_->targetStrip->Append(U("UTM 33 (ETRS89)"));
    panel_->targetStrip->SetSelection(wxNOT_FOUND);
    // The UTM texts are wider than a strip number.
    for (wxControl* c : {static_cast<wxControl*>(panel_->sourceStrip), static_cast<wxControl*>(panel_->targetStrip)}) {
        const wxString widest = c == panel_->targetStrip ? U("UTM 33 (ETRS89)") : U("UTM 33");
        const int need = c->GetSizeFromTextSize(c->GetTextExtent(widest).x).x;
        if ((utm || c == panel_->targetStrip) && c->GetMinSize().x < need) c->SetMinSize(wxSize(need, -1));
    }
    panel_->Layout();
}

void MainFrame::SetGridFile(const std::string& path) {
    gridFile_ = path;
    const wxString name = path.empty() ? U("BETA2007.gsb") : wxFileName(U(path)).GetFullName();
    panel_->gridFile->SetLabel(U("Gitterdatei: ") + name);
    panel_->gridFile->SetToolTip(path.empty() ? U("BeTA2007, bundesweit (PROJ)") : U(path));
    panel_->Layout();
}

namespace {

// The system a text of the strip controls names: "3", "UTM 32", "UTM 32 (ETRS89)".
std::optional<mx::CoordSystem> SystemOfText(const wxString& text) {
    wxString t = text;
    t.Trim(true).Trim(false);
    if (t.Upper().StartsWith("UTM")) {
        const int zone = LeadingNumber(t.Mid(3).Trim(false));
        if (zone != 32 && zone != 33) return std::nullopt;
        return mx::CoordSystem::Utm(zone);
    }
    int strip = 0;
    if (!ParseWholeNumber(t, strip)) return std::nullopt;
    return mx::CoordSystem::Gk(strip);
}

}  // namespace

void MainFrame::OnGo(wxCommandEvent&) {
    SetStatusText(wxEmptyString);
    const wxString source = panel_->sourcePath->GetValue();
    if (source.empty()) return;
    const wxString target = panel_->targetPath->GetValue();
    if (target.empty()) return;
    const std::string sourceFile = ToFilePath(source);
    const std::string targetFile = ToFilePath(target);
    if (mx::SamePathIgnoringCase(sourceFile, targetFile)) {
        ErrorBox(U(mx::kSamePathMessage));
        panel_->targetPath->Clear();
        return;
    }
    const wxString stripText = panel_->sourceStrip->GetValue();
    if (stripText.empty()) return;
    std::optional<mx::CoordSystem> from = SystemOfText(stripText);
    if (!from) {
        if (stripText.Upper().StartsWith("UTM")) {
            ErrorBox(U("Bitte die UTM-Zone der Quelle (32 oder 33) eingeben."));
        } else {
            panel_->sourceStrip->Clear();
        }
        return;
    }
    const int selection = panel_->targetStrip->GetSelection();
    if (selection == wxNOT_FOUND) return;
    const wxString targetText = panel_->targetStrip->GetString(selection);
    std::optional<mx::CoordSystem> to = SystemOfText(targetText);
    if (!to) to = mx::CoordSystem::Gk(LeadingNumber(targetText));
    if (from->IsUtm()) from->zonePrefix = sourceZonePrefix_;
    if (to->IsUtm()) to->zonePrefix = panel_->zonePrefix->GetValue() || (from->IsUtm() && from->zonePrefix);
    if (from->IsUtm() && to->IsUtm() && from->zone == to->zone) {
        ErrorBox(U("Quelle und Ziel liegen in derselben UTM-Zone."));
        return;
    }

    mx::RunRequest request;
    request.fileType = panel_->fileType->GetSelection();
    request.source = sourceFile;
    request.target = targetFile;
    if (from->IsGk() && to->IsGk()) {
        request.stripFrom = from->zone;
        request.stripTo = to->zone;
    } else {
        request.systemFrom = from;
        request.systemTo = to;
        request.grid = gridFile_;
    }
    request.params = params;
    const mx::RunResult result = RunJob(request);

    switch (result.status) {
    case mx::RunStatus::Done:
        SetStatusText(U(result.statusMessage));
        PlaySound();
        break;
    case mx::RunStatus::NotRegularFile:
        ErrorBox(U(mx::NotRegularFileMessageGerman(result.detail, result.kind)));
        break;
    case mx::RunStatus::SamePath:
    case mx::RunStatus::Collision:
    case mx::RunStatus::WriteCollision:
        // The run would overwrite a file it reads (the same file under another name,
        // or a companion): refused before anything is written.
        ErrorBox(U(mx::kSamePathMessage));
        panel_->targetPath->Clear();
        break;
    case mx::RunStatus::Cancelled:
        // The user stopped the run; its files are gone, nothing to explain.
        SetStatusText(U(mx::kRunCancelledMessage));
        break;
    case mx::RunStatus::Failed:
    case mx::RunStatus::NoFormat:
        ErrorBox(U(mx::kRunFailedMessage));
        break;
    }
}

mx::RunResult MainFrame::RunJob(const mx::RunRequest& request) {
    // A press on "Abbrechen" stops this run only.
    stopRequested_ = false;
    mx::RunResult result = mx::ExecuteRun(request, *this);
    stopRequested_ = false;
    return result;
}

void MainFrame::OnAbout(wxCommandEvent&) {
    SetStatusText(wxEmptyString);
    AboutDialog dialog(this);
    dialog.ShowModal();
}

void MainFrame::PlaySound() {
    if (soundPlayer_) soundPlayer_();
}
