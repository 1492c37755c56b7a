// World files (.tfw, .jgw) of georeferenced images.
#pragma once

#include <string>

namespace mx {

struct WorldFile {
    double pixelSizeX = 0;
    double pixelSizeY = 0;
    double upperLeftX = 0;
    double upperLeftY = 0;
};

// The world file that belongs to an image path (".tif" -> ".tfw", ".jpg" -> ".jgw",
// in any letter case); empty when the image has no such ending.
std::string WorldFilePathFor(const std::string& imagePath);

// 0 when the file was opened, 1 when it could not be opened.
int ReadWorldFile(const std::string& path, WorldFile& world);
// Always 0; a file that cannot be created is reported through the message sink.
int WriteWorldFile(const std::string& path, const WorldFile& world);

// Strip of the image's upper-left corner, from its world file.
int ProbeWorldFile(const std::string& imagePath, int& strip);

}  // namespace mx
