#include "app/MainFrame.h"

#include <wx/bmpbuttn.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/filedlg.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobox.h>
#include <wx/utils.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "app/AboutDialog.h"
#include "app/ArchiveDialog.h"
#include "app/MainBitmaps.h"
#include "app/MainPanel.h"
#include "app/ProgressLabels.h"
#include "app/SuccessSound.h"
#include "core/geo/GridCatalogue.h"
#include "core/geo/ShiftGrid.h"
#include "formats/SourceSystem.h"
#include "core/io/CNumber.h"
#include "core/io/FileGuard.h"
#include "core/io/Problem.h"
#include "core/io/Translate.h"
#include "core/run/Request.h"
#include "core/run/Formats.h"
#include "core/run/GridChoice.h"
#include "formats/FormatDialogs.h"

wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_BUTTON(ID_SOURCE_BROWSE, MainFrame::OnBrowseSource)
    EVT_BUTTON(ID_TARGET_BROWSE, MainFrame::OnBrowseTarget)
    EVT_BUTTON(ID_GO, MainFrame::OnGo)
    EVT_RADIOBOX(ID_FILE_TYPE, MainFrame::OnFileTypeSelected)
    EVT_BUTTON(ID_ABOUT, MainFrame::OnAbout)
    EVT_BUTTON(ID_ARCHIVE, MainFrame::OnArchive)
    EVT_BUTTON(ID_QUIT, MainFrame::OnQuit)
    EVT_CHOICE(ID_TARGET_STRIP, MainFrame::OnTargetStripSelected)
    EVT_TEXT(ID_TARGET_PATH, MainFrame::OnTargetEdited)
wxEND_EVENT_TABLE()

namespace {

// The progress window hears of a new position at most this often: every update runs
// the event loop and waits for the display, which would otherwise cost more than the
// transformation itself.
constexpr std::chrono::milliseconds kProgressInterval(100);
// How often the window looks at a run under way: its positions, and "Abbrechen".
constexpr std::chrono::milliseconds kRunPollInterval(25);
// A run that has opened no phase by then (it waits for the lock of a folder another run
// is writing to, or plans a large job) shows a progress window to be stopped with.
constexpr std::chrono::milliseconds kWaitWindowDelay(300);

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

// The entry of the system list for 42/83's 6-degree zones.
const wxString kSixDegree4283 = wxString::FromUTF8("42/83 (6°)");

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


// The formats' settings live in the group "MainFrame" of the configuration store.
class ConfigSettings : public mx::SettingsStore {
public:
    explicit ConfigSettings(wxConfigBase* config) : config_(config) {}
    long Read(const std::string& key, long fallback) const override {
        return config_->Read("/MainFrame/" + U(key), fallback);
    }
    void Write(const std::string& key, long value) override { config_->Write("/MainFrame/" + U(key), value); }

private:
    wxConfigBase* config_;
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
        // A window that waits for a run (or for a dialog) takes nothing new.
        if (files.empty() || !frame_->IsEnabled()) return false;
        // The dialogs of the source choice wait for the user: they open once the
        // drop itself is over.
        MainFrame* frame = frame_;
        frame->CallAfter([frame, files] { frame->OpenFiles(files); });
        return true;
    }

private:
    MainFrame* frame_;
};

// The host of a run on its own thread. The transformers' positions and the stop flag are
// atomics, so that reporting a point costs the run next to nothing; phases, busy texts
// and warnings wait in their order for the window's thread, which is woken for each.
// The end of a phase waits until the window has shown its last position: a press on
// "Abbrechen" up to then stops the run before it goes on (and before its files are put
// in place), as the window promised.
class RunThreadHost : public mx::RunHost {
public:
    struct Report {
        enum Kind { Start, End, BeginBusy, EndBusy, Warning } kind;
        std::string title, text;
        long value = -1;  // the total of a phase that starts, the last position of one that ends
    };

    explicit RunThreadHost(std::function<void()> wake) : wake_(std::move(wake)) {}

    void StartProgress(const std::string& title, const std::string& message, long total) override {
        Put(Report{Report::Start, title, message, total}, true);
    }
    void UpdateProgress(long position) override { position_.store(position, std::memory_order_relaxed); }
    void EndProgress() override {
        const unsigned long long report =
            Put(Report{Report::End, {}, {}, position_.load(std::memory_order_relaxed)}, true);
        std::unique_lock<std::mutex> lock(mutex_);
        shown_.wait(lock, [&] { return handled_ >= report || stop_.load(std::memory_order_relaxed); });
    }
    bool StopRequested() override { return stop_.load(std::memory_order_relaxed); }
    void BeginBusy(const std::string& text) override { Put(Report{Report::BeginBusy, {}, text}, false); }
    void EndBusy() override { Put(Report{Report::EndBusy, {}, {}}, false); }
    void CompanionWarning(const std::string& text) override { Put(Report{Report::Warning, {}, text}, false); }

    // From the run's thread when the run is over.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        wake_();
    }

    // From the window's thread: the reports since the last call, the latest position of
    // the phase open after them (-1: none yet), and whether the run is over.
    std::vector<Report> Take(long& position, bool& finished) {
        std::lock_guard<std::mutex> lock(mutex_);
        position = position_.load(std::memory_order_relaxed);
        finished = finished_;
        taken_ = put_;
        std::vector<Report> reports;
        reports.swap(reports_);
        return reports;
    }
    // The reports of the last Take are shown.
    void Handled() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handled_ = taken_;
        }
        shown_.notify_all();
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true, std::memory_order_relaxed);
        }
        shown_.notify_all();
    }

