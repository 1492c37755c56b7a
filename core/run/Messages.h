// How a front end shows the notices that probes and runs return, and the messages of
// the parameter dialogs: a replaceable sink — message boxes in the desktop program,
// stderr in the batch program. Formats return their notices and never show them.
#pragma once

#include <string>

#include "core/io/Problem.h"

namespace mx {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) = 0;
};

// Installs a sink and returns the previous one; nullptr restores the default (stderr).
MessageSink* SetMessageSink(MessageSink* sink);

// Shows a message through the current sink.
void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind);

// Writes "caption: text" to stderr.
class StderrMessageSink : public MessageSink {
public:
    void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) override;
};

}  // namespace mx
