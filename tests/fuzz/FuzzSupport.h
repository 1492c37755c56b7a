// What the fuzz targets share: a private folder for the files a run reads and writes,
// and the one call that probes and transforms a file through the format table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/run/Job.h"

namespace mx::fuzz {

// A folder of this process's own below the temporary folder, removed at exit.
const std::string& WorkDir();
// WorkDir() + "/" + name.
std::string WorkFile(const std::string& name);

void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
void WriteText(const std::string& path, const std::string& text);

// Probes `source` as a file of `fileType`, then moves it to a neighbouring strip (the
// probed one when the probe found one, strip 3 otherwise) into a target in WorkDir()
// named "target" + `targetEnding`. Everything the run wrote is removed afterwards.
void ProbeAndRun(int fileType, const std::string& source, const std::string& targetEnding,
                 const FormatParams& params = FormatParams());

}  // namespace mx::fuzz
