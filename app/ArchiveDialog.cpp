/*
 * Runs a batch of file transformations from a window and keeps the window usable meanwhile.
 * StartBatch checks the input and turns it into choices_, Begin makes plan_ from them, asks for
 * missing table layouts and starts one worker thread. That thread runs the jobs and posts each
 * ended job, then the end of the batch, back to the GUI thread, where OnJobEnded and OnBatchEnded
 * update the controls. The thread works directly on plan_, choices_, grids_, report_ and stop_, so
 * these must stay in place until it is joined. RetryFailed goes through Begin again with the
 * choices of the last start.
 */
#include "app/ArchiveDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/io/Translate.h"
#include "core/run/Progress.h"
#include "formats/SourceSystem.h"
#include "formats/table/AsciiParamDialog.h"

namespace {

// File names leave wxWidgets through utf8_string() and come back through here, so both directions
// use UTF-8 whatever the locale is. Bytes that are not valid UTF-8 give an empty text.
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }
wxString U(const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); }

// Counted from above wxID_HIGHEST so that they cannot collide with the standard ids this window
// also uses, wxID_CANCEL and wxID_CLOSE.
enum {
    ID_ADD_FILES = wxID_HIGHEST + 300,
    ID_ADD_FOLDER,
    ID_CLEAR,
    ID_CHOOSE_OUTPUT,
    ID_START,
    ID_RETRY,
};

// The runs of the window show no progress of their own: the window counts the jobs.
class QuietHost : public mx::RunHost {
public:
    // Keeps a pointer to the dialog's flag rather than a copy, so a stop requested during a job is
    // seen by that job. The flag must outlive the host.
    explicit QuietHost(const std::atomic<bool>* stop) : stop_(stop) {}
    void StartProgress(const std::string&, const std::string&, long) override {}
    void UpdateProgress(long) override {}
    void EndProgress() override {}
    // Relaxed order is enough because no other data is handed over with the flag; a late read
    // merely delays the stop a little.
    bool StopRequested() override { return stop_->load(std::memory_order_relaxed); }
    void CompanionWarning(const std::string&) override {}  // in the job's warnings

private:
    const std::atomic<bool>* stop_;
};

// Files and folders dropped on the window become sources.
class SourcesDropTarget : public wxFileDropTarget {
public:
    explicit SourcesDropTarget(ArchiveDialog* dialog) : dialog_(dialog) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
        std::vector<std::string> paths;
        for (const wxString& f : files) paths.push_back(f.utf8_string());
        dialog_->AddSources(paths);
        return true;
    }

private:
    ArchiveDialog* dialog_;
};

// The outcome of a job in the list's words.
wxString Outcome(const mx::BatchJob& job) {
    // There is no default on purpose of the switch's form: Failed leaves it by break and gets its
    // text below, so a compiler that checks enum switches can point out a newly added status.
    switch (job.status) {
    case mx::JobStatus::Ready: return U("wartet");
    case mx::JobStatus::Done: return U("übertragen");
    case mx::JobStatus::Kept: return U("unverändert, übersprungen");
    case mx::JobStatus::Companion: return U("mit ") + U(job.companionOf) + U(" übertragen");
    case mx::JobStatus::Unknown: return U("übersprungen: kein Dateityp des Programms");
    case mx::JobStatus::NeedsChoice: return U("braucht eine Auswahl: ") + U(job.reason);
    case mx::JobStatus::Stopped: return U("abgebrochen");
    case mx::JobStatus::Failed: break;
    }
    return U("Fehler: ") + U(job.reason);
}

}  // namespace

