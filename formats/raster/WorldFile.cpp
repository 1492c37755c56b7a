/*
 * Reads and writes the six-number text file that places an image on the map, and works out the
 * image's strip from it. A probe picks the world file ending from the image's extension, looks for
 * the companion file, reads it and derives the strip from the upper left corner. Reading also
 * records the line end and decimal separator found, and writing uses both again, so a WorldFile
 * passed from one to the other keeps the style of its source. Failures come back as an Outcome
 * with a problem text; failing to open, parse or write the file also adds a message for the user.
 */
#include "formats/raster/WorldFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "core/geo/CoordSystem.h"
#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "core/io/TextFile.h"
#include "core/run/Companions.h"
#include "core/io/Translate.h"

namespace mx {

const char* const kWorldFileOpenError = "Die 'world'-Datei konnte nicht geöffnet werden ?!";
const char* const kWorldFileCreateWarning = "Die 'world'-Datei konnte nicht erzeugt werden !";
const char* const kWorldFileContentError = "Die 'world'-Datei enthält keine sechs gültigen Zahlen !";

namespace {

constexpr int kWorldValues = 6;

// One number of a world file: `token` (no white space in it), with a decimal comma
// read as a point. False with the reason when it is no number.
bool ReadNumber(std::string token, int index, double& value, char& separator, std::string& why) {
    // A lone comma counts as the decimal separator, so "1,234" is read as 1.234. "1,234.5" and
    // "1,234,567" are refused, because guessing their meaning could shift the image.
    const size_t commas = static_cast<size_t>(std::count(token.begin(), token.end(), ','));
    const bool point = token.find('.') != std::string::npos;
    if (commas > 1 || (commas == 1 && point)) {
        why = FormatC(Tr("number %d (%s) holds a thousands separator; write it with one decimal separator only"),
                      index, token.c_str());
        return false;
    }
    if (commas == 1) token[token.find(',')] = '.';
    // Zero means that no separator has been seen yet; the first number with one decides, and later
    // numbers don't change it.
    if (separator == 0 && (commas == 1 || point)) separator = commas == 1 ? ',' : '.';
    const char* p = token.c_str();
    // The scan must use up the whole token, otherwise "12abc" would pass as 12.
    if (!ScanDouble(p, value) || *p != '\0') {
        why = FormatC(Tr("number %d is not a number"), index);
        return false;
    }
    if (!std::isfinite(value)) {
        why = FormatC(Tr("number %d is not a finite number"), index);
        return false;
    }
    return true;
}

// Reads the six numbers, separated by white space of any kind (line ends included), and
// the decimal separator of the first number that has one. On failure `why` says what is
// wrong and `line` where.
bool ReadSixNumbers(LineReader& in, double (&values)[kWorldValues], long& line, WorldFile& world,
                    std::string& why) {
    int count = 0;
    std::string text;
    char separator = 0;
    line = 0;
    while (count < kWorldValues) {
        if (!in.ReadLine(text)) {
            why = in.Failed() ? Tr("read error") : FormatC(Tr("holds %d of the six numbers"), count);
            ++line;
            return false;
        }
        ++line;
        // Taken from the first line alone; if that line has no line end, the value already in
        // `world` stays.
        if (line == 1 && !in.LineEnd().empty()) world.lineEnd = in.LineEnd();
        const char* p = text.c_str();
        while (count < kWorldValues) {
            while (*p && IsScanSpace(*p)) ++p;
            if (!*p) break;
            const char* end = p;
            while (*end && !IsScanSpace(*end)) ++end;
            // Numbers may share a line: "10 0 0" fills values 0 to 2 in one pass. The index in
            // messages counts from 1.
            if (!ReadNumber(std::string(p, end), count + 1, values[count], separator, why)) return false;
            ++count;
            p = end;
        }
    }
    // Whole numbers such as "10" reveal no separator, so a file made up of them leaves the
    // caller's setting alone.
    if (separator) world.decimalSeparator = separator;
    return true;
}

}  // namespace

std::string WorldFilePathFor(const std::string& imagePath, const char* ending) {
    return CompanionPath(imagePath, ending);
}

std::string FindWorldFile(const std::string& imagePath, const char* ending) {
    // Compared as strings, since comparing the pointers would not compare the text. An ending that
    // is neither JPEG nor PNG gets the TIFF list.
    if (std::string(ending) == kJpegWorldEnding) return FindCompanion(imagePath, {ending, "jpgw", "jpegw", "wld"});
    if (std::string(ending) == kPngWorldEnding) return FindCompanion(imagePath, {ending, "pngw", "wld"});
    return FindCompanion(imagePath, {ending, "tifw", "tiffw", "wld"});
}

Outcome ReadWorldFile(const std::string& path, WorldFile& world) {
    Outcome out;
    LineReader in;
    // An empty path is reported like a file that cannot be opened.
    if (path.empty() || !in.Open(path)) {
        out.Notify(kWorldFileOpenError, "Fehler", MessageKind::Error);
        return out.Fail(path, 0, Tr("the world file cannot be opened"));
    }
    double v[kWorldValues] = {0, 0, 0, 0, 0, 0};
    long line = 0;
    std::string why;
    if (!ReadSixNumbers(in, v, line, world, why)) {
        out.Notify(kWorldFileContentError, "Fehler", MessageKind::Error);
        return out.Fail(path, line, FormatC(Tr("the world file %s"), why.c_str()));
    }
    // Lines 2 and 3 hold the rotation terms, which are never used.
    world.pixelSizeX = v[0];
    // The fourth number is the vertical pixel size: 10, 0, 0, -10, 500000, 5600000 gives sizes 10
    // and -10 and the corner 500000, 5600000.
    world.pixelSizeY = v[3];
    world.upperLeftX = v[4];
    world.upperLeftY = v[5];
    return out;
}

Outcome WriteWorldFile(const std::string& path, const WorldFile& world) {
    // An image without its world file lies nowhere: a world file that cannot be written
    // fails the run.
    auto failed = [&](int error) {
        Outcome out(Problem{path, 0,
                            FormatC(Tr("the world file cannot be written (%s)"), SystemErrorText(error).c_str())});
        out.Notify(kWorldFileCreateWarning, "Fehler", MessageKind::Error);
        return out;
    };
    TextWriter out;
    if (path.empty() || !out.Create(path)) return failed(errno);
    std::string text;
    // Same order as the reader expects, with zeros for the rotation terms. With a comma as
    // separator, 0.5 is written as "0,500000".
    for (double v : {world.pixelSizeX, 0.0, 0.0, world.pixelSizeY, world.upperLeftX, world.upperLeftY}) {
        std::string number = FormatC("%lf", v);
        if (world.decimalSeparator != '.') std::replace(number.begin(), number.end(), '.', world.decimalSeparator);
        text += number + world.lineEnd;
    }
    const bool written = out.WriteRawBytes(text);
    // Close runs first, so the file is closed even after a failed write, and an error that shows
    // up on closing also fails the run.
    if (!out.Close() || !written) return failed(errno);
    return Outcome();
}

Outcome ProbeWorldFile(const std::string& imagePath, int& strip) {
    if (imagePath.size() < 3) return Problem{imagePath, 0, Tr("the image name does not end in tif or jpg")};
    std::string extension = std::filesystem::path(imagePath).extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // non-ASCII bytes can have.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* ending = nullptr;
    if (extension == ".tif" || extension == ".tiff") ending = kTiffWorldEnding;
    else if (extension == ".jpg" || extension == ".jpeg") ending = kJpegWorldEnding;
    else if (extension == ".png") ending = kPngWorldEnding;
    if (!ending) return Problem{imagePath, 0, Tr("the image name does not end in .tif, .tiff, .jpg, .jpeg or .png")};
    WorldFile world;
    Outcome read = ReadWorldFile(FindWorldFile(imagePath, ending), world);
    // `strip` keeps its old value when reading fails.
    if (read.Ok()) strip = ProbedStripOf(world.upperLeftX, world.upperLeftY);
    return read;
}

Outcome ProbeWorldFile(const std::string& imagePath, const FormatParams&, int& strip) {
    return ProbeWorldFile(imagePath, strip);
}

}  // namespace mx
