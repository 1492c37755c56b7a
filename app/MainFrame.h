// The main window: the job the user prepares, the run, the progress window and the
// settings that survive from one start of the program to the next.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/run/Formats.h"
#include "core/run/Job.h"
#include "core/run/Progress.h"
#include "core/run/Run.h"

class MainPanel;
class RunProgressWindow;
class wxBusyInfo;
class wxProgressDialog;

class MainFrame : public wxFrame, public mx::RunHost {
public:
    MainFrame(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size,
              long style = wxDEFAULT_FRAME_STYLE);
    ~MainFrame() override;

    // The progress window. Outside a run every phase has a window of its own; within a
    // run (RunJob) the window of its first phase stays for all the phases that follow,
    // with their titles, messages and scales, and closes when the run ends.
    void StartProgress(const std::string& title, const std::string& message, long total) override;
    void UpdateProgress(long position) override;
    void EndProgress() override;
    // True once the user pressed "Abbrechen" on the progress window of the current run.
    bool StopRequested() override { return stopRequested_; }
    // The busy window of a companion copy, and its warning.
    void BeginBusy(const std::string& text) override;
    void EndBusy() override;
    void CompanionWarning(const std::string& text) override;

    // Event handlers.
    void OnFileTypeSelected(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnBrowseSource(wxCommandEvent& event);
    void OnBrowseTarget(wxCommandEvent& event);
    void OnGo(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnArchive(wxCommandEvent& event);
    void OnTargetStripSelected(wxCommandEvent& event);
    void OnTargetEdited(wxCommandEvent& event);

    // One run with this window as its host: the run goes on a thread of its own while this
    // thread keeps the progress window alive (its bar, its time lines, "Abbrechen") and the
    // rest of the window disabled. Returns when the run has ended and its window is closed.
    mx::RunResult RunJob(const mx::RunRequest& request);

    // A file dropped on the window: it becomes the source as if chosen with the source
    // browse button. When the current file type cannot take it and its extension names
    // exactly one file type, that type is selected first.
    void TakeDroppedSource(const wxString& path);
    // Files dropped on the window or named on the command line: one file becomes the
    // source; several, or a folder, open the window for an archive with them.
    void OpenFiles(const wxArrayString& files);
    // The window for many files and folders, with these sources in it.
    void OpenArchive(const std::vector<std::string>& paths);
    // The file type that takes a dropped file, given the current one.
    static int FileTypeForDrop(int currentType, const wxString& path);
    // The source browse button's work after its file dialog: parameter dialogs, probe,
    // strips.
    void ChooseSource(const wxString& path);
    // After `path` was refused by the chosen file type (`why`, the box's text): when its
    // extension names another type, the box offers to open it as that type. False when
    // no type is offered (the caller shows `why` itself).
    bool OfferTypeOfExtension(const wxString& path, const wxString& why);

    // Shows the strip of the chosen source and offers its two neighbours as targets; for
    // the strips 2 to 5 also the UTM zones. A UTM source (a probe's zone number or
    // kProbedUtmZoneUnknown, whose zone the user types into the source field) is offered
    // the strips 2 to 5 and the other zone.
    void FillStripChoices(int strip, const wxString& path);
    // A source that was refused: no source, strip, target strip or dBase fields remain,
    // so that nothing of an earlier choice can be run by mistake; a target name the
    // program proposed for the earlier source goes too.
    void ForgetSource();

    // The target proposed for a source and a target strip: beside the source, its name
    // with "_S<strip>" before the extension (plan.dxf -> plan_S4.dxf; plan_S3.dxf ->
    // plan_S4.dxf).
    static wxString ProposeTarget(const wxString& source, int targetStrip);
    // The target with the extension the file type writes: an extension that belongs to
    // another file type (or a missing one, where the type's files need one) is replaced.
    static wxString TargetForFileType(const wxString& target, int fileType);
    // A typed target as the run uses it: "~/" is the home folder, a relative path lies in
    // the source's folder; "." and ".." are resolved. Empty stays empty.
    static wxString ResolveTarget(const wxString& target, const wxString& source);
    // What a run still needs, in the order of the window (German, one line each), and the
    // control the user has to go to first. Empty when nothing is missing.
    wxArrayString MissingForRun(wxWindow** first = nullptr);

    // The datum shift grid of moves to and from UTM: a path, empty for BeTA2007.
    void SetGridFile(const std::string& path);
    const std::string& GridFile() const { return gridFile_; }
    // The user's folder of grids, looked in before PROJ's data folders when the grid is
    // chosen by where the data lies (empty: none).
    void SetGridFolder(const std::string& folder);
    const std::string& GridFolder() const { return gridFolder_; }

    // The job state: the file type and, for each file type (the index), the parameters
    // that the format's settings and its parameter dialog left.
    int nFileType = mx::kFileAscii;
    std::vector<mx::FormatParams> params;

    // For tests: the controls, the open progress window and its scale, and the sound.
    MainPanel* GetPanel() const { return panel_; }
    wxProgressDialog* GetProgressWindow() const;
    const mx::ProgressScale& GetProgressScale() const { return progressScale_; }
    void SetSoundPlayer(std::function<void()> player) { soundPlayer_ = std::move(player); }
    // Called after every position the progress window is told of.
    void SetProgressObserver(std::function<void(wxProgressDialog&)> observer) {
        progressObserver_ = std::move(observer);
    }
    // The notices a probe or run returned: warnings and notes in boxes of their own; error
    // texts too, or, while a probe or run is under way, held for the box of its failure,
    // which shows them with the reason instead of a box of their own before it.
    void ShowNotices(const std::vector<mx::Notice>& notices);

private:
    void LoadSettings();
    void ForgetSourceParams();
    void SaveSettings();
    void PlaySound();
    void ErrorBox(const wxString& text);
    // From here on, the error messages of the formats wait for the box of a failure.
    void HoldFormatMessages();
    // `caption` (the box's first line), then the held messages and the problem of the
    // failure, each as a paragraph of its own.
    wxString FailureText(const char* caption, const mx::Problem& problem = mx::Problem());
    void SelectFileType(int type);
    // Proposes a target name for the chosen target system, unless the user gave one.
    void ProposeTargetForChoice();
    // Writes a target the user did not type (a proposal, a resolved path).
    void SetTargetText(const wxString& text);
    // The save dialog's answer or the user's "yes" to the question.
    bool MayOverwrite(const wxString& target);
    // A progress window wide enough for its whole title.
    void FitProgressTitle(const wxString& title);
    void FitStripControls();
    void ShowPendingPosition();
    // Shows the position held back, once the window has not heard of one for a while.
    void ShowPendingPositionWhenDue();
    // The window's side of a run under way: what the run's thread reported since the last
    // look goes to the progress window; a press on "Abbrechen" goes to the run.
    void PollRun();
    void CloseProgressWindow();

    MainPanel* panel_ = nullptr;
    wxString sourceFolder_;  // the folder of the last source chosen: the open dialog starts there
    RunProgressWindow* progressWindow_ = nullptr;
    mx::ProgressScale progressScale_;
    long shownPosition_ = -1;    // the bar position last handed to the window
    long pendingPosition_ = -1;  // the latest bar position reported
    std::chrono::steady_clock::time_point shownAt_;
    bool stopRequested_ = false;
    struct RunUnderWay;
    RunUnderWay* run_ = nullptr;  // while RunJob waits for its run
    wxTimer runTimer_;
    bool polling_ = false;
    std::string datumChange_;  // what moved the datum in the last run; empty without a datum change
    std::function<void(wxProgressDialog&)> progressObserver_;
    std::unique_ptr<wxBusyInfo> busy_;
    bool holdingFormatErrors_ = false;
    std::vector<std::string> heldFormatErrors_;
    std::function<void()> soundPlayer_;
    wxString proposedTarget_;   // the target the program proposed, while the user keeps it
    wxString confirmedTarget_;  // a target whose replacement the save dialog confirmed
    bool settingTarget_ = false;  // the target field changes by the program's hand
    std::string gridFile_;
    std::string gridFolder_;
    bool sourceZonePrefix_ = false;  // the source's UTM eastings carry the zone number

    wxDECLARE_EVENT_TABLE();
};