ArchiveDialog::ArchiveDialog(wxWindow* parent, const std::string& gridFolder)
    : wxDialog(parent, wxID_ANY, U("Mehrere Dateien / Ordner"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      gridFolder_(gridFolder) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    top->Add(new wxStaticText(this, wxID_ANY, U("Quellen (Dateien und Ordner, auch hierher gezogen):")), 0,
             wxLEFT | wxRIGHT | wxTOP, 8);
    auto* sourceRow = new wxBoxSizer(wxHORIZONTAL);
    sources_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(420, 90));
    sourceRow->Add(sources_, 1, wxEXPAND | wxALL, 4);
    auto* sourceButtons = new wxBoxSizer(wxVERTICAL);
    sourceButtons->Add(new wxButton(this, ID_ADD_FILES, U("Dateien...")), 0, wxEXPAND | wxBOTTOM, 4);
    sourceButtons->Add(new wxButton(this, ID_ADD_FOLDER, U("Ordner...")), 0, wxEXPAND | wxBOTTOM, 4);
    sourceButtons->Add(new wxButton(this, ID_CLEAR, U("Leeren")), 0, wxEXPAND);
    sourceRow->Add(sourceButtons, 0, wxALL, 4);
    top->Add(sourceRow, 0, wxEXPAND);

    auto* targetRow = new wxBoxSizer(wxHORIZONTAL);
    targetRow->Add(new wxStaticText(this, wxID_ANY, U("Zielsystem:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    // StartBatch works out the target from the position in this list, strips first, then UTM 32
    // and UTM 33. A change in the order or number of entries needs the same change there.
    wxArrayString systems;
    for (int s = mx::kFirstStrip; s <= mx::kLastStrip; ++s) systems.Add(wxString::Format("Streifen %d", s));
    systems.Add(U("UTM 32 (ETRS89)"));
    systems.Add(U("UTM 33 (ETRS89)"));
    target_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, systems);
    targetRow->Add(target_, 0, wxALL, 4);
    top->Add(targetRow, 0, wxLEFT | wxRIGHT, 4);

    auto* placeRow = new wxBoxSizer(wxHORIZONTAL);
    // wxRB_GROUP opens the radio group, and beside_, created later without the flag, joins it.
    // That makes the two choices exclude each other.
    intoFolder_ = new wxRadioButton(this, wxID_ANY, U("In den Ordner (Baum bleibt):"), wxDefaultPosition,
                                    wxDefaultSize, wxRB_GROUP);
    placeRow->Add(intoFolder_, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    folder_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(260, -1));
    placeRow->Add(folder_, 1, wxALL, 4);
    placeRow->Add(new wxButton(this, ID_CHOOSE_OUTPUT, U("...")), 0, wxALL, 4);
    top->Add(placeRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
    beside_ = new wxRadioButton(this, wxID_ANY, U("Neben die Quellen (plan_UTM32.dxf)"));
    top->Add(beside_, 0, wxLEFT | wxRIGHT, 8);
    intoFolder_->SetValue(true);

    list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(620, 220), wxLC_REPORT | wxLC_SINGLE_SEL);
    list_->AppendColumn(U("Datei"), wxLIST_FORMAT_LEFT, 220);
    list_->AppendColumn(U("Ergebnis"), wxLIST_FORMAT_LEFT, 300);
    list_->AppendColumn(U("Punkte"), wxLIST_FORMAT_RIGHT, 80);
    top->Add(list_, 1, wxEXPAND | wxALL, 8);

    gauge_ = new wxGauge(this, wxID_ANY, 1);
    top->Add(gauge_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    progress_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    top->Add(progress_, 0, wxEXPAND | wxALL, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    start_ = new wxButton(this, ID_START, U("Start"));
    cancel_ = new wxButton(this, wxID_CANCEL, U("Abbrechen"));
    retry_ = new wxButton(this, ID_RETRY, U("Fehlgeschlagene wiederholen"));
    buttons->Add(start_, 0, wxALL, 4);
    buttons->Add(cancel_, 0, wxALL, 4);
    buttons->Add(retry_, 0, wxALL, 4);
    close_ = new wxButton(this, wxID_CLOSE, U("Schließen"));
    buttons->Add(close_, 0, wxALL, 4);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
    SetSizerAndFit(top);
    // The window takes ownership of the drop target, so the target's plain pointer back to the
    // dialog does not outlive it.
    SetDropTarget(new SourcesDropTarget(this));
    // Needs the three buttons created above. With the plan still empty, it leaves Start enabled
    // and the other two disabled.
    EnableControls(true);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxFileDialog dialog(this, U("Dateien wählen"), wxEmptyString, wxEmptyString, "*", wxFD_OPEN | wxFD_MULTIPLE);
        if (dialog.ShowModal() != wxID_OK) return;
        wxArrayString files;
        dialog.GetPaths(files);
        std::vector<std::string> paths;
        for (const wxString& f : files) paths.push_back(f.utf8_string());
        AddSources(paths);
    }, ID_ADD_FILES);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxDirDialog dialog(this, U("Ordner wählen"));
        if (dialog.ShowModal() == wxID_OK) AddSources({dialog.GetPath().utf8_string()});
    }, ID_ADD_FOLDER);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        paths_.clear();
        sources_->Clear();
    }, ID_CLEAR);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxDirDialog dialog(this, U("Zielordner wählen"), folder_->GetValue());
        if (dialog.ShowModal() == wxID_OK) SetOutputFolder(dialog.GetPath());
    }, ID_CHOOSE_OUTPUT);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { StartBatch(); }, ID_START);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RetryFailed(); }, ID_RETRY);
    // This handler takes the place of wxDialog's own treatment of wxID_CANCEL, which would close
    // the window. Here the button asks the batch to stop and the window stays open to show the
    // outcome.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); }, wxID_CANCEL);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (Running()) return;
        // EndModal is allowed just for a dialog shown with ShowModal; one shown with Show is
        // hidden and keeps its plan and list.
        if (IsModal()) EndModal(wxID_CLOSE);
        else Hide();
    }, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // While jobs run, closing the window counts as a request to stop: the close is vetoed and
        // the user can close again once the batch has ended. If a veto is not possible, the close
        // goes ahead and the destructor waits for the worker.
        if (Running() && event.CanVeto()) {
            Cancel();
            event.Veto();
            return;
        }
        event.Skip();
    });
}

