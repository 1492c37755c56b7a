// The desktop program's progress window against the batch program's, on one job:
// an ARC/INFO Generate point file of 3,000,000 and one of 12,000,000 points, strip 3 to
// 4, run through the same ExecuteRun once from the main window (a real wxProgressDialog
// on the display) and once with the terminal progress of meridiax-cli (no terminal, so
// no bar).
// The goal is a desktop time of at most 1.1 times the batch time. A third run presses
// "Abbrechen" and measures how long the run takes to end after it (stop_ms).
//
// Needs a display: scripts/run-benchmarks.sh starts it under Xvfb when there is none.
// The settings go to a temporary file, never to the user's store.
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <wx/progdlg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/ArchiveDialog.h"
#include "app/MainFrame.h"
#include "bench/BenchSupport.h"
#include "cli/TerminalProgress.h"
#include "core/run/Formats.h"
#include "core/run/Run.h"

namespace {

using mx::bench::Dir;

constexpr long kPoints = 3000000, kManyPoints = 12000000;

const std::string& PointFile(long points) {
    static std::map<long, std::string> files;
    std::string& path = files[points];
    if (!path.empty()) return path;
    path = Dir().File("punkte" + std::to_string(points) + ".gen");
    FILE* f = std::fopen(path.c_str(), "wb");
    unsigned long state = 12345;
    auto next = [&state](double base, double range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return base + range * static_cast<double>((state >> 11) & 0xFFFFFFFF) / 4294967296.0;
    };
    for (long i = 1; i <= points; ++i)
        std::fprintf(f, "%ld %.2f %.2f\n", i, next(3420000, 230000), next(5300000, 700000));
    std::fputs("END\n", f);
    std::fclose(f);
    return path;
}

mx::RunRequest Job(long points) {
    mx::RunRequest r;
    r.fileType = mx::kFileGenerate;
    r.source = PointFile(points);
    r.target = Dir().File("ziel.gen");
    r.stripFrom = 3;
    r.stripTo = 4;
    return r;
}

template <typename RunFn>
void Run(benchmark::State& state, RunFn run) {
    const mx::RunRequest job = Job(state.range(0));
    long count = 0;
    for (auto _ : state) {
        const mx::RunResult result = run(job);
        if (result.status != mx::RunStatus::Done) state.SkipWithError("the run failed");
        count = result.count;
    }
    state.counters["points"] = static_cast<double>(count);
    state.counters["points_per_s"] = benchmark::Counter(static_cast<double>(count) * state.iterations(),
                                                        benchmark::Counter::kIsRate);
}

void BM_GenerateCliProgress(benchmark::State& state) {
    mx::TerminalProgress host(false, stderr);
    Run(state, [&host](const mx::RunRequest& job) { return mx::ExecuteRun(job, host); });
}

void BM_GenerateDesktopProgress(benchmark::State& state) {
    auto* frame = new MainFrame(nullptr, "Meridiax", wxPoint(50, 50), wxSize(377, 202));
    frame->Show();
    wxTheApp->Yield();
    Run(state, [frame](const mx::RunRequest& job) { return frame->RunJob(job); });
    frame->Destroy();
    wxTheApp->Yield();
}

// The two runs of the same file taken in turns, so that a machine busy with other work
// weighs on both alike: `desktop_per_batch` is the desktop's wall time over the batch's,
// summed over all rounds (the goal is at most 1.1).
void BM_GenerateDesktopPerBatch(benchmark::State& state) {
    auto* frame = new MainFrame(nullptr, "Meridiax", wxPoint(50, 50), wxSize(377, 202));
    frame->Show();
    wxTheApp->Yield();
    mx::TerminalProgress terminal(false, stderr);
    const mx::RunRequest job = Job(state.range(0));
    double batch = 0, desktop = 0;
    auto timed = [&state](double& sum, auto run) {
        const auto start = std::chrono::steady_clock::now();
        if (run().status != mx::RunStatus::Done) state.SkipWithError("the run failed");
        sum += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        timed(batch, [&] { return mx::ExecuteRun(job, terminal); });
        timed(desktop, [&] { return frame->RunJob(job); });
    }
    state.counters["batch_s"] = batch / static_cast<double>(state.iterations());
    state.counters["desktop_s"] = desktop / static_cast<double>(state.iterations());
    state.counters["desktop_per_batch"] = desktop / batch;
    frame->Destroy();
    wxTheApp->Yield();
}

// How long a run goes on after "Abbrechen": from the press (once the bar has moved) to
// the end of the run, removal of the target included.
void BM_GenerateDesktopCancel(benchmark::State& state) {
    auto* frame = new MainFrame(nullptr, "Meridiax", wxPoint(50, 50), wxSize(377, 202));
    frame->Show();
    wxTheApp->Yield();
    const mx::RunRequest job = Job(kPoints);
    double stopSeconds = 0;
    for (auto _ : state) {
        std::chrono::steady_clock::time_point pressed{};
        bool sent = false;
        frame->SetProgressObserver([&](wxProgressDialog& w) {
            if (sent || w.GetValue() <= 0) return;
            wxWindow* button = w.FindWindow(wxID_CANCEL);
            if (!button) return;
            wxCommandEvent ev(wxEVT_BUTTON, wxID_CANCEL);
            ev.SetEventObject(button);
            button->ProcessWindowEvent(ev);
            pressed = std::chrono::steady_clock::now();
            sent = true;
        });
        const mx::RunResult result = frame->RunJob(job);
        if (result.status != mx::RunStatus::Cancelled) state.SkipWithError("the run was not stopped");
        stopSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    }
    state.counters["stop_ms"] = 1000 * stopSeconds / static_cast<double>(state.iterations());
    frame->SetProgressObserver(nullptr);
    frame->Destroy();
    wxTheApp->Yield();
}

// An archive of about 2,000 small files (samples/strip3 in 91 folders), moved to UTM 32
// by the archive window and by meridiax-cli (a process of its own, as users start it),
// both on every core, into fresh folders. The goal is a window time of at most 1.1 times
// the batch program's.
const std::string& Archive() {
    static std::string root;
    if (!root.empty()) return root;
    root = Dir().File("archiv");
    std::filesystem::path samples;
    for (std::filesystem::path p = std::filesystem::absolute(MX_SOURCE_DIR); !p.empty(); p = p.parent_path())
        if (std::filesystem::is_directory(p / "samples" / "strip3")) {
            samples = p / "samples" / "strip3";
            break;
        }
    for (int i = 0; i < 91; ++i) {
        const std::string folder = root + "/projekt" + std::to_string(100 + i);
        std::filesystem::create_directories(folder);
        for (const auto& e : std::filesystem::directory_iterator(samples))
            std::filesystem::copy_file(e.path(), folder + "/" + e.path().filename().string());
    }
    return root;
}

void BM_ArchiveCli(benchmark::State& state) {
    const std::string out = Dir().File("utm_cli");
    const std::string command = std::string("'") + MX_BINARY_DIR + "/meridiax-cli' transform -q --to utm32 --output-dir '" +
                                out + "' '" + Archive() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("the batch failed");
    }
}

