/*
 * Routes messages to one replaceable sink, falling back to a stderr sink created on first use.
 */
#include "core/run/Messages.h"

#include <cstdio>

namespace mx {
namespace {

StderrMessageSink& DefaultSink() {
    static StderrMessageSink sink;
    return sink;
}

MessageSink* g_sink = nullptr;

}  // namespace

// The sink is not owned: it must outlive its installation, and the caller can put the returned one
// back afterwards.
MessageSink* SetMessageSink(MessageSink* sink) {
    MessageSink* previous = g_sink;
    g_sink = sink;
    return previous;
}

void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) {
    (g_sink ? *g_sink : static_cast<MessageSink&>(DefaultSink())).ShowMessage(text, caption, kind);
}

void StderrMessageSink::ShowMessage(const std::string& text, const std::string& caption, MessageKind) {
    std::string flat = text;
    // Line breaks become spaces, so a text takes one line.
    for (char& c : flat)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), flat.c_str());
}

}  // namespace mx