ArchiveDialog::~ArchiveDialog() {
    // The worker uses members of this object, so it must have ended before they are destroyed, and
    // destroying a joinable std::thread would end the program. The flag is set first to keep the
    // wait in join short.
    stop_.store(true);
    if (worker_.joinable()) worker_.join();
}

void ArchiveDialog::AddSources(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        // Paths are compared as text, and a repeated one is dropped. paths_ and the list box are
        // filled together so that they show the same entries in the same order.
        if (std::find(paths_.begin(), paths_.end(), p) != paths_.end()) continue;
        paths_.push_back(p);
        sources_->Append(U(p));
    }
}

bool ArchiveDialog::ChooseTarget(const wxString& label) {
    const int at = target_->FindString(label);
    if (at == wxNOT_FOUND) return false;
    target_->SetSelection(at);
    return true;
}

void ArchiveDialog::SetOutputFolder(const wxString& folder) {
    folder_->SetValue(folder);
    intoFolder_->SetValue(!folder.empty());
    beside_->SetValue(folder.empty());
}

wxString ArchiveDialog::ProgressText() const { return progress_->GetLabel(); }

// Retry needs at least one failed or stopped job in the plan, so this must be called after the
// statuses are final. The source and target controls stay usable during a run because the batch
// works on the copy in choices_.
void ArchiveDialog::EnableControls(bool idle) {
    start_->Enable(idle);
    cancel_->Enable(!idle);
    retry_->Enable(idle && std::any_of(plan_.jobs.begin(), plan_.jobs.end(), [](const mx::BatchJob& j) {
                       return j.status == mx::JobStatus::Failed || j.status == mx::JobStatus::Stopped;
                   }));
}

bool ArchiveDialog::StartBatch() {
    if (Running()) return false;
    const auto refuse = [this](const char* text) {
        wxMessageBox(U(text), U("Fehler"), wxOK | wxICON_ERROR, this);
        return false;
    };
    if (paths_.empty()) return refuse("Bitte Dateien oder Ordner wählen.");
    const int selection = target_->GetSelection();
    if (selection == wxNOT_FOUND) return refuse("Bitte das Zielsystem wählen.");
    if (intoFolder_->GetValue() && folder_->GetValue().empty()) return refuse("Bitte den Zielordner wählen.");
    // Starts from fresh choices: outputDir is set below just for the folder case, and a value left
    // from an earlier start would send files there although "beside the sources" is now selected.
    choices_ = mx::BatchChoices();
    choices_.sources = paths_;
    choices_.namedSystem = mx::SystemNamedBy;
    // The window moves every file from the system it names, else DHDN; a file that names
    // none beside files of another datum is moved in the main window, its system chosen there.
    choices_.chooseSystemHint = mx::Tr("move such files in the main window, choosing their system in the list beside "
                                       "the strips");
    // As in the batch program: the finest installed grid that covers a file moves it to or
    // from UTM; a file that no grid covers is refused.
    grids_ = mx::GridCatalogue::Scan(mx::GridFolders(gridFolder_), true);
    // Points at the member, not at a local catalogue, because the worker still reads it after this
    // function has returned.
    choices_.grids = &grids_;
    // With strips 1 to 10 in the list, position 0 is strip 1 and position 9 is strip 10; position
    // 10 is UTM 32 and position 11 is UTM 33.
    choices_.to = selection < mx::kLastStrip ? mx::CoordSystem::Gk(selection + 1)
                                              : mx::CoordSystem::Utm(selection == mx::kLastStrip ? 32 : 33);
    if (intoFolder_->GetValue()) choices_.outputDir = folder_->GetValue().utf8_string();
    // An empty path means that no report is written, which is the case when the results go beside
    // the sources.
    reportPath_ = choices_.outputDir.empty()
                      ? std::string()
                      : (std::filesystem::path(choices_.outputDir) / mx::kReportFileName).string();
    choices_.reportName = reportPath_;
    return Begin({});
}