private:
    // A phase that starts or ends begins with no position: the one read with it belongs
    // to the phase after it.
    // Returns the report's number, counted from 1.
    unsigned long long Put(Report report, bool phase) {
        unsigned long long number = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(std::move(report));
            number = ++put_;
            if (phase) position_.store(-1, std::memory_order_relaxed);
        }
        wake_();
        return number;
    }

    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable shown_;
    std::vector<Report> reports_;
    unsigned long long put_ = 0, taken_ = 0, handled_ = 0;
    bool finished_ = false;
    std::atomic<long> position_{-1};
    std::atomic<bool> stop_{false};
};

}  // namespace

// The progress window of the main window, one for all the phases of a run. A new phase
// keeps the elapsed time of the run; the time left is estimated from the phase alone
// (wxWidgets leaves a break before the estimate's start out of it).
class RunProgressWindow : public wxProgressDialog {
public:
    RunProgressWindow(const wxString& title, const wxString& message, int range, wxWindow* parent)
        : wxProgressDialog(title, message, range, parent,
                           wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME | wxPD_CAN_ABORT) {}
    void StartPhase() { m_break = wxGetCurrentTime() - m_timeStart; }
};

struct MainFrame::RunUnderWay {
    explicit RunUnderWay(std::function<void()> wake) : host(std::move(wake)) {}
    RunThreadHost host;
    wxGUIEventLoop loop;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    bool phaseOpen = false;
    bool finished = false;
    std::vector<std::string> warnings;  // shown once the progress window is closed
};

MainFrame::MainFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, wxID_ANY, title, pos, size, style) {
    SetIcons(MainIcon());
    mx::SetMessageLanguage(mx::MessageLanguage::German);
    mx::RegisterAllFormats();
    mx::RegisterFormatDialogs();
    for (int t = 0; t < mx::FormatCount(); ++t) {
        const mx::FormatHandler* h = mx::FindFormat(t);
        params.push_back(h ? h->defaults : mx::FormatParams());
    }
    panel_ = new MainPanel(this);
    SendSizeEvent();
    for (int t = 0; t < mx::FormatCount(); ++t)
        if (!SelectableFormat(t)) panel_->fileType->Enable(t, false);
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE);

    soundPlayer_ = [] { PlaySuccessSound(FindSuccessSound()); };

    LoadSettings();

    // A relative target is shown in full as soon as the user leaves the field.
    panel_->targetPath->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        const wxString source = panel_->sourcePath->GetValue();
        const wxString typed = panel_->targetPath->GetValue();
        if (source.empty() || typed.empty()) return;
        const wxString full = ResolveTarget(typed, source);
        if (full != typed) {
            const bool proposed = typed == proposedTarget_;
            SetTargetText(full);
            if (proposed) proposedTarget_ = full;
        }
    });

    // A file may be dropped anywhere on the window, text fields included.
    SetDropTarget(new SourceDropTarget(this));
    panel_->SetDropTarget(new SourceDropTarget(this));
    for (wxWindow* child : panel_->GetChildren()) child->SetDropTarget(new SourceDropTarget(this));

    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            wxFileDialog dialog(this, U("Gitterdatei wählen"), wxEmptyString, wxEmptyString,
                                U("Gitter (NTv2 *.gsb, GeoTIFF *.tif)|*.gsb;*.GSB;*.tif;*.TIF;*.tiff;*.TIFF|"
                                  "NTv2-Gitter (*.gsb)|*.gsb;*.GSB|GeoTIFF-Gitter (*.tif)|*.tif;*.TIF;*.tiff;*.TIFF|"
                                  "Alle Dateien (*.*)|*.*"),
                                wxFD_OPEN);
            // Cancelling goes back to the grid chosen by where the data lies.
            if (dialog.ShowModal() != wxID_OK) {
                SetGridFile(std::string());
                return;
            }
            // The grid is read when it is chosen, not at the start of a run: a file that is
            // no grid is refused here, and the earlier choice stays.
            const std::string path = ToFilePath(dialog.GetPath());
            std::string why;
            if (!mx::ShiftGrid::Open(path, why)) {
                ErrorBox(U("Die Gitterdatei kann nicht verwendet werden:\n") + U(why));
                return;
            }
            SetGridFile(path);
        },
        ID_GRID_FILE);

    // A right click on the grid button offers a folder of the user's grids, looked in
    // before the installed ones when the grid is chosen by where the data lies.
    panel_->gridFile->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
        // A grid file, a folder of the user's grids, or the installed grids alone.
        // The tick shows what holds now.
        enum { kChooseFile = 1, kChooseFolder, kAutomatic };
        wxMenu menu;
        menu.AppendCheckItem(kChooseFile, U("Gitterdatei wählen…"))->Check(!gridFile_.empty());
        menu.AppendCheckItem(kChooseFolder, U("Gitterordner wählen…"))->Check(gridFile_.empty() && !gridFolder_.empty());
        menu.AppendCheckItem(kAutomatic, U("Automatisch (installierte Gitter)"))
            ->Check(gridFile_.empty() && gridFolder_.empty());
        const int picked = panel_->GetPopupMenuSelectionFromUser(menu, panel_->gridFile->GetPosition() +
                                                                           wxPoint(0, panel_->gridFile->GetSize().y));
        if (picked == kAutomatic) {
            SetGridFolder(std::string());
            SetGridFile(std::string());
            return;
        }
        if (picked == kChooseFolder) {
            wxDirDialog folder(this, U("Gitterordner wählen"), U(gridFolder_), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
            if (folder.ShowModal() != wxID_OK) return;
            SetGridFolder(ToFilePath(folder.GetPath()));
            SetGridFile(std::string());
            return;
        }
        if (picked == kChooseFile) {
            wxCommandEvent click(wxEVT_BUTTON, ID_GRID_FILE);
            ProcessWindowEvent(click);
        }
    });

    // The zone of a plain UTM source, chosen from its list.
    Bind(
        wxEVT_CHOICE,
        [this](wxCommandEvent&) {
            const int zone = panel_->sourceZone->GetSelection() == 1 ? 33 : 32;
            if (panel_->sourceZone->GetSelection() == wxNOT_FOUND) return;
            panel_->sourceStrip->SetValue(wxString::Format("UTM %d", zone));
            SetStatusText(wxEmptyString);
        },
        ID_SOURCE_ZONE);

    runTimer_.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PollRun(); }, runTimer_.GetId());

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
    ForgetSourceParams();

    ConfigSettings store(config);
    for (int t = 0; t < mx::FormatCount(); ++t) {
        const mx::FormatHandler* h = mx::FindFormat(t);
        if (h && h->loadSettings) h->loadSettings(store, params[t]);
    }
    const wxString grid = config->Read("sGrid", wxString());
    const wxString gridFolder = config->Read("sGridDir", wxString());
    sourceFolder_ = config->Read("sSourceFolder", wxString());
    panel_->zonePrefix->SetValue(config->Read("bZonePrefix", 0L) > 0);
    const long system = config->Read("nGkSystem", 0L);
    panel_->gkSystem->SetSelection(system >= 0 && system < static_cast<long>(panel_->gkSystem->GetCount())
                                       ? static_cast<int>(system)
                                       : 0);
    config->SetPath(oldPath);
    SetGridFolder(ToFilePath(gridFolder));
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
    ConfigSettings store(config);
    for (int t = 0; t < mx::FormatCount(); ++t) {
        const mx::FormatHandler* h = mx::FindFormat(t);
        if (h && h->saveSettings) h->saveSettings(store, params[t]);
    }
    wxLogNull quiet;  // writing the settings reports nothing
    config->Write("/MainFrame/sGrid", U(gridFile_));
    config->Write("/MainFrame/sGridDir", U(gridFolder_));
    config->Write("/MainFrame/sSourceFolder", sourceFolder_);
    config->Write("/MainFrame/bZonePrefix", panel_->zonePrefix->GetValue() ? 1L : 0L);
    config->Write("/MainFrame/nGkSystem", static_cast<long>(panel_->gkSystem->GetSelection()));
    config->Flush();
}

