// "Mehrere Dateien / Ordner": the desktop program's window for an archive. The user
// chooses files or folders (or drops them), the target system once, and an output
// folder that keeps the tree or the place beside the sources; asks the layout of tables it
// cannot read by itself once per kind of table; runs the core's
// batch plan on every core, fills a list with each job's outcome, shows the overall
// progress with the time left, stops on Abbrechen, writes the report and runs the failed
// jobs again on request.
#pragma once

#include <wx/dialog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/geo/GridCatalogue.h"
#include "core/run/Batch.h"

class wxButton;
class wxChoice;
class wxGauge;
class wxListBox;
class wxListCtrl;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

class ArchiveDialog : public wxDialog {
public:
    // `gridFolder`: the user's folder of grids, looked in before PROJ's (empty: none).
    explicit ArchiveDialog(wxWindow* parent, const std::string& gridFolder = std::string());
    ~ArchiveDialog() override;

    // Files and folders to move (the buttons and a drop add them the same way).
    void AddSources(const std::vector<std::string>& paths);
    // The target systems of the list: "Streifen 1".."Streifen 10", "UTM 32 (ETRS89)", "UTM 33 (ETRS89)".
    bool ChooseTarget(const wxString& label);
    // An output folder (the tree kept), or empty: beside the sources.
    void SetOutputFolder(const wxString& folder);
    // Starts the batch, as the Start button does; false (with a message box) when something is missing.
    bool StartBatch();
    // Runs the jobs that failed or were stopped once more.
    bool RetryFailed();
    void Cancel() { stop_.store(true); }
    bool Running() const { return worker_.joinable() && !finished_; }

    // What the last batch did, for the list and the tests.
    const mx::BatchPlan& Plan() const { return plan_; }
    wxListCtrl* JobList() const { return list_; }
    wxTextCtrl* FolderField() const { return folder_; }
    wxButton* StartButton() const { return start_; }
    wxButton* CloseButton() const { return close_; }
    wxString ProgressText() const;

private:
    std::string gridFolder_;  // the user's grids, looked in before PROJ's
    bool Begin(const std::vector<mx::ReportRow>& keep);
    // Asks the layout of the tables the batch cannot read by itself, once for all tables
    // of a kind when the user ticks "Für alle Dateien dieser Art"; a table left without
    // an answer is listed as needing a choice.
    void AskLayouts();
    void OnJobEnded(size_t index);
    void OnBatchEnded();
    void ShowRow(size_t index);
    void EnableControls(bool idle);

    wxListBox* sources_ = nullptr;
    wxChoice* target_ = nullptr;
    wxRadioButton* intoFolder_ = nullptr;
    wxRadioButton* beside_ = nullptr;
    wxTextCtrl* folder_ = nullptr;
    wxListCtrl* list_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxStaticText* progress_ = nullptr;
    wxButton* start_ = nullptr;
    wxButton* cancel_ = nullptr;
    wxButton* retry_ = nullptr;
    wxButton* close_ = nullptr;

    std::vector<std::string> paths_;
    mx::BatchChoices choices_;
    mx::GridCatalogue grids_;  // the installed grids: each file's is chosen by where it lies
    mx::BatchPlan plan_;
    std::unique_ptr<mx::ReportFile> report_;
    std::string reportPath_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    bool finished_ = true;
    size_t toRun_ = 0, ended_ = 0;
    std::chrono::steady_clock::time_point started_;
};
