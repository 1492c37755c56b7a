// Helpers shared by the tests: temporary folders, whole-file reads and writes,
// a recording progress sink and message sink.
#pragma once

#include <string>
#include <vector>

#include "core/Messages.h"
#include "core/Run.h"

namespace mx::test {

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Records every call, and checks that phases are opened and closed in pairs.
class RecordingHost : public RunHost {
public:
    struct Phase {
        std::string title, message;
        long total = 0;
        std::vector<long> positions;
        bool ended = false;
    };
    std::vector<Phase> phases;
    std::vector<std::string> warnings;
    std::vector<std::string> busyTexts;
    int openPhases = 0;

    void StartProgress(const std::string& title, const std::string& message, long total) override;
    void UpdateProgress(long position) override;
    void EndProgress() override;
    void BeginBusy(const std::string& text) override { busyTexts.push_back(text); }
    void CompanionWarning(const std::string& text) override { warnings.push_back(text); }
};

// Collects messages while installed.
class RecordingMessages : public MessageSink {
public:
    struct Message {
        std::string text, caption;
        MessageKind kind;
    };
    RecordingMessages() { previous_ = SetMessageSink(this); }
    ~RecordingMessages() override { SetMessageSink(previous_); }
    void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) override {
        messages.push_back({text, caption, kind});
    }
    std::vector<Message> messages;

private:
    MessageSink* previous_ = nullptr;
};

}  // namespace mx::test