// ---- progress -----------------------------------------------------------------------

wxProgressDialog* MainFrame::GetProgressWindow() const { return progressWindow_; }

void MainFrame::StartProgress(const std::string& title, const std::string& message, long total) {
    SetStatusText(wxEmptyString);
    if (!run_) EndProgress();  // a phase left open by mistake never stacks windows
    progressScale_ = mx::ProgressScale::ForTotal(total);
    shownPosition_ = -1;
    pendingPosition_ = -1;
    if (progressWindow_) {
        // The next phase of the run, in the window of its first.
        progressWindow_->SetTitle(U(title));
        progressWindow_->SetRange(static_cast<int>(progressScale_.range));
        progressWindow_->StartPhase();
        progressWindow_->Update(0, U(message));
        FitProgressTitle(U(title));
        return;
    }
    UseGermanProgressLabels();
    progressWindow_ = new RunProgressWindow(U(title), U(message), static_cast<int>(progressScale_.range), this);
    RelabelProgressWindow(progressWindow_);
    FitProgressTitle(U(title));
}

void MainFrame::FitProgressTitle(const wxString& title) {
    // The window manager writes the title in a bold font beside its buttons; the window
    // is made wide enough for it (the progress window's own width follows its message).
    wxFont font = progressWindow_->GetFont();
    font.MakeBold();
    font.SetFractionalPointSize(font.GetFractionalPointSize() * 1.2);
    const int titleWidth = progressWindow_->GetTextExtent(title).x;
    int boldWidth = 0, height = 0;
    progressWindow_->GetTextExtent(title, &boldWidth, &height, nullptr, nullptr, &font);
    const int need = std::max(titleWidth, boldWidth) + 160;  // icon, buttons and margins of the title bar
    const wxSize size = progressWindow_->GetSize();
    if (size.x >= need) return;
    progressWindow_->SetSize(need, size.y);
    progressWindow_->Layout();
    progressWindow_->CentreOnParent();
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
    ShowPendingPositionWhenDue();
}

void MainFrame::ShowPendingPositionWhenDue() {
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
    if (run_) return;  // the run's window stays for the run's next phase
    CloseProgressWindow();
}

void MainFrame::CloseProgressWindow() {
    delete progressWindow_;
    progressWindow_ = nullptr;
    shownPosition_ = -1;
    pendingPosition_ = -1;
}

void MainFrame::BeginBusy(const std::string& text) {
    busy_.reset();
    if (run_ && progressWindow_) {
        // Within a run, its progress window says what is being copied.
        progressWindow_->Update(static_cast<int>(std::max(shownPosition_, 0L)), U(text));
        return;
    }
    busy_ = std::make_unique<wxBusyInfo>(U(text), this);
}

void MainFrame::EndBusy() { busy_.reset(); }

void MainFrame::CompanionWarning(const std::string& text) {
    busy_.reset();
    wxMessageBox(U(text), U("Warnung"), wxOK | wxICON_EXCLAMATION, this);
}