void BM_ArchiveDesktop(benchmark::State& state) {
    const std::string out = Dir().File("utm_window");
    mx::SetMessageLanguage(mx::MessageLanguage::German);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(out);
        auto* dialog = new ArchiveDialog(nullptr);
        dialog->Show();
        dialog->AddSources({Archive()});
        dialog->ChooseTarget("UTM 32 (ETRS89)");
        dialog->SetOutputFolder(wxString::FromUTF8(out.c_str()));
        wxTheApp->Yield();
        state.ResumeTiming();
        if (!dialog->StartBatch()) state.SkipWithError("the window did not start");
        while (dialog->Running()) {
            wxTheApp->Yield(true);
            wxMilliSleep(1);
        }
        wxTheApp->Yield(true);
        state.PauseTiming();
        for (const mx::BatchJob& job : dialog->Plan().jobs)
            if (!mx::IsJobSuccess(job.status)) state.SkipWithError("a job failed");
        dialog->Destroy();
        wxTheApp->Yield();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_ArchiveCli)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ArchiveDesktop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The batch and the desktop run of each file one after the other, so that both meet the
// same load of the machine.
BENCHMARK(BM_GenerateCliProgress)->Arg(kPoints)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GenerateDesktopProgress)->Arg(kPoints)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GenerateCliProgress)->Arg(kManyPoints)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GenerateDesktopProgress)->Arg(kManyPoints)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GenerateDesktopPerBatch)->Arg(kPoints)->Arg(kManyPoints)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_GenerateDesktopCancel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "bench_desktop: cannot initialise wxWidgets (is there a display?)\n");
        return 1;
    }
    const wxString configFile = wxFileName::CreateTempFileName("meridiax-bench-config");
    delete wxConfigBase::Set(
        new wxFileConfig("meridiax-bench", wxEmptyString, configFile, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    wxTheApp->CallOnInit();
    mx::RegisterAllFormats();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxTheApp->OnExit();
    delete wxConfigBase::Set(nullptr);
    wxRemoveFile(configFile);
    wxEntryCleanup();
    return 0;
}
