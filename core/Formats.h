// The table of formats: for every file type its probe, its transformer and the files
// it reads and writes. Each format area registers its entries (RegisterAllFormats()
// in formats/), and the run and both front ends dispatch through this table.
#pragma once

#include <string>
#include <vector>

#include "core/Job.h"

namespace mx {

enum class SuccessMessage {
    Points,   // "Transformation abgeschlossen (%ld Punkte)."
    Plain,    // "Transformation abgeschlossen."
    OnePoint  // "Transformation abgeschlossen (1 Punkt)."
};

struct FormatHandler {
    FileType type = kFileDbf;
    const char* cliName = "";  // name for the batch program's --type
    // 0 when a strip was found.
    int (*probe)(const std::string& path, const FormatParams& params, int& strip) = nullptr;
    // 0 on success; adds to job.count.
    int (*transform)(TransformJob& job, const FormatParams& params) = nullptr;
    SuccessMessage success = SuccessMessage::Points;
    // Files the transformer itself reads besides the source, and writes besides the
    // target (for instance a world file, or the names a library derives). May be null.
    std::vector<std::string> (*extraReads)(const std::string& source, const FormatParams& params) = nullptr;
    std::vector<std::string> (*extraWrites)(const std::string& target, const FormatParams& params) = nullptr;
};

void RegisterFormat(const FormatHandler& handler);
// nullptr when the file type has no format (yet).
const FormatHandler* FindFormat(int fileType);
const FormatHandler* FindFormatByName(const std::string& cliName);

// Defined in formats/: registers every format the program has. Safe to call twice.
void RegisterAllFormats();

// The radio box text of a file type (UTF-8).
const char* FileTypeLabel(int fileType);

}  // namespace mx