void MainFrame::PollRun() {
    if (!run_ || polling_) return;  // the window's updates run the event loop: no second look inside one
    polling_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{polling_};
    RunUnderWay& run = *run_;
    long position = -1;
    bool finished = false;
    for (const RunThreadHost::Report& r : run.host.Take(position, finished)) {
        switch (r.kind) {
        case RunThreadHost::Report::Start:
            StartProgress(r.title, r.text, r.value);
            run.phaseOpen = true;
            break;
        case RunThreadHost::Report::End:
            if (r.value >= 0) UpdateProgress(r.value);
            EndProgress();
            run.phaseOpen = false;
            break;
        case RunThreadHost::Report::BeginBusy: BeginBusy(r.text); break;
        case RunThreadHost::Report::EndBusy: EndBusy(); break;
        case RunThreadHost::Report::Warning:
            // The run goes on without an answer: the box waits until the run is over.
            busy_.reset();
            run.warnings.push_back(r.text);
            break;
        }
    }
    if (run.phaseOpen && position >= 0) UpdateProgress(position);
    ShowPendingPositionWhenDue();
    if (!progressWindow_ && !finished && std::chrono::steady_clock::now() - run.started >= kWaitWindowDelay) {
        StartProgress(std::string(GetTitle().utf8_str()), "Bitte warten...", 0);
        UpdateProgress(0);
    }
    if (progressWindow_ && progressWindow_->WasCancelled()) stopRequested_ = true;
    if (stopRequested_) run.host.Stop();
    run.host.Handled();
    if (finished) {
        run.finished = true;
        if (run.loop.IsRunning()) run.loop.ScheduleExit();
    }
}

// ---- handlers -----------------------------------------------------------------------

void MainFrame::ErrorBox(const wxString& text) { wxMessageBox(text, U("Fehler"), wxOK | wxICON_ERROR, this); }

void MainFrame::HoldFormatMessages() {
    holdingFormatErrors_ = true;
    heldFormatErrors_.clear();
}

// The notices of the formats are boxes without a parent, as their messages always were.
void MainFrame::ShowNotices(const std::vector<mx::Notice>& notices) {
    for (const mx::Notice& n : notices) {
        if (holdingFormatErrors_ && n.kind == mx::MessageKind::Error) {
            heldFormatErrors_.push_back(n.text);
            continue;
        }
        long icon = wxICON_INFORMATION;
        if (n.kind == mx::MessageKind::Error) icon = wxICON_ERROR;
        else if (n.kind == mx::MessageKind::Warning) icon = wxICON_EXCLAMATION;
        wxMessageBox(U(n.text), U(n.caption), wxOK | icon, nullptr);
    }
}

wxString MainFrame::FailureText(const char* caption, const mx::Problem& failure) {
    std::string text = caption;
    std::vector<std::string> reasons = std::move(heldFormatErrors_);
    heldFormatErrors_.clear();
    holdingFormatErrors_ = false;
    const std::string problem = failure.Text();
    if (!problem.empty()) reasons.push_back(problem);
    for (const std::string& r : reasons) text += "\n\n" + r;
    return U(text);
}

void MainFrame::OnFileTypeSelected(wxCommandEvent&) { SelectFileType(panel_->fileType->GetSelection()); }

void MainFrame::SelectFileType(int type) {
    SetStatusText(wxEmptyString);
    if (panel_->fileType->GetSelection() != type) panel_->fileType->SetSelection(type);
    nFileType = type;
    ForgetSource();
    // The target keeps its name, with the extension the new file type writes.
    const wxString target = panel_->targetPath->GetValue();
    const wxString adjusted = TargetForFileType(target, type);
    if (adjusted != target) SetTargetText(adjusted);
}

void MainFrame::ForgetSource() {
    panel_->sourcePath->Clear();
    ForgetSourceParams();
    panel_->targetStrip->Clear();
    panel_->sourceStrip->Clear();
    if (panel_->sourceZone->IsShown()) {
        panel_->sourceZone->Hide();
        panel_->Layout();
    }
    if (!proposedTarget_.empty() && panel_->targetPath->GetValue() == proposedTarget_) SetTargetText(wxEmptyString);
    proposedTarget_.clear();
}

void MainFrame::SetTargetText(const wxString& text) {
    settingTarget_ = true;
    panel_->targetPath->ChangeValue(text);
    panel_->targetPath->SetInsertionPointEnd();
    settingTarget_ = false;
}

void MainFrame::OnTargetEdited(wxCommandEvent& event) {
    event.Skip();
    if (settingTarget_) return;
    // Typed by the user: no longer the program's proposal, and not what the save dialog
    // confirmed.
    proposedTarget_.clear();
}

void MainFrame::OnTargetStripSelected(wxCommandEvent& event) {
    event.Skip();
    SetStatusText(wxEmptyString);
    ProposeTargetForChoice();
}

void MainFrame::ProposeTargetForChoice() {
    const int selection = panel_->targetStrip->GetSelection();
    const wxString source = panel_->sourcePath->GetValue();
    if (selection == wxNOT_FOUND || source.empty()) return;
    const wxString target = panel_->targetPath->GetValue();
    // A target the user typed or chose stays; an empty one or the program's own proposal
    // follows the strip.
    if (!target.empty() && target != proposedTarget_) return;
    const wxString choice = panel_->targetStrip->GetString(selection);
    const std::optional<mx::CoordSystem> system = SystemOfText(choice);
    proposedTarget_ = ProposeTarget(source, system && system->IsUtm() ? system->zone : LeadingNumber(choice));
    SetTargetText(proposedTarget_);
}

wxString MainFrame::ProposeTarget(const wxString& source, int targetStrip) {
    // UTM zones (32, 33) are named as such: plan_UTM32.dxf; the batch program proposes the same.
    const mx::CoordSystem to = targetStrip > 10 ? mx::CoordSystem::Utm(targetStrip) : mx::CoordSystem::Gk(targetStrip);
    return wxString::FromUTF8(mx::ProposedTarget(ToFilePath(source), to).c_str());
}

