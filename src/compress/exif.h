#pragma once
// The two changes the photo encoder makes to a source's Exif block: the
// orientation set back to upright once the pixels are turned, and the block
// put into a new JPEG as its APP1 segment.
#include <string>
#include <string_view>

namespace clarn {

// Sets the first Orientation entry (tag 274) of the block's first image
// directory to 1, in the block's byte order. A block that is too short,
// has no "II"/"MM" mark, or has no such entry within its bounds is left as
// it is. `block` is the TIFF-structured data, without the "Exif\0\0" mark.
void reset_exif_orientation(std::string& block);

// The JPEG with an APP1 "Exif" segment holding `block` right after its
// start-of-image marker; the JPEG unchanged when it does not begin with
// FF D8 or the block cannot fit in one segment (over 65527 bytes).
std::string insert_exif_segment(std::string_view jpeg, std::string_view block);

}  // namespace clarn