bool ArchiveDialog::RetryFailed() {
    if (Running() || plan_.jobs.empty()) return false;
    // The finished jobs travel as report rows because Begin replaces plan_ with a newly made one.
    // choices_ is not rebuilt, so changes made in the window since the last start have no effect
    // on a retry.
    std::vector<mx::ReportRow> done;
    for (const mx::BatchJob& job : plan_.jobs)
        if (job.status == mx::JobStatus::Done || job.status == mx::JobStatus::Kept)
            done.push_back(mx::RowOf(job));
    return Begin(done);
}

bool ArchiveDialog::Begin(const std::vector<mx::ReportRow>& keep) {
    // Assigning a new thread to a std::thread that is still joinable would end the program.
    if (worker_.joinable()) worker_.join();
    plan_ = mx::PlanBatch(choices_);
    mx::KeepDoneJobs(plan_, keep);
    // Belongs between planning and the start of the thread: it opens dialogs, which is work for
    // the GUI thread, and changes jobs that the worker will read.
    AskLayouts();
    // The report is opened inside this folder further down, so the folder has to exist first.
    // Passing an error_code keeps a file-system error from being thrown; a folder that already
    // exists is no error.
    if (!choices_.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(choices_.outputDir, ec);
    }
    report_.reset();
    if (!reportPath_.empty()) {
        report_ = std::make_unique<mx::ReportFile>();
        std::string error;
        if (!report_->Open(reportPath_, plan_, error)) {
            wxMessageBox(U(error), U("Fehler"), wxOK | wxICON_ERROR, this);
            // A report that cannot be opened does not hold up the batch. The null pointer tells
            // the worker and OnBatchEnded to leave the report out.
            report_.reset();
        }
    }
    list_->DeleteAllItems();
    for (size_t i = 0; i < plan_.jobs.size(); ++i) {
        // Row i shows job i. ShowRow and OnJobEnded rely on this, so the list must not be sorted
        // or filtered.
        list_->InsertItem(static_cast<long>(i), U(plan_.jobs[i].rel));
        ShowRow(i);
    }
    toRun_ = static_cast<size_t>(std::count_if(plan_.jobs.begin(), plan_.jobs.end(), [](const mx::BatchJob& j) {
        return j.status == mx::JobStatus::Ready;
    }));
    ended_ = 0;
    // A batch with nothing to run still gets a range of 1, because the gauge needs a positive one.
    gauge_->SetRange(static_cast<int>(std::max<size_t>(toRun_, 1)));
    gauge_->SetValue(0);
    progress_->SetLabel(wxString::Format(U("%lu Dateien werden übertragen..."), static_cast<unsigned long>(toRun_)));
    // Must be cleared before the thread starts; after a cancelled batch the flag is still set and
    // would stop the new one too.
    stop_.store(false);
    finished_ = false;
    started_ = std::chrono::steady_clock::now();
    EnableControls(false);
    const int workers = mx::DefaultBatchWorkers();
    worker_ = std::thread([this, workers] {
        mx::RunBatch(
            plan_, choices_, workers,
            [this](const mx::BatchJob&) -> std::unique_ptr<mx::RunHost> { return std::make_unique<QuietHost>(&stop_); },
            [this](mx::BatchJob& job) {
                if (report_) report_->Append(job);
                // The job is an element of plan_.jobs, so its distance from the first element is
                // its index. This holds as long as the vector is not changed during the run.
                const size_t index = static_cast<size_t>(&job - plan_.jobs.data());
                // This callback does not run on the GUI thread, and controls may be touched only
                // there. CallAfter queues the update for the event loop and passes an index rather
                // than the job.
                CallAfter([this, index] { OnJobEnded(index); });
            },
            &stop_);
        CallAfter([this] { OnBatchEnded(); });
    });
    return true;
}