namespace {

// The extension (".shp", lower case) that a file type's save filter asks for; empty
// when its files may be named freely.
wxString DemandedExtension(const mx::FormatHandler& h) {
    const wxArrayString parts = wxSplit(U(h.saveFilter), '|');
    for (size_t i = 1; i < parts.size(); i += 2)
        if (parts[i].StartsWith("*.")) return parts[i].Mid(1).Lower();
    return wxString();
}

bool HasExtension(const mx::FormatHandler& h, const wxString& ext) {
    for (const std::string& e : h.extensions)
        if (U(e).Lower() == ext) return true;
    return DemandedExtension(h) == ext;
}

}  // namespace

wxString MainFrame::TargetForFileType(const wxString& target, int fileType) {
    const mx::FormatHandler* format = SelectableFormat(fileType);
    if (target.empty() || !format) return target;
    wxFileName name(target);
    if (name.GetName().empty()) return target;  // a folder, or a name that is all extension
    const wxString ext = name.HasExt() ? "." + name.GetExt().Lower() : wxString();
    if (!ext.empty() && HasExtension(*format, ext)) return target;
    bool foreign = false;  // the extension of another file type
    for (int t = 0; t < mx::FormatCount() && !foreign && !ext.empty(); ++t) {
        const mx::FormatHandler* other = SelectableFormat(t);
        foreign = other && t != fileType && HasExtension(*other, ext);
    }
    const wxString demanded = DemandedExtension(*format);
    if (!demanded.empty()) {
        // "plan.shp" becomes "plan.dxf"; "plan" and "plan.v2" get ".dxf" added.
        if (foreign) name.SetExt(demanded.Mid(1));
        else name.SetFullName(name.GetFullName() + demanded);
        return name.GetFullPath();
    }
    // Types whose files are named freely (ASCII tables, grids, Generate files) only lose
    // the extension of another type.
    if (!foreign) return target;
    name.SetExt(format->extensions.empty() ? wxString("txt") : U(format->extensions.front()).Mid(1));
    return name.GetFullPath();
}

wxString MainFrame::ResolveTarget(const wxString& target, const wxString& source) {
    if (target.empty()) return target;
    wxString path = target;
    if (path == "~" || path.StartsWith("~/")) path = wxGetHomeDir() + path.Mid(1);
    wxFileName name(path);
    if (name.IsAbsolute()) {
        name.Normalize(wxPATH_NORM_DOTS);
        return name.GetFullPath();
    }
    const wxString folder = source.empty() ? wxGetCwd() : wxFileName(source).GetPath();
    name.MakeAbsolute(folder);
    name.Normalize(wxPATH_NORM_DOTS);
    return name.GetFullPath();
}

// The parameters that are not settings belong to one source (the fields of a table):
// they are chosen anew with the next one.
void MainFrame::ForgetSourceParams() {
    for (int t = 0; t < mx::FormatCount(); ++t) {
        const mx::FormatHandler* h = mx::FindFormat(t);
        if (h && !h->loadSettings) params[t] = h->defaults;
    }
}

void MainFrame::OnQuit(wxCommandEvent&) { Close(true); }

