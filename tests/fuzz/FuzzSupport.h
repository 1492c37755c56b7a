// What the fuzz targets share: a private folder for the files a run reads and writes,
// and the one call that probes and transforms a file through the format table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/run/Job.h"
#include "core/run/RunPlan.h"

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

// Runs `request` (its target: "target" + `targetEnding` in WorkDir()) and checks what every
// run must keep to, whatever its input: a run that did not succeed leaves no file behind
// and says why (a non-empty reason); a run that succeeded leaves its targets and nothing
// else (no staged file). A breach is recorded (Violations()). Everything the run wrote
// is removed afterwards.
void RunAndCheck(RunRequest request, const std::string& targetEnding);

void RecordViolation(const std::string& what);
// The breaches recorded since the last call, and clears them.
std::vector<std::string> TakeViolations();

}  // namespace mx::fuzz