void ArchiveDialog::AskLayouts() {
    struct Answer {
        mx::FormatParams params;
        bool forAll = false;  // every further table of the kind takes it unasked
        bool given = false;   // false: the kind was left without a layout
    };
    std::map<std::string, Answer> answers;
    for (const mx::LayoutQuestion& q : mx::LayoutQuestions(plan_, choices_)) {
        mx::BatchJob& job = plan_.jobs[q.job];
        const auto known = answers.find(q.kind);
        // With forAll set, further tables of the kind open no dialog. If the user had declined,
        // given is false and they are left without a layout as well.
        if (known != answers.end() && known->second.forAll) {
            if (known->second.given) {
                job.request.params = known->second.params;
                job.layoutChosen = true;
            }
            continue;
        }
        Answer answer;
        // The first table of a kind starts from the format's defaults, later ones from the
        // previous answer. If table A is answered for itself alone, table B of that kind opens
        // with A's settings; if B is then ticked for all, table C takes B's settings unasked.
        answer.params = known != answers.end() ? known->second.params : job.format->defaults;
        if (job.format->type == mx::kFileAscii) {
            mx::AsciiSettings settings = answer.params.Get<mx::AsciiSettings>();
            settings.bRememberAscii = known != answers.end() && known->second.given;  // the last answer shown
            answer.given = mx::AskAsciiParametersDialog(this, job.source, settings, nullptr, &answer.forAll);
            if (answer.given) answer.params = settings;
        }
        if (answer.given) {
            job.request.params = answer.params;
            job.layoutChosen = true;
        }
        // Stored after a declined dialog too: the earlier settings remain as the next proposal,
        // but given is now false.
        answers[q.kind] = answer;
    }
}

void ArchiveDialog::ShowRow(size_t index) {
    const mx::BatchJob& job = plan_.jobs[index];
    const long row = static_cast<long>(index);
    list_->SetItem(row, 1, Outcome(job));
    const bool moved = job.status == mx::JobStatus::Done || job.status == mx::JobStatus::Kept;
    // Images and grids count no points: their column says so rather than "0".
    const bool counts = !job.format || job.format->success != mx::SuccessMessage::Plain;
    // Jobs that were not moved leave the column empty, so a blank differs from a counted "0" and
    // from the dash for formats without points.
    list_->SetItem(row, 2, !moved ? wxString() : counts ? U(mx::GroupedCount(job.points)) : U("–"));
}

void ArchiveDialog::OnJobEnded(size_t index) {
    ShowRow(index);
    list_->EnsureVisible(static_cast<long>(index));
    ++ended_;
    gauge_->SetValue(static_cast<int>(std::min(ended_, toRun_)));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Assumes that the remaining jobs take as long on average as the ended ones: 3 of 12 jobs in 6
    // seconds gives 6 / 3 * 9 = 18 seconds. Adding 0.5 before the cast below rounds to the nearest
    // second.
    const double left = ended_ ? elapsed / static_cast<double>(ended_) * static_cast<double>(toRun_ - ended_) : 0;
    progress_->SetLabel(wxString::Format(U("%lu von %lu Dateien, noch etwa %s"), static_cast<unsigned long>(ended_),
                                         static_cast<unsigned long>(toRun_),
                                         U(mx::FormatProgressTime(static_cast<unsigned long>(left + 0.5)))));
}

void ArchiveDialog::OnBatchEnded() {
    // Waits briefly at most, since posting this call was the worker's last step. After the join,
    // plan_ and report_ belong to the GUI thread alone.
    if (worker_.joinable()) worker_.join();
    finished_ = true;
    // Refreshes all rows, as a status may have been set without a callback for that job.
    for (size_t i = 0; i < plan_.jobs.size(); ++i) ShowRow(i);
    size_t done = 0, failed = 0, skipped = 0;
    for (const mx::BatchJob& job : plan_.jobs) {
        // Companions enter no count because they went along with another file. What is left for
        // failed includes stopped jobs and those needing a choice: 6 done, 1 kept, 1 unknown, 1
        // companion and 1 stopped give 6, 1 and 2 in the text's order.
        if (job.status == mx::JobStatus::Done) ++done;
        else if (job.status == mx::JobStatus::Kept || job.status == mx::JobStatus::Unknown) ++skipped;
        else if (job.status != mx::JobStatus::Companion) ++failed;
    }
    wxString text = wxString::Format(U("Fertig: %lu übertragen, %lu mit Fehler, %lu übersprungen."),
                                     static_cast<unsigned long>(done), static_cast<unsigned long>(failed),
                                     static_cast<unsigned long>(skipped));
    if (report_) {
        std::string error;
        if (report_->Close(plan_, error)) text += U(" Bericht: ") + U(reportPath_);
        else text += U(" ") + U(error);
        report_.reset();
    }
    progress_->SetLabel(text);
    EnableControls(true);
}