void MainFrame::OnBrowseSource(wxCommandEvent&) {
    SetStatusText(wxEmptyString);
    const mx::FormatHandler* format = SelectableFormat(panel_->fileType->GetSelection());
    if (!format) return;
    // The dialog opens where the last source came from (an archive is worked through folder
    // by folder), or in the current folder the first time.
    const wxString folder = wxFileName::DirExists(sourceFolder_) ? sourceFolder_ : wxString();
    wxFileDialog dialog(this, wxEmptyString, folder, wxEmptyString, U(format->openFilter), wxFD_OPEN);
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

bool MainFrame::OfferTypeOfExtension(const wxString& path, const wxString& why) {
    const int current = panel_->fileType->GetSelection();
    const int named = FileTypeForDrop(current, path);
    const mx::FormatHandler* other = SelectableFormat(named);
    if (named == current || !other) return false;
    const wxString offer =
        wxString::Format(U("Die Endung „.%s“ gehört zum Datei-Typ „%s“. Die Datei als solche öffnen?"),
                         wxFileName(path).GetExt(), U(other->label));
    const bool yes = why.empty()
                         ? wxMessageBox(offer, U("Frage"), wxYES_NO | wxICON_QUESTION, this) == wxYES
                         : wxMessageBox(why + "\n\n" + offer, U("Fehler"), wxYES_NO | wxICON_ERROR, this) == wxYES;
    if (!yes) return true;
    SelectFileType(named);
    ChooseSource(path);
    return true;
}

void MainFrame::OpenFiles(const wxArrayString& files) {
    if (files.empty() || progressWindow_) return;
    if (files.size() > 1 || wxDirExists(files[0])) {
        std::vector<std::string> paths;
        for (const wxString& f : files) paths.push_back(f.utf8_string());
        OpenArchive(paths);
        return;
    }
    TakeDroppedSource(files[0]);
}

void MainFrame::OnArchive(wxCommandEvent&) { OpenArchive({}); }

void MainFrame::OpenArchive(const std::vector<std::string>& paths) {
    if (progressWindow_) return;  // not while a run is under way
    ArchiveDialog dialog(this, gridFolder_);
    dialog.AddSources(paths);
    dialog.ShowModal();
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
    sourceFolder_ = wxFileName(path).GetPath();
    // A pipe or a device is never opened: reading it would wait for ever.
    if (auto odd = mx::FindUnreadableSource(format->type, file, mx::FormatParams())) {
        ForgetSource();
        ErrorBox(U(mx::NotRegularFileMessageGerman(odd->first, odd->second)));
        return;
    }

    // The dialogs answer into a copy: a cancelled choice leaves the job as it was.
    mx::FormatParams chosen = params[format->type];
    const bool hasDialog = format->dialog != nullptr;
    if (hasDialog && format->dialogTime == mx::ParamDialogTime::BeforeProbe) {
        const mx::DialogAnswer answer = format->dialog(this, file, chosen);
        if (answer == mx::DialogAnswer::Cancelled) return;
        params[format->type] = chosen;  // the table settings are the user's answer either way
        if (answer == mx::DialogAnswer::Refused) {
            // The dialog said why; a file whose extension names another type is offered
            // to be opened as that type.
            ForgetSource();
            OfferTypeOfExtension(path, wxString());
            return;
        }
    }

    int strip = 0;
    HoldFormatMessages();
    const mx::Outcome probe = mx::ProbeStrip(*format, file, chosen, strip);
    ShowNotices(probe.notices);
    if (probe.result != 0) {
        ForgetSource();
        const wxString why = FailureText("Ungültige Datei !", probe.problem);
        if (!OfferTypeOfExtension(path, why)) ErrorBox(why);
        return;
    }
    FailureText("");  // nothing failed: no held message
    if (hasDialog && format->dialogTime == mx::ParamDialogTime::AfterProbe &&
        format->dialog(this, file, chosen) != mx::DialogAnswer::Confirmed)
        return;
    params[format->type] = chosen;
    FillStripChoices(strip, path);
    // A file that names its Gauss–Krüger system (.prj, GeoTIFF keys, a drawing's GEODATA)
    // chooses it in the list, and the status says so; the numbers alone cannot tell the
    // systems apart, which the status says for any other file of strips.
    std::string where;
    const auto named = mx::SystemNamedBy(file, format->type, where);
    if (named && named->IsGk()) {
        if (named->zone == strip)
            panel_->gkSystem->SetStringSelection(named->width == 6 ? kSixDegree4283 : U(named->Geodetic().label));
        const char* from = where == mx::Tr("its .prj")             ? "der .prj-Datei"
                           : where == mx::Tr("its GeoTIFF keys")   ? "den GeoTIFF-Schlüsseln"
                                                                   : "der geografischen Position (GEODATA)";
        SetStatusText(U(mx::FormatC("System der Datei laut %s: %s %s", from, named->Geodetic().label,
                                    named->width == 6 ? mx::FormatC("6°-Zone %d", named->zone).c_str()
                                                      : mx::FormatC("Streifen %d", named->zone).c_str())));
    } else if (!named && !mx::IsProbedUtm(strip)) {
        SetStatusText(U("Die Zahlen unterscheiden DHDN nicht von 42/83, RD/83 und PD/83: System links in der Liste "
                        "wählen."));
    }
}

void MainFrame::OnBrowseTarget(wxCommandEvent&) {
    const mx::FormatHandler* format = SelectableFormat(panel_->fileType->GetSelection());
    SetStatusText(wxEmptyString);
    if (!format) return;
    // The dialog opens where the target would go, with its name; it asks before it
    // returns a file that exists.
    const wxString source = panel_->sourcePath->GetValue();
    const wxFileName current(ResolveTarget(panel_->targetPath->GetValue(), source));
    wxString folder = current.GetPath(), file = current.GetFullName();
    if (panel_->targetPath->IsEmpty()) folder = source.empty() ? wxString() : wxFileName(source).GetPath();
    wxFileDialog dialog(this, wxEmptyString, folder, file, U(format->saveFilter), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    panel_->targetPath->SetValue(dialog.GetPath());
    confirmedTarget_ = dialog.GetPath();
}

void MainFrame::FillStripChoices(int strip, const wxString& path) {
    FitStripControls();
    // A target name, proposed or typed, belongs to the earlier source: the next one gets
    // its own. The target system stays chosen when the new source offers it too.
    const bool newSource = panel_->sourcePath->GetValue() != path;
    const wxString keptChoice = panel_->targetStrip->GetStringSelection();
    if (newSource || (!proposedTarget_.empty() && panel_->targetPath->GetValue() == proposedTarget_))
        SetTargetText(wxEmptyString);
    proposedTarget_.clear();
    panel_->sourcePath->SetValue(path);
    panel_->targetStrip->Clear();
    const bool utm = mx::IsProbedUtm(strip);
    sourceZonePrefix_ = mx::IsProbedUtmZone(strip);
    // A plain UTM easting does not tell its zone: the user chooses it from the list beside
    // the source field.
    panel_->sourceStrip->SetEditable(false);
    panel_->sourceZone->SetSelection(wxNOT_FOUND);
    panel_->sourceZone->Show(strip == mx::kProbedUtmZoneUnknown);
    if (!utm) {
        panel_->sourceStrip->SetValue(wxString::Format("%d", strip));
        if (strip > 1) panel_->targetStrip->Append(wxString::Format("%d", strip - 1));
        if (strip < 10) panel_->targetStrip->Append(wxString::Format("%d", strip + 1));
    } else {
        const int zone = mx::ProbedUtmZone(strip);  // none for plain eastings without a georeference
        panel_->sourceStrip->SetValue(zone ? wxString::Format("UTM %d", zone) : U("UTM "));
        for (int s = 2; s <= 5; ++s) panel_->targetStrip->Append(wxString::Format("%d", s));
        if (strip == mx::kProbedUtmZoneUnknown)
            SetStatusText(U("UTM-Koordinaten ohne Zone gefunden: bitte die Zone (32 oder 33) wählen."));
    }
    const int zone = mx::ProbedUtmZone(strip);
    if ((strip >= 2 && strip <= 5) || zone == 33 || strip == mx::kProbedUtmZoneUnknown)
        panel_->targetStrip->Append(U("UTM 32 (ETRS89)"));
    if ((strip >= 2 && strip <= 5) || zone == 32 || strip == mx::kProbedUtmZoneUnknown)
        panel_->targetStrip->Append(U("UTM 33 (ETRS89)"));
    panel_->targetStrip->SetSelection(wxNOT_FOUND);
    if (!keptChoice.empty() && panel_->targetStrip->SetStringSelection(keptChoice)) ProposeTargetForChoice();
    // The UTM texts are wider than a strip number.
    for (wxControl* c : {static_cast<wxControl*>(panel_->sourceStrip), static_cast<wxControl*>(panel_->targetStrip)}) {
        const wxString widest = c == panel_->targetStrip ? U("UTM 33 (ETRS89)") : U("UTM 33");
        const int need = c->GetSizeFromTextSize(c->GetTextExtent(widest).x).x;
        if ((utm || c == panel_->targetStrip) && c->GetMinSize().x < need) c->SetMinSize(wxSize(need, -1));
    }
    panel_->Layout();
}

void MainFrame::SetGridFolder(const std::string& folder) {
    gridFolder_ = folder;
    SetGridFile(gridFile_);
}

void MainFrame::SetGridFile(const std::string& path) {
    gridFile_ = path;
    // The label says what a run takes: the file, or the automatic choice and the folder
    // it looks in first.
    wxString label = U("Gitterdatei: ") + wxFileName(U(path)).GetFullName();
    if (path.empty() && gridFolder_.empty()) label = U("Gitter: automatisch");
    if (path.empty() && !gridFolder_.empty()) {
        wxString folder = U(gridFolder_);
        while (folder.size() > 1 && folder.EndsWith("/")) folder.RemoveLast();
        const wxString name = wxFileName(folder).GetFullName();
        label = U("Gitter: automatisch (Ordner ") + (name.empty() ? folder : name) + U(")");
    }
    panel_->gridFile->SetLabel(label);
    wxString automatic = U("Das feinste installierte Gitter, das jeden Punkt der Datei abdeckt (ein Landesgitter vor "
                           "BeTA2007); ohne ein solches Gitter wird die Datei nicht transformiert.");
    if (!gridFolder_.empty()) automatic += U("\nGitterordner (vor den installierten): ") + U(gridFolder_);
    const wxString menuHint = U("\nRechtsklick (oder Umschalt+F10): Gitterdatei oder Gitterordner wählen, oder "
                                 "zurück zu automatisch.");
    panel_->gridFile->SetToolTip((path.empty() ? automatic : U(path)) + menuHint);
    panel_->Layout();
}


wxArrayString MainFrame::MissingForRun(wxWindow** first) {
    wxArrayString missing;
    wxWindow* go = nullptr;
    // The strip is read from the source: without a strip there is no usable source.
    // A UTM source whose zone is still to be typed ("UTM ") counts as chosen: Start asks
    // for the zone.
    const wxString stripText = panel_->sourceStrip->GetValue();
    if (!stripText.empty() && !SystemOfText(stripText) && !stripText.Upper().StartsWith("UTM"))
        panel_->sourceStrip->Clear();
    if (panel_->sourcePath->IsEmpty() || panel_->sourceStrip->IsEmpty()) {
        missing.Add(U("die Quell-Datei (Ordner-Knopf neben „Quell-Datei:“)"));
        go = panel_->sourceBrowse;
    }
    if (panel_->targetStrip->GetSelection() == wxNOT_FOUND) {
        missing.Add(U("der Ziel-Meridianstreifen („nach Meridianstreifen“)"));
        if (!go) go = panel_->targetStrip;
    }
    if (panel_->targetPath->IsEmpty()) {
        missing.Add(U("die Ziel-Datei („Ziel-Datei:“)"));
        if (!go) go = panel_->targetPath;
    }
    if (first) *first = go;
    return missing;
}

bool MainFrame::MayOverwrite(const wxString& target) {
    if (target == confirmedTarget_ || !wxFileName::FileExists(target)) return true;
    wxMessageDialog question(this,
                             wxString::Format(U("Die Ziel-Datei\n%s\nexistiert bereits. Soll sie ersetzt werden?"), target),
                             U("Warnung"), wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION);
    question.SetYesNoLabels(U("&Ersetzen"), U("&Nicht ersetzen"));
    return question.ShowModal() == wxID_YES;
}

void MainFrame::OnGo(wxCommandEvent&) {
    SetStatusText(wxEmptyString);
    wxWindow* first = nullptr;
    const wxArrayString missing = MissingForRun(&first);
    if (!missing.empty()) {
        wxString text = U("Die Transformation kann noch nicht beginnen. Es fehlt:");
        for (const wxString& m : missing) text += U("\n  – ") + m;
        wxMessageBox(text, U("Warnung"), wxOK | wxICON_EXCLAMATION, this);
        if (first) first->SetFocus();
        return;
    }
    const wxString source = panel_->sourcePath->GetValue();
    // A relative target lies beside the source, and the field shows where.
    const wxString typed = panel_->targetPath->GetValue();
    const wxString target = ResolveTarget(typed, source);
    if (target != typed) {
        if (typed == proposedTarget_) proposedTarget_ = target;
        SetTargetText(target);
    }
    const std::string sourceFile = ToFilePath(source);
    const std::string targetFile = ToFilePath(target);
    if (mx::SamePathIgnoringCase(sourceFile, targetFile)) {
        ErrorBox(U(mx::kSamePathMessage));
        panel_->targetPath->Clear();
        return;
    }
    const wxString stripText = panel_->sourceStrip->GetValue();
    std::optional<mx::CoordSystem> from = SystemOfText(stripText);
    if (!from) {
        ErrorBox(U("Bitte die UTM-Zone der Quelle (32 oder 33) eingeben."));
        panel_->sourceStrip->SetFocus();
        return;
    }
    const int selection = panel_->targetStrip->GetSelection();
    const wxString targetText = panel_->targetStrip->GetString(selection);
    std::optional<mx::CoordSystem> to = SystemOfText(targetText);
    if (!to) to = mx::CoordSystem::Gk(LeadingNumber(targetText));
    if (from->IsUtm()) from->zonePrefix = sourceZonePrefix_;
    // The system chosen beside the strips is that of the job's Gauss–Krüger side.
    // "42/83 (6°)" is 42/83 in its 6-degree zones.
    const wxString systemLabel = panel_->gkSystem->GetStringSelection();
    mx::CoordSystem gk = mx::CoordSystem::Gk(3);
    if (!mx::ApplyGeodeticName(systemLabel == kSixDegree4283 ? std::string("42/83-6")
                                                             : std::string(systemLabel.utf8_str()),
                               gk))
        gk = mx::CoordSystem::Gk(3);
    const mx::Datum datum = gk.datum;
    for (mx::CoordSystem* side : {&*from, &*to})
        if (side->IsGk()) {
            side->datum = gk.datum;
            side->width = gk.width;
        }
    mx::RunRequest request;
    const bool utm = from->IsUtm() || to->IsUtm();
    // The grid file chosen is for the Bessel systems, and for 42/83 when it is a grid of
    // 42/83 by its name or headers; otherwise 42/83 takes the automatic choice among its
    // grids and EPSG's Helmert transformation.
    std::string grid = utm ? gridFile_ : std::string();
    if (datum == mx::Datum::Pulkovo83 && !grid.empty()) {
        mx::GridFileSystems headers;
        std::string why;
        const bool read = mx::ReadGridSystems(grid, headers, why);
        if (mx::SystemOfGrid(std::filesystem::path(grid).filename().string(), read ? &headers : nullptr).datum !=
            mx::Datum::Pulkovo83)
            grid.clear();
    }
    const mx::SystemProblem problem =
        mx::SetSystems(*from, *to, utm && panel_->zonePrefix->GetValue(), grid, request);
    if (problem == mx::SystemProblem::SameUtmZone) {
        ErrorBox(U("Quelle und Ziel liegen in derselben UTM-Zone."));
        return;
    }
    if (problem != mx::SystemProblem::None) {
        ErrorBox(U(mx::SystemProblemText(problem, *from, *to)));
        return;
    }
    if (!MayOverwrite(target)) {
        panel_->targetPath->SetFocus();
        return;
    }

    request.fileType = panel_->fileType->GetSelection();
    request.source = sourceFile;
    request.target = targetFile;
    request.params = params[request.fileType];
    HoldFormatMessages();
    const mx::RunResult result = RunJob(request);
    ShowNotices(result.notices);
    if (result.status != mx::RunStatus::Failed && result.status != mx::RunStatus::NoFormat) FailureText("");

    switch (result.status) {
    case mx::RunStatus::Done: {
        // The status names what moved the datum: the grid, or EPSG's Helmert transformation.
        wxString status = U(result.statusMessage);
        if (!datumChange_.empty())
            status += (datumChange_.find("Helmert") != std::string::npos ? U(" Datumsübergang: ") : U(" Gitter: ")) +
                      U(datumChange_);
        SetStatusText(status);
        PlaySound();
        break;
    }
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
        ErrorBox(FailureText(mx::kRunFailedMessage, result.problem));
        break;
    }
}

mx::RunResult MainFrame::RunJob(const mx::RunRequest& request) {
    // A press on "Abbrechen" stops this run only.
    stopRequested_ = false;
    EndProgress();
    busy_.reset();
    RunUnderWay run([this] { CallAfter(&MainFrame::PollRun); });
    mx::RunResult result;
    std::exception_ptr failure;
    std::string datumChange;
    {
        // The rest of the window waits for the run, as it does under a modal window.
        wxWindowDisabler disabler;
        run_ = &run;
        std::thread worker([&] {
            try {
                // With no grid chosen, the grid is chosen by where the data lies, as in a batch.
                const mx::GridCatalogue grids = mx::GridCatalogue::Scan(mx::GridFolders(gridFolder_), true);
                bool chosen = false;
                result = mx::ExecuteRunWithGrid(request, run.host, grids, datumChange, chosen);
            } catch (...) {
                failure = std::current_exception();
            }
            run.host.Finish();
        });
        // Every way out waits for the run (stopped, unless it is over) and closes its window.
        struct Ending {
            MainFrame& frame;
            RunUnderWay& run;
            std::thread& worker;
            ~Ending() {
                if (!run.finished) run.host.Stop();
                frame.runTimer_.Stop();
                worker.join();
                frame.run_ = nullptr;
                frame.CloseProgressWindow();
                frame.busy_.reset();
            }
        } ending{*this, run, worker};
        runTimer_.Start(static_cast<int>(kRunPollInterval.count()));
        if (!run.finished) run.loop.Run();
    }
    for (const std::string& w : run.warnings) CompanionWarning(w);
    datumChange_ = datumChange;
    stopRequested_ = false;
    if (failure) std::rethrow_exception(failure);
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
