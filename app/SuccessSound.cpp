#include "app/SuccessSound.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sound.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <vector>

#ifndef MX_INSTALL_DATA_DIR
#define MX_INSTALL_DATA_DIR ""
#endif

namespace {

const char* const kSoundName = "tada.wav";

// A player of the sound system, for desktops where wxWidgets has no backend of its own
// (it speaks to the OSS device, which PulseAudio and PipeWire desktops seldom offer).
// The first player found decides; when it cannot play (device busy), there is silence.
bool PlayWithDesktopPlayer(const wxString& path) {
    static const char* const players[] = {"pw-play", "paplay", "aplay -q"};
    for (const char* player : players) {
        const wxString command(player);
        const wxString program = command.BeforeFirst(' ');
        wxPathList dirs;
        dirs.AddEnvList("PATH");
        if (dirs.FindAbsoluteValidPath(program).empty()) continue;
        wxArrayString args;
        args.Add(program);
        if (command.Contains(" ")) args.Add(command.AfterFirst(' '));
        args.Add(path);
        std::vector<wxWCharBuffer> buffers;
        for (const wxString& a : args) buffers.push_back(a.wc_str());
        std::vector<const wchar_t*> argv;
        for (const wxWCharBuffer& b : buffers) argv.push_back(b.data());
        argv.push_back(nullptr);
        const long rc = wxExecute(argv.data(), wxEXEC_BLOCK);
        return rc == 0;
    }
    return false;
}

}  // namespace

wxString FindSuccessSound() {
    wxArrayString candidates;
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    candidates.Add(wxFileName(exe.GetPath(), kSoundName).GetFullPath());
    wxFileName relative(exe.GetPath(), kSoundName);
    relative.AppendDir("..");
    relative.AppendDir("share");
    relative.AppendDir("meridiax");
    relative.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    candidates.Add(relative.GetFullPath());
    if (*MX_INSTALL_DATA_DIR) candidates.Add(wxFileName(wxString::FromUTF8(MX_INSTALL_DATA_DIR), kSoundName).GetFullPath());
    for (const wxString& c : candidates)
        if (wxFileName::FileExists(c)) return c;
    return wxString();
}

void PlaySuccessSound(const wxString& path) {
    if (path.empty() || !wxFileName::FileExists(path)) {
        wxBell();
        return;
    }
    wxLogNull quiet;  // a missing or busy sound device is not worth a message
#ifdef __UNIX__
    // wxWidgets plays through the OSS device here; without one it plays nothing and
    // still reports success, so the sound system's own player takes over.
    if (!wxFileName::Exists("/dev/dsp")) {
        PlayWithDesktopPlayer(path);
        return;
    }
#endif
    wxSound sound;
    if (sound.Create(path)) sound.Play(wxSOUND_SYNC);
}
